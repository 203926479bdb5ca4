#pragma once

#include <optional>

namespace morvik {

// Stability of an ion in an ideal quadrupole: the Mathieu parameters, β and the secular
// frequency for a sine RF or a square wave of duty 0.5.
enum class RfSupply { Sine, SquareWave };

// β of the sine supply by bisection on [0, 1] of a − β² + C(β) + C(−β) with the continued
// fraction C; always a value in [0, 1], also outside the first stability region.
double SineBeta(double a, double q);

// β of the square wave from its transfer matrix; empty when the motion is unstable.
std::optional<double> SquareWaveBeta(double a, double q);

// Inputs in the calculator's units: r0 in mm, RF in MHz, mass in Da, charge in e.
struct QuadrupoleParameters {
    double r0Mm = 10;
    double rfMHz = 1;
    double massDa = 1562;
    double chargeE = 1;
};

double MathieuQ(const QuadrupoleParameters& p, double rfAmplitude);
double MathieuA(const QuadrupoleParameters& p, double dcVoltage);
double RfAmplitudeFromQ(const QuadrupoleParameters& p, double q);
double DcVoltageFromA(const QuadrupoleParameters& p, double a);
// β/2 · Ω/2π in kHz.
double SecularFrequencyKHz(const QuadrupoleParameters& p, double beta);
// The lightest mass (Da) held at RF amplitude V with no DC: q at the edge, 0.908 for the sine
// supply, 0.712 for the square wave.
double LowMassCutOff(const QuadrupoleParameters& p, double rfAmplitude, RfSupply supply);

// The pressure dialog's units.
inline double PascalFromMilliTorr(double mTorr) {
    return mTorr * 0.133322;
}
inline double MilliTorrFromPascal(double pa) {
    return pa / 0.133322;
}
inline double PascalFromMilliBar(double mBar) {
    return mBar * 100;
}
inline double MilliBarFromPascal(double pa) {
    return pa / 100;
}

} // namespace morvik
