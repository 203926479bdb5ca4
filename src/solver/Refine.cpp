/*
 * Turns a geometry into potential-array files, then into a model's region and fields. PlanJobs
 * lists one job per array: the full array first, then one per electrode number in ascending order.
 * RefineGeometry builds one LaplaceSolver and reuses it to solve each job. It writes each
 * solution, serialised by PotentialArrayBytes, to a staged temporary file, and renames the staged
 * files only after every job has succeeded. AddRefinedArrays relies on that order: the first
 * reported array becomes the grid-image region and each later one becomes a field of it.
 */
#include "solver/Refine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <system_error>

#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "regions/ImageRegions.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "signals/SignalBase.h"

namespace morvik {

namespace {

// Writes the low `bytes` bytes of `bits`, least significant first, so the layout does not depend
// on the host's byte order. For example, 0x0102 with 4 bytes gives 02 01 00 00.
void PutLittleEndian(std::byte* out, std::uint64_t bits, int bytes) {
    for (int b = 0; b < bytes; ++b)
        out[b] = static_cast<std::byte>((bits >> (8 * b)) & 0xff);
}

// What a header's max voltage must be for the electrode marks to read back: larger than every
// node's magnitude. Ten times the largest voltage (at least 10) also makes a field, which divides
// by a tenth of it, answer the array's volts per volt of its signal for a unit array.
double MaxVoltageFor(double largest) {
    return 10 * std::max(1.0, largest);
}

// One array to solve: its file metadata and, indexed like Geometry::electrodes, the voltage each
// electrode is held at for this solve.
struct Job {
    RefinedArray array;
    std::vector<double> voltages;
};

// A name whose text already appears in the list is not appended again, so electrodes sharing a
// title are listed once.
std::string Names(const Geometry& g, const std::vector<std::size_t>& members) {
    std::string text;
    for (std::size_t e : members) {
        const Electrode& el = g.electrodes[e];
        const std::string name = el.title.empty() ? "line " + std::to_string(el.line) : el.title;
        if (text.find(name) == std::string::npos) text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// For electrodes numbered {0, 1, 1, 2} the jobs write prefix.pa, prefix.pa0, prefix.pa1 and
// prefix.pa2, in that order.
std::vector<Job> PlanJobs(const Geometry& g, const std::filesystem::path& prefix) {
    std::vector<Job> jobs;
    const std::size_t ne = g.electrodes.size();
    auto path = [&](const std::string& ext) {
        std::filesystem::path p = prefix;
        p += ext;
        return p;
    };
    std::vector<std::size_t> all(ne);
    for (std::size_t e = 0; e < ne; ++e)
        all[e] = e;
    Job combined;
    combined.array.path = path(".pa");
    combined.array.number = -1;
    combined.array.title = "All electrodes";
    combined.array.maxVoltage = MaxVoltageFor(g.LargestVoltage());
    combined.array.voltage = combined.array.maxVoltage / 10;
    for (const Electrode& e : g.electrodes)
        combined.voltages.push_back(e.voltage);
    jobs.push_back(combined);

    // std::map visits numbers in ascending order, and all electrodes sharing a number are merged
    // into one array.
    std::map<int, std::vector<std::size_t>> groups;
    for (std::size_t e = 0; e < ne; ++e)
        groups[g.electrodes[e].number].push_back(e);
    for (const auto& [number, members] : groups) {
        Job job;
        job.array.number = number;
        job.array.path = path(".pa" + std::to_string(number));
        job.voltages.assign(ne, 0.0);
        double largest = 0;
        for (std::size_t e : members) {
            // Fixed electrodes keep their real voltages. A fast-adjust group is set to 1 V with
            // every other electrode at 0, which gives a unit array.
            job.voltages[e] = number == 0 ? g.electrodes[e].voltage : 1.0;
            largest = std::max(largest, std::fabs(g.electrodes[e].voltage));
        }
        if (number == 0) {
            job.array.title = "Fixed electrodes";
            job.array.maxVoltage = MaxVoltageFor(largest);
            // The signal voltage equals maxVoltage/10, the divisor a field applies, so the fixed
            // array is reproduced at scale 1. With a largest voltage of 250 V, maxVoltage is 2500
            // and voltage is 250.
            job.array.voltage = job.array.maxVoltage / 10;
        } else {
            job.array.title = "Electrode " + std::to_string(number) + ": " + Names(g, members);
            // A unit array's header holds 10, so the field divides by 1, and the signal amplitude
            // (the first member's voltage) becomes the volts on the electrode. For example, 250 V
            // on electrode 2 turns the stored 1 V into 250 V.
            job.array.maxVoltage = MaxVoltageFor(1);
            job.array.voltage = g.electrodes[members.front()].voltage;
        }
        jobs.push_back(job);
    }
    return jobs;
}

} // namespace

// The header is 32 bytes: the words 1 and (0 if cylindrical, else 1), maxVoltage as a double, the
// three node counts, and a mirror mask. One double per node follows, in the solver's node order.
std::vector<std::byte> PotentialArrayBytes(const Geometry& g, const LaplaceSolver& solver,
                                           double maxVoltage) {
    const std::span<const double> u = solver.Potential();
    std::vector<std::byte> bytes(32 + 8 * u.size());
    std::byte* p = bytes.data();
    // The bits 1, 2 and 4 flag mirroring in x, y and z, and a cylindrical array always sets the y
    // bit.
    const int mirror = (g.mirror[0] ? 1 : 0) |
                       (g.mirror[1] || g.kind == ArrayKind::Cylindrical ? 2 : 0) |
                       (g.mirror[2] ? 4 : 0);
    const std::int32_t words[2] = {1, g.kind == ArrayKind::Cylindrical ? 0 : 1};
    PutLittleEndian(p, static_cast<std::uint32_t>(words[0]), 4);
    PutLittleEndian(p + 4, static_cast<std::uint32_t>(words[1]), 4);
    PutLittleEndian(p + 8, std::bit_cast<std::uint64_t>(maxVoltage), 8);
    PutLittleEndian(p + 16, static_cast<std::uint32_t>(g.nodes[0]), 4);
    PutLittleEndian(p + 20, static_cast<std::uint32_t>(g.nodes[1]), 4);
    PutLittleEndian(p + 24, static_cast<std::uint32_t>(g.nodes[2]), 4);
    PutLittleEndian(p + 28, static_cast<std::uint32_t>(mirror), 4);
    // Each iteration writes only its own 8-byte slot, so the parallel loop needs no
    // synchronisation.
    const std::int64_t n = static_cast<std::int64_t>(u.size());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < n; ++i) {
        double v = u[static_cast<std::size_t>(i)];
        // The shift lifts electrode nodes above maxVoltage, which every node's magnitude stays
        // below. With maxVoltage 100, an electrode node at −10 V is stored as 190.
        if (solver.ElectrodeAt(i) >= 0) v += 2 * maxVoltage;
        PutLittleEndian(p + 32 + 8 * i, std::bit_cast<std::uint64_t>(v), 8);
    }
    return bytes;
}

RefineReport RefineGeometry(const Geometry& g, const std::filesystem::path& geometryFile,
                            const RefineOptions& options, const RefineProgress& progress) {
    RefineReport report;
    std::filesystem::path prefix = options.prefix;
    // With no prefix, "d/trap.geo" gives "d/trap", so the files become d/trap.pa, d/trap.pa1 and
    // so on.
    if (prefix.empty()) prefix = geometryFile.parent_path() / geometryFile.stem();
    LaplaceSolver solver;
    if (!solver.Build(g, options.threads, report.error)) return report;
    report.levels = solver.Levels();
    // A non-positive option falls back to the geometry's tolerance. Because largest is at least 1,
    // a unit array's tolerance never exceeds it: 1e-3 with a largest voltage of 500 gives 2e-6.
    const double tolerance = options.tolerance > 0 ? options.tolerance : g.Tolerance();
    const double largest = std::max(1.0, g.LargestVoltage());

    std::vector<Job> jobs = PlanJobs(g, prefix);
    std::vector<std::filesystem::path> staged;
    // Removes the staged temporary files, ignoring errors, on every failing or stopped path.
    auto discard = [&]() {
        std::error_code ec;
        for (const auto& p : staged)
            std::filesystem::remove(p, ec);
    };
    for (Job& job : jobs) {
        // Unit arrays are scaled by their electrode's voltage in use, so their tolerance is the
        // same share of a volt as the full array's is of its largest voltage.
        const double tol = job.array.number > 0 ? tolerance / largest : tolerance;
        // `shown` refers to the job being solved, so the callback sees its path and title. An
        // empty callback never stops the solve.
        const RefinedArray& shown = job.array;
        job.array.solve = solver.Solve(
            job.voltages, tol,
            [&](const SolveProgress& p) { return !progress || progress(shown, p); },
            options.maxCycles);
        report.solverBytes = std::max(report.solverBytes, solver.MemoryBytes());
        if (job.array.solve.status == SolveStatus::Stopped) {
            report.stopped = true;
            report.error = "stopped by the user; no file was written";
            discard();
            return report;
        }
        if (job.array.solve.status == SolveStatus::NotConverged) {
            report.error = job.array.path.filename().string() + ": the residual " +
                           std::to_string(job.array.solve.residual) + " V is still above " +
                           std::to_string(tol) + " V after " +
                           std::to_string(job.array.solve.cycles) + " cycles";
            discard();
            return report;
        }
        // The solution goes to target + ".refining" (e.g. trap.pa1.refining). No target file is
        // touched before the rename loop.
        std::filesystem::path temporary = job.array.path;
        temporary += ".refining";
        std::string error;
        if (!WriteFileAtomically(temporary, PotentialArrayBytes(g, solver, job.array.maxVoltage),
                                 error)) {
            report.error = error;
            discard();
            return report;
        }
        // staged and report.arrays grow together, so staged[i] belongs to report.arrays[i] in the
        // rename loop.
        staged.push_back(temporary);
        report.arrays.push_back(job.array);
    }
    for (std::size_t i = 0; i < staged.size(); ++i) {
        std::error_code ec;
        std::filesystem::rename(staged[i], report.arrays[i].path, ec);
        if (ec) {
            report.error = "cannot write " + report.arrays[i].path.string() + ": " + ec.message();
            discard();
            return report;
        }
    }
    // ok, step and name are set only here, and AddRefinedArrays ignores any report that is not ok.
    report.ok = true;
    report.step = g.step;
    report.name = prefix.filename().string();
    return report;
}

int AddRefinedArrays(Simulation& sim, const RefineReport& report) {
    if (!report.ok || report.arrays.empty()) return 0;
    // All arrays share one prefix, so this is their common folder. An empty parent (a bare file
    // name) is compared as ".".
    const std::filesystem::path folder = report.arrays.front().path.parent_path();
    std::error_code ec;
    // A model without a folder adopts the arrays' folder. Otherwise both paths must resolve to the
    // same place, and an error from equivalent counts as a mismatch.
    if (sim.workbench.Folder.empty()) {
        sim.workbench.Folder = folder;
    } else if (!std::filesystem::equivalent(sim.workbench.Folder, folder.empty() ? "." : folder,
                                            ec)) {
        sim.messages.ShowError("The refined arrays are in " + folder.string() +
                               ", not in the model's folder " + sim.workbench.Folder.string() +
                               ".\r\nA model reads its data files from its own folder: refine "
                               "into that folder (--out) or copy the arrays there.");
        return 0;
    }
    const int slot = AddRegion(sim, report.arrays.front().path);
    auto* image = dynamic_cast<TImageRegion*>(&sim.Regions[slot]);
    // When the region cannot be loaded as a grid image, its slot is still returned and no fields
    // are added.
    if (!image || !image->Loaded) {
        sim.messages.ShowError("Cannot read the refined array " +
                               report.arrays.front().path.string());
        return slot;
    }
    image->SetGridStep(report.step);
    if (!report.name.empty()) image->Title = report.name;
    // Index 0 is the full array. An array whose field cannot be read is reported and skipped, and
    // the rest are still added.
    for (std::size_t a = 1; a < report.arrays.size(); ++a) {
        const RefinedArray& array = report.arrays[a];
        const int field = CreateFieldFromHeader(sim, array.path.filename().string(), folder);
        if (!sim.Fields[field].Loaded) {
            sim.messages.ShowError("Cannot read the refined array " + array.path.string());
            continue;
        }
        // Each field gets its own constant signal starting at the array's voltage. Signals.Add
        // takes ownership and returns the index the field links by.
        std::unique_ptr<TASignal> signal = CreateSignal("sConst");
        signal->Title = array.title;
        signal->Amplitude = array.voltage;
        sim.Fields[field].Title = array.title;
        sim.Fields[field].SignalIndex = sim.Signals.Add(std::move(signal));
        image->AddField(sim.Fields[field], field);
    }
    ComputeWorkBenchBox(sim);
    return slot;
}

} // namespace morvik
