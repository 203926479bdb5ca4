#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/ParameterRows.h"
#include "core/Units.h"
#include "signals/Clock.h"

namespace morvik {

class Messages;
class TextWriter;

// Kind codes as the work bench and the grid know them.
enum SignalCode : std::uint8_t {
    SignalConst = 0,
    SignalCos = 1,
    SignalSQW = 2,
    SignalWF = 3,
    SignalSinglePulse = 4,
    SignalPeriodicPulses = 5,
    SignalDigitalSQW = 6,
    SignalDigitalPDipole = 7,
    SignalDigitalSine = 8,
    SignalDigitalWF = 9,
};
inline constexpr int kSignalKindCount = 10;

class TASignal;

// What each kind is called in the different places a user meets it, and how it is made. The
// table (in Signal.cpp, where every kind is known) is what CreateSignal, the block writer, the
// grid's list and the tree read.
struct SignalKindInfo {
    std::uint8_t code;
    const char* key;      // block header value and CreateSignal key ("sCosine")
    const char* typeName; // TypeName
    const char* gridName; // the kind's name in the grid's "SignalType" list
    int treeIcon;         // index into the model tree's image list
    std::unique_ptr<TASignal> (*create)();
};

// Info of a code; an unknown code gives the constant kind.
const SignalKindInfo& KindInfo(int code);

// Interpolation of waveform samples between sample points.
enum SplineKind : std::int32_t { NoSpline = 0, LinearSpline = 1, CubicSpline = 2 };

// The windowed and scanned levels of a signal at one time.
struct SignalLevels {
    double amplitude = 0;
    double offset = 0;
};

// A time-dependent voltage that drives fields. The kinds add no data; every field of every kind
// lives here so that a change of kind (ChangeSignalType) keeps what the user entered.
//
// Evaluation comes in two forms. ValueAt is a pure function of the signal, the time and the clock
// and may be called from any number of threads. GetValue is the run loop's entry: the analog
// kinds remember the last time and value there, so a signal is evaluated through GetValue by one
// thread at a time (later work gives each thread its own evaluation state).
class TASignal {
public:
    virtual ~TASignal() = default;
    TASignal(const TASignal&) = delete;
    TASignal& operator=(const TASignal&) = delete;

    const std::uint8_t SignalType;
    const std::string TypeName;

    std::string Title = "No signal";
    std::string FileName = "No File";
    bool IsReference = false;
    double Amplitude = 0; // V
    double Offset = 0;    // V
    double Period = 1.0;  // µs; the reference period for kinds without a period of their own
    double Fac_Frf = 1.0; // frequency factor of the digital sine
    double Omega = units::TwoPi; // rad/µs, always 2π / Period
    double PhaseFraction = 0;    // periods
    double PhaseRad = 0;
    double PhaseDeg = 0;
    double PulseWidth = 0.1; // µs
    double TimeStart = 0;    // µs
    double TimeStop = 1e9;   // µs
    double PulseEdge = 0;    // µs
    double ScanTstart = 0;   // µs
    double ScanTstep = 0;    // µs; 0 makes the scan a continuous ramp
    double PeriodStep = 0;   // µs, period increment of a digital reference
    double VoltageStep = 0;  // V per scan step, or V/µs for a ramp
    bool VoltageScan = false;
    double SampleStep = 1.0;   // µs between waveform samples
    std::uint32_t parA = 0;    // DDS steps of pulse delay
    std::int32_t parB = 0;     // DDS steps of pulse length
    std::uint32_t parC = 1;    // periods between dipole pulses
    std::uint32_t Nwaves = 10; // periods between period increments
    std::int32_t Nsamples = 2;
    // Element 0 repeats the last sample and element N+1 the first, so interpolation across the
    // end of a repetition needs no special case.
    std::vector<double> Samples{1.0, 1.0, -1.0, 1.0};
    // Element 0 holds the sample spacing 1.0; elements 1..N the spline's second derivatives.
    std::vector<double> SplineY2;
    std::int32_t Ntimes = 1;
    std::int32_t SplineType = NoSpline;
    bool ReversePlay = false;
    double Average = 0;
    double MaxMin = 2.0; // largest minus smallest sample ("Max-Min")
    bool Normalized = false;
    bool Optimize = false;
    double InitialAmplitude = 0;
    std::int32_t Color = 0;

    // Evaluation state of GetValue.
    double LastTime = -1.0;
    double CurrentAmplitude = 0;
    double CurrentOffset = 0;
    double LastValue = 0;

    // The value at time t (µs) in volts, remembering it for a repeated call at the same time.
    double GetValue(double t, const SignalTime& time);
    // The same value without touching the signal; safe to call concurrently.
    virtual double ValueAt(double t, const SignalTime& time) const;

    SignalLevels WindowAndScan(double t) const;
    void ApplyWindowAndScan(double t);
    double Normalise(double x) const;
    void ResetEvaluation(const SignalTime& time);

    void SetPeriod(double p);
    double Frequency() const { return Omega / units::TwoPi; } // MHz
    void SetFrequency(double f);
    void SetPhase(double deg);
    void SetSampleStep(double s);
    double SampleFrequency() const { return 1.0 / SampleStep; } // MHz
    void SetSampleFrequency(double f);

    // The values in the units of files and grid.
    double TimeStartMs() const { return TimeStart / 1000.0; }
    double TimeStopMs() const { return TimeStop / 1000.0; }
    double ScanTstartMs() const { return ScanTstart / 1000.0; }
    double PulseWidthNs() const { return PulseWidth * 1000.0; }
    double PulseEdgeNs() const { return PulseEdge * 1000.0; }
    double ScanTstepNs() const { return ScanTstep * 1000.0; }
    double PeriodStepNs() const { return PeriodStep * 1000.0; }
    double VoltageStepMV() const { return VoltageStep * 1000.0; }
    void SetTimeStartMs(double v) { TimeStart = v * 1000.0; }
    void SetTimeStopMs(double v) { TimeStop = v * 1000.0; }
    void SetScanTstartMs(double v) { ScanTstart = v * 1000.0; }
    void SetPulseWidthNs(double v) { PulseWidth = v / 1000.0; }
    void SetPulseEdgeNs(double v) { PulseEdge = v / 1000.0; }
    void SetScanTstepNs(double v) { ScanTstep = v / 1000.0; }
    void SetPeriodStepNs(double v) { PeriodStep = v / 1000.0; }
    void SetVoltageStepMV(double v) { VoltageStep = v / 1000.0; }
    double DurationMs() const { return Nsamples * SampleStep * Ntimes / 1000.0; }

    // Copies what the user entered; kind, sample step, colour and evaluation state stay.
    void CopyFrom(const TASignal& other);

    // Work bench block at the writer's current indentation: header, the kind's own lines, the
    // common lines that differ from the defaults, and "end".
    void WriteWB(TextWriter& out) const;
    // Applies one block line and returns its key so the reader can stop at "end". A "FileName"
    // line loads the waveform named by its file-name part from `folder`.
    std::string ReadWBLine(std::string_view line, const std::filesystem::path& folder,
                           Messages& messages);

    // Parameter grid rows; the digital kinds show the clock's steps per period.
    virtual void ListParameters(ParameterList& rows, const SignalTime& time) const;
    EditResult SetParameter(std::string_view name, std::string_view text);

    // Reads a waveform file into Samples and rebuilds spline and statistics. False (with an error
    // message) when the file is missing or unusable; the samples are then left as they were.
    bool Load_WFdata(const std::filesystem::path& path, Messages& messages);
    // Second derivatives and statistics of the current samples.
    void BuildSpline();
    void BuildStatistics();
    // Sample value at position g (in samples, 0 <= g <= N) by SplineType, before normalising.
    double WaveformSample(double g) const;

    // True for the kinds that remember their last evaluation (the analog ones).
    virtual bool CachesByTime() const { return false; }
    // True for the kinds whose amplitude is windowed and scanned before evaluation.
    virtual bool UsesWindowAndScan() const { return false; }

protected:
    TASignal(std::uint8_t code, std::string typeName);

    // The rows every kind starts with, and the voltage scan rows some kinds end with.
    void ListBaseRows(ParameterList& rows) const;
    void ListScanRows(ParameterList& rows) const;
    void ListWaveformRows(ParameterList& rows, bool withPlayback) const;
};

// The largest waveform a file may announce: beyond it a corrupt count could make Morvik allocate
// gigabytes for a file of a few lines.
inline constexpr std::int32_t kMaxWaveformSamples = std::int32_t{1} << 22;

} // namespace morvik
