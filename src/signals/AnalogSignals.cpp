/*
 * Computes the value at time t and the parameter rows of six analog signal kinds: constant,
 * cosine, square wave, sampled waveform, single pulse and periodic pulses. Most kinds take their
 * amplitude and offset at t from the base's WindowAndScan, while the waveform and the single pulse
 * read the Amplitude and Offset members directly. Parameter lists start with the base rows and add
 * shared period, pulse, scan or waveform rows under the section names below.
 */
#include "signals/AnalogSignals.h"

#include <cmath>

#include "core/text/NumberText.h"

namespace morvik {

namespace {

const char* const kSignalParameters = "b. Signal Parameters";
const char* const kPulseProperties = "c. Pulse Properties";

double Frac(double x) {
    // x − trunc(x) keeps the sign of x: −0.25 stays −0.25, so times before TimeStart give negative
    // fractions.
    return x - std::trunc(x);
}

// The rows of the kinds with a period of their own.
void ListPeriodRows(const TASignal& s, ParameterList& rows) {
    rows.Add("Offset [V]", "float", s.Offset, kSignalParameters);
    rows.Add("TimeStop [ms]", "float", s.TimeStopMs(), kSignalParameters);
    rows.Add("Period [us]", "float", s.Period, kSignalParameters);
    // A period in µs gives MHz directly: 0.5 µs shows as 2 MHz.
    rows.Add("Frequency [MHz]", "float", 1.0 / s.Period, kSignalParameters);
    rows.Add("Phase [deg]", "float", s.PhaseDeg, kSignalParameters);
}

void ListPulseRows(const TASignal& s, ParameterList& rows) {
    rows.Add("PulseWidth [ns]", "float", s.PulseWidthNs(), kPulseProperties);
    rows.Add("PulseEdge [ns]", "float", s.PulseEdgeNs(), kPulseProperties);
}

// A pulse that rises linearly over `edge` and then holds; tau is the time since it began.
double PulseLevel(double tau, double edge, double amplitude) {
    // Example: edge 10, amplitude 5 and tau 4 give 2. An edge of 0 goes straight to the amplitude
    // without dividing.
    return tau >= edge ? amplitude : tau * amplitude / edge;
}

} // namespace

TsignalCONST::TsignalCONST() : TAnalogSignal(SignalConst, KindInfo(SignalConst).typeName) {}

double TsignalCONST::ValueAt(double t, const SignalTime&) const {
    return WindowAndScan(t).amplitude;
}

void TsignalCONST::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    rows.Add("TimeStop [ms]", "float", TimeStopMs(), kSignalParameters);
    rows.Add("RefPeriod [us]", "float", Period, kSignalParameters);
    ListScanRows(rows);
}

TsignalCOS::TsignalCOS() : TAnalogSignal(SignalCos, KindInfo(SignalCos).typeName) {}

double TsignalCOS::ValueAt(double t, const SignalTime&) const {
    const SignalLevels l = WindowAndScan(t);
    return std::cos((t - TimeStart) * Omega + PhaseRad) * l.amplitude + l.offset;
}

void TsignalCOS::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    ListPeriodRows(*this, rows);
    ListScanRows(rows);
}

TSignalSQW::TSignalSQW() : TAnalogSignal(SignalSQW, KindInfo(SignalSQW).typeName) {}

double TSignalSQW::ValueAt(double t, const SignalTime&) const {
    const SignalLevels l = WindowAndScan(t);
    // The quarter period shift gives the wave the sign of the cosine of the same phase.
    const double x = (t - TimeStart) / Period + PhaseFraction + 0.75;
    // Example with PhaseFraction 0: at TimeStart x = 0.75 and the wave is high, as cos 0 = 1 is
    // positive. Half a period later x = 1.25, Frac gives 0.25, and the wave is low. Before
    // TimeStart the negative fraction falls below 0.5, giving the low level.
    return Frac(x) >= 0.5 ? l.offset + l.amplitude : l.offset - l.amplitude;
}

void TSignalSQW::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    ListPeriodRows(*this, rows);
    ListScanRows(rows);
}

TSignalWF::TSignalWF() : TAnalogSignal(SignalWF, KindInfo(SignalWF).typeName) {}

double TSignalWF::ValueAt(double t, const SignalTime&) const {
    if (t < TimeStart || t > TimeStop) return Offset;
    const double p = (t - TimeStart) / SampleStep;
    const double n = Nsamples;
    // Playback stops after Ntimes passes over the n samples; n < 1 returns before the division by
    // n.
    if (n * Ntimes <= p || n < 1) return Offset;
    // g is p modulo n: with n = 100, p = 250 gives 50, and reverse play reads from the other end.
    double g = p - n * std::trunc(p / n);
    if (ReversePlay) g = n - g;
    return Normalise(WaveformSample(g)) * Amplitude + Offset;
}

void TSignalWF::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    rows.Add("Offset [V]", "float", Offset, kSignalParameters);
    rows.Add("TimeStop [ms]", "float", TimeStopMs(), kSignalParameters);
    ListWaveformRows(rows, /*withPlayback*/ true);
}

TSinglePulse::TSinglePulse()
    : TAnalogSignal(SignalSinglePulse, KindInfo(SignalSinglePulse).typeName) {}

double TSinglePulse::ValueAt(double t, const SignalTime&) const {
    const double d = t - TimeStart;
    // The pulse is open at both ends: at d = 0, and from d = PulseWidth on, the value is Offset.
    if (d <= 0 || d >= PulseWidth) return Offset;
    return Offset + PulseLevel(d, PulseEdge, Amplitude);
}

void TSinglePulse::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    rows.Add("Offset [V]", "float", Offset, kSignalParameters);
    rows.Add("RefPeriod [us]", "float", Period, kSignalParameters);
    ListPulseRows(*this, rows);
}

TPeriodicPulses::TPeriodicPulses()
    : TAnalogSignal(SignalPeriodicPulses, KindInfo(SignalPeriodicPulses).typeName) {}

double TPeriodicPulses::ValueAt(double t, const SignalTime&) const {
    const SignalLevels l = WindowAndScan(t);
    const double x = Frac((t - TimeStart) / Period + PhaseFraction);
    // x > 0 also rejects the negative fractions before TimeStart. Between pulses the value is the
    // Offset member.
    if (x > 0 && x < PulseWidth / Period)
        return l.offset + PulseLevel(x * Period, PulseEdge, l.amplitude);
    return Offset;
}

void TPeriodicPulses::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
    ListPeriodRows(*this, rows);
    ListPulseRows(*this, rows);
    ListScanRows(rows);
}

} // namespace morvik
