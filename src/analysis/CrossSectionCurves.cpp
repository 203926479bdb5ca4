#include "analysis/CrossSectionCurves.h"

#include <algorithm>
#include <cmath>

#include "engine/CrossSection.h"
#include "engine/Units.h"
#include "engine/text/Format.h"
#include "engine/text/SafeFile.h"

namespace morvik {

namespace {

constexpr double kSqrtTwoOverPi = 0.7978845608028654;
// The collision step multiplies the rate integral by n·c·√(2/π)/4.
constexpr double kRateNormalisation = 4.0 / kSqrtTwoOverPi;

bool TableModel(const TCSection& cs) {
    return cs.Model == ModelEquation || cs.Model == ModelDataFile;
}

// K = σ·v of the Langevin model, Å²·km/s.
double LangevinConstant(const TCSection& cs) {
    return cs.RefCS * cs.Vref;
}

double ItemThermalSpeed(const TCSection& cs) {
    return ThermalSpeedKmS(cs.TBuffer, cs.Mbuffer);
}

int AtLeastTwo(int points) {
    return std::max(points, 2);
}

} // namespace

double StandardCrossSection(double massDa) {
    if (!(massDa > 0)) return 0;
    return 280.0 * std::pow(massDa / 609.0, 2.0 / 3.0);
}

double ThermalSpeedKmS(double temperatureK, double massDa) {
    if (!(temperatureK > 0) || !(massDa > 0)) return 0;
    return std::sqrt(temperatureK * units::Boltzmann / (massDa * units::AtomicMassUnit)) * 0.001;
}

double MaxwellMeanRelativeSpeed(double s) {
    s = std::fabs(s);
    // (s + 1/s)·erf(s/√2) loses its digits to cancellation near 0, where it tends to √(2/π).
    const double front = s < 1e-4 ? kSqrtTwoOverPi * (1.0 + s * s / 3.0)
                                  : (s + 1.0 / s) * std::erf(s / std::sqrt(2.0));
    return front + kSqrtTwoOverPi * std::exp(-0.5 * s * s);
}

double ItemCrossSection(const TCSection& cs, double ionSigma, double v, Messages& msgs) {
    switch (cs.Model) {
    case ModelLinearDrag:
    case ModelHardSphere:
        return ionSigma;
    case ModelLangevin:
    case ModelEquation:
    case ModelDataFile:
        return cs.CrossSection(v, msgs);
    default:
        return 0;
    }
}

bool HasCollisionIntegrals(const TCSection& cs) {
    if (cs.Model == ModelHardSphere) return true;
    if (cs.Model == ModelLangevin) return ItemThermalSpeed(cs) > 0;
    return TableModel(cs) && cs.TablesReady;
}

double SigmaIntegral(const TCSection& cs, double ionSigma, double w) {
    if (!(w > 0) || !HasCollisionIntegrals(cs)) return 0;
    if (cs.Model == ModelHardSphere) return 2.0 / 3.0 * ionSigma * w * w * w;
    if (cs.Model == ModelLangevin) return LangevinConstant(cs) / ItemThermalSpeed(cs) * w * w;
    return cs.Cumulative(w);
}

double RelativeSpeedOfIntegral(const TCSection& cs, double ionSigma, double integral) {
    if (!(integral > 0) || !HasCollisionIntegrals(cs)) return 0;
    if (cs.Model == ModelHardSphere) return ionSigma > 0 ? std::cbrt(1.5 * integral / ionSigma) : 0;
    if (cs.Model == ModelLangevin) {
        const double k = LangevinConstant(cs) / ItemThermalSpeed(cs);
        return k > 0 ? std::sqrt(integral / k) : 0;
    }
    return cs.RelativeSpeedAt(integral);
}

double CollisionRateIntegral(const TCSection& cs, double ionSigma, double s) {
    if (!HasCollisionIntegrals(cs)) return 0;
    if (cs.Model == ModelHardSphere)
        return kRateNormalisation * ionSigma * MaxwellMeanRelativeSpeed(s);
    // σ·w = K/c whatever the speed: the Langevin capture rate does not depend on it.
    if (cs.Model == ModelLangevin)
        return kRateNormalisation * LangevinConstant(cs) / ItemThermalSpeed(cs);
    return cs.Rate(s);
}

Curve CrossSectionCurve(const TCSection& cs, double ionSigma, double vmin, double vmax, int points,
                        Messages& msgs) {
    Curve curve;
    if (!std::isfinite(vmin) || !std::isfinite(vmax) || !(vmax > vmin)) return curve;
    points = AtLeastTwo(points);
    curve.reserve(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        const double v = vmin + (vmax - vmin) * i / (points - 1);
        curve.push_back({v, ItemCrossSection(cs, ionSigma, v, msgs)});
    }
    return curve;
}

SigmaIntegralCurves SigmaIntegralPlot(const TCSection& cs, double ionSigma, double wMax,
                                      int points) {
    SigmaIntegralCurves out;
    if (!HasCollisionIntegrals(cs) || !std::isfinite(wMax) || !(wMax > 0)) return out;
    points = AtLeastTwo(points);
    const double h = wMax / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double w = i * h;
        out.sigma.push_back({w * w, SigmaIntegral(cs, ionSigma, w)});
        if (i + 1 < points) {
            const double m = w + 0.5 * h;
            out.spline.push_back({m * m, SigmaIntegral(cs, ionSigma, m)});
        }
    }
    const double last = out.sigma.back().y;
    for (int j = 0; j < points; ++j) {
        const double target = last * j / (points - 1);
        const double w = RelativeSpeedOfIntegral(cs, ionSigma, target);
        out.inverse.push_back({w * w, target});
    }
    return out;
}

RateCurves RateIntegralPlot(const TCSection& cs, double ionSigma, double sMax, int points) {
    RateCurves out;
    if (!HasCollisionIntegrals(cs) || !std::isfinite(sMax) || !(sMax > 0)) return out;
    points = AtLeastTwo(points);
    const double h = sMax / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double s = i * h;
        out.prob.push_back({s, CollisionRateIntegral(cs, ionSigma, s)});
        if (i + 1 < points)
            out.spline.push_back({s + 0.5 * h, CollisionRateIntegral(cs, ionSigma, s + 0.5 * h)});
    }
    return out;
}

Curve GasSpeedCumulativeCurve(const TCSection& cs, double s, int columns) {
    Curve curve;
    const bool tabled = cs.Model == ModelHardSphere || TableModel(cs);
    if (!tabled || !cs.TablesReady || !std::isfinite(s)) return curve;
    columns = AtLeastTwo(columns);
    curve.reserve(static_cast<std::size_t>(columns));
    for (int k = 0; k < columns; ++k) {
        const double u = static_cast<double>(k) / (columns - 1);
        curve.push_back({cs.DrawGasSpeed(s, u), u});
    }
    return curve;
}

std::string CrossSectionExportText(const std::string& title, const std::string& dataFile,
                                   const Curve& curve) {
    TextWriter out;
    out.Line("% CS data title: " + title);
    out.Line("% From File: " + dataFile);
    out.Line("%-----------------------------------------------");
    out.Line("% Vr,[m/s]\t CS,[sqA]");
    for (const CurvePoint& p : curve)
        out.Line(FormatText(" %e ", 1000.0 * p.x) + FormatText(" %e ", p.y));
    out.Line("end");
    return out.TakeText();
}

} // namespace morvik
