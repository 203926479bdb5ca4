/*
 * Exercises Check_Signals, which readies the run clock from the signal table, and AdvanceDDSClock,
 * which moves that clock on by one integration step. Check_Signals picks the reference signal,
 * chooses between DDS and time sampling, resets the clock's counters and returns the captions for
 * display. Each test calls it first and then advances the clock step by step. The digital kinds
 * are read at time 0 throughout, because their values follow the clock's step rather than the time
 * argument.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "SignalTestSupport.h"
#include "fields/Field.h"
#include "regions/Region.h"
#include "run/RunClock.h"
#include "signals/Signal.h"

using namespace morvik;
using morvik::testing_support::SignalFixture;

namespace {

// Builds waveform file text: the sample count, then the values 1 to n, so each sample's value is
// its position in the file.
std::string Samples(int n) {
    std::string text = std::to_string(n) + "\r\n";
    for (int k = 1; k <= n; ++k)
        text += std::to_string(k) + "\r\n";
    return text;
}

} // namespace

using Clock = SignalFixture;

// Check_Signals resets SimTime and leaves the step as it was, so the first advance still adds the
// old 0.03125. Only after that advance does IntegrationStep become ClockPeriod 1 over 128.
TEST_F(Clock, WithoutSignalsTheStepIsOneMicrosecondOver128) {
    sim.run.IntegrationStep = 0.03125;
    sim.run.SamplingByDDS = true;
    sim.run.SimTime = 7;
    const ClockDisplay display = Check_Signals(sim);
    EXPECT_FALSE(display.ddsMode);
    EXPECT_FALSE(sim.run.SamplingByDDS);
    EXPECT_EQ(sim.run.SimTime, 0);
    EXPECT_EQ(sim.run.ClockPeriod, 1.0);
    AdvanceDDSClock(sim);
    EXPECT_DOUBLE_EQ(sim.run.SimTime, 0.03125);
    EXPECT_DOUBLE_EQ(sim.run.IntegrationStep, 1.0 / 128);
    EXPECT_EQ(sim.run.StepCounter, 1);
}

TEST_F(Clock, ReferenceSignalIsChosenAndSetsTheStep) {
    Add("sCosine").SetPeriod(2);
    Add("sCosine").SetPeriod(4);
    sim.Signals[0].Amplitude = 5;
    sim.run.StepCounter = 9;

    // Each pair is the asked slot and the expected choice. Slot 0, an index past the table and −1
    // all fall back to slot 1. Every check resets StepCounter, and the step becomes the chosen
    // signal's period over 128.
    const std::pair<int, int> choices[] = {{0, 1}, {2, 2}, {3, 1}, {-1, 1}};
    for (auto [asked, chosen] : choices) {
        sim.settings.ReferenceSignal = asked;
        Check_Signals(sim);
        EXPECT_EQ(sim.settings.ReferenceSignal, chosen);
        EXPECT_EQ(sim.Signals[1].IsReference, chosen == 1);
        EXPECT_EQ(sim.Signals[2].IsReference, chosen == 2);
        EXPECT_EQ(sim.run.StepCounter, 0);
        EXPECT_EQ(sim.run.StepsPerPeriod, 128);
        AdvanceDDSClock(sim);
        EXPECT_DOUBLE_EQ(sim.run.IntegrationStep, chosen * 2.0 / 128);
    }
    // Slot 0 is forced to 0 V.
    EXPECT_EQ(sim.Signals[0].GetValue(1, sim), 0);
}

// PeriodStep 10 ns every 10 periods of 128 steps: after 1280 steps of 1/128 µs the period is
// 1.01 µs, and the next 1280 steps take 10.1 µs.
TEST_F(Clock, DigitalReferenceScansItsPeriod) {
    // Nwaves 10 at 128 steps per period places the period step at the 1280th advance. After 1279
    // advances the period is still 1; the 1280th lands SimTime at 1280/128 = 10 and raises the
    // period to 1.01. The next 1280 steps of 1.01/128 add 10.1, reaching 20.1 and period 1.02.
    TASignal& ref = Add("sDSQW");
    ref.SetPeriodStepNs(10);
    ref.Nwaves = 10;
    const ClockDisplay display = Check_Signals(sim);
    EXPECT_TRUE(display.ddsMode);
    EXPECT_TRUE(sim.run.SamplingByDDS);
    EXPECT_EQ(display.sampleStepCaption, "Sample step, DDS");
    EXPECT_EQ(display.sampleStartCaption, "Sample start, DDS");
    EXPECT_EQ(display.ddsSteps, 128);

    sim.run.IntegrationStep = 1.0 / 128;
    for (int i = 0; i < 1279; ++i)
        AdvanceDDSClock(sim);
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 1.0);
    AdvanceDDSClock(sim);
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 1.01);
    EXPECT_DOUBLE_EQ(sim.run.IntegrationStep, 1.01 / 128);
    EXPECT_NEAR(sim.run.SimTime, 10, 1e-9);
    for (int i = 0; i < 1280; ++i)
        AdvanceDDSClock(sim);
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 1.02);
    EXPECT_NEAR(sim.run.SimTime, 20.1, 1e-9);

    // An analog reference switches DDS mode off again.
    sim.Signals.Replace(1, CreateSignal("sCosine"));
    // Replacing the reference with an analog cosine turns DDS sampling off, restores the ns
    // captions and clears ClockPeriodStep.
    const ClockDisplay analog = Check_Signals(sim);
    EXPECT_FALSE(sim.run.SamplingByDDS);
    EXPECT_EQ(analog.sampleStepCaption, "Sample step, ns");
    EXPECT_EQ(analog.sampleStartCaption, "Sample start, ns");
    EXPECT_EQ(sim.clock.ClockPeriodStep, 0);
}

// An analog waveform reference takes its steps from its 64 samples and its period from samples
// times SampleStep: 64 · 0.5 = 32, with half of the steps in HalfSteps. A digital waveform takes
// 50 steps from its samples but takes its period of 2 from SetPeriod.
TEST_F(Clock, WaveformReferencesSetPeriodAndStepsFromTheirSamples) {
    TASignal& analog = Add("sWaveForm");
    ASSERT_TRUE(analog.Load_WFdata(WriteFile("w.wf", Samples(64)), msgs));
    analog.SetSampleStep(0.5);
    Check_Signals(sim);
    EXPECT_EQ(sim.run.StepsPerPeriod, 64);
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 32);
    EXPECT_EQ(sim.clock.HalfSteps, 32);

    sim.Signals.Replace(1, CreateSignal("sDWaveForm"));
    TASignal& digital = sim.Signals[1];
    ASSERT_TRUE(digital.Load_WFdata(WriteFile("d.wf", Samples(50)), msgs));
    digital.SetPeriod(2);
    const ClockDisplay display = Check_Signals(sim);
    EXPECT_TRUE(display.ddsMode);
    EXPECT_EQ(display.ddsSteps, 50);
    EXPECT_EQ(sim.run.StepsPerPeriod, 50);
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 2);
}

// Fields point at signals 5, −1 and 2 while only slots 1 and 2 hold signals. Each bad reference
// raises one Info message, whose text begins as shown, and is set to 0; the valid 2 is kept.
TEST_F(Clock, FieldsWithMissingSignalsAreReportedAndCleared) {
    Add("sCosine");
    Add("sCosine");
    const int refs[] = {5, -1, 2};
    for (int r : refs) {
        auto field = std::make_unique<TEField>();
        field->Title = "Rod" + std::to_string(r);
        field->SignalIndex = r;
        sim.Regions[0].Fields.push_back(sim.Fields.Add(std::move(field)));
    }
    sim.Regions[0].Title = "Bench";
    Check_Signals(sim);
    ASSERT_EQ(msgs.CountShown(MessageLevel::Info), 2u);
    EXPECT_EQ(msgs.shown[0].text.rfind("Procedure Check_Signals reports Simulation "
                                       "Inconsistency\r\nField Rod5 in Region Bench\r\nreferences "
                                       "to a non existing signal (number 5)\r\nReference is "
                                       "removed. Check simulation file.",
                                       0),
              0u);
    EXPECT_EQ(sim.Fields[1].SignalIndex, 0);
    EXPECT_EQ(sim.Fields[2].SignalIndex, 0);
    EXPECT_EQ(sim.Fields[3].SignalIndex, 2);
}

using Digital = SignalFixture;

// High for steps 0-63 and low for 64-127; a phase of 90° starts the run at step 32 and a phase
// of -90° at the same step as 270°.
TEST_F(Digital, SquareWaveReferenceSwitchesOnHalfPeriods) {
    TASignal& s = Add("sDSQW");
    s.Amplitude = 2;
    s.Offset = 1;
    for (double phase : {0.0, 90.0, -90.0}) {
        s.SetPhase(phase);
        Check_Signals(sim);
        // The starting step is the phase fraction of 128: 90° gives 32, and −90° is taken as 270°,
        // giving 96. With phase 90, the 32nd tick reaches step 64, the first low step, where the
        // value is 1 − 2 = −1.
        const int first = phase == 0 ? 0 : phase > 0 ? 32 : 96;
        EXPECT_EQ(sim.clock.DDSstep, first);
        for (int n = 0; n < 300; ++n) {
            const bool high = (first + n) % 128 < 64;
            ASSERT_EQ(s.GetValue(0, sim), high ? 3 : -1) << "phase " << phase << ", tick " << n;
            AdvanceDDSClock(sim);
        }
    }
}

// parA 10, parB 5, parC 2 with 128 steps per period: on for steps 10-14 of every second period.
TEST_F(Digital, PulsedDipoleRepeatsEveryParCPeriods) {
    // The cosine in slot 1 becomes the reference and sets 128 steps per period. The dipole is on
    // for parB = 5 steps from step parA = 10 of each parC·128 = 256-step cycle, giving offset +
    // amplitude = 4 then and offset 1 otherwise.
    Add("sCosine");
    TASignal& dipole = Add("sPDipole");
    dipole.parA = 10;
    dipole.parB = 5;
    dipole.parC = 2;
    dipole.Amplitude = 3;
    dipole.Offset = 1;
    Check_Signals(sim);
    for (int n = 0; n < 3 * 256; ++n) {
        const bool on = n % 256 >= 10 && n % 256 <= 14;
        ASSERT_EQ(dipole.GetValue(0, sim), on ? 4 : 1) << "step " << n;
        AdvanceDDSClock(sim);
    }

    // A repetition of 0 periods from a file acts as 1 instead of hanging the reset.
    dipole.parC = 0;
    // With parC 0 the cycle is one period of 128 steps, and the expected counter 118 equals 128 −
    // parA.
    Check_Signals(sim);
    EXPECT_EQ(sim.clock.DipoleCycle, 128);
    EXPECT_EQ(sim.clock.DipoleCounter, 118);
}

// With Fac_Frf 0.5 the phase advances by 2π · 0.5 / 128 per step whatever the period, so the sine
// runs at half the reference frequency and continues without a jump when the period grows.
TEST_F(Digital, SineFollowsTheScannedReferenceWithoutAJump) {
    // Each reference period grows by 50 ns (Nwaves 1), so after three periods it is 1.15. The
    // sine's phase moves π/128 per step regardless, so at step n the value is 0.25 + sin(nπ/128).
    // The value read at the end of a step before the advance must equal the value read after it.
    TASignal& ref = Add("sDSQW");
    ref.SetPeriodStepNs(50);
    ref.Nwaves = 1;
    TASignal& sine = Add("sDSine");
    sine.Fac_Frf = 0.5;
    sine.Amplitude = 1;
    sine.Offset = 0.25;
    Check_Signals(sim);
    EXPECT_DOUBLE_EQ(sine.GetValue(0, sim), 0.25); // a sine starts at its offset

    // The first test shows that Check_Signals leaves the step as it was, so the step is matched to
    // the reference period here to keep SimTime in line with the clock.
    sim.run.IntegrationStep = sim.run.ClockPeriod / 128;
    for (int n = 1; n <= 3 * 128; ++n) {
        const double endOfStep = sine.GetValue(sim.run.SimTime + sim.run.IntegrationStep, sim);
        AdvanceDDSClock(sim);
        ASSERT_NEAR(sine.GetValue(sim.run.SimTime, sim), endOfStep, 1e-9) << "step " << n;
        ASSERT_NEAR(sine.GetValue(sim.run.SimTime, sim), 0.25 + std::sin(n * units::Pi / 128), 1e-9)
            << "step " << n;
    }
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 1.15);
    EXPECT_DOUBLE_EQ(sim.clock.SineOmega, units::TwoPi * 0.5 / 1.15);
}

// With two digital sines, the later slot 2 drives the clock's sine, and its Fac_Frf 2 sets
// SineOmega to 2π·2 for a clock period of 1. After an advance, the first sine therefore gives the
// same value as the second.
TEST_F(Digital, TheLastSineOfTheTableSetsTheFrequency) {
    TASignal& a = Add("sDSine");
    a.Fac_Frf = 0.5;
    a.Amplitude = 1;
    TASignal& b = Add("sDSine");
    b.Fac_Frf = 2;
    b.Amplitude = 1;
    Check_Signals(sim);
    EXPECT_EQ(sim.clock.SineSignal, 2);
    EXPECT_DOUBLE_EQ(sim.clock.SineOmega, units::TwoPi * 2);
    AdvanceDDSClock(sim);
    EXPECT_EQ(a.GetValue(sim.run.SimTime, sim), b.GetValue(sim.run.SimTime, sim));
}

// The 3-sample wave restarts with each reference period. At step 64 it reads its first sample
// again, (64 % 64) % 3 + 1 = 1, rather than continuing to 64 % 3 + 1 = 2.
TEST_F(Digital, WaveformPlaysOneSamplePerStep) {
    TASignal& ref = Add("sDWaveForm");
    ASSERT_TRUE(ref.Load_WFdata(WriteFile("ref.wf", Samples(64)), msgs));
    ref.Amplitude = 1;
    // Shorter than the reference period: it repeats instead of reading past its end.
    TASignal& shortWave = Add("sDWaveForm");
    ASSERT_TRUE(shortWave.Load_WFdata(WriteFile("short.wf", Samples(3)), msgs));
    shortWave.Amplitude = 1;
    Check_Signals(sim);
    EXPECT_EQ(sim.run.StepsPerPeriod, 64);
    for (int n = 0; n < 150; ++n) {
        ASSERT_EQ(ref.GetValue(0, sim), n % 64 + 1) << "step " << n;
        ASSERT_EQ(shortWave.GetValue(0, sim), (n % 64) % 3 + 1) << "step " << n;
        AdvanceDDSClock(sim);
    }
}
