#include "run/RunClock.h"

#include <algorithm>
#include <cmath>

#include "core/text/Format.h"
#include "fields/Field.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik {

namespace {

// Floor modulo: the result lies in [0, m) for any sign of x.
std::int64_t WrapInto(std::int64_t x, std::int64_t m) {
    const std::int64_t r = x % m;
    return r < 0 ? r + m : r;
}

} // namespace

ClockDisplay Check_Signals(Simulation& sim) {
    RunState& run = sim.run;
    SignalClock& clock = sim.clock;
    ClockDisplay display;

    sim.Signals[0].Amplitude = 0;
    sim.Signals[0].Offset = 0;

    clock.PeriodCounter = 0;
    run.SimTime = 0;
    run.StepCounter = 0;
    run.ClockPeriod = 1.0;
    clock.ClockPeriodStep = 0;
    clock.WavesPerStep = 1;
    clock.DDSstep = 0;
    clock.DipoleCounter = 0;
    clock.SineOmega = clock.SineFactor = clock.SinePhase = 0;

    const int count = sim.Signals.Count();
    if (count == 0) {
        // Without signals there is no digital reference; a DDS mode left over from the previous
        // model would count samples in steps of a clock nobody defined.
        run.SamplingByDDS = false;
        display.ddsSteps = run.StepsPerPeriod;
        return display;
    }

    for (int i = 0; i <= count; ++i) {
        sim.Signals[i].ResetEvaluation(sim);
        sim.Signals[i].IsReference = false;
    }

    int& refIndex = sim.settings.ReferenceSignal;
    if (refIndex > count || refIndex <= 0) refIndex = 1;
    TASignal& ref = sim.Signals[refIndex];
    ref.IsReference = true;

    for (int f = 1; f <= sim.Fields.Count(); ++f) {
        TEField& field = sim.Fields[f];
        if (field.SignalIndex >= 0 && field.SignalIndex <= count) continue;
        sim.messages.ShowInfo(FormatText(
            "Procedure Check_Signals reports Simulation Inconsistency\r\nField %s in Region "
            "%s\r\nreferences to a non existing signal (number %d)\r\nReference is removed. "
            "Check simulation file.",
            field.Title, RegionTitleOfField(sim.Regions, f), field.SignalIndex));
        field.SignalIndex = 0;
    }

    const int code = ref.SignalType;
    if (code == SignalDigitalSQW || code == SignalDigitalWF) {
        run.SamplingByDDS = true;
        display.ddsMode = true;
        display.sampleStepCaption = "Sample step, DDS";
        display.sampleStartCaption = "Sample start, DDS";
        clock.ClockPeriodStep = ref.PeriodStep;
    } else {
        run.SamplingByDDS = false;
        clock.ClockPeriodStep = 0;
    }

    // Load_WFdata never leaves fewer than two samples, but a clock of no steps per period would
    // divide by zero on every tick, so the count is guarded here as well.
    if (code == SignalWF) {
        run.ClockPeriod = ref.SampleStep * ref.Nsamples;
        run.StepsPerPeriod = std::max(1, static_cast<int>(ref.Nsamples));
    } else {
        run.ClockPeriod = ref.Period;
        // A waveform plays one sample per step; a square wave may be given a finer clock.
        if (code == SignalDigitalWF)
            run.StepsPerPeriod = std::max(1, static_cast<int>(ref.Nsamples));
        else if (code == SignalDigitalSQW && sim.settings.DDSSteps > 1)
            run.StepsPerPeriod = sim.settings.DDSSteps;
        else
            run.StepsPerPeriod = 128;
    }
    const int steps = run.StepsPerPeriod;
    clock.HalfSteps = steps / 2;
    display.ddsSteps = steps;

    clock.WavesPerStep = static_cast<int>(std::clamp<std::uint32_t>(ref.Nwaves, 1, INT32_MAX));

    // A negative phase starts the run at the equivalent step of the period, not before it: a
    // step below 0 would play the digital waveform from before its first sample.
    clock.DDSstep = static_cast<int>(
        WrapInto(static_cast<std::int64_t>(std::trunc(steps * ref.PhaseDeg / 360.0)), steps));

    clock.DipoleSignal = clock.SineSignal = 0;
    for (int i = 1; i <= count; ++i) {
        if (sim.Signals[i].SignalType == SignalDigitalPDipole) clock.DipoleSignal = i;
        if (sim.Signals[i].SignalType == SignalDigitalSine) clock.SineSignal = i;
    }

    if (clock.DipoleSignal == 0) {
        clock.DipoleCycle = steps;
        clock.DipoleStart = clock.DipoleStop = 0;
    } else {
        const TASignal& dipole = sim.Signals[clock.DipoleSignal];
        // A repetition of 0 periods would give an empty cycle that the counter can never leave.
        clock.DipoleCycle =
            static_cast<std::int64_t>(steps) * std::max<std::uint32_t>(1, dipole.parC);
        clock.DipoleStart = dipole.parA;
        clock.DipoleStop = static_cast<std::int64_t>(dipole.parA) + dipole.parB;
    }
    clock.DipoleCounter = WrapInto(-clock.DipoleStart, clock.DipoleCycle);

    if (clock.SineSignal == 0) {
        clock.SineFactor = clock.SineOmega = clock.SinePhase = 0;
    } else {
        const TASignal& sine = sim.Signals[clock.SineSignal];
        clock.SineFactor = sine.Fac_Frf;
        clock.SineOmega = units::TwoPi / run.ClockPeriod * clock.SineFactor;
        clock.SinePhase = units::TwoPi * sine.PhaseDeg / 360.0;
    }
    return display;
}

void AdvanceDDSClock(Simulation& sim) {
    AdvanceClock(sim.run, sim.clock);
}

void AdvanceClock(RunState& run, SignalClock& clock) {
    const int steps = std::max(1, run.StepsPerPeriod);

    run.SimTime += run.IntegrationStep;
    run.StepCounter += 1;
    run.IntegrationStep = run.ClockPeriod / steps;

    if (++clock.DDSstep >= steps) {
        clock.DDSstep = 0;
        if (++clock.PeriodCounter >= clock.WavesPerStep) {
            // A period that shrinks by its step stops at the shortest step.
            run.ClockPeriod =
                std::max(run.ClockPeriod + clock.ClockPeriodStep, kMinIntegrationStep * steps);
            run.IntegrationStep = run.ClockPeriod / steps;
            clock.PeriodCounter = 0;
            clock.SineOmega = units::TwoPi / run.ClockPeriod * clock.SineFactor;
        }
    }

    if (++clock.DipoleCounter >= clock.DipoleCycle) clock.DipoleCounter = 0;

    clock.SinePhase += clock.SineOmega * run.IntegrationStep;
    if (clock.SinePhase > units::TwoPi) clock.SinePhase -= units::TwoPi;
}

} // namespace morvik
