/*
 * Computes quadrupole stability figures: the Mathieu a and q from voltages and back, the stability
 * parameter β for a sine or square-wave RF, the secular frequency and the low-mass cut-off. Every
 * voltage conversion shares one scale, m·Ω²·r0²/e in SI units, built from inputs in mm, MHz, Da
 * and e.
 */
#include "analysis/Secular.h"

#include <cmath>
#include <utility>

#include "core/Units.h"

namespace morvik {

namespace {

// C(β) = q²/((β+2)² − a − q²/((β+4)² − a − …)), 21 levels, evaluated from the innermost one.
double ContinuedFraction(double a, double q, double beta) {
    const double q2 = q * q;
    double tail = 0;
    // Starts with a zero tail at level 21 and works outward, so each denominator already holds all
    // the deeper levels.
    for (int level = 21; level >= 1; --level) {
        const double b = beta + 2.0 * level;
        tail = q2 / (b * b - a - tail);
    }
    return tail;
}

double Omega(const QuadrupoleParameters& p) {
    return units::TwoPi * p.rfMHz * 1e6;
}
double Charge(const QuadrupoleParameters& p) {
    return p.chargeE * units::ElementaryCharge;
}
double Mass(const QuadrupoleParameters& p) {
    return p.massDa * units::AtomicMassUnit;
}
double R0(const QuadrupoleParameters& p) {
    return p.r0Mm / 1000.0;
}
double Scale(const QuadrupoleParameters& p) {
    const double w = Omega(p), r = R0(p);
    return Mass(p) * w * w * r * r / Charge(p);
}

} // namespace

double SineBeta(double a, double q) {
    double lo = 0, hi = 1;
    // When f > 0 the root lies above mid; 34 halvings of [0, 1] bring the interval below 1e-10.
    while (hi - lo > 1e-10) {
        const double mid = 0.5 * (lo + hi);
        const double f =
            a - mid * mid + ContinuedFraction(a, q, mid) + ContinuedFraction(a, q, -mid);
        if (f > 0)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

std::optional<double> SquareWaveBeta(double a, double q) {
    // a + 2q and a − 2q are the two levels of the wave; only one negative and one positive level
    // give a β, while equal signs or a zero level return empty.
    double p = a + 2 * q, n = a - 2 * q;
    if (n > p) std::swap(n, p);
    if (!(n < 0 && 0 < p)) return std::nullopt;
    const double e = std::sqrt(-n), f = std::sqrt(p);
    const double half = units::Pi / 2;
    const double h = std::cos(f * half) * std::cosh(e * half) +
                     std::sin(f * half) * ((e / f - f / e) / 2) * std::sinh(e * half);
    // Written as !(|h| < 1) so a NaN also returns empty; otherwise β = acos(h)/π.
    if (!(std::fabs(h) < 1)) return std::nullopt;
    return std::acos(h) / units::Pi;
}

double MathieuQ(const QuadrupoleParameters& p, double v) {
    return 4 * v / Scale(p);
}
double MathieuA(const QuadrupoleParameters& p, double u) {
    return 8 * u / Scale(p);
}
double RfAmplitudeFromQ(const QuadrupoleParameters& p, double q) {
    return q * Scale(p) / 4;
}
double DcVoltageFromA(const QuadrupoleParameters& p, double a) {
    return a * Scale(p) / 8;
}

double SecularFrequencyKHz(const QuadrupoleParameters& p, double beta) {
    return beta / 2 * Omega(p) / units::TwoPi / 1000;
}

double LowMassCutOff(const QuadrupoleParameters& p, double v, RfSupply supply) {
    const double w = Omega(p), r = R0(p);
    const double qEdge = supply == RfSupply::Sine ? 0.908 : 0.712;
    // Solves q = 4eV/(mΩ²r0²) for m at q = qEdge; dividing the mass in kg by the atomic mass unit
    // gives Da.
    return 4 * Charge(p) * v / (w * w * r * r) / units::AtomicMassUnit / qEdge;
}

} // namespace morvik
