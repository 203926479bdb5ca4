/*
 * Runs parameter scans. A 1D scan sets one quantity (axial energy, ion mass or a signal amplitude)
 * to evenly spaced values and records one count or width per value; a 2D scan sets two signal
 * parameters over a grid and records a resolving power and splat and flying percentages per cell.
 * Each value is one run handed to DistributeRuns: the run lambda restores the model, seeds the
 * random stream by the run index, flies, and packs its result into a RunRecord, and the take
 * lambda unpacks it in run order into the table or grid and updates the observer. The remaining
 * functions title, write and render finished results.
 */
#include "analysis/Scans.h"

#include <algorithm>
#include <cmath>

#include "analysis/ColorScale.h"
#include "analysis/RunDistributor.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "workbench/SettingsForms.h"

namespace morvik {

// Any parameter other than axial energy or ion mass is shown as an amplitude, matching the default
// branch of Scan1D.
std::string_view ScanAxisTitle(int parameter) {
    switch (parameter) {
    case ScanAxialEnergy:
        return "Axial Energy [eV]";
    case ScanIonMass:
        return "Ion Mass [Da]";
    default:
        return "Amplitude [V]";
    }
}

std::string_view ScanResultTitle(int result) {
    // Any result other than ScanBeamWidth is a count of ions.
    return result == ScanBeamWidth ? "Z width, [mm]" : "N ions";
}

Scan1DSettings Scan1DSettingsFromStore(const Simulation& sim) {
    const ControlStore& c = sim.controls;
    Scan1DSettings s;
    s.Run = RunControlsFromStore(sim);
    s.Parameter = FormChoice(c, form::ESBRG_ScanParameter);
    s.Result = FormChoice(c, form::ESBRG_Scan_Result);
    s.Signal = FormChoice(c, form::ESBCB_Scan1D_Signal);
    s.Start = FormNumber(c, form::ESBCEdit_Xstart);
    s.Stop = FormNumber(c, form::ESBCEdit_Xstop);
    s.Step = FormNumber(c, form::ESBCEdit_Xstep);
    s.Splat = SplatSettingsFromStore(c);
    return s;
}

// The returned table holds only the points taken on this process; take runs only where records are
// collected.
ScanTable Scan1D(Simulation& sim, const Scan1DSettings& settings, StudyObserver& observer,
                 RunDistributor* distributor) {
    ScanTable table;
    table.Start = settings.Start;
    table.Stop = settings.Stop;
    // A step of 0 becomes the whole span, so the scan runs at start and at stop.
    table.Step = settings.Step == 0 ? settings.Stop - settings.Start : settings.Step;
    // The signal number is kept within 1..Count, and at 1 when there are no signals.
    const int signal = std::clamp(settings.Signal, 1, std::max(1, sim.Signals.Count()));

    // x is start + k·step rather than a running sum, so that the last point lands on stop
    // (a step of 0 must give its two runs), and a step that cannot advance gives one run
    // instead of an endless loop.
    const double step = table.Step;
    // The slack keeps a stop that sits on a step from being lost to rounding, e.g. start 0, stop 1
    // and step 0.25 give floor(4 + tiny) + 1 = 5 runs.
    const double slack = 1e-9 * std::fabs(step);
    const double runs = step > 0 ? std::floor((table.Stop - table.Start + slack) / step) + 1 : 1;
    // A start above stop gives no runs at all; a start equal to stop gives one.
    const long long count = table.Start <= table.Stop ? static_cast<long long>(runs) : 0;
    const auto run = [&](long long k) {
        // The cap at the larger bound keeps the last x from passing stop when the slack made one
        // more run.
        const double x = std::min(table.Start + static_cast<double>(k) * step,
                                  std::max(table.Start, table.Stop));
        // Each run starts from the model as it was, whichever run came before it, and the
        // model is as it was when the scan ends.
        RememberedValues before(sim);
        // For an amplitude scan both parameters 0 and 1 of the signal are remembered, although
        // only parameter 0 is set.
        if (settings.Parameter == ScanAmplitude) {
            before.SignalParameter(signal, 0);
            before.SignalParameter(signal, 1);
        } else {
            before.FirstGroup();
        }
        const auto apply = [&] {
            switch (settings.Parameter) {
            case ScanAxialEnergy:
                SetAxialEnergyOfAllIons(sim, x);
                break;
            case ScanIonMass:
                SetMassOfAllIons(sim, x);
                break;
            default:
                SetSignalParameter(sim, signal, 0, x);
                break;
            }
        };
        // The random stream depends only on the run index, so a run gives the same result
        // whichever process does it.
        sim.random.StartRun(static_cast<std::uint64_t>(k));
        if (settings.Parameter == ScanAmplitude) apply(); // before the reset: Reset reads it
        // For energy and mass, apply is passed to ResetAndFly instead of being called here; an
        // amplitude scan passes an empty function, having applied it already.
        ResetAndFly(sim, settings.Run, observer,
                    settings.Parameter == ScanAmplitude ? std::function<void()>{} : apply);
        const RunSummary summary = SummariseRun(sim, settings.Splat);
        // ScanSplatIons picks the splat count, ScanFlyingIons the flying count, and anything else
        // the larger of the X and Y extents.
        const double y = settings.Result == ScanSplatIons ? summary.Splat
                         : settings.Result == ScanFlyingIons
                             ? summary.Flying
                             : std::max(summary.ExtentX, summary.ExtentY);
        // The record holds x then y; take reads them back in the same order.
        RunRecord record;
        record.Put(x);
        record.Put(y);
        return record;
    };
    // k arrives in run order, so Points is sorted by run index and the progress is k+1 of the run
    // count.
    const auto take = [&](long long k, RunRecord& record) {
        double x = 0, y = 0;
        record.Get(x);
        record.Get(y);
        table.Points.emplace_back(x, y);
        observer.LabelChanged("Label_Scan_X", FormatText("X=%10.3f", x));
        observer.Progress(sim, static_cast<double>(k + 1), runs);
        observer.ProcessEvents(sim);
    };
    // A stop request left from an earlier study is cleared, otherwise the loop would end before
    // the first run.
    sim.run.StopRequested = false;
    DistributeRuns(distributor, count, run, take, [&] { return sim.run.StopRequested; });
    return table;
}

void WriteScanData(TextWriter& out, const ScanTable& table) {
    for (const auto& [x, y] : table.Points)
        out.Line(FormatGeneral(x) + " " + FormatGeneral(y));
}

// --- 2D scan ------------------------------------------------------------------------------

Scan2DSettings Scan2DSettingsFromStore(const Simulation& sim) {
    const ControlStore& c = sim.controls;
    Scan2DSettings s;
    s.Run = RunControlsFromStore(sim);
    s.Signal1 = FormChoice(c, form::ESBCB_Scan2D_Signal1);
    s.Signal2 = FormChoice(c, form::ESBCB_Scan2D_Signal2);
    s.Parameter1 = FormChoice(c, form::ESBCB_Scan2D_Parameter1);
    s.Parameter2 = FormChoice(c, form::ESBCB_Scan2D_Parameter2);
    s.V1start = FormNumber(c, form::ESBCEdit_Scan2D_V1start);
    s.V1stop = FormNumber(c, form::ESBCEdit_Scan2D_V1stop);
    s.V2start = FormNumber(c, form::ESBCEdit_Scan2D_V2start);
    s.V2stop = FormNumber(c, form::ESBCEdit_Scan2D_V2stop);
    s.N1 = static_cast<int>(FormNumber(c, form::ESBSEdit_Scan2D_N1steps));
    s.N2 = static_cast<int>(FormNumber(c, form::ESBSEdit_Scan2D_N2steps));
    s.Display = FormChoice(c, form::ESBRG_Scan2D_DispParam);
    s.Splat = SplatSettingsFromStore(c);
    return s;
}

// A parameter whose start equals its stop, or a negative step count, gives N = 0, a single
// position and a step of 0. Otherwise N intervals give N+1 positions, e.g. 0..10 with N1 = 5 gives
// a step of 2 and six values.
Scan2DResult MakeScan2DGrid(const Scan2DSettings& s) {
    Scan2DResult r;
    r.V1start = s.V1start;
    r.V1stop = s.V1stop;
    r.V2start = s.V2start;
    r.V2stop = s.V2stop;
    r.N1 = s.V1stop == s.V1start ? 0 : std::max(0, s.N1);
    r.N2 = s.V2stop == s.V2start ? 0 : std::max(0, s.N2);
    r.Step1 = r.N1 > 0 ? (s.V1stop - s.V1start) / r.N1 : 0;
    r.Step2 = r.N2 > 0 ? (s.V2stop - s.V2start) / r.N2 : 0;
    // Cells are held row by row, with N1+1 rows of N2+1 cells each.
    r.Cells.assign(static_cast<std::size_t>(r.N1 + 1) * static_cast<std::size_t>(r.N2 + 1),
                   Scan2DCell{});
    return r;
}

void FillScan2DCell(const Simulation& sim, const SplatSettings& splat, Scan2DCell& cell) {
    const RunSummary s = SummariseRun(sim, splat);
    // R is PeakTime/(2·PeakWidth); S and F are percentages of Total; each is 0 when its divisor is
    // 0.
    cell.R = s.PeakWidth > 0 ? s.PeakTime * 0.5 / s.PeakWidth : 0;
    cell.S = s.Total > 0 ? s.Splat * 100.0 / s.Total : 0;
    cell.F = s.Total > 0 ? s.Flying * 100.0 / s.Total : 0;
}

Scan2DResult Scan2D(Simulation& sim, const Scan2DSettings& settings, Scan2DObserver& observer,
                    RunDistributor* distributor) {
    Scan2DResult result = MakeScan2DGrid(settings);
    // With no ions to generate, the empty grid is returned and no run is made.
    if (IonsToGenerate(sim) < 1) return result;

    // total is the number of cells, the denominator of the progress shown after each run.
    const double total = static_cast<double>(result.Cells.size());
    // A skip from the observer clears the stop request so that the hand-out goes on to the next
    // cell instead of ending the scan; the flag itself is always cleared.
    const auto skipHandling = [&] {
        if (observer.skip) sim.run.StopRequested = false;
        observer.skip = false;
    };
    sim.run.StopRequested = false;
    observer.skip = false;
    // Run k is row i = k / columns and column j = k % columns, so V2 changes fastest, e.g. N2 = 3
    // and k = 5 give i = 1, j = 1.
    const int columns = result.N2 + 1;
    const auto run = [&](long long k) {
        const int i = static_cast<int>(k / columns), j = static_cast<int>(k % columns);
        // Positions from the index, not a running sum, so the last row is V1stop itself.
        Scan2DCell cell;
        cell.V1 = settings.V1start + i * result.Step1;
        cell.V2 = settings.V2start + j * result.Step2;
        // Each run starts from the model as it was, whichever run came before it.
        RememberedValues before(sim);
        // Both parameters are remembered before either is set, so the model is as before even when
        // both refer to the same signal.
        before.SignalParameter(settings.Signal1, settings.Parameter1);
        before.SignalParameter(settings.Signal2, settings.Parameter2);
        SetSignalParameter(sim, settings.Signal1, settings.Parameter1, cell.V1);
        SetSignalParameter(sim, settings.Signal2, settings.Parameter2, cell.V2);
        sim.random.StartRun(static_cast<std::uint64_t>(k));
        ResetAndFly(sim, settings.Run, observer);
        FillScan2DCell(sim, settings.Splat, cell);
        RunRecord record;
        // Put requires Scan2DCell to be trivially copyable; the whole cell, positions included,
        // travels as raw bytes.
        record.Put(cell);
        return record;
    };
    const auto take = [&](long long k, RunRecord& record) {
        const int i = static_cast<int>(k / columns), j = static_cast<int>(k % columns);
        // The record is read straight into the grid cell of run k, giving the same grid for any
        // number of processes.
        record.Get(result.Cell(i, j));
        // Runs counts the records taken, so it also drives the progress bar.
        ++result.Runs;
        observer.Progress(sim, result.Runs, total);
        skipHandling();
        observer.CellDone(sim, result, i, j);
        observer.ProcessEvents(sim);
    };
    DistributeRuns(distributor, static_cast<long long>(result.Cells.size()), run, take,
                   [&] { return sim.run.StopRequested; });
    return result;
}

std::string_view Scan2DAxisTitle(int display) {
    switch (display) {
    case DisplaySplat:
        return "Splat ions %";
    case DisplayFlying:
        return "Flying ions %";
    default:
        return "Mass Resolving Power";
    }
}

Scan2DMaximum FindScan2DMaximum(const Scan2DResult& result, int display) {
    // Only a strictly larger value replaces the maximum, so among equal values the first in row
    // order is kept.
    Scan2DMaximum m;
    for (int i = 0; i <= result.N1; ++i)
        for (int j = 0; j <= result.N2; ++j) {
            const Scan2DCell& c = result.Cell(i, j);
            if (c.Value(display) > m.Value) {
                m.Value = c.Value(display);
                m.V1 = c.V1;
                m.V2 = c.V2;
            }
        }
    const std::string at = FormatText("at p1=%7.2f & p2=%7.2f", m.V1, m.V2);
    switch (display) {
    case DisplaySplat:
        m.Title = FormatText("Maximum Splat ions = %4.0f", m.Value) + " % " + at;
        break;
    case DisplayFlying:
        m.Title = FormatText("Maximum Flying ions = %4.0f", m.Value) + " % " + at;
        break;
    default:
        m.Title = FormatText("Maximum Resolving Power = %8.2f ", m.Value) + at;
        break;
    }
    return m;
}

void WriteScan2DTable(TextWriter& out, const Scan2DResult& result, int display) {
    // Any display other than DisplayResolution is labelled detection efficiency.
    out.Line(display == DisplayResolution ? "Resolution" : "Detection efficiency %");
    out.Line("------------------");
    // The header row lists the V1 of every row; each line after it is one V2 with the values of
    // all V1 at that V2.
    std::string line = "V2!V1--> ";
    for (int i = 0; i <= result.N1; ++i)
        line += FormatGeneral(result.Cell(i, 0).V1) + " ";
    out.Line(line + " ");
    for (int j = 0; j <= result.N2; ++j) {
        line = FormatText("%10.3f ", result.Cell(0, j).V2);
        for (int i = 0; i <= result.N1; ++i)
            line += FormatGeneral(result.Cell(i, j).Value(display)) + " ";
        out.Line(line + " ");
    }
}

Scan2DMap::Scan2DMap(const Scan2DResult& result, int display) : result_(result) {
    // At least two nodes per axis are needed for interpolation, so a single row or column is
    // stored twice.
    nx_ = std::max(2, result.N1 + 1);
    ny_ = std::max(2, result.N2 + 1);
    nodes_.resize(static_cast<std::size_t>(nx_) * static_cast<std::size_t>(ny_));
    for (int j = 0; j < ny_; ++j)
        for (int i = 0; i < nx_; ++i) {
            // A single row or column is repeated so the grid has the two nodes it needs.
            const double v =
                result.Cell(std::min(i, result.N1), std::min(j, result.N2)).Value(display);
            nodes_[static_cast<std::size_t>(i + nx_ * j)] = v;
            maxValue_ = std::max(maxValue_, v);
        }
    // The span is split into N+1 shares, one per scanned position, whose middles are the
    // interpolation nodes.
    hStep_ = (result.V1stop - result.V1start) / (result.N1 + 1);
    vStep_ = (result.V2stop - result.V2start) / (result.N2 + 1);
}

double Scan2DMap::ValueAt(double v1, double v2) const {
    // Bilinear interpolation between the cell values; a cell's value sits at the middle of its
    // share of the scanned rectangle.
    const double gi = hStep_ != 0 ? (v1 - result_.V1start) / hStep_ - 0.5 : 0;
    const double gj = vStep_ != 0 ? (v2 - result_.V2start) / vStep_ - 0.5 : 0;
    // Points outside the node rectangle, and NaN coordinates, give 0.
    if (!(gi >= 0 && gj >= 0 && gi <= nx_ - 1 && gj <= ny_ - 1)) return 0;
    // The index is capped at nx−2 so that i+1 is still a node when gi sits exactly on the last
    // one.
    const int i = std::min(static_cast<int>(gi), nx_ - 2);
    const int j = std::min(static_cast<int>(gj), ny_ - 2);
    const double fx = gi - i, fy = gj - j;
    const auto node = [&](int a, int b) { return nodes_[static_cast<std::size_t>(a + nx_ * b)]; };
    return (1 - fx) * (1 - fy) * node(i, j) + fx * (1 - fy) * node(i + 1, j) +
           (1 - fx) * fy * node(i, j + 1) + fx * fy * node(i + 1, j + 1);
}

Scan2DMapArea MapAreaOf(const Scan2DResult& result) {
    // The area extends half a step beyond the first and last positions, e.g. start 0, step 2 and n
    // = 5 give 0−1 to 10+1; with one position it is ±0.5. min and max also handle a negative step.
    const auto span = [](double start, double step, int n, double& lo, double& hi) {
        const double half = n > 0 && step != 0 ? std::fabs(step) / 2 : 0.5;
        lo = std::min(start, start + n * step) - half;
        hi = std::max(start, start + n * step) + half;
    };
    Scan2DMapArea a{};
    span(result.V1start, result.Step1, result.N1, a.V1lo, a.V1hi);
    span(result.V2start, result.Step2, result.N2, a.V2lo, a.V2hi);
    return a;
}

RgbImage RenderScan2DMap(const Scan2DResult& result, int display, int width, int height, int scheme,
                         int levels) {
    // The picture is at least 1×1 pixel and starts white.
    RgbImage picture(std::max(1, width), std::max(1, height), kWhite);
    // A level count outside 1..32 falls back to 1.
    if (levels < 1 || levels > 32) levels = 1;
    if (result.Cells.empty()) return picture;
    const double maxValue = Scan2DMap(result, display).MaxValue();
    T_ColorScale scale;
    scale.shown = true;
    scale.scheme = scheme;
    // This scheme uses a 256-colour palette centred on half the maximum; the others split the
    // range into equal bands of maximum/levels.
    if (scheme == SchemeVanGogh) {
        scale.palette = BuildPalette(ViewPaletteColours(), 256);
        scale.offset = scale.Level = maxValue / 2;
    } else {
        scale.offset = 0;
        scale.Level = maxValue / levels;
    }
    const double top = scheme == SchemeVanGogh ? std::nextafter(maxValue, 0.0) : maxValue;
    const Scan2DMapArea a = MapAreaOf(result);
    // The cell of a coordinate: the nearest scanned point along that axis.
    const auto cellOf = [](double v, double start, double step, int n) {
        // One position or a zero step maps every coordinate to cell 0; otherwise the nearest
        // position is clamped to 0..n.
        if (n <= 0 || step == 0) return 0;
        const long long k = std::llround((v - start) / step);
        return static_cast<int>(std::clamp<long long>(k, 0, n));
    };
    const double w = picture.Width(), h = picture.Height();
    std::vector<int> column(static_cast<std::size_t>(picture.Width()));
    // A pixel column always falls in the same cell, so the columns are worked out once for all
    // rows.
    for (int x = 0; x < picture.Width(); ++x)
        column[static_cast<std::size_t>(x)] = cellOf(a.V1lo + (x + 0.5) / w * (a.V1hi - a.V1lo),
                                                     result.V1start, result.Step1, result.N1);
    for (int y = 0; y < picture.Height(); ++y) {
        // Rows are counted from the top, so the top row is at V2hi and V2 grows upward in the
        // picture.
        const int j = cellOf(a.V2hi - (y + 0.5) / h * (a.V2hi - a.V2lo), result.V2start,
                             result.Step2, result.N2);
        for (int x = 0; x < picture.Width(); ++x) {
            const double value = result.Cell(column[static_cast<std::size_t>(x)], j).Value(display);
            // The palette wraps at exactly ±Level from its middle: the maximum itself would take
            // the middle colour, not the top of the scale the colour bar shows for it.
            if (value > 0) picture.Set(x, y, scale.ColourOf(std::min(value, top)));
        }
    }
    return picture;
}

} // namespace morvik
