/*
 * Checks the analog signal kinds against values worked out by hand, along with voltage scans, the
 * time cache and the setters that all kinds share. Each test takes a fresh signal from the
 * fixture's Add by kind key and sets its fields. It then reads the signal with GetValue, which
 * remembers the last time it was asked, or with ValueAt, which the cache test shows recomputing.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "SignalTestSupport.h"

using namespace morvik;
using morvik::testing_support::SignalFixture;

namespace {

// One table row: a label for failures, the kind key handed to Add, a setup applied to the new
// signal, the time in µs and the expected volts.
struct ValueCase {
    const char* what;
    const char* key;
    void (*setup)(TASignal&);
    double t;
    double expected;
};

// The value is 1 + 10·cos(2πt): 11 at t = 0, 1 at a quarter period and −9 at a half period.
void Cosine(TASignal& s) {
    s.Amplitude = 10;
    s.Offset = 1;
    s.SetPeriod(1);
}
void CosinePhase90(TASignal& s) {
    Cosine(s);
    s.SetPhase(90);
}
// At t = 1 the phase is zero, giving 11. At t = 3, two whole periods later, it is still 11. Just
// past 3 only the offset 1 is left.
void CosineWindow(TASignal& s) {
    Cosine(s);
    s.TimeStart = 1;
    s.TimeStop = 3;
}
// The cases follow the sign of a cosine of period 1: +5 below a quarter period and from three
// quarters, −5 in between. t = 1.3 falls at 0.3, so it is low.
void Square(TASignal& s) {
    s.Amplitude = 5;
}
// Amplitude 3 holds up to TimeStop 5 and the value is 0 after it. The value at t = 4 is 3, so the
// offset is not added for this kind.
void Constant(TASignal& s) {
    s.Amplitude = 3;
    s.Offset = 2;
    s.TimeStop = 5;
}
// Width 1000 ns, edge 200 ns, amplitude 10 V, offset 1 V, from TimeStart 2 µs.
void SinglePulse(TASignal& s) {
    // The rise takes 0.2 µs, from 1 V at t = 2 to 11 V at 2.2, passing 6 V halfway at 2.1. The top
    // lasts until the width ends at t = 3, where the value is back at 1 V.
    s.Amplitude = 10;
    s.Offset = 1;
    s.TimeStart = 2;
    s.SetPulseWidthNs(1000);
    s.SetPulseEdgeNs(200);
}
// Period 2 µs, width 500 ns, edge 100 ns.
void Pulses(TASignal& s) {
    // t = 4.05 is 0.05 µs into the third period, halfway up the 0.1 µs edge: −1 + 8·0.5 = 3. At
    // 4.3 the value is on the top at 7. At 4.5, past the 500 ns width, and at 1.9, only the offset
    // −1 remains.
    s.Amplitude = 8;
    s.Offset = -1;
    s.SetPeriod(2);
    s.SetPulseWidthNs(500);
    s.SetPulseEdgeNs(100);
}

} // namespace

class SignalAnalogValues : public SignalFixture, public ::testing::WithParamInterface<ValueCase> {};

// Values from the definitions of the kinds, worked out by hand.
TEST_P(SignalAnalogValues, GivesTheDefinedValue) {
    const ValueCase& c = GetParam();
    TASignal& s = Add(c.key);
    c.setup(s);
    EXPECT_NEAR(s.GetValue(c.t, sim), c.expected, 1e-9) << c.what << " at t = " << c.t;
    // The pure evaluation agrees with the cached one.
    EXPECT_NEAR(s.ValueAt(c.t, sim), c.expected, 1e-9) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SignalAnalogValues,
    ::testing::Values(
        ValueCase{"cosine", "sCosine", Cosine, 0, 11},
        ValueCase{"cosine", "sCosine", Cosine, 0.25, 1},
        ValueCase{"cosine", "sCosine", Cosine, 0.5, -9},
        ValueCase{"cosine phase 90", "sCosine", CosinePhase90, 0, 1},
        // Before TimeStart only the offset; the phase counts from TimeStart; TimeStop is inside.
        ValueCase{"cosine window", "sCosine", CosineWindow, 0.5, 1},
        ValueCase{"cosine window", "sCosine", CosineWindow, 1, 11},
        ValueCase{"cosine window", "sCosine", CosineWindow, 3, 11},
        ValueCase{"cosine window", "sCosine", CosineWindow, 3.0000001, 1},
        ValueCase{"square", "sSQW", Square, 0.2, 5}, ValueCase{"square", "sSQW", Square, 0.25, -5},
        ValueCase{"square", "sSQW", Square, 0.74, -5}, ValueCase{"square", "sSQW", Square, 0.75, 5},
        ValueCase{"square", "sSQW", Square, 1.3, -5},
        ValueCase{"constant", "sConst", Constant, 4, 3},
        ValueCase{"constant", "sConst", Constant, 6, 0},
        ValueCase{"single pulse", "sSinglePulse", SinglePulse, 2, 1},
        ValueCase{"single pulse", "sSinglePulse", SinglePulse, 2.1, 6},
        ValueCase{"single pulse", "sSinglePulse", SinglePulse, 2.2, 11},
        ValueCase{"single pulse", "sSinglePulse", SinglePulse, 2.99, 11},
        ValueCase{"single pulse", "sSinglePulse", SinglePulse, 3, 1},
        ValueCase{"periodic pulses", "sPeriodicPulses", Pulses, 4.05, 3},
        ValueCase{"periodic pulses", "sPeriodicPulses", Pulses, 4.3, 7},
        ValueCase{"periodic pulses", "sPeriodicPulses", Pulses, 4.5, -1},
        ValueCase{"periodic pulses", "sPeriodicPulses", Pulses, 1.9, -1}));

using SignalScan = SignalFixture;

// In the stepped scan, each full ScanTstep of 10 after ScanTstart 100 adds VoltageStep 0.5, so 110
// gives 10.5 and 120 gives 11. With ScanTstep 0 the rise is continuous, 0.5 per unit after 100:
// 104 gives 10 + 4·0.5 = 12, and CurrentAmplitude holds that scanned amplitude.
TEST_F(SignalScan, SteppedAndContinuousScansRaiseTheAmplitude) {
    TASignal& s = Add("sConst");
    s.Amplitude = 10;
    s.VoltageScan = true;
    s.VoltageStep = 0.5;
    s.ScanTstart = 100;
    s.ScanTstep = 10;
    const double stepped[][2] = {{50, 10},    {100, 10},     {109.99, 10},
                                 {110, 10.5}, {119.9, 10.5}, {120, 11}};
    for (auto [t, v] : stepped)
        EXPECT_DOUBLE_EQ(s.GetValue(t, sim), v) << "t = " << t;

    s.ScanTstep = 0;
    const double ramp[][2] = {{99, 10}, {100, 10}, {101, 10.5}, {104, 12}};
    for (auto [t, v] : ramp)
        EXPECT_DOUBLE_EQ(s.GetValue(t, sim), v) << "t = " << t;
    EXPECT_DOUBLE_EQ(s.CurrentAmplitude, 12);
}

TEST_F(SignalScan, ScanAppliesToTheCosineAmplitudeAndNotTheOffset) {
    // ScanTstart stays at its default. The expected 2 + 4 is three steps of 1 by t = 3 on top of
    // amplitude 1, so the scan counts from 0 here.
    TASignal& s = Add("sCosine");
    s.Amplitude = 1;
    s.Offset = 2;
    s.VoltageScan = true;
    s.VoltageStep = 1;
    s.ScanTstep = 1;
    // At whole periods the cosine is 1, so the value is offset + scanned amplitude.
    EXPECT_NEAR(s.GetValue(3, sim), 2 + 4, 1e-12);
}

using SignalBase = SignalFixture;

// The analog kinds return the remembered value for a repeated time; a reset forgets it.
TEST_F(SignalBase, CachesByTimeUntilReset) {
    // ValueAt skips the cache and sees the new amplitude 4, while GetValue at the same t still
    // gives 3. After ResetEvaluation clears LastTime, GetValue computes 4.
    TASignal& s = Add("sConst");
    s.Amplitude = 3;
    EXPECT_EQ(s.GetValue(1, sim), 3);
    s.Amplitude = 4;
    EXPECT_EQ(s.GetValue(1, sim), 3);
    EXPECT_EQ(s.ValueAt(1, sim), 4);
    s.ResetEvaluation(sim);
    EXPECT_EQ(s.LastTime, 0);
    EXPECT_EQ(s.GetValue(1, sim), 4);
}

// SetPhase wraps 450° to 90° but keeps −90° negative, with the fraction deg/360 and the radians to
// match. SetPeriod(4) gives Omega 2π/4. Zero or negative inputs to all four setters leave Period
// at 4 and SampleStep at 1.
TEST_F(SignalBase, PhasePeriodAndSampleSetters) {
    TASignal& s = Add("sCosine");
    s.SetPhase(450);
    EXPECT_DOUBLE_EQ(s.PhaseDeg, 90);
    EXPECT_DOUBLE_EQ(s.PhaseFraction, 0.25);
    EXPECT_DOUBLE_EQ(s.PhaseRad, M_PI / 2);
    s.SetPhase(-90);
    EXPECT_DOUBLE_EQ(s.PhaseDeg, -90);
    EXPECT_DOUBLE_EQ(s.PhaseFraction, -0.25);

    s.SetPeriod(4);
    EXPECT_DOUBLE_EQ(s.Omega, M_PI / 2);
    for (double bad : {0.0, -1.0}) {
        s.SetPeriod(bad);
        s.SetFrequency(bad);
        s.SetSampleStep(bad);
        s.SetSampleFrequency(bad);
    }
    EXPECT_EQ(s.Period, 4);
    EXPECT_EQ(s.SampleStep, 1);
    s.SetFrequency(2);
    EXPECT_DOUBLE_EQ(s.Period, 0.5);
    EXPECT_DOUBLE_EQ(s.Frequency(), 2);
    s.SetSampleFrequency(4);
    EXPECT_DOUBLE_EQ(s.SampleStep, 0.25);
}

// Normalise passes a value through unless Normalized is set. When set, it maps (v −
// Average)/(MaxMin/2): (5 − 3)/2 = 1 and (1 − 3)/2 = −1. A MaxMin of 0 gives 0 rather than
// dividing by zero.
TEST_F(SignalBase, NormaliseMapsTheSamplesOntoMinusOneToOne) {
    TASignal& s = Add("sWaveForm");
    s.Average = 3;
    s.MaxMin = 4;
    EXPECT_EQ(s.Normalise(5), 5);
    s.Normalized = true;
    EXPECT_EQ(s.Normalise(5), 1);
    EXPECT_EQ(s.Normalise(1), -1);
    s.MaxMin = 0;
    EXPECT_EQ(s.Normalise(5), 0);
}
