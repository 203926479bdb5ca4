/*
 * Evaluates and lists the four digital signal kinds, each reading the shared synthesiser clock
 * passed in SignalTime instead of computing a phase from t. The square wave compares the clock
 * step with half the period, the dipole tests the cycle counter, the sine extends the clock's
 * accumulated phase through the step, and the waveform reads one sample per clock step.
 */
#include "signals/DigitalSignals.h"

#include <cmath>

#include "core/text/NumberText.h"

namespace morvik {

namespace {

const char* const kSignalParameters = "b. Signal Parameters";
const char* const kDigitalProperties = "c. Digital Properties";

} // namespace

TDigitalSQW::TDigitalSQW() : TASignal(SignalDigitalSQW, KindInfo(SignalDigitalSQW).typeName) {}

// With 128 steps per period and HalfSteps 64, steps 0 to 63 give Offset + Amplitude and steps 64
// to 127 give Offset − Amplitude; t is ignored, so the level switches exactly on clock steps.
double TDigitalSQW::ValueAt(double, const SignalTime& time) const {
    return time.clock.DDSstep < time.clock.HalfSteps ? Offset + Amplitude : Offset - Amplitude;
}

void TDigitalSQW::ListParameters(ParameterList& rows, const SignalTime& time) const {
    ListBaseRows(rows);
    rows.Add("Offset [V]", "float", Offset, kSignalParameters);
    rows.Add("Period [us]", "float", Period, kSignalParameters);
    rows.Add("Frequency [MHz]", "float", 1.0 / Period, kSignalParameters);
    rows.Add("Phase [deg]", "float", PhaseDeg, kSignalParameters);
    rows.Add("DDS", "stat_text", FormatInt(time.StepsPerPeriod), kDigitalProperties);
    rows.Add("PeriodStep [ns]", "float", PeriodStepNs(), kDigitalProperties);
    rows.Add("NWaves", "uint", static_cast<long long>(Nwaves), kDigitalProperties);
}

TDigitalPDipole::TDigitalPDipole()
    : TASignal(SignalDigitalPDipole, KindInfo(SignalDigitalPDipole).typeName) {}

// On while the shared counter lies in [0, parB): for parB 40, counter values 0 to 39 add the
// amplitude, while 40 onward or a negative counter give Offset alone, and a parB of 0 or less
// never switches on.
double TDigitalPDipole::ValueAt(double, const SignalTime& time) const {
    const std::int64_t c = time.clock.DipoleCounter;
    return (c >= 0 && c < parB) ? Offset + Amplitude : Offset;
}

void TDigitalPDipole::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    rows.Add("Offset [V]", "float", Offset, kSignalParameters);
    rows.Add("ParA [DDSsteps]", "int_ParA", static_cast<long long>(parA), kDigitalProperties);
    rows.Add("ParB [DDSsteps]", "int_ParB", static_cast<long long>(parB), kDigitalProperties);
    rows.Add("ParC [Periods]", "int_ParC", static_cast<long long>(parC), kDigitalProperties);
}

TDigitalSINE::TDigitalSINE() : TASignal(SignalDigitalSine, KindInfo(SignalDigitalSine).typeName) {}

double TDigitalSINE::ValueAt(double t, const SignalTime& time) const {
    // The clock accumulates the phase up to the start of the step; within the step it advances
    // linearly for the intermediate times of the integrator.
    return std::sin((t - time.SimTime) * time.clock.SineOmega + time.clock.SinePhase) * Amplitude +
           Offset;
}

void TDigitalSINE::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    rows.Add("Offset [V]", "float", Offset, kSignalParameters);
    rows.Add("Phase [deg]", "float", PhaseDeg, kSignalParameters);
    rows.Add("Fac_Frf", "float", Fac_Frf, kDigitalProperties);
}

TDigitalWF::TDigitalWF() : TASignal(SignalDigitalWF, KindInfo(SignalDigitalWF).typeName) {}

// Samples are read from index 1, so n samples need a vector of at least n + 2 entries; no samples
// or a shorter vector gives Offset alone.
double TDigitalWF::ValueAt(double, const SignalTime& time) const {
    const int n = Nsamples;
    if (n < 1 || Samples.size() < static_cast<std::size_t>(n) + 2) return Offset;
    // A waveform that is not the reference may be shorter than the reference period; it then
    // repeats instead of reading past its last sample.
    int step = time.clock.DDSstep % n;
    // A negative remainder from % is moved into 0..n-1. Example with 100 samples: step 130 wraps
    // to 30 and reads Samples[31], which is normalised if Normalized is set and then scaled and
    // shifted.
    if (step < 0) step += n;
    return Normalise(Samples[static_cast<std::size_t>(step) + 1]) * Amplitude + Offset;
}

void TDigitalWF::ListParameters(ParameterList& rows, const SignalTime& time) const {
    ListBaseRows(rows);
    rows.Add("Offset [V]", "float", Offset, kSignalParameters);
    rows.Add("Period [us]", "float", Period, kSignalParameters);
    rows.Add("Frequency [MHz]", "float", 1.0 / Period, kSignalParameters);
    ListWaveformRows(rows, /*withPlayback*/ false);
    rows.Add("DDS", "stat_text", FormatInt(time.StepsPerPeriod), kDigitalProperties);
    rows.Add("PeriodStep [ns]", "float", PeriodStepNs(), kDigitalProperties);
}

} // namespace morvik
