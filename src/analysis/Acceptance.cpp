/*
 * Gathers the birth states of ions that meet an acceptance criterion over repeated reset-and-fly
 * runs, bins them into a position–velocity density, and measures the half-maximum area of that
 * density. RunAcceptance drives the runs through DistributeRuns. Its run lambda flies a fresh
 * population and packs the result into a RunRecord. Its take lambda unpacks each record into the
 * shared AcceptanceData, counts the run and reports progress. BuildAcceptanceDensity turns
 * collected data into the density that AcceptanceHalfMaximum interpolates per pixel, while the
 * text helpers read the same settings to title, label and save the data.
 */
#include "analysis/Acceptance.h"

#include <algorithm>
#include <cmath>

#include "analysis/AnalysisObserver.h"
#include "analysis/RunDistributor.h"
#include "core/ControlStore.h"
#include "core/EvalCache.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/grids/Grid.h"
#include "regions/Region.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "workbench/SettingsForms.h"

namespace morvik {

// Reads each setting from its form control and truncates the spin edit numbers to int; a negative
// region choice becomes 0, which Collect and the population text treat as all regions.
AcceptanceSettings AcceptanceSettingsFromStore(const ControlStore& c) {
    AcceptanceSettings s;
    s.Plane = FormChoice(c, form::ESBRadioGroup_AcceptancePSpace);
    s.Criterion = FormChoice(c, form::ESBRG_Fly_Accept_CountIons);
    s.Region = std::max(0, FormChoice(c, form::ESBLB_FLY_Acceptance_Region));
    s.Nx = static_cast<int>(FormNumber(c, form::ESBIntSpinEdit_MapNx));
    s.Ny = static_cast<int>(FormNumber(c, form::ESBIntSpinEdit_MapNy));
    s.Interpolation = FormChoice(c, form::ESBRadioGroup_Map_Interpolation);
    s.ColorStyle = FormChoice(c, form::ESBRadioGroup_Map_ColorStyle);
    s.ColorLevels = static_cast<int>(FormNumber(c, form::ESBIntSpinEdit_Map_ColorLevels));
    return s;
}

// Maps interpolation items 0..3 to grid modes 0, 1, 2 and 4, and any other item to mode 0; e.g.
// item 3 gives 4 and item 7 gives 0.
int AcceptanceGridMode(int item) {
    static constexpr int kModes[] = {0, 1, 2, 4};
    return item >= 0 && item < 4 ? kModes[item] : 0;
}

void AcceptanceData::Collect(const Simulation& sim, const AcceptanceSettings& settings) {
    const int n = sim.run.TotalIons;
    // Grows the capacity only when the spare room is smaller than n, reserving exactly the current
    // size plus n.
    if (Ions.capacity() - Ions.size() < static_cast<std::size_t>(std::max(n, 0)))
        Ions.reserve(Ions.size() + static_cast<std::size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        // AcceptAll, or any unlisted criterion value, accepts every ion; Flying and Splat test the
        // state the ion ended the flight in.
        const bool meets = settings.Criterion == AcceptFlying  ? ion.IonState == IonFlying
                           : settings.Criterion == AcceptSplat ? ion.IonState == IonSplat
                                                               : true;
        // Region 0 disables the region filter, while a positive region keeps only ions whose
        // Region equals it.
        if (!meets || (settings.Region > 0 && ion.Region != settings.Region)) continue;
        const auto& b = ion.BirthState;
        // Stores the birth state, not the final one; the seven birth components fill T, X, Y, Z,
        // Vx, Vy, Vz in declaration order, with Number as the 1-based store index.
        Ions.push_back({ion.Color, i + 1, b[0], b[1], b[2], b[3], b[4], b[5], b[6]});
    }
    // Total counts every ion flown, accepted or not, and is the total shown in the population
    // text.
    Total += n;
}

int RunAcceptance(Simulation& sim, AcceptanceData& data, const AcceptanceSettings& settings,
                  const RunControls& controls, AnalysisObserver& observer, bool resume,
                  RunDistributor* distributor) {
    // Clearing also resets Runs, so a fresh start numbers its runs from 0 again.
    if (!resume) data.Clear();
    // The stop flag is cleared first so that a stop raised earlier doesn't end this session at
    // once.
    sim.run.StopRequested = false;
    int runs = 0;
    bool exited = false;
    // Runs continued after a stop draw on from where the earlier ones ended.
    const long long first = data.Runs;
    // Seeds the generator from the absolute run index first + k; e.g. after 5 collected runs, a
    // resumed k = 0 starts run 5.
    const auto run = [&](long long k) {
        sim.random.StartRun(static_cast<std::uint64_t>(first + k));
        ResetSimulation(sim);
        // The run writes its reached time back; the next run starts from the captured controls.
        RunControls flight = controls;
        const FlyResult result = Fly(sim, flight, observer);
        // A fresh local object keeps the record to this run's ions and total only; an exited
        // flight still packs a zero total and no ions.
        AcceptanceData collected;
        if (!result.Exited) collected.Collect(sim, settings);
        // The record layout (flag, then total, then ions) must match the order in which take reads
        // it back.
        RunRecord record;
        record.Put(result.Exited);
        record.Put(collected.Total);
        record.PutVector(collected.Ions);
        return record;
    };
    const auto take = [&](long long, RunRecord& record) {
        bool runExited = false;
        double total = 0;
        std::vector<AcceptedIon> ions;
        record.Get(runExited);
        // Once any run reports an exit, this record and every later one is dropped without reading
        // its data, and the stop predicate then ends the distribution.
        if (runExited || exited) {
            exited = true;
            return;
        }
        record.Get(total);
        record.GetVector(ions);
        // Only records taken here reach the shared data, so Runs and progress count taken records,
        // not runs started.
        data.Ions.insert(data.Ions.end(), ions.begin(), ions.end());
        data.Total += total;
        ++data.Runs;
        ++runs;
        observer.Progress(sim, runs, settings.MaxRuns);
        observer.ProcessEvents(sim);
    };
    // A MaxRuns of 0 or less means open-ended, bounded by kOpenEndedRuns and the stop predicate.
    DistributeRuns(distributor, settings.MaxRuns > 0 ? settings.MaxRuns : kOpenEndedRuns, run, take,
                   [&] { return exited || sim.run.StopRequested; });
    return runs;
}

std::string AcceptancePopulationText(const Simulation& sim, const AcceptanceData& data,
                                     const AcceptanceSettings& settings) {
    const int count = static_cast<int>(data.Ions.size());
    std::string text;
    switch (settings.Criterion) {
    case AcceptFlying:
        // Total is shown in millions; e.g. 2,500,000 flown ions print as "  2.500M".
        text = FormatText("%d Flying ions of total %7.3fM in ", count, data.Total / 1e6);
        break;
    case AcceptSplat:
        text = FormatText("%d Splat ions of total %7.3fM in ", count, data.Total / 1e6);
        break;
    default:
        text = FormatText("All %d ions in ", count);
    }
    // A region outside 1..Count falls back to "All Regions", so the region list is never indexed
    // out of range.
    if (settings.Region > 0 && settings.Region <= sim.Regions.Count())
        text += FormatText("region %s ", sim.Regions[settings.Region].Title);
    else
        text += "All Regions";
    return text;
}

std::string AcceptanceTitle(const Simulation& sim, const AcceptanceData& data,
                            const AcceptanceSettings& settings) {
    static const char* kTitles[] = {"X acceptance: ", "Y acceptance: ", "Z acceptance: "};
    // Plane is clamped to 0..2, so a negative value titles as X and a value above 2 as Z.
    return kTitles[std::clamp(settings.Plane, 0, 2)] +
           AcceptancePopulationText(sim, data, settings);
}

double AcceptedPosition(const AcceptedIon& ion, int plane) {
    // Plane 1 selects Y, 2 selects Z, and every other value selects X.
    return plane == 1 ? ion.Y : plane == 2 ? ion.Z : ion.X;
}

double AcceptedVelocity(const AcceptedIon& ion, int plane) {
    return plane == 1 ? ion.Vy : plane == 2 ? ion.Vz : ion.Vx;
}

AcceptanceDensity BuildAcceptanceDensity(const AcceptanceData& data,
                                         const AcceptanceSettings& settings) {
    AcceptanceDensity d;
    // At least two nodes per axis keeps the Nx - 1 and Ny - 1 divisors below from being zero.
    d.Nx = std::max(2, settings.Nx);
    d.Ny = std::max(2, settings.Ny);
    d.Counts.assign(static_cast<std::size_t>(d.Nx) * d.Ny, 0.0);
    // With no ions, the ranges, steps and K stay 0 while Counts holds Nx·Ny zeros.
    if (data.Ions.empty()) return d;
    const int plane = settings.Plane;
    d.Xmin = d.Xmax = AcceptedPosition(data.Ions[0], plane);
    d.Vmin = d.Vmax = AcceptedVelocity(data.Ions[0], plane);
    for (const auto& ion : data.Ions) {
        d.Xmin = std::min(d.Xmin, AcceptedPosition(ion, plane));
        d.Xmax = std::max(d.Xmax, AcceptedPosition(ion, plane));
        d.Vmin = std::min(d.Vmin, AcceptedVelocity(ion, plane));
        d.Vmax = std::max(d.Vmax, AcceptedVelocity(ion, plane));
    }
    // Nodes sit at both range ends, so Nx nodes span Nx - 1 steps; e.g. X from 0 to 10 with Nx =
    // 11 gives Dx = 1.
    d.Dx = (d.Xmax - d.Xmin) / (d.Nx - 1);
    d.Dv = (d.Vmax - d.Vmin) / (d.Ny - 1);
    for (const auto& ion : data.Ions) {
        // Truncation picks the node at or below the value; a zero step, where every ion shares the
        // coordinate, sends all ions to node 0.
        int i = d.Dx != 0 ? static_cast<int>((AcceptedPosition(ion, plane) - d.Xmin) / d.Dx) : 0;
        int j = d.Dv != 0 ? static_cast<int>((AcceptedVelocity(ion, plane) - d.Vmin) / d.Dv) : 0;
        // Rounding can put the largest value one node past the end.
        i = std::clamp(i, 0, d.Nx - 1);
        j = std::clamp(j, 0, d.Ny - 1);
        // Node (i, j) is stored at i + Nx·j, the same layout At reads.
        d.Counts[static_cast<std::size_t>(i + d.Nx * j)] += 1;
    }
    // K, the peak count, is the reference for the half-maximum threshold.
    d.K = *std::max_element(d.Counts.begin(), d.Counts.end());
    return d;
}

std::string HalfMaximumArea::Text() const {
    return "50% area = " + FormatText("%8.4f m**2/s", Area);
}

HalfMaximumArea AcceptanceHalfMaximum(const AcceptanceDensity& density,
                                      const AcceptanceSettings& settings, int width, int height) {
    HalfMaximumArea out;
    // Returns the zero result (0 pixels, 0 area) when the density holds no ions or the plot has no
    // pixels.
    if (density.K <= 0 || width < 1 || height < 1) return out;
    T2Dgrid grid;
    std::string error;
    // The counts become a single-layer grid; if the grid rejects them, the zero result is
    // returned.
    if (!grid.SetData(density.Nx, density.Ny, 1, density.Counts, error)) return out;
    const int mode = AcceptanceGridMode(settings.Interpolation);
    // Pixel size in range units; each pixel is sampled at its centre, with rows counted down from
    // Vmax as on a plot.
    const double pw = (density.Xmax - density.Xmin) / width;
    const double ph = (density.Vmax - density.Vmin) / height;
    EvalCache cache;
    for (int py = 0; py < height; ++py)
        for (int px = 0; px < width; ++px) {
            const double h = density.Xmin + (px + 0.5) * pw;
            const double v = density.Vmax - (py + 0.5) * ph;
            // Grid coordinates put each node in the middle of its bin.
            const double gx = density.Dx != 0 ? (h - density.Xmin) / density.Dx - 0.5 : 0;
            const double gy = density.Dv != 0 ? (v - density.Vmin) / density.Dv - 0.5 : 0;
            const double value = grid.GridPotential(mode, gx, gy, 0, cache);
            // The positive test keeps empty pixels out; e.g. with K = 9 the threshold is 4.5, so
            // only interpolated values of 4.5 or more count.
            if (value > 0 && value >= density.K / 2) ++out.Pixels;
        }
    // Pixels times pixel size in mm × mm/µs, which equals m²/s, so no scaling is applied.
    out.Area = static_cast<double>(out.Pixels) * pw * ph;
    return out;
}

void WriteAcceptanceData(TextWriter& out, const Simulation& sim, const AcceptanceData& data,
                         const AcceptanceSettings& settings) {
    // The file is a header line and the population text, then one line per accepted ion: colour,
    // time, then position and velocity paired per axis.
    out.Line(FormatText("Acceptance data of model: %s ", sim.workbench.File.filename().string()));
    out.Line(AcceptancePopulationText(sim, data, settings));
    for (const auto& ion : data.Ions)
        out.Line(FormatText("%s %s %s %s %s %s %s %s", FormatInt(ion.Color), FormatGeneral(ion.T),
                            FormatGeneral(ion.X), FormatGeneral(ion.Vx), FormatGeneral(ion.Y),
                            FormatGeneral(ion.Vy), FormatGeneral(ion.Z), FormatGeneral(ion.Vz)));
}

} // namespace morvik
