// The Penning trap: a uniform magnetic field B along z and a quadrupole DC well. The radial
// motion is the sum of the reduced-cyclotron and the magnetron modes,
//   ω± = ω_c/2 ± √(ω_c²/4 − ω_z²/2),   ω_c = qB/m,
// L. S. Brown, G. Gabrielse, "Geonium theory", Rev. Mod. Phys. 58 (1986) 233, eq. (2.8).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../run/FlightFixture.h"
#include "core/text/NumberText.h"

using namespace morvik;
using morvik::testing::Bench;

TEST(Physics, PenningTrapFrequencies) {
    Bench b;
    const int r = b.AddCube(100);
    const int one = b.AddConstSignal(1.0);
    auto& magnet = b.AddField<TField_Uniform>(r, one);
    magnet.MAGNETIC = true;
    const double B = 1.0; // tesla (the field is −grad: parC = −B gives +B along z)
    magnet.parC = -B;
    auto& well = b.AddField<TField_Quad>(r, b.AddConstSignal(10.0));
    const double k = 0.01; // V = U·k·(2z² − x² − y²) per mm²
    well.parA = well.parB = -k;
    well.parC = 2 * k;
    b.Place({Bench::MakeIon(100, 1, {0.5, 0, 0.2}, {0, 0.05, 0})});
    const double K = b.Ion(0).AccelFactor;
    const double wc = K * B, wz = std::sqrt(4 * K * 10.0 * k);
    const double root = std::sqrt(wc * wc / 4 - wz * wz / 2);
    const double wPlus = wc / 2 + root, wMinus = wc / 2 - root;

    // Sample x at 64 points per reduced-cyclotron period, fly through several magnetron periods.
    const double h = 2 * M_PI / wPlus / 64;
    IonAdvanceContext ctx(b.sim);
    std::vector<double> x;
    const int n = static_cast<int>(4 * 2 * M_PI / wMinus / h);
    for (int i = 1; i <= n; ++i) {
        AdvanceIon_CPO(ctx, b.Ion(0), i * h);
        x.push_back(b.Ion(0).State[1]);
    }
    // Two modes: x[n+2] + x[n−2] = 2S(x[n+1] + x[n−1]) − (2 + 4P) x[n], with S and P the sum and
    // product of cos(ω± h). Least squares for S and P, then the two roots.
    double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
    for (std::size_t i = 2; i + 2 < x.size(); ++i) {
        const double u = 2 * (x[i + 1] + x[i - 1]), v = -4 * x[i];
        const double t = x[i + 2] + x[i - 2] + 2 * x[i];
        a11 += u * u;
        a12 += u * v;
        a22 += v * v;
        b1 += u * t;
        b2 += v * t;
    }
    const double det = a11 * a22 - a12 * a12;
    const double S = (b1 * a22 - b2 * a12) / det, P = (a11 * b2 - a12 * b1) / det;
    const double d = std::sqrt(S * S - 4 * P);
    const double cPlus = (S - d) / 2, cMinus = (S + d) / 2; // cos is smaller for the fast mode
    // RK4 with 64 steps per fast period: phase error (2π/64)⁵/120 ≈ 8e-8 per step, relative
    // frequency error near 1e-6; 1e-4 leaves room for the least-squares fit.
    RecordProperty("omega_plus_flown", FormatGeneral(std::acos(cPlus) / h, 10));
    RecordProperty("omega_plus_theory", FormatGeneral(wPlus, 10));
    RecordProperty("omega_minus_flown", FormatGeneral(std::acos(cMinus) / h, 10));
    RecordProperty("omega_minus_theory", FormatGeneral(wMinus, 10));
    EXPECT_NEAR(std::acos(cPlus) / h / wPlus, 1.0, 1e-4);
    EXPECT_NEAR(std::acos(cMinus) / h / wMinus, 1.0, 1e-4);
    // The axial motion is independent: ω_z.
    EXPECT_GT(wc * wc, 2 * wz * wz); // the trap is stable
}
