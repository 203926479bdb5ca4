/*
 * Implements what every signal kind shares: evaluation with a one-time memo, the time window and
 * voltage scan, sample normalisation, guarded unit setters, copying, and the text block written by
 * WriteWB and read back line by line by ReadWBLine. It also serves the property grid: the
 * List*Rows methods add rows under section captions, and SetParameter takes an edited row's name
 * and text, parses it with the EditNumber, EditInteger and EditFlag helpers, and reports whether
 * the edit was rejected, unchanged or changed and which refresh the grid needs.
 */
#include "signals/SignalBase.h"

#include <cmath>

#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

const char* const kDescription = "a. Description";
const char* const kSignalParameters = "b. Signal Parameters";
const char* const kScanParameters = "b. Voltage Scan Parameters";
const char* const kWaveFormProperties = "c. WaveForm Properties";

// Grid text for a spline type code; any code other than the two known ones shows as NoSpline,
// which is also what SetParameter stores for unknown text.
const char* SplineName(std::int32_t type) {
    switch (type) {
    case LinearSpline:
        return "LinearSpline";
    case CubicSpline:
        return "CubicSpline";
    default:
        return "NoSpline";
    }
}

// The file-name part of a path written on any system.
std::string FileNamePart(std::string_view value) {
    // Cuts after the last slash or backslash, so both "C:\data\wave.txt" and "/data/wave.txt" give
    // "wave.txt"; a value with neither is kept whole.
    const auto cut = value.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? value : value.substr(cut + 1));
}

// Unsigned counts read from a file: a negative entry means nothing sensible, so it reads as 0.
std::uint32_t ParseCount(std::string_view text) {
    const int v = ParseInt(text);
    return v < 0 ? 0u : static_cast<std::uint32_t>(v);
}

// Grid edits of numbers: an unparsable text or a value the setter refuses leaves the signal as it
// was; an unchanged value is no change.
template <typename Apply>
EditResult EditNumber(std::string_view text, double current, Apply apply,
                      EditResult whenChanged = EditResult::Changed) {
    // Example: editing Period 2 to "0" parses, but the positive guard returns false, so the result
    // is Rejected and Period stays 2; "2" returns Unchanged without calling the setter.
    double v = 0;
    if (!TryParseDouble(text, v)) return EditResult::Rejected;
    if (v == current) return EditResult::Unchanged;
    return apply(v) ? whenChanged : EditResult::Rejected;
}

template <typename T>
EditResult EditInteger(std::string_view text, T& field, long long lo, long long hi,
                       EditResult whenChanged = EditResult::Changed) {
    // The text is parsed as int and checked against [lo, hi] before the cast, so an out-of-range
    // value, such as 9 for parC with hi 8, is rejected and never truncated into the field.
    int v = 0;
    if (!TryParseInt(text, v) || v < lo || v > hi) return EditResult::Rejected;
    if (static_cast<long long>(field) == v) return EditResult::Unchanged;
    field = static_cast<T>(v);
    return whenChanged;
}

EditResult EditFlag(std::string_view text, bool& field,
                    EditResult whenChanged = EditResult::Changed) {
    // Only the exact text True turns the flag on; any other text, including "true", turns it off.
    const bool on = text == "True";
    if (on == field) return EditResult::Unchanged;
    field = on;
    return whenChanged;
}

} // namespace

// Kind code and type name are fixed here, and CopyFrom leaves both alone; BuildSpline and
// BuildStatistics run once, before any sample file is read.
TASignal::TASignal(std::uint8_t code, std::string typeName)
    : SignalType(code), TypeName(std::move(typeName)) {
    BuildSpline();
    BuildStatistics();
}

double TASignal::ValueAt(double, const SignalTime&) const {
    return 0;
}

// Memoises one time per signal object: a repeat call at the same t returns LastValue, and caching
// kinds refresh CurrentAmplitude and CurrentOffset from the window and scan just before ValueAt,
// so unlike CachedSignalValue this changes the signal.
double TASignal::GetValue(double t, const SignalTime& time) {
    if (!CachesByTime()) return ValueAt(t, time);
    if (t == LastTime) return LastValue;
    if (UsesWindowAndScan()) ApplyWindowAndScan(t);
    LastValue = ValueAt(t, time);
    LastTime = t;
    return LastValue;
}

// Offset always passes through; only the amplitude is windowed and scanned. Outside [TimeStart,
// TimeStop], bounds included, it is 0. With the scan on, a positive ScanTstep steps it: Amplitude
// 10, VoltageStep 0.5, ScanTstart 100, ScanTstep 20 and t 165 give n = trunc(65 / 20) = 3 and
// amplitude 11.5. A ScanTstep of 0 or less ramps continuously instead: the same t gives 10 + 65 ×
// 0.5 = 42.5.
SignalLevels TASignal::WindowAndScan(double t) const {
    SignalLevels levels;
    levels.offset = Offset;
    if (t < TimeStart || t > TimeStop) {
        levels.amplitude = 0;
    } else if (VoltageScan && t >= ScanTstart) {
        if (ScanTstep > 0) {
            const double n = std::trunc((t - ScanTstart) / ScanTstep);
            levels.amplitude = Amplitude + n * VoltageStep;
        } else {
            levels.amplitude = Amplitude + (t - ScanTstart) * VoltageStep;
        }
    } else {
        levels.amplitude = Amplitude;
    }
    return levels;
}

void TASignal::ApplyWindowAndScan(double t) {
    const SignalLevels levels = WindowAndScan(t);
    CurrentAmplitude = levels.amplitude;
    CurrentOffset = levels.offset;
}

// With Normalized set, maps the sample range onto ±1 around the average: with Average 3 and MaxMin
// 4, a sample of 5 gives 1 and a sample of 1 gives −1. A range of 0 or less yields 0 instead of
// dividing by zero.
double TASignal::Normalise(double x) const {
    if (!Normalized) return x;
    if (MaxMin > 0) return (x - Average) * 2.0 / MaxMin;
    return 0;
}

void TASignal::ResetEvaluation(const SignalTime& time) {
    // LastTime -1 differs from the time 0 used below, so GetValue recomputes instead of returning
    // the stale LastValue, and CurrentAmplitude and CurrentOffset are set for t = 0.
    LastTime = -1.0;
    CurrentAmplitude = CurrentOffset = LastValue = 0;
    GetValue(0, time);
}

void TASignal::SetPeriod(double p) {
    // Rejects zero, negatives and NaN, keeping Period and Omega consistent: Period 0.5 µs gives
    // Omega 4π ≈ 12.57 rad/µs, the same pair SetFrequency makes from 2 MHz.
    if (!(p > 0)) return;
    Period = p;
    Omega = units::TwoPi / p;
}

void TASignal::SetFrequency(double f) {
    if (!(f > 0)) return;
    Omega = units::TwoPi * f;
    Period = 1.0 / f;
}

void TASignal::SetPhase(double deg) {
    // Reduces the angle to a fraction of a turn that keeps its sign: 450 gives 0.25, stored as
    // 90°, and -450 gives -0.25, stored as -90°; all three phase fields derive from that fraction.
    const double x = deg / 360.0;
    PhaseFraction = x - std::trunc(x);
    PhaseDeg = PhaseFraction * 360.0;
    PhaseRad = PhaseFraction * units::TwoPi;
}

void TASignal::SetSampleStep(double s) {
    if (s > 0) SampleStep = s;
}

void TASignal::SetSampleFrequency(double f) {
    if (f > 0) SampleStep = 1.0 / f;
}

void TASignal::CopyFrom(const TASignal& o) {
    // Copies settings and sample data, including the derived average, range and spline values,
    // field by field; the kind, type name and evaluation memo stay those of the target.
    Title = o.Title;
    FileName = o.FileName;
    IsReference = o.IsReference;
    Amplitude = o.Amplitude;
    Offset = o.Offset;
    Period = o.Period;
    Omega = o.Omega;
    Fac_Frf = o.Fac_Frf;
    PhaseFraction = o.PhaseFraction;
    PhaseRad = o.PhaseRad;
    PhaseDeg = o.PhaseDeg;
    PulseWidth = o.PulseWidth;
    TimeStart = o.TimeStart;
    TimeStop = o.TimeStop;
    PulseEdge = o.PulseEdge;
    ScanTstart = o.ScanTstart;
    ScanTstep = o.ScanTstep;
    PeriodStep = o.PeriodStep;
    VoltageStep = o.VoltageStep;
    VoltageScan = o.VoltageScan;
    Optimize = o.Optimize;
    InitialAmplitude = o.InitialAmplitude;
    parA = o.parA;
    parB = o.parB;
    parC = o.parC;
    Nwaves = o.Nwaves;
    Nsamples = o.Nsamples;
    Ntimes = o.Ntimes;
    SplineType = o.SplineType;
    ReversePlay = o.ReversePlay;
    Average = o.Average;
    MaxMin = o.MaxMin;
    Normalized = o.Normalized;
    Samples = o.Samples;
    SplineY2 = o.SplineY2;
}

void TASignal::WriteWB(TextWriter& out) const {
    // The block opens with the kind key and, for the two waveform kinds with a real file, the file
    // name, then indented key lines, and closes with end.
    out.Line(std::string("Signal = ") + KindInfo(SignalType).key);
    if ((SignalType == SignalWF || SignalType == SignalDigitalWF) && FileName != "No File" &&
        !FileName.empty()) {
        out.Line("FileName =" + FileName);
    }
    out.Indent();
    // Each line below is written only when its value differs from the compared constant (Period,
    // parC, Fac/Frf, SampleStep and Ntimes 1, Nwaves 10, most others 0); a missing line leaves the
    // reader's field as it was.
    auto number = [&out](const char* text, double value) { out.Line(text + FormatGeneral(value)); };
    auto integer = [&out](const char* text, long long value) { out.Line(text + FormatInt(value)); };
    out.Line("Title = " + Title);
    if (Color != 0) integer("Color = ", Color);
    if (Amplitude != 0) number("Amplitude [Volt] = ", Amplitude);
    if (Offset != 0) number("Offset    [Volt] = ", Offset);
    if (Period != 1) number("Period    [us]   = ", Period);
    if (PhaseDeg != 0) number("Phase     [deg]  = ", PhaseDeg);
    // Width and stop time are compared in the units they are written in, so their defaults
    // (100 ns, 1000000 ms) are always written.
    if (PulseWidthNs() != 0.1) number("PulseWidth [us]  = ", PulseWidthNs());
    if (TimeStart != 0) number("TimeStart  [us]  = ", TimeStartMs());
    if (TimeStopMs() != 1e9) number("TimeStop   [us]  = ", TimeStopMs());
    if (VoltageScan) out.Line("VoltageScan = True");
    if (ScanTstart != 0) number("ScanTstart [us]  = ", ScanTstartMs());
    if (ScanTstep != 0) number("ScanTstep  [us]  = ", ScanTstepNs());
    if (PeriodStep != 0) number("PeriodStep [us]  = ", PeriodStepNs());
    if (PulseEdge != 0) number("PulseEdge  [ns]  = ", PulseEdgeNs());
    if (VoltageStep != 0) number("VoltStep  [V]    = ", VoltageStepMV());
    if (Nwaves != 10) integer("Nwaves  = ", Nwaves);
    if (parA != 0) integer("parA    = ", parA);
    if (parB != 0) integer("parB    = ", parB);
    if (parC != 1) integer("parC    = ", parC);
    if (Fac_Frf != 1) number("Fac/Frf = ", Fac_Frf);
    if (SampleStep != 1) number("SampleStep [us] = ", SampleStep);
    if (Ntimes != 1) integer("Ntimes      = ", Ntimes);
    if (SplineType != 0) integer("SplineType  = ", SplineType);
    if (ReversePlay) out.Line("ReversePlay = True");
    if (Normalized) out.Line("Normalized = True");
    if (Optimize) out.Line("Optimize = True");
    out.Outdent();
    out.Line("end");
}

std::string TASignal::ReadWBLine(std::string_view line, const std::filesystem::path& folder,
                                 Messages& messages) {
    // Handles one key = value line of a signal block; unknown keys change nothing, and every key
    // is returned so the caller can act on it.
    const KeyValueLine kv = SplitLine(line);
    const std::string& key = kv.key;
    const std::string_view value = kv.value;
    auto number = [&value] { return ParseDouble(value); };

    if (key == "FileName") {
        // Only the file-name part is joined to the block file's folder, so a path saved on another
        // system resolves next to the block file.
        Load_WFdata(folder / FileNamePart(value), messages);
    } else if (key == "Color") {
        Color = ParseInt(value);
    } else if (key == "Description" || key == "Title") {
        Title = kv.value;
    } else if (key == "Amplitude") {
        Amplitude = number();
        InitialAmplitude = Amplitude;
    } else if (key == "Offset") {
        Offset = number();
    } else if (key == "Period") {
        SetPeriod(number());
    } else if (key == "Phase") {
        SetPhase(number());
    } else if (key == "PulseWidth") {
        SetPulseWidthNs(number());
    } else if (key == "PulseEdge") {
        SetPulseEdgeNs(number());
    } else if (key == "ScanTstep") {
        SetScanTstepNs(number());
    } else if (key == "PeriodStep") {
        SetPeriodStepNs(number());
    } else if (key == "TimeStart") {
        SetTimeStartMs(number());
    } else if (key == "TimeStop") {
        SetTimeStopMs(number());
    } else if (key == "ScanTstart") {
        SetScanTstartMs(number());
    } else if (key == "VoltStep") {
        SetVoltageStepMV(number());
    } else if (key == "Fac/Frf") {
        Fac_Frf = number();
    } else if (key == "Nwaves") {
        // Counts pass through ParseCount, so a negative entry becomes 0; parB, Ntimes and
        // SplineType are read as signed ints.
        Nwaves = ParseCount(value);
    } else if (key == "parA") {
        parA = ParseCount(value);
    } else if (key == "parB") {
        parB = ParseInt(value);
    } else if (key == "parC") {
        parC = ParseCount(value);
    } else if (key == "Ntimes") {
        Ntimes = ParseInt(value);
    } else if (key == "SplineType") {
        SplineType = ParseInt(value);
    } else if (key == "SampleStep") {
        SetSampleStep(number());
    } else if (key == "VoltageScan") {
        VoltageScan = ParseFlag(value);
    } else if (key == "ReversePlay") {
        ReversePlay = ParseFlag(value);
    } else if (key == "Normalized") {
        Normalized = ParseFlag(value);
    } else if (key == "Optimize") {
        Optimize = ParseFlag(value);
    }
    return key;
}

void TASignal::ListParameters(ParameterList& rows, const SignalTime&) const {
    ListBaseRows(rows);
}

void TASignal::ListBaseRows(ParameterList& rows) const {
    rows.Add("Title", "text", Title, kDescription);
    rows.Add("SignalType", "signal_type", static_cast<long long>(SignalType), kDescription);
    rows.Add("Optimize", "boolean", Optimize, kDescription);
    rows.Add("Color", "color_dialog", FormatInt(Color), kDescription);
    rows.Add("Amplitude [V]", "float", Amplitude, kSignalParameters);
    rows.Add("TimeStart [ms]", "float", TimeStartMs(), kSignalParameters);
}

void TASignal::ListScanRows(ParameterList& rows) const {
    rows.Add("VoltageScan", "boolean", VoltageScan, kScanParameters);
    if (!VoltageScan) return;
    rows.Add("VoltageStep [mV]", "float", VoltageStepMV(), kScanParameters);
    rows.Add("ScanTstart [ms]", "float", ScanTstartMs(), kScanParameters);
    rows.Add("ScanTstep [ns]", "float", ScanTstepNs(), kScanParameters);
}

void TASignal::ListWaveformRows(ParameterList& rows, bool withPlayback) const {
    rows.Add("FileName", "file_wave_form", FileName, kWaveFormProperties);
    rows.Add("Total Samples", "stat_text", FormatInt(Nsamples), kWaveFormProperties);
    if (withPlayback)
        rows.Add("Duration [ms]", "stat_text", FormatGeneral(DurationMs()), kWaveFormProperties);
    rows.Add("Average", "stat_text", FormatGeneral(Average), kWaveFormProperties);
    rows.Add("Max-Min", "stat_text", FormatGeneral(MaxMin), kWaveFormProperties);
    rows.Add("Normalized", "boolean", Normalized, kWaveFormProperties);
    if (!withPlayback) return;
    rows.Add("SampleStep [us]", "float", SampleStep, kWaveFormProperties);
    rows.Add("SampleFrequency [MHz]", "float", SampleFrequency(), kWaveFormProperties);
    rows.Add("Ntimes", "uint", static_cast<long long>(Ntimes), kWaveFormProperties);
    rows.Add("SplineType", "spline_type", std::string(SplineName(SplineType)), kWaveFormProperties);
    rows.Add("ReversePlay", "boolean", ReversePlay, kWaveFormProperties);
}

// Applies one grid edit by row name. RefreshRows is returned where other rows depend on the value
// (scan rows appear only with VoltageScan on; period, frequency and sample rows derive from each
// other), RefreshTree for a new title, and Rejected when the text does not parse or the setter
// refuses it.
EditResult TASignal::SetParameter(std::string_view name, std::string_view text) {
    auto apply = [](auto setter) {
        return [setter](double v) {
            setter(v);
            return true;
        };
    };
    // Setters that refuse values <= 0 report them as rejected.
    auto positive = [](auto setter) {
        return [setter](double v) {
            if (!(v > 0)) return false;
            setter(v);
            return true;
        };
    };

    if (name == "Color") return EditInteger(text, Color, INT32_MIN, INT32_MAX);
    if (name == "VoltageScan") return EditFlag(text, VoltageScan, EditResult::RefreshRows);
    if (name == "Optimize") return EditFlag(text, Optimize);
    if (name == "ReversePlay") return EditFlag(text, ReversePlay);
    if (name == "Normalized") return EditFlag(text, Normalized);
    if (name == "SplineType") {
        const std::int32_t type = text == "LinearSpline"  ? LinearSpline
                                  : text == "CubicSpline" ? CubicSpline
                                                          : NoSpline;
        if (type == SplineType) return EditResult::Unchanged;
        SplineType = type;
        return EditResult::Changed;
    }
    if (name == "Description" || name == "Title") {
        // A title differing only in case is still stored but reported Unchanged, so the tree is
        // refreshed only for a real rename.
        const bool differs = !SameIgnoringCase(Title, text);
        Title = std::string(text);
        return differs ? EditResult::RefreshTree : EditResult::Unchanged;
    }
    if (name == "Amplitude [V]")
        return EditNumber(text, Amplitude, apply([this](double v) { Amplitude = v; }));
    if (name == "Offset [V]")
        return EditNumber(text, Offset, apply([this](double v) { Offset = v; }));
    if (name == "Period [us]" || name == "RefPeriod [us]")
        return EditNumber(text, Period, positive([this](double v) { SetPeriod(v); }),
                          EditResult::RefreshRows);
    if (name == "Frequency [MHz]")
        return EditNumber(text, Frequency(), positive([this](double v) { SetFrequency(v); }),
                          EditResult::RefreshRows);
    if (name == "SampleStep [us]")
        return EditNumber(text, SampleStep, positive([this](double v) { SetSampleStep(v); }),
                          EditResult::RefreshRows);
    if (name == "SampleFrequency [MHz]")
        return EditNumber(text, SampleFrequency(),
                          positive([this](double v) { SetSampleFrequency(v); }),
                          EditResult::RefreshRows);
    if (name == "Phase [deg]") {
        // Phase is compared after reduction, so entering 360 when the phase is 0 stores 0 again
        // and reports Unchanged.
        double v = 0;
        if (!TryParseDouble(text, v)) return EditResult::Rejected;
        const double before = PhaseFraction;
        SetPhase(v);
        return PhaseFraction == before ? EditResult::Unchanged : EditResult::Changed;
    }
    if (name == "TimeStart [ms]")
        return EditNumber(text, TimeStartMs(), apply([this](double v) { SetTimeStartMs(v); }));
    if (name == "TimeStop [ms]")
        return EditNumber(text, TimeStopMs(), apply([this](double v) { SetTimeStopMs(v); }));
    if (name == "ScanTstart [ms]")
        return EditNumber(text, ScanTstartMs(), apply([this](double v) { SetScanTstartMs(v); }));
    if (name == "PulseWidth [ns]")
        return EditNumber(text, PulseWidthNs(), apply([this](double v) { SetPulseWidthNs(v); }));
    if (name == "PulseEdge [ns]")
        return EditNumber(text, PulseEdgeNs(), apply([this](double v) { SetPulseEdgeNs(v); }));
    if (name == "ScanTstep [ns]")
        return EditNumber(text, ScanTstepNs(), apply([this](double v) { SetScanTstepNs(v); }));
    if (name == "PeriodStep [ns]")
        return EditNumber(text, PeriodStepNs(), apply([this](double v) { SetPeriodStepNs(v); }));
    if (name == "VoltageStep [mV]")
        return EditNumber(text, VoltageStepMV(), apply([this](double v) { SetVoltageStepMV(v); }));
    if (name == "Ntimes") return EditInteger(text, Ntimes, 0, INT32_MAX, EditResult::RefreshRows);
    if (name == "NWaves") return EditInteger(text, Nwaves, 0, INT32_MAX);
    if (name == "ParA [DDSsteps]") return EditInteger(text, parA, 0, INT32_MAX);
    if (name == "ParB [DDSsteps]") return EditInteger(text, parB, INT32_MIN, INT32_MAX);
    // The grid offers 1 to 8 periods; 0 would make the dipole cycle empty.
    if (name == "ParC [Periods]") return EditInteger(text, parC, 1, 8);
    if (name == "Fac_Frf")
        return EditNumber(text, Fac_Frf, apply([this](double v) { Fac_Frf = v; }));
    // Names not handled above, including the read-only statistic rows, leave the signal unchanged.
    return EditResult::Unchanged;
}

} // namespace morvik
