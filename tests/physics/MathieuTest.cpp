// Ion motion in ideal quadrupole fields against the theory of the Mathieu and Hill equations.
//
// Sources: N. W. McLachlan, "Theory and Application of Mathieu Functions" (1947) and
// M. Abramowitz, I. A. Stegun, "Handbook of Mathematical Functions", ch. 20 (the first stability
// region of u'' + (a − 2q cos 2ξ) u = 0 ends at q = 0.908046 on a = 0; β from the continued
// fraction); R. E. March, J. F. J. Todd, "Quadrupole Ion Trap Mass Spectrometry" (2005) for the
// secular frequency ω = β Ω / 2; L. Ding, M. Sudakov, S. Kumashiro, Int. J. Mass Spectrom. 221
// (2002) 117 for the rectangular-wave stability limit q = 0.712 on a = 0 (duty 0.5).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../run/FlightFixture.h"
#include "analysis/Secular.h"
#include "core/text/NumberText.h"
#include "run/FlyLoop.h"
#include "run/RunClock.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

// cos(πβ) of u'' + (a − 2q cos 2ξ) u = 0 from its monodromy matrix over one period π,
// integrated independently of Morvik with 20000 RK4 steps (error far below 1e-10).
double FloquetCos(double a, double q) {
    auto f = [&](double xi, const double y[2], double d[2]) {
        d[0] = y[1];
        d[1] = -(a - 2 * q * std::cos(2 * xi)) * y[0];
    };
    double trace = 0;
    for (int column = 0; column < 2; ++column) {
        double y[2] = {column == 0 ? 1.0 : 0.0, column == 1 ? 1.0 : 0.0};
        const int n = 20000;
        const double h = M_PI / n;
        for (int i = 0; i < n; ++i) {
            const double xi = i * h;
            double k1[2], k2[2], k3[2], k4[2], t[2];
            f(xi, y, k1);
            for (int j = 0; j < 2; ++j)
                t[j] = y[j] + 0.5 * h * k1[j];
            f(xi + 0.5 * h, t, k2);
            for (int j = 0; j < 2; ++j)
                t[j] = y[j] + 0.5 * h * k2[j];
            f(xi + 0.5 * h, t, k3);
            for (int j = 0; j < 2; ++j)
                t[j] = y[j] + h * k3[j];
            f(xi + h, t, k4);
            for (int j = 0; j < 2; ++j)
                y[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
        }
        trace += y[column];
    }
    return trace / 2;
}

// z positions of one ion once per RF period in a field V(t)·parC·z² (z motion only), for `periods`
// RF periods. q = 4·K·c·V/Ω² with c = −parC, K the ion's acceleration factor, Ω = 2π/T.
struct Strobe {
    std::vector<double> z;
    bool escaped = false;
};

struct StrobeObserver : FlyObserver {
    std::vector<double>* z;
    void Sample(Simulation& sim) override { z->push_back(sim.IonStore()[0].State[3]); }
};

Strobe FlyStroboscopic(double q, bool squareWave, int periods) {
    Bench b;
    b.AddCube(1e6);
    const double V = 100;
    std::unique_ptr<TASignal> s;
    if (squareWave)
        s = std::make_unique<TDigitalSQW>();
    else
        s = std::make_unique<TsignalCOS>();
    s->Amplitude = V;
    s->SetPeriod(1.0);
    const int slot = b.sim.Signals.Add(std::move(s));
    auto& f = b.AddField<TField_Quad>(1, slot);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 1}, {0, 0, 0})});
    const double omega = 2 * M_PI;
    f.parC = -q * omega * omega / (4 * b.Ion(0).AccelFactor * V);
    Check_Signals(b.sim);
    Strobe out;
    StrobeObserver obs;
    obs.z = &out.z;
    RunControls controls;
    controls.Tstop_ms = periods * 1e-3;
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.SamplingStep = squareWave ? 128 : 1000; // one RF period (DDS steps or ns)
    controls.SampleStart = squareWave ? 128 : 1000;
    Fly(b.sim, controls, obs);
    out.escaped = b.Ion(0).IonState != IonFlying;
    return out;
}

// cos(πβ) from stroboscopic samples of one secular mode: z[n+1] + z[n−1] = 2cos(πβ) z[n].
double StrobeCos(const std::vector<double>& z) {
    double num = 0, den = 0;
    for (std::size_t n = 1; n + 1 < z.size(); ++n) {
        num += z[n] * (z[n + 1] + z[n - 1]);
        den += 2 * z[n] * z[n];
    }
    return num / den;
}

double MaxAbs(const std::vector<double>& z) {
    double m = 0;
    for (double v : z)
        m = std::max(m, std::fabs(v));
    return m;
}

} // namespace

TEST(Physics, SineBetaAgreesWithFloquetTheory) {
    for (int i = 1; i <= 9; ++i) {
        const double q = 0.1 * i;
        const double beta = SineBeta(0, q);
        EXPECT_NEAR(std::cos(M_PI * beta), FloquetCos(0, q), 1e-7) << "q = " << q;
    }
    // Small q: the adiabatic limit β ≈ q/√2 (Dehmelt), to second order in q.
    EXPECT_NEAR(SineBeta(0, 0.05), 0.05 / std::sqrt(2.0), 1e-4);
    // The edge of the first stability region on a = 0.
    EXPECT_NEAR(SineBeta(0, 0.908046), 1.0, 2e-3);
    EXPECT_NEAR(FloquetCos(0, 0.908046), -1.0, 1e-5);
    // With a ≠ 0 (a = −0.1, q = 0.5) the continued fraction still agrees.
    EXPECT_NEAR(std::cos(M_PI * SineBeta(-0.1, 0.5)), FloquetCos(-0.1, 0.5), 1e-7);
}

TEST(Physics, SquareWaveStabilityLimit) {
    EXPECT_TRUE(SquareWaveBeta(0, 0.5).has_value());
    EXPECT_FALSE(SquareWaveBeta(0, 0.8).has_value());
    EXPECT_TRUE(SquareWaveBeta(0, 0.711).has_value());
    EXPECT_FALSE(SquareWaveBeta(0, 0.713).has_value());
}

TEST(Physics, SecularFrequencyOfAnIonInASineTrap) {
    // RK4 at 128 steps per RF period shifts the phase of the fastest component (≈ (1 + β/2)Ω)
    // by 128·(2π(1 + β/2)/128)⁵/120 ≈ 1e-6 rad per period against a secular phase of πβ ≈ 0.9:
    // a relative error near 1e-6, so 1e-5 on β leaves room.
    const double q = 0.4;
    const Strobe s = FlyStroboscopic(q, false, 200);
    ASSERT_FALSE(s.escaped);
    const double beta = std::acos(StrobeCos(s.z)) / M_PI;
    RecordProperty("beta_flown", FormatGeneral(beta, 10));
    RecordProperty("beta_theory", FormatGeneral(SineBeta(0, q), 10));
    EXPECT_NEAR(beta / SineBeta(0, q), 1.0, 1e-5);
}

TEST(Physics, MathieuStabilityLimitOnAZero) {
    // Just inside the first region the motion stays bounded; just outside it grows by
    // exp(π·Im μ) per period (about 1.3 at q = 0.93), so 60 periods multiply it by ~1e7.
    const Strobe inside = FlyStroboscopic(0.90, false, 60);
    EXPECT_LT(MaxAbs(inside.z), 20.0);
    const Strobe outside = FlyStroboscopic(0.93, false, 60);
    EXPECT_GT(MaxAbs(outside.z), 1e4);
}

TEST(Physics, SquareWaveTrapAgainstItsTransferMatrix) {
    // The digital wave holds its level for whole clock steps, so RK4 integrates each half of
    // the period with constant coefficients: its error per step is (ωh)⁵/120 with ω ≤ √(2q)Ω/2.
    const Strobe s = FlyStroboscopic(0.4, true, 200);
    ASSERT_FALSE(s.escaped);
    const double beta = std::acos(StrobeCos(s.z)) / M_PI;
    RecordProperty("beta_flown", FormatGeneral(beta, 10));
    RecordProperty("beta_theory", FormatGeneral(*SquareWaveBeta(0, 0.4), 10));
    EXPECT_NEAR(beta / *SquareWaveBeta(0, 0.4), 1.0, 1e-5);
    EXPECT_LT(MaxAbs(FlyStroboscopic(0.70, true, 60).z), 20.0);
    EXPECT_GT(MaxAbs(FlyStroboscopic(0.73, true, 60).z), 1e3);
}
