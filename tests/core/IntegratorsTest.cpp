#include <gtest/gtest.h>

#include <cmath>

#include "core/Integrators.h"
#include "core/Messages.h"

using namespace morvik;

namespace {

// dy/dt = t^4 with y(0) = 0: RK4 reduces to Simpson's rule, whose error on a step of length k
// is k^5/120 for this integrand, so one step and two half steps differ by exactly h^5/128.
bool QuarticDeriv(void*, const double* y, double* dydx, int&) {
    dydx[1] = y[0] * y[0] * y[0] * y[0];
    return true;
}

// Harmonic oscillator x'' = -w^2 x as (x, v).
struct Oscillator {
    double w;
    int calls = 0;
    double failAfterT = 1e300; // evaluations at t beyond this report a boundary
};
bool OscillatorDeriv(void* ctx, const double* y, double* dydx, int& reason) {
    auto& o = *static_cast<Oscillator*>(ctx);
    ++o.calls;
    if (y[0] > o.failAfterT) {
        reason = 2;
        return false;
    }
    dydx[1] = y[2];
    dydx[2] = -o.w * o.w * y[1];
    return true;
}

const double kScales[7] = {1, 1, 1, 1, 1, 1, 1};

} // namespace

TEST(Integrators, FixedStepOscillatorWithinRK4ErrorBound) {
    RecordingMessages m;
    DriverContext ctx{m, kScales};
    Oscillator osc{2 * M_PI}; // period 1
    DerivFn deriv{&OscillatorDeriv, &osc};
    // 100 periods at 128 steps per period. The RK4 amplitude factor per step is
    // 1 - (wh)^6/144 + ..., the phase error per step (wh)^5/120: over N steps the phase error
    // is N·(wh)^5/120 ≈ 2.4e-5 rad here.
    const int steps = 128 * 100;
    const double h = 1.0 / 128;
    double y[3] = {0, 1, 0};
    double hDid = 0, hNext = 0;
    int reason = 0;
    for (int i = 1; i <= steps; ++i)
        ASSERT_TRUE(RK4_Driver(ctx, reason, deriv, 2, y, i * h, h, 1e-6, hDid, hNext));
    const double wh = 2 * M_PI * h;
    const double bound = steps * std::pow(wh, 5) / 120;
    EXPECT_NEAR(y[1], 1.0, bound);
    EXPECT_NEAR(y[2] / (2 * M_PI), 0.0, bound);
    EXPECT_EQ(osc.calls, 4 * steps);
    EXPECT_TRUE(m.shown.empty());
}

TEST(Integrators, FixedStepTakesOneShortStepToReachTFinal) {
    RecordingMessages m;
    DriverContext ctx{m, kScales};
    Oscillator osc{1};
    DerivFn deriv{&OscillatorDeriv, &osc};
    double y[3] = {0, 1, 0};
    double hDid = 0, hNext = 0;
    int reason = 7;
    ASSERT_TRUE(RK4_Driver(ctx, reason, deriv, 2, y, 0.25, 1e31, 1e-6, hDid, hNext));
    EXPECT_EQ(reason, 0);
    EXPECT_EQ(y[0], 0.25);
    EXPECT_EQ(hDid, 0.25);
    EXPECT_EQ(hNext, 1e31); // the proposal passes through
    EXPECT_EQ(osc.calls, 4);
}

TEST(Integrators, RefusedIntervalsReportAndReturnTrue) {
    RecordingMessages m;
    DriverContext ctx{m, kScales};
    Oscillator osc{1};
    DerivFn deriv{&OscillatorDeriv, &osc};
    double y[3] = {2, 1, 0};
    double hDid = 0, hNext = 0;
    int reason = 0;
    for (DriverFn driver : {SelectDriver(0), SelectDriver(1)}) {
        m.shown.clear();
        EXPECT_TRUE(driver(ctx, reason, deriv, 2, y, 1.0, 0.1, 1e-6, hDid, hNext));
        EXPECT_TRUE(m.AnyShownContaining("STOP in routine RK4_Driver\r\nCurrent time is grearter "
                                         "than Final."));
        EXPECT_TRUE(driver(ctx, reason, deriv, 2, y, 3.0, 0.0, 1e-6, hDid, hNext));
        EXPECT_TRUE(m.AnyShownContaining("Zero or negative interval is passed to a procedure."));
    }
    EXPECT_EQ(osc.calls, 0);
    EXPECT_EQ(y[0], 2);
}

TEST(Integrators, RKQCAcceptsErrmaxOfExactlyOne) {
    RecordingMessages m;
    DerivFn deriv{&QuarticDeriv, nullptr};
    const double h = 0.5;
    // Reproduce the two estimates to know the difference the step will see.
    int reason = 0;
    double y0[2] = {0, 0}, d0[2] = {0, 0}, half[2], dh[2], two[2], one[2];
    RK4Step(deriv, reason, y0, d0, 1, h / 2, half);
    QuarticDeriv(nullptr, half, dh, reason);
    RK4Step(deriv, reason, half, dh, 1, h / 2, two);
    RK4Step(deriv, reason, y0, d0, 1, h, one);
    const double d = two[1] - one[1];
    EXPECT_NEAR(std::fabs(d), std::pow(h, 5) / 128, 1e-15);

    DriverContext ctx{m, kScales};
    double y[2] = {0, 0}, hDid = 0, hNext = 0;
    ASSERT_TRUE(RKQC(ctx, deriv, reason, y, d0, 1, h, std::fabs(d), hDid, hNext));
    EXPECT_EQ(hDid, h); // errmax = 1: accepted without shrinking
    EXPECT_DOUBLE_EQ(hNext, 0.9 * h);
    // The corrected result is the exact integral h^5/5 (Richardson removes the h^5 term).
    EXPECT_NEAR(y[1], std::pow(h, 5) / 5, 1e-15);

    // Slightly tighter: the step shrinks by SAFETY·errmax^-0.25.
    double y2[2] = {0, 0};
    ASSERT_TRUE(RKQC(ctx, deriv, reason, y2, d0, 1, h, std::fabs(d) / 16, hDid, hNext));
    EXPECT_LT(hDid, h);
}

TEST(Integrators, RKQCGrowsFourfoldAtErrcon) {
    RecordingMessages m;
    DerivFn deriv{&QuarticDeriv, nullptr};
    const double h = 0.5;
    const double d = std::pow(h, 5) / 128;
    // An eps for which |d|/eps lands exactly on ERRCON (searched among neighbouring doubles).
    double eps = d / 6e-4;
    int reason = 0;
    double y0[2] = {0, 0}, d0[2] = {0, 0}, half[2], dh[2], two[2], one[2];
    RK4Step(deriv, reason, y0, d0, 1, h / 2, half);
    QuarticDeriv(nullptr, half, dh, reason);
    RK4Step(deriv, reason, half, dh, 1, h / 2, two);
    RK4Step(deriv, reason, y0, d0, 1, h, one);
    const double diff = std::fabs(two[1] - one[1]);
    for (int i = 0; i < 64 && diff / eps != 6e-4; ++i)
        eps = std::nextafter(eps, diff / eps > 6e-4 ? 1e300 : 0.0);
    ASSERT_EQ(diff / eps, 6e-4);
    DriverContext ctx{m, kScales};
    double y[2] = {0, 0}, hDid = 0, hNext = 0;
    ASSERT_TRUE(RKQC(ctx, deriv, reason, y, d0, 1, h, eps, hDid, hNext));
    EXPECT_EQ(hNext, 4 * h);
    // Just above ERRCON the growth follows SAFETY·errmax^-0.2 instead.
    double y2[2] = {0, 0};
    ASSERT_TRUE(RKQC(ctx, deriv, reason, y2, d0, 1, h, eps * 0.999, hDid, hNext));
    EXPECT_NEAR(hNext, 0.9 * h * std::pow(6e-4 / 0.999, -0.2), 1e-12);
}

TEST(Integrators, AdaptiveDriverKeepsProposalAfterClippedStepAndIgnoresTimeScale) {
    RecordingMessages m;
    double scales[7] = {1e-30, 1, 1, 1, 1, 1, 1}; // the time entry must not matter
    DriverContext ctx{m, scales};
    Oscillator osc{1};
    DerivFn deriv{&OscillatorDeriv, &osc};
    double y[3] = {0, 1, 0}, hDid = 0, hNext = 0;
    int reason = 0;
    ASSERT_TRUE(RK4_AdaptiveDriver(ctx, reason, deriv, 2, y, 10.0, 0.1, 1e-8, hDid, hNext));
    EXPECT_EQ(y[0], 10.0);
    EXPECT_NEAR(y[1], std::cos(10.0), 1e-6);
    const double natural = hNext;
    EXPECT_GT(natural, 0.0);
    // A call whose whole interval is shorter than the proposal is one clipped step.
    ASSERT_TRUE(RK4_AdaptiveDriver(ctx, reason, deriv, 2, y, 10.001, natural, 1e-8, hDid, hNext));
    EXPECT_EQ(hNext, natural);
}

TEST(Integrators, BoundaryInFirstAdaptiveSubStepLeavesStateUnchanged) {
    RecordingMessages m;
    DriverContext ctx{m, kScales};
    Oscillator osc{1};
    osc.failAfterT = 0.01;
    DerivFn deriv{&OscillatorDeriv, &osc};
    double y[3] = {0, 1, 0.5}, hDid = 0, hNext = 0;
    int reason = 0;
    EXPECT_FALSE(RK4_AdaptiveDriver(ctx, reason, deriv, 2, y, 1.0, 1.0, 1e-6, hDid, hNext));
    EXPECT_EQ(reason, 2);
    EXPECT_EQ(y[0], 0.0);
    EXPECT_EQ(y[1], 1.0);
    EXPECT_EQ(y[2], 0.5);
}

TEST(Integrators, AdvanceBoundaryLocatesTheCrossing) {
    RecordingMessages m;
    DriverContext ctx{m, kScales};
    // Free flight x' = v = 1 with a wall at t = 0.3 (the derivative fails beyond it while the
    // boundary check is on; with it off the point is valid and the reason records the crossing).
    struct Wall {
        bool check = true;
    } wall;
    auto fn = [](void* c, const double* y, double* dydx, int& reason) {
        auto& w = *static_cast<Wall*>(c);
        dydx[1] = y[2];
        dydx[2] = 0;
        if (y[0] > 0.3) {
            reason = 2;
            return !w.check;
        }
        return true;
    };
    DerivFn deriv{fn, &wall};
    double y[3] = {0, 0, 1}, hDid = 0, hNext = 0;
    int reason = 0;
    ASSERT_FALSE(RK4_Driver(ctx, reason, deriv, 2, y, 1.0, 1.0, 1e-6, hDid, hNext));
    const double integrationStep = 1.0;
    AdvanceBoundary(ctx, reason, deriv, 2, y, y[0] + hDid, 1e-6, integrationStep, wall.check);
    EXPECT_TRUE(wall.check);
    EXPECT_NE(reason, 0);
    EXPECT_GT(y[0], 0.3);
    EXPECT_LT(y[0] - 0.3, 2e-6 * integrationStep);
    EXPECT_NEAR(y[1], y[0], 1e-12);
    EXPECT_TRUE(m.shown.empty());
}

// A path that turns back just short of a wall: the stages of a long step extrapolate beyond the
// turning point and touch the wall, but the path itself never does. The refinement must then
// carry the ion on without a crossing rather than step across from wherever it stopped.
TEST(Integrators, AdvanceBoundaryCarriesOnWhenOnlyTheLongStepTouchedTheWall) {
    RecordingMessages m;
    DriverContext ctx{m, kScales};
    struct Wall {
        bool check = true;
    } wall;
    // x'' = -1 from x = 0, v = 1: the ion turns at x = 0.5 (t = 1); the wall stands at 0.53.
    auto fn = [](void* c, const double* y, double* dydx, int& reason) {
        auto& w = *static_cast<Wall*>(c);
        dydx[1] = y[2];
        dydx[2] = -1;
        if (y[1] > 0.53) {
            reason = 2;
            return !w.check;
        }
        return true;
    };
    DerivFn deriv{fn, &wall};
    double y[3] = {0.8, 0.8 - 0.32, 0.2}, hDid = 0, hNext = 0;
    int reason = 0;
    // The middle stages at t + h/2 = 1.2 extrapolate x = 0.48 + 0.4·0.2 = 0.56 > 0.53.
    ASSERT_FALSE(RK4_Driver(ctx, reason, deriv, 2, y, 1.6, 0.8, 1e-6, hDid, hNext));
    AdvanceBoundary(ctx, reason, deriv, 2, y, y[0] + hDid, 1e-6, 1.0, wall.check);
    EXPECT_TRUE(m.shown.empty()) << m.shown.front().text;
    EXPECT_TRUE(wall.check);
    // The ion went on along its parabola to the end of the interval.
    EXPECT_DOUBLE_EQ(y[0], 1.6);
    EXPECT_NEAR(y[1], 1.6 - 0.5 * 1.6 * 1.6, 1e-12);
    EXPECT_NEAR(y[2], 1 - 1.6, 1e-12);
}
