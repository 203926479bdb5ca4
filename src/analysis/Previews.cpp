/*
 * Builds the two previews that need no flying ions. PreviewSignal resets the simulation, steps its
 * clock over a span while sampling one signal, takes the amplitude spectrum of the samples and
 * resets again. PreviewPotential walks a straight line in fixed steps and asks PreviewValue for
 * the chosen variable in the region holding each point. WritePotentialPreview exports that line
 * and, for the potential, adds the derivatives that DerivativesSum weights by each field's signal.
 */
#include "analysis/Previews.h"

#include <cmath>

#include "core/ControlStore.h"
#include "core/EvalCache.h"
#include "core/Numerics.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "regions/RegionList.h"
#include "run/IonStore.h"
#include "run/PreviewValue.h"
#include "run/RunClock.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/SettingsForms.h"

namespace morvik {

SignalPreviewSettings SignalPreviewSettingsFromStore(const ControlStore& c, int signal) {
    SignalPreviewSettings s;
    s.Signal = signal;
    s.StartFrom_ms = FormNumber(c, form::ESB_Signal_StartFrom);
    s.DisplayOver_ms = FormNumber(c, form::ESB_Signal_DisplayOver);
    s.TimeUnits = FormChoice(c, form::ESBRG_SignalTimeUnits);
    s.IntegrationStep_ns = FormNumber(c, form::ESB_IntegrationStep);
    return s;
}

SignalPreview PreviewSignal(Simulation& sim, const SignalPreviewSettings& settings) {
    SignalPreview p;
    ResetSimulation(sim);
    // The setting in ns times 0.001 gives µs, the unit of the run's times, so 10 ns becomes 0.01
    // µs; without a positive setting one clock period is split into StepsPerPeriod steps.
    sim.run.IntegrationStep = settings.IntegrationStep_ns > 0
                                  ? settings.IntegrationStep_ns * 0.001
                                  : sim.run.ClockPeriod / sim.run.StepsPerPeriod;
    if (settings.Signal < 1 || settings.Signal > sim.Signals.Count()) return p;
    TASignal& signal = sim.Signals[settings.Signal];
    p.Title = "Signal \"" + signal.Title + "\" of type: " + signal.TypeName;
    // Span ends in µs: starting at 0.002 ms and showing 0.01 ms gives t0 = 2 and t1 = 12.
    const double t0 = settings.StartFrom_ms * 1000;
    const double t1 = (settings.DisplayOver_ms + settings.StartFrom_ms) * 1000;
    if (!(sim.run.IntegrationStep > 0) || !(settings.DisplayOver_ms > 0)) return p;
    const bool ms = settings.TimeUnits == 1;
    const double timeFactor = ms ? 0.001 : 1;
    const double frequencyFactor = ms ? 1000 : 1;
    p.TimeCaption = ms ? "Time, [ms]" : "Time, [us]";
    p.FrequencyCaption = ms ? "Frequency, [kHz]" : "Frequency, [MHz]";
    p.Color = signal.Color;
    p.SeriesTitle = signal.Title;

    std::vector<double> starts;
    int n = 0;
    // h is read on each pass because AdvanceDDSClock may change the step. Each sampled step adds
    // its start and end as two chart points but only its start to the spectrum input. Steps before
    // t0 advance the clock without sampling.
    while (sim.run.SimTime <= t1 && n < kMaxSignalPreviewSteps && !sim.run.StopRequested) {
        const double t = sim.run.SimTime;
        const double h = sim.run.IntegrationStep;
        if (t >= t0) {
            const double v = signal.GetValue(t, sim);
            p.Points.emplace_back(t * timeFactor, v);
            p.Points.emplace_back((t + h) * timeFactor, signal.GetValue(t + h, sim));
            starts.push_back(v);
            ++n;
        }
        AdvanceDDSClock(sim);
    }
    p.Samples = n;
    p.SamplesLabel = FormatInt(n) + "\r\n" + " samples";

    // N is the smallest power of two not below n and at least 4, so 1000 samples give 1024; zeros
    // fill the padding.
    int N = 4;
    while (N < n)
        N *= 2;
    starts.resize(static_cast<std::size_t>(N), 0.0);
    const std::vector<double> a = AmplitudeSpectrum(starts, sim.messages);
    p.N = N;
    // A step of 0.01 µs and N = 1024 give about 0.0977 MHz per bin; with ms units the factor 1000
    // turns MHz into kHz.
    p.Df = frequencyFactor / sim.run.IntegrationStep / N;
    int best = 0;
    // The maximum may be bin 0, and the strict comparison keeps the lowest frequency among equal
    // bins.
    for (int k = 0; k <= N / 2; ++k) {
        const double ak = a[static_cast<std::size_t>(k)];
        p.Spectrum.emplace_back(k * p.Df, ak);
        if (ak > a[static_cast<std::size_t>(best)]) best = k;
    }
    p.Maximum = {best * p.Df, a[static_cast<std::size_t>(best)]};
    p.Computed = true;
    ResetSimulation(sim);
    return p;
}

PotentialPreviewSettings PotentialPreviewSettingsFromStore(const ControlStore& c) {
    PotentialPreviewSettings s;
    s.Origin = {FormNumber(c, form::ESB_AxVoltage_Xo), FormNumber(c, form::ESB_AxVoltage_Yo),
                FormNumber(c, form::ESB_AxVoltage_Zo)};
    s.Direction = {FormNumber(c, form::ESB_AxVoltage_Kx), FormNumber(c, form::ESB_AxVoltage_Ky),
                   FormNumber(c, form::ESB_AxVoltage_Kz)};
    s.Step = FormNumber(c, form::ESB_AxVoltage_Step);
    s.Length = FormNumber(c, form::ESB_AxVoltage_Length);
    return s;
}

namespace {

// The points of the line, or nothing when the settings make none.
std::vector<std::pair<double, Vec3>> LinePoints(const PotentialPreviewSettings& s) {
    std::vector<std::pair<double, Vec3>> points;
    if (!(s.Step > 0) || !(s.Length > 0)) return points;
    // Length 10 and step 0.1 give m = 100 and 101 points, s = 0 to 10; when L/h is not whole,
    // rounding moves the last point.
    const double m = std::round(s.Length / s.Step);
    const Vec3& K = s.Direction;
    const double norm = std::sqrt(K.x * K.x + K.y * K.y + K.z * K.z);
    // The count is bounded so that a tiny step cannot make the preview allocate without end.
    if (!(norm > 0) || m < 0 || m > 1e7) return points;
    const Vec3 unit{K.x / norm, K.y / norm, K.z / norm};
    for (int i = 0; i <= static_cast<int>(m); ++i) {
        const double s_i = i * s.Step;
        points.emplace_back(s_i, Vec3{s.Origin.x + s_i * unit.x, s.Origin.y + s_i * unit.y,
                                      s.Origin.z + s_i * unit.z});
    }
    return points;
}

// The region holding p when the bench holds it, else -1.
int RegionAt(Simulation& sim, const Vec3& p, RegionProbe& probe) {
    // Region 0, the bench, is tested first with a throwaway probe, so points outside it skip the
    // search; otherwise FindRegion's slot is returned and `probe` holds what it found, including
    // the local coordinates.
    RegionProbe benchProbe;
    if (!sim.Regions[0].Contains(p, benchProbe)) return -1;
    int slot = 0;
    return FindRegion(sim.Regions, 0, p, probe, slot) ? slot : -1;
}

} // namespace

PotentialPreview PreviewPotential(Simulation& sim, const PotentialPreviewSettings& settings) {
    PotentialPreview out;
    const auto points = LinePoints(settings);
    if (points.empty()) return out;
    EvalCache cache;
    for (const auto& [s, p] : points) {
        double value = 0;
        RegionProbe probe;
        // Points in no region get 0 but are still kept, so Positions and Points share indices; one
        // cache serves the whole line.
        const int r = RegionAt(sim, p, probe);
        if (r >= 0)
            value = PreviewValue(sim, sim.Regions[r], settings.Variable, sim.run.SimTime,
                                 probe.Local, cache, settings.View);
        out.Positions.push_back(p);
        out.Points.emplace_back(s, value);
    }
    out.Computed = true;
    return out;
}

// Disabled regions give zeros. With SelectedFields the selected fields count with weight 1,
// otherwise all fields count with their signal at t; disabled and magnetic fields, and zero
// weights, are skipped before any derivative call.
DerivativeCoefficients DerivativesSum(Simulation& sim, const TARegion& region, double t,
                                      const Vec3& local, EvalCache& cache,
                                      const PreviewSwitches& view) {
    DerivativeCoefficients sum{};
    if (!region.Enabled) return sum;
    for (int slot : view.SelectedFields ? region.Selected : region.Fields) {
        const TEField& f = sim.Fields.Resolve(slot);
        if (!f.Enabled || f.MAGNETIC) continue;
        const double s = view.SelectedFields ? 1 : CachedSignalValue(sim, f.SignalIndex, t, cache);
        if (s == 0) continue;
        DerivativeCoefficients c{};
        f.GetDerivatives(local, c, cache);
        for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += s * c[i];
    }
    return sum;
}

void WritePotentialPreview(Simulation& sim, TextWriter& out,
                           const PotentialPreviewSettings& settings, const std::string& title,
                           const std::string& axisTitle) {
    out.Line(title.substr(0, title.find_first_of("\r\n")));
    const bool potential = settings.Variable == 0;
    if (potential)
        out.Line(" x[mm] y[mm] z[mm] s[mm] V Ex Ey Dxx Dyy Dxy Dxxx Dyyy Dxxy Dyyx Dxxxx Dyyyy "
                 "Dxxxy Dyyyx Dxxyy");
    else
        out.Line(FormatText("x[mm] y[mm] z[mm] s[mm] %s", axisTitle));
    // For the potential, each point's region is found again to read V and the derivatives with a
    // separate cache; the preview's own value is then unused.
    const PotentialPreview preview = PreviewPotential(sim, settings);
    if (!preview.Computed) return;
    EvalCache cache;
    const double t = sim.run.SimTime;
    for (std::size_t i = 0; i < preview.Points.size(); ++i) {
        const Vec3& p = preview.Positions[i];
        const auto [s, value] = preview.Points[i];
        if (!potential) {
            out.Line(FormatText(" %s %s %s %s %s", FormatGeneral(p.x), FormatGeneral(p.y),
                                FormatGeneral(p.z), FormatGeneral(s), FormatGeneral(value)));
            continue;
        }
        double V = 0;
        DerivativeCoefficients c{};
        RegionProbe probe;
        const int r = RegionAt(sim, p, probe);
        if (r >= 0) {
            const TARegion& region = sim.Regions[r];
            V = PreviewValue(sim, region, 0, t, probe.Local, cache, settings.View);
            c = DerivativesSum(sim, region, t, probe.Local, cache, settings.View);
        }
        // Columns follow the header: Ex and Ey are the negated coefficients c[1] and c[2], and the
        // rest are copied as they are; a point in no region writes V and all derivatives as 0.
        const double columns[] = {p.x,   p.y,   p.z,   s,     V,     -c[1], -c[2],
                                  c[4],  c[5],  c[7],  c[10], c[11], c[13], c[15],
                                  c[19], c[20], c[22], c[24], c[28]};
        std::string line;
        for (double v : columns)
            line += " " + FormatGeneral(v);
        out.Line(line);
    }
}

} // namespace morvik
