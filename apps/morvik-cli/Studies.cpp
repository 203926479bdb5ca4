// The studies of morvik-cli: 1D and 2D scans, the focusing search and the optimiser with its
// grid-of-starts search. Each takes its settings from the model's window state, lets every one
// be overridden by an option, writes its text export to --out and shows progress on standard
// error.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliCommon.h"
#include "Cluster.h"
#include "analysis/Focus.h"
#include "analysis/Glbo.h"
#include "analysis/Optimiser.h"
#include "analysis/Scans.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/WorkBenchFile.h"

namespace {

using namespace morvik;

using namespace morvik::cli;
using CountingMessages = ErrorCounter;

// Progress of a study on standard error: one line per run, rewritten in place on a terminal.
class CliStudyObserver : public Scan2DObserver {
public:
    // tty_ is read once here from standard error; with no cluster, ProcessEvents never asks a run
    // to stop.
    CliStudyObserver(std::string name, bool quiet, const Cluster* cluster = nullptr)
        : name_(std::move(name)), quiet_(quiet), tty_(isatty(STDERR_FILENO)), cluster_(cluster) {}
    // Ends the line that Progress kept rewriting, but only when such a line was shown on a
    // terminal.
    ~CliStudyObserver() override {
        if (!quiet_ && tty_ && shown_) std::fprintf(stderr, "\n");
    }

    // Counts are cut to whole numbers: done 3 with a total of 10 gives "scan1d: run 3 of 10", and
    // a total of 0 or less drops the "of" part. The text of the last followed label comes after
    // the count.
    void Progress(Simulation& sim, double done, double total) override {
        if (quiet_) return;
        shown_ = true;
        const std::string text = total > 0
                                     ? FormatText("%s: run %d of %d", name_, static_cast<int>(done),
                                                  static_cast<int>(total))
                                     : FormatText("%s: run %d", name_, static_cast<int>(done));
        std::fprintf(stderr, tty_ ? "\r%s  %s   " : "%s  %s\n", text.c_str(), label_.c_str());
        std::fflush(stderr);
    }
    // Optimiser log lines are gathered in log, four study labels replace the text shown after the
    // count, and every other label is ignored.
    void LabelChanged(std::string_view label, std::string_view text) override {
        if (label == "Memo_OPTlog") {
            log.emplace_back(text);
            return;
        }
        if (label == "Label_Scan_X" || label == "Label_Focus_X" || label == "Label_NFunEval" ||
            label == "Label_CurGLBOstep")
            label_ = std::string(text);
    }

    // The optimiser log lines heard so far, in order of arrival.
    std::vector<std::string> log;

    // A run hears of the job's end at its samples; the study stops after it.
    void ProcessEvents(Simulation& sim) override {
        if (cluster_ && cluster_->Terminating()) sim.run.StopRequested = true;
    }

private:
    std::string name_;
    bool quiet_, tty_;
    const Cluster* cluster_;
    bool shown_ = false;
    // Last text of a followed label; empty until one arrives.
    std::string label_;
};

// Options every study shares.
struct CommonOptions {
    // The seed stays text until Load turns it into a number; each optional left empty keeps the
    // model's own setting.
    std::string model, out, seed;
    std::optional<double> stopMs, stepNs, sampleNs;
    std::optional<int> region;
    std::optional<double> splatSamplingUs, peakLevel;
    bool quiet = false, strict = false;

    // Registers the model file as a required positional argument and --out as required; outHelp
    // lets each study describe its own export.
    void Add(CLI::App* cmd, const std::string& outHelp) {
        cmd->add_option("model", model, "Work bench file (.wb8 or .wb7)")->required();
        cmd->add_option("--out", out, outHelp)->required();
        cmd->add_option("--seed", seed, "Seed of the random numbers (default: from the clock)");
        cmd->add_option("--stop-ms", stopMs, "Stop time of every run in ms");
        cmd->add_option("--integration-step-ns", stepNs, "Integration step in ns");
        cmd->add_option("--sample-step-ns", sampleNs, "Sampling interval in ns");
        cmd->add_option("--region", region, "Region of the splat statistics (0: all regions)");
        cmd->add_option("--splat-sampling-us", splatSamplingUs,
                        "Bin width of the arrival-time statistics in us");
        cmd->add_option("--peak-level", peakLevel,
                        "Peak level of the arrival-time statistics in % (negative: with moments)");
        cmd->add_flag("--quiet", quiet, "Only errors and warnings on standard error");
        AddStrictFlag(cmd, strict);
    }

    // Starts from the run controls stored in the model and overwrites only the fields whose
    // options were given.
    RunControls Controls(const Simulation& sim) const {
        RunControls c = RunControlsFromStore(sim);
        if (stopMs) c.Tstop_ms = *stopMs;
        if (stepNs) c.IntegrationStep_ns = *stepNs;
        if (sampleNs) c.SamplingStep = *sampleNs;
        return c;
    }
    // Works like Controls, for the arrival-time statistics.
    SplatSettings Splat(const Simulation& sim) const {
        SplatSettings s = SplatSettingsFromStore(sim.controls);
        if (region) s.Region = *region;
        if (splatSamplingUs) s.SamplingTime = *splatSamplingUs;
        if (peakLevel) s.Level = *peakLevel;
        return s;
    }
};

// A loaded model or nothing (the reason is on standard error).
struct Loaded {
    // Both are held on the heap, so moving Loaded into the optional leaves the counter that the
    // simulation was built on at the same address.
    std::unique_ptr<CountingMessages> messages;
    std::unique_ptr<Simulation> sim;
};

// Builds the message counter, settles the seed through cluster.Seed whether or not one was given,
// creates the simulation and loads the work bench. A failed load, or any error counted while
// loading, gives nothing.
std::optional<Loaded> Load(const CommonOptions& o, Cluster& cluster) {
    Loaded l;
    l.messages = std::make_unique<CountingMessages>(std::cerr, o.strict);
    l.messages->quiet = o.quiet;
    std::optional<std::uint64_t> seed;
    if (!o.seed.empty()) seed = std::stoull(o.seed);
    seed = cluster.Seed(seed);
    l.sim = std::make_unique<Simulation>(*l.messages, seed);
    if (!LoadWorkBench(*l.sim, o.model) || l.messages->errors > 0) {
        std::cerr << "morvik-cli: cannot load " << o.model << "\n";
        return std::nullopt;
    }
    // Only a positive step moves the clock: 20 ns becomes an integration step of 0.02, and with 50
    // steps per period the clock period becomes 1.0. The run controls get the same option later
    // through Controls.
    if (o.stepNs && *o.stepNs > 0) {
        // As the settings window does: the clock period follows the integration step.
        l.sim->run.IntegrationStep = *o.stepNs * 0.001;
        l.sim->run.ClockPeriod = l.sim->run.StepsPerPeriod * l.sim->run.IntegrationStep;
    }
    return l;
}

// Saves the text export to out; a failure is reported and gives kExitRunFailed.
int Write(Simulation& sim, const std::string& out, const TextWriter& text) {
    if (!SaveTextExport(sim, out, text)) {
        std::cerr << "morvik-cli: cannot write " << out << "\n";
        return kExitRunFailed;
    }
    return kExitOk;
}

// The first process writes the study's file, under its incomplete name when runs are missing.
int Finish(Loaded& l, const Cluster& cluster, const std::string& out, const TextWriter& text) {
    // Completeness is read before writing, and the status returned is the larger of the write's
    // status and the code for complete or incomplete.
    const bool complete = cluster.Complete();
    const int status = Write(*l.sim, StudyFile(cluster, out), text);
    return std::max(status, complete ? kExitOk : kExitRunFailed);
}

// --- scan1d -------------------------------------------------------------------------------

struct Scan1DOptions {
    CommonOptions common;
    std::optional<std::string> parameter, result;
    std::optional<int> signal;
    std::optional<double> start, stop, step;
};

// Builds the scan's settings from the model and lets each given option replace one. It opens the
// run journal for --out, keyed by the model file and the seed, then runs the scan over the
// cluster's runs; only the first process prints and writes.
int RunScan1D(const Scan1DOptions& o, Cluster& cluster) {
    auto loaded = Load(o.common, cluster);
    if (!loaded) return kExitRunFailed;
    Simulation& sim = *loaded->sim;
    Scan1DSettings s = Scan1DSettingsFromStore(sim);
    s.Run = o.common.Controls(sim);
    s.Splat = o.common.Splat(sim);
    // Any word but energy or mass means amplitude; the option check admits only those three words.
    if (o.parameter)
        s.Parameter = *o.parameter == "energy" ? ScanAxialEnergy
                      : *o.parameter == "mass" ? ScanIonMass
                                               : ScanAmplitude;
    // splat falls to the last branch, as would any word other than flying or width.
    if (o.result)
        s.Result = *o.result == "flying"  ? ScanFlyingIons
                   : *o.result == "width" ? ScanBeamWidth
                                          : ScanSplatIons;
    if (o.signal) s.Signal = *o.signal;
    if (o.start) s.Start = *o.start;
    if (o.stop) s.Stop = *o.stop;
    if (o.step) s.Step = *o.step;
    CliStudyObserver observer("scan1d", o.common.quiet, &cluster);
    cluster.KeepRuns(o.common.out, {o.common.model}, sim.random.Seed());
    const ScanTable table = Scan1D(sim, s, observer, cluster.Runs());
    // Processes other than the first end here, printing and writing nothing.
    if (cluster.Rank() > 0) return kExitOk;
    TextWriter text;
    WriteScanData(text, table);
    std::cout << FormatText("%d runs, %s against %s\n", static_cast<int>(table.Points.size()),
                            ScanResultTitle(s.Result), ScanAxisTitle(s.Parameter));
    std::cout << "seed: " << sim.random.Seed() << "\n";
    return Finish(*loaded, cluster, o.common.out, text);
}

// --- scan2d -------------------------------------------------------------------------------

struct Scan2DOptions {
    CommonOptions common;
    std::optional<int> signal1, signal2, param1, param2, n1, n2;
    std::optional<double> v1start, v1stop, v2start, v2stop;
    std::optional<std::string> display;
    std::string map;
    int scheme = 0, levels = 8;
};

// Follows the same order as RunScan1D, with a check of both signal slots after the overrides,
// since either slot may come from the model rather than from an option.
int RunScan2D(const Scan2DOptions& o, Cluster& cluster) {
    auto loaded = Load(o.common, cluster);
    if (!loaded) return kExitRunFailed;
    Simulation& sim = *loaded->sim;
    Scan2DSettings s = Scan2DSettingsFromStore(sim);
    s.Run = o.common.Controls(sim);
    s.Splat = o.common.Splat(sim);
    if (o.signal1) s.Signal1 = *o.signal1;
    if (o.signal2) s.Signal2 = *o.signal2;
    if (o.param1) s.Parameter1 = *o.param1;
    if (o.param2) s.Parameter2 = *o.param2;
    if (o.v1start) s.V1start = *o.v1start;
    if (o.v1stop) s.V1stop = *o.v1stop;
    if (o.v2start) s.V2start = *o.v2start;
    if (o.v2stop) s.V2stop = *o.v2stop;
    if (o.n1) s.N1 = *o.n1;
    if (o.n2) s.N2 = *o.n2;
    if (o.display)
        s.Display = *o.display == "S"   ? DisplaySplat
                    : *o.display == "F" ? DisplayFlying
                                        : DisplayResolution;
    // Slots count from 1 to the model's signal count; a slot outside that range gives kExitUsage
    // before any run.
    for (int slot : {s.Signal1, s.Signal2})
        if (slot < 1 || slot > sim.Signals.Count()) {
            std::cerr << "morvik-cli: the model has no signal " << slot << "\n";
            return kExitUsage;
        }
    CliStudyObserver observer("scan2d", o.common.quiet, &cluster);
    cluster.KeepRuns(o.common.out, {o.common.model}, sim.random.Seed());
    const Scan2DResult result = Scan2D(sim, s, observer, cluster.Runs());
    if (cluster.Rank() > 0) return kExitOk;
    std::cout << FormatText("%d runs over %s of signal %d and %s of signal %d\n", result.Runs,
                            Trim(ScanSignalParameterName(s.Parameter1)), s.Signal1,
                            Trim(ScanSignalParameterName(s.Parameter2)), s.Signal2);
    std::cout << FindScan2DMaximum(result, s.Display).Title << "\n";
    std::cout << "seed: " << sim.random.Seed() << "\n";
    // The map is 400 by 400 and is written before the table. An extension of exactly .bmp selects
    // BMP (.BMP does not); anything else gives PNG. A failed map returns before the table is
    // written.
    if (!o.map.empty()) {
        const RgbImage picture = RenderScan2DMap(result, s.Display, 400, 400, o.scheme, o.levels);
        std::string error;
        const bool bmp = std::filesystem::path(o.map).extension() == ".bmp";
        if (!(bmp ? picture.SaveBmp(o.map, error) : picture.SavePng(o.map, error))) {
            std::cerr << "morvik-cli: " << error << "\n";
            return kExitRunFailed;
        }
    }
    TextWriter text;
    WriteScan2DTable(text, result, s.Display);
    return Finish(*loaded, cluster, o.common.out, text);
}

// --- focus --------------------------------------------------------------------------------

struct FocusOptions {
    CommonOptions common;
    std::optional<int> signal, energySignal;
    std::optional<double> vmin, vmax, absErr;
    std::optional<std::string> axis;
};

// Unlike the scans, focus opens no journal, hands no runs to the cluster and checks no rank: the
// chart export goes straight to --out through Write.
int RunFocus(const FocusOptions& o, Cluster& cluster) {
    auto loaded = Load(o.common, cluster);
    if (!loaded) return kExitRunFailed;
    Simulation& sim = *loaded->sim;
    FocusSettings s = FocusSettingsFromStore(sim);
    s.Run = o.common.Controls(sim);
    s.Splat = o.common.Splat(sim);
    if (o.signal) s.Signal = *o.signal;
    if (o.energySignal) s.EnergySignal = *o.energySignal;
    if (o.vmin) s.Vmin = *o.vmin;
    if (o.vmax) s.Vmax = *o.vmax;
    if (o.absErr) s.AbsErr = *o.absErr;
    // X and Y pick their own axes; Z, the option's only other word, falls to the last branch.
    if (o.axis) s.Axis = *o.axis == "X" ? FocusX : *o.axis == "Y" ? FocusY : FocusZ;
    CliStudyObserver observer("focus", o.common.quiet, &cluster);
    ScanTable table;
    const FocusResult r = Focus(sim, s, table, observer);
    // Ran is false when nothing was focused, and nothing is written then.
    if (!r.Ran) {
        std::cerr << "morvik-cli: nothing to focus (no ions or no such signal)\n";
        return kExitRunFailed;
    }
    std::cout << r.VoptText << "\n" << r.WaistText << "\n";
    // The number of Brent evaluations is reported as the number of runs.
    std::cout << FormatText("%d runs\n", r.Brent.Evaluations);
    std::cout << "seed: " << sim.random.Seed() << "\n";
    TextWriter text;
    WriteFocusData(text, table);
    return Write(sim, o.common.out, text);
}

// --- optimize -----------------------------------------------------------------------------

struct OptimizeOptions {
    CommonOptions common;
    std::vector<int> signals;
    std::optional<int> nsteps, detector;
    std::optional<double> xsize, xabs, xrel, frel, lost;
    std::optional<std::string> account, reference, spread;
    std::vector<std::string> targets; // "X=value,meanWeight,spreadWeight"
    std::vector<std::string> glbo;    // "min,max,steps" per optimised signal
    std::string glboLoad;
    std::optional<double> xsizeInit, xsizeDiv;
    std::optional<int> noptIter;
};

bool ApplyTarget(MeritSettings& m, const std::string& text) {
    static constexpr std::string_view kNames[] = {"T", "X", "Y", "Z", "Ex", "Ey", "Ez"};
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = text.substr(0, eq);
    const auto it = std::find(std::begin(kNames), std::end(kNames), name);
    if (it == std::end(kNames)) return false;
    MeritTarget& t = m.Targets[static_cast<std::size_t>(it - std::begin(kNames))];
    std::vector<double> v;
    std::string rest = text.substr(eq + 1);
    // p may reach rest.size(), so the field after the last comma is parsed too.
    for (std::size_t p = 0; p <= rest.size();) {
        const std::size_t q = std::min(rest.find(',', p), rest.size());
        double x = 0;
        if (!TryParseDouble(rest.substr(p, q - p), x)) return false;
        v.push_back(x);
        p = q + 1;
    }
    if (v.size() != 3) return false;
    t = {v[0], v[1], v[2]};
    return true;
}

// Flags the given signals, builds the optimiser from the model's stored settings and lets options
// replace them. It then runs either one simplex on the first process or a grid of starts shared
// over the cluster's runs.
int RunOptimize(const OptimizeOptions& o, Cluster& cluster) {
    auto loaded = Load(o.common, cluster);
    if (!loaded) return kExitRunFailed;
    Simulation& sim = *loaded->sim;
    for (int slot : o.signals) {
        if (slot < 1 || slot > sim.Signals.Count()) {
            std::cerr << "morvik-cli: the model has no signal " << slot << "\n";
            return kExitUsage;
        }
        // Flags are set before the optimiser is built, and a signal already flagged in the model
        // stays flagged.
        sim.Signals[slot].Optimize = true;
    }
    CliStudyObserver observer("optimize", o.common.quiet, &cluster);
    SignalOptimiser opt(sim, observer);
    opt.run = o.common.Controls(sim);
    opt.merit = MeritSettingsFromStore(sim.controls);
    opt.simplex.settings = SimplexSettingsFromStore(sim.controls);
    SimplexSettings& ss = opt.simplex.settings;
    if (o.nsteps) ss.NSteps = *o.nsteps;
    if (o.xsize) ss.XSize = *o.xsize;
    if (o.xabs) ss.XAbsErr = *o.xabs;
    if (o.xrel) ss.XRelErr = *o.xrel;
    if (o.frel) ss.FRelErr = *o.frel;
    MeritSettings& m = opt.merit;
    if (o.detector) m.DetectorRegion = *o.detector;
    if (o.lost) m.LostScore = *o.lost;
    // Words not listed fall to the last branch: splat here, bench for the reference and deviation
    // for the spread.
    if (o.account)
        m.Account = *o.account == "flying" ? AccountFlying
                    : *o.account == "all"  ? AccountAll
                                           : AccountSplat;
    if (o.reference)
        m.Reference = *o.reference == "detector" ? ReferenceDetector
                      : *o.reference == "ion0"   ? ReferenceIon0
                                                 : ReferenceWorkBench;
    if (o.spread) m.Spread = *o.spread == "full" ? SpreadFullWidth : SpreadDeviation;
    // Targets apply in order, so a name given twice keeps its last values.
    for (const std::string& t : o.targets)
        if (!ApplyTarget(m, t)) {
            std::cerr << "morvik-cli: --target wants NAME=value,meanWeight,spreadWeight with NAME "
                         "one of T X Y Z Ex Ey Ez, not "
                      << t << "\n";
            return kExitUsage;
        }
    // opt.Signals() must hold at least one slot, taken from the model's flags or from --signal.
    if (opt.Signals().empty()) {
        std::cerr << "morvik-cli: no signal is flagged Optimize (use --signal)\n";
        return kExitRunFailed;
    }

    // With neither --glbo nor --glbo-load, the plain simplex runs.
    if (o.glbo.empty() && o.glboLoad.empty()) {
        // The simplex steps one vertex after another: it runs on the first process alone.
        if (cluster.Rank() > 0) return kExitOk;
        const SimplexOutcome outcome = opt.Start();
        TextWriter text;
        // The optimiser's log lines form the export, one per line.
        for (const std::string& line : opt.log)
            text.Line(line);
        std::cout << SimplexOutcomeText(outcome) << "\n";
        std::cout << FormatText("Score= %s after %d function evaluations\n",
                                FormatGeneral(opt.simplex.BestValue()), opt.simplex.Evaluations());
        for (int slot : opt.Signals())
            std::cout << FormatText("signal %d: %s = %s V\n", slot, sim.Signals[slot].Title,
                                    FormatGeneral(sim.Signals[slot].Amplitude));
        std::cout << "seed: " << sim.random.Seed() << "\n";
        return Write(sim, o.common.out, text);
    }

    GlboSearch search;
    // A saved search is loaded first; --glbo, when given, then replaces all of its limits.
    if (!o.glboLoad.empty() && !search.Load(sim, o.glboLoad)) return kExitRunFailed;
    if (!o.glbo.empty()) {
        search.limits.clear();
        for (const std::string& l : o.glbo) {
            GlboLimit limit;
            // Splits at each comma and keeps empty fields: "1,,3" gives "1", "" and "3", while
            // "1,2" gives two parts and fails the count of three.
            const auto parts = [&] {
                std::vector<std::string> p;
                std::string cur;
                for (char c : l) {
                    if (c == ',') {
                        p.push_back(cur);
                        cur.clear();
                    } else {
                        cur += c;
                    }
                }
                p.push_back(cur);
                return p;
            }();
            if (parts.size() != 3 || !TryParseDouble(parts[0], limit.Min) ||
                !TryParseDouble(parts[1], limit.Max) || !TryParseInt(parts[2], limit.Steps) ||
                limit.Steps < 1 || limit.Steps > kMaxGlboNodes) {
                std::cerr << "morvik-cli: --glbo wants min,max,steps with whole steps of 1.."
                          << kMaxGlboNodes << ", not " << l << "\n";
                return kExitUsage;
            }
            search.limits.push_back(limit);
        }
    }
    if (o.xsizeInit) search.settings.XSizeInit = *o.xsizeInit;
    if (o.xsizeDiv) search.settings.XSizeDiv = *o.xsizeDiv;
    if (o.noptIter) search.settings.NOptIter = *o.noptIter;
    // A grid of starts continued from a saved state depends on that state too.
    cluster.KeepRuns(o.common.out, {o.common.model, o.glboLoad}, sim.random.Seed());
    if (!RunGlbo(sim, search, opt, observer, cluster.Runs())) return kExitRunFailed;
    if (cluster.Rank() > 0) return kExitOk;
    // lastCompleted is a node index, so adding 1 counts the nodes done.
    std::cout << FormatText("%d of %d nodes done\n", search.lastCompleted + 1,
                            static_cast<int>(search.NodeCount()));
    // A negative bestNode leaves the best-node line out.
    if (search.bestNode >= 0) {
        const TGLBOdata& best = search.nodes[static_cast<std::size_t>(search.bestNode)];
        std::cout << FormatText("best node %d: Score= %s at", search.bestNode,
                                FormatGeneral(best.FunValue));
        for (double v : best.Final)
            std::cout << " " << FormatGeneral(v);
        std::cout << " V\n";
    }
    std::cout << "seed: " << sim.random.Seed() << "\n";
    TextWriter text;
    // The grid-of-starts export goes through Finish, as the scans' exports do.
    search.Write(text, GlboModelName(sim));
    return Finish(*loaded, cluster, o.common.out, text);
}

} // namespace

// Registers the study subcommands; the returned runner gives the exit status of the chosen one,
// or -1 when none of them was chosen.
std::function<int()> AddStudyCommands(CLI::App& app, Cluster& cluster) {
    // Each subcommand's options sit in a shared_ptr that the returned runner copies, so they
    // outlive this call and keep what CLI11 parsed.
    auto s1 = std::make_shared<Scan1DOptions>();
    auto* scan1d = app.add_subcommand("scan1d", "Repeat the run over a signal amplitude, the "
                                                "axial energy or the ion mass");
    s1->common.Add(scan1d, "Scan data (\"X Y\" per run)");
    scan1d->add_option("--parameter", s1->parameter, "amplitude, energy or mass")
        ->check(CLI::IsMember({"amplitude", "energy", "mass"}));
    scan1d->add_option("--result", s1->result, "splat, flying or width")
        ->check(CLI::IsMember({"splat", "flying", "width"}));
    scan1d->add_option("--signal", s1->signal, "Signal whose amplitude is scanned");
    scan1d->add_option("--start", s1->start, "First value");
    scan1d->add_option("--stop", s1->stop, "Last value");
    scan1d->add_option("--step", s1->step, "Step (0: start and stop only)");

    auto s2 = std::make_shared<Scan2DOptions>();
    auto* scan2d = app.add_subcommand("scan2d", "Map the resolving power, splat or flying share "
                                                "over two signal parameters");
    s2->common.Add(scan2d, "Data table");
    scan2d->add_option("--signal1", s2->signal1, "Signal of the first parameter");
    scan2d->add_option("--signal2", s2->signal2, "Signal of the second parameter");
    // One help text serves both parameter kinds, and the range check 0..8 matches its nine
    // entries.
    const std::string kinds = "0 amplitude, 1 offset, 2 frequency, 3 phase, 4 time start, "
                              "5 time stop, 6 pulse width, 7 pulse edge, 8 sample frequency";
    scan2d->add_option("--param1", s2->param1, kinds)->check(CLI::Range(0, 8));
    scan2d->add_option("--param2", s2->param2, kinds)->check(CLI::Range(0, 8));
    scan2d->add_option("--v1-start", s2->v1start, "First value of parameter 1");
    scan2d->add_option("--v1-stop", s2->v1stop, "Last value of parameter 1");
    scan2d->add_option("--v2-start", s2->v2start, "First value of parameter 2");
    scan2d->add_option("--v2-stop", s2->v2stop, "Last value of parameter 2");
    scan2d->add_option("--n1", s2->n1, "Steps of parameter 1")->check(CLI::Range(0, 100000));
    scan2d->add_option("--n2", s2->n2, "Steps of parameter 2")->check(CLI::Range(0, 100000));
    scan2d->add_option("--display", s2->display, "R resolving power, S splat %, F flying %")
        ->check(CLI::IsMember({"R", "S", "F"}));
    scan2d->add_option("--map", s2->map, "Also write the colour map (PNG or BMP)");
    scan2d->add_option("--scheme", s2->scheme, "Colours of the map: 0 van Gogh, 1 red, 2 grey")
        ->check(CLI::Range(0, 2));
    scan2d->add_option("--levels", s2->levels, "Colour levels of the map")
        ->check(CLI::Range(1, 32));

    auto fo = std::make_shared<FocusOptions>();
    auto* focus = app.add_subcommand("focus", "Find the signal voltage of the narrowest beam");
    fo->common.Add(focus, "Focus data (chart export)");
    focus->add_option("--signal", fo->signal, "Signal whose amplitude is searched");
    focus->add_option("--energy-signal", fo->energySignal,
                      "Signal whose amplitude sets the axial energy (0: none)");
    focus->add_option("--vmin", fo->vmin, "Lower voltage");
    focus->add_option("--vmax", fo->vmax, "Upper voltage");
    focus->add_option("--abs-err", fo->absErr, "Absolute tolerance in V");
    focus->add_option("--axis", fo->axis, "Beam axis: Z, X or Y")
        ->check(CLI::IsMember({"Z", "X", "Y"}));

    auto op = std::make_shared<OptimizeOptions>();
    auto* optimize = app.add_subcommand(
        "optimize", "Optimise the amplitudes of the flagged signals by the simplex method, or "
                    "from a grid of starts with --glbo");
    op->common.Add(optimize, "Optimiser log, or the grid-of-starts data (.dat) with --glbo");
    optimize->add_option("--signal", op->signals, "Flag this signal for optimisation (repeat)");
    optimize->add_option("--nsteps", op->nsteps, "Iterations per start");
    optimize->add_option("--xsize", op->xsize, "Initial simplex size in V");
    optimize->add_option("--xabs", op->xabs, "Absolute size tolerance");
    optimize->add_option("--xrel", op->xrel, "Relative size tolerance");
    optimize->add_option("--frel", op->frel, "Relative function tolerance");
    optimize->add_option("--detector", op->detector, "Detector region (0: none)");
    optimize->add_option("--account", op->account, "splat, flying or all")
        ->check(CLI::IsMember({"splat", "flying", "all"}));
    optimize->add_option("--reference", op->reference, "bench, detector or ion0")
        ->check(CLI::IsMember({"bench", "detector", "ion0"}));
    optimize->add_option("--spread", op->spread, "deviation or full")
        ->check(CLI::IsMember({"deviation", "full"}));
    optimize->add_option("--lost-score", op->lost, "Score per ion not accounted");
    optimize->add_option("--target", op->targets,
                         "NAME=value,meanWeight,spreadWeight with NAME in T X Y Z Ex Ey Ez "
                         "(repeat)");
    optimize->add_option("--glbo", op->glbo,
                         "Grid of starts: min,max,steps per optimised signal (repeat)");
    optimize->add_option("--glbo-load", op->glboLoad,
                         "Continue the grid-of-starts search of this .dat file");
    optimize->add_option("--xsize-init", op->xsizeInit, "Grid of starts: first simplex size");
    optimize->add_option("--xsize-div", op->xsizeDiv, "Grid of starts: size divisor per start");
    optimize->add_option("--nopt-iter", op->noptIter, "Grid of starts: starts per node")
        ->check(CLI::Range(1, kMaxGlboIterations));

    // Runs after parsing, and the first chosen subcommand in this order is the one that runs. The
    // cluster is captured by reference and must outlive the runner.
    return [=, &cluster]() -> int {
        if (*scan1d) return RunScan1D(*s1, cluster);
        if (*scan2d) return RunScan2D(*s2, cluster);
        if (*focus) return RunFocus(*fo, cluster);
        if (*optimize) return RunOptimize(*op, cluster);
        return -1;
    };
}
