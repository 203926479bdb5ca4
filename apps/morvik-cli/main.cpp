// morvik-cli: loads, flies and inspects Morvik models without a display, so that runs can be
// scripted, sent to clusters and compared.
#include <CLI/CLI.hpp>

#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <new>
#include <optional>

#include "Analyses.h"
#include "CliCommon.h"
#include "Cluster.h"
#include "Refine.h"
#include "analysis/SectionRender.h"
#include "analysis/StudyObserver.h"
#include "core/MemoryBudget.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "fields/Field.h"
#include "groups/Group.h"
#include "groups/IonFiles.h"
#include "regions/Region.h"
#include "run/FlyLoop.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/H5Recorder.h"
#include "workbench/ModelInfo.h"
#include "workbench/SettingsForms.h"
#include "workbench/TrajectoryFile.h"
#include "workbench/WorkBenchFile.h"

namespace {

using namespace morvik;

using namespace morvik::cli;

// The command-line front end of a run: progress on a terminal, the trajectory file.
class CliObserver : public FlyObserver {
public:
    // Set progress to draw a bar on standard error and trajectory to let OpenTrajectory open the
    // .trj file. h5 may be null; a recorder that was never opened is skipped as well, because
    // every use checks IsOpen first.
    CliObserver(bool progress, bool trajectory, H5Recorder* h5 = nullptr)
        : progress_(progress), trajectory_(trajectory), h5_(h5) {}
    // Public so that Fly can read it after the run. It is filled when the recorder fails to take a
    // sample or to finish the file, and it stays empty when recording went well.
    std::string h5Error;

    // A failed HDF5 sample sets StopRequested, so the run ends early instead of flying on without
    // its record. The progress bar is skipped when StopTime is not positive, which also keeps the
    // division below away from zero.
    void Sample(Simulation& sim) override {
        if (h5_ && h5_->IsOpen() && !h5_->Sample(sim, h5Error)) sim.run.StopRequested = true;
        if (!progress_ || sim.run.StopTime <= 0) return;
        // For example, SimTime 2.5 with StopTime 10 gives 25 percent. filled is then 5, so the
        // first five '#' are printed and padded to the 20-character bar.
        const int percent = static_cast<int>(100.0 * sim.run.SimTime / sim.run.StopTime);
        // The bar is redrawn only when the whole percent changes, so stderr gets at most about a
        // hundred writes per run. The first sample always draws, because lastPercent_ starts at
        // -1.
        if (percent == lastPercent_) return;
        lastPercent_ = percent;
        const int filled = percent / 5;
        // The leading '\r' returns the cursor to the start of the line, so each draw overwrites
        // the previous bar.
        std::fprintf(stderr, "\r[%-20.*s] %3d%%  t = %.3f us  flying %d", filled,
                     "####################", percent, sim.run.SimTime, sim.run.FlyingIons);
        std::fflush(stderr);
    }
    // Returns false without opening a file when --trajectory was not given, because the && skips
    // the open.
    bool OpenTrajectory(Simulation& sim) override {
        return trajectory_ && file_.OpenTrajectoryFile(sim);
    }
    void WriteTrajectoryRecord(Simulation& sim) override { file_.WriteTrajectoryRecord(sim); }
    void CloseTrajectory(Simulation&) override { file_.CloseTrajectoryFile(); }
    // A failed finish that left no message of its own still gets a generic error, so Fly sees
    // h5Error as non-empty and fails the run.
    void RunFinished(Simulation& sim, const FlyResult&) override {
        if (h5_ && h5_->IsOpen() && !h5_->Finish(sim, h5Error) && h5Error.empty())
            h5Error = "cannot finish the HDF5 file";
        // A newline is printed only if a bar was drawn, so the summary that follows starts on a
        // fresh line.
        if (progress_ && lastPercent_ >= 0) std::fprintf(stderr, "\n");
        file_.CloseTrajectoryFile();
    }

private:
    bool progress_;
    bool trajectory_;
    H5Recorder* h5_;
    // -1 means that no bar has been drawn yet.
    int lastPercent_ = -1;
    TrajectoryFile file_;
};

// An empty text gives no seed, and the choice is left to the caller's seeding. Text that is not a
// number makes stoull throw, and Main reports that with the usage exit status.
std::optional<std::uint64_t> ParseSeed(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return std::stoull(text);
}

// Another process of a cluster job: it steps with the first process, which alone writes.
class SilentObserver : public FlyObserver {
public:
    // Reports the trajectory as opened without opening any file. Writing and closing are left to
    // FlyObserver's own hooks.
    bool OpenTrajectory(Simulation&) override { return true; }
};

// The steps come in this order: refuse --h5 for several processes, load, wait at AllReady, apply
// the overrides, open the recorder, then fly. Only the first process prints the summary, checks
// the HDF5 result and saves the ions.
int Fly(morvik::cli::Cluster& cluster, int threads, const std::string& model,
        std::optional<double> stopMs, std::optional<double> stepNs, std::optional<double> sampleNs,
        const std::string& seedText, const std::string& saveIons, bool trajectory, bool quiet,
        const std::string& h5, bool strict) {
    if (cluster.Size() > 1 && !h5.empty()) {
        // The recorder may end a run on one process alone, and the others would wait for it.
        std::cerr << "morvik-mpi: --h5 records a run of one process; use --trajectory or run "
                     "morvik-cli\n";
        return kExitUsage;
    }
    ErrorCounter messages(std::cerr, strict);
    messages.quiet = quiet;
    // The seed text is parsed before the model is read, so a malformed seed fails before any file
    // is opened.
    Simulation sim(messages, cluster.Seed(ParseSeed(seedText)));
    sim.ionExchange = cluster.Ions();
    // A load that returns true but reported errors still counts as failed.
    const bool loaded = LoadWorkBench(sim, model) && messages.errors == 0;
    if (!loaded) std::cerr << "morvik-cli: cannot load " << model << "\n";
    // Every process makes this call with its own load result before it takes any early return, so
    // none is left behind at this point.
    if (!cluster.AllReady(loaded)) return kExitRunFailed;
    // 0 means --threads was not given, since the option only accepts 1 to 1024. In that case the
    // model's own setting stays.
    if (threads > 0) sim.settings.Threads = threads;
    // The controls every study reads, then the command line's overrides.
    RunControls controls = RunControlsFromStore(sim);
    // Each override applies only when its option was given. Otherwise the model's value read just
    // above is kept.
    if (stopMs) controls.Tstop_ms = *stopMs;
    if (stepNs) {
        controls.IntegrationStep_ns = *stepNs;
        if (*stepNs > 0) {
            // As the settings window does: the clock period follows the integration step.
            sim.run.IntegrationStep = *stepNs * 0.001;
            sim.run.ClockPeriod = sim.run.StepsPerPeriod * sim.run.IntegrationStep;
        }
    }
    if (sampleNs) controls.SamplingStep = *sampleNs;
    sim.run.RecordTrajectories = trajectory;

    // The recorder is created in every case. Without --h5 it stays unopened, and the observer's
    // IsOpen checks pass it by.
    H5Recorder recorder;
    std::string h5Error;
    if (!h5.empty() && !recorder.Open(h5, sim, h5Error)) {
        std::cerr << "morvik-cli: " << h5Error << "\n";
        return kExitRunFailed;
    }
    // The bar is drawn only when not quiet and stderr is a terminal, so logs that are redirected
    // to a file get no '\r' lines.
    CliObserver observer(!quiet && isatty(STDERR_FILENO), trajectory, &recorder);
    // The exit status counts only the messages raised during the flight, not those raised while
    // setting it up.
    const int errorsBefore = messages.errors;
    // Other processes fly in step with the silent observer. They print nothing, record nothing and
    // save no ions, and their exit status depends only on new errors.
    if (cluster.Rank() > 0) {
        SilentObserver silent;
        morvik::Fly(sim, controls, silent);
        return messages.errors > errorsBefore ? kExitRunFailed : kExitOk;
    }
    const FlyResult result = morvik::Fly(sim, controls, observer);
    std::cout << result.TofText << "\n" << result.CpuText << "\n" << result.CollisionsText << "\n";
    int flying = 0, splat = 0, lost = 0;
    // Ions in any state other than these three are counted in none of them, so flying + splat +
    // lost can be less than the total.
    for (int i = 0; i < sim.run.TotalIons; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        flying += ion.IonState == IonFlying;
        splat += ion.IonState == IonSplat;
        lost += ion.IonState == IonLost;
    }
    std::cout << "ions: total " << sim.run.TotalIons << ", flying " << flying << ", splat " << splat
              << ", lost " << lost << "\n";
    std::cout << "seed: " << sim.random.Seed() << "\n";
    // This is checked after the summary is printed, so a run that the recorder stopped early still
    // shows how far it got.
    if (!observer.h5Error.empty()) {
        std::cerr << "morvik-cli: " << observer.h5Error << "\n";
        return kExitRunFailed;
    }
    // Only the first ion group is written to the .ic8 file.
    if (!saveIons.empty() && !SaveIons(sim, sim.IonGroups[0], saveIons)) {
        std::cerr << "morvik-cli: cannot write " << saveIons << "\n";
        return kExitRunFailed;
    }
    return messages.errors > errorsBefore ? kExitRunFailed : kExitOk;
}

// Seed 0 is used because nothing is flown. Any error reported during the load fails the command.
int Info(const std::string& model, bool strict) {
    ErrorCounter messages(std::cerr, strict);
    Simulation sim(messages, 0);
    if (!LoadWorkBench(sim, model) || messages.errors > 0) {
        std::cerr << "morvik-cli: cannot load " << model << "\n";
        return kExitRunFailed;
    }
    std::cout << ModelInfoText(sim);
    return kExitOk;
}

// When SaveWorkBench fails, this returns the failure status without adding a message of its own.
int Save(const std::string& model, const std::string& out, bool strict) {
    ErrorCounter messages(std::cerr, strict);
    Simulation sim(messages, 0);
    if (!LoadWorkBench(sim, model) || messages.errors > 0) {
        std::cerr << "morvik-cli: cannot load " << model << "\n";
        return kExitRunFailed;
    }
    return SaveWorkBench(sim, out) ? kExitOk : kExitRunFailed;
}

// Defaults: the ZY plane at depth 0, variable 0, an automatic colour level, 800x600 pixels. An
// empty seed leaves the seed unset.
struct RenderOptions {
    std::string section = "ZY";
    double depth = 0;
    int variable = 0;
    std::optional<double> level;
    bool fly = false;
    int width = 800, height = 600;
    std::string seed;
};

int Render(const std::string& model, const std::string& out, const RenderOptions& o, bool strict) {
    ErrorCounter messages(std::cerr, strict);
    Simulation sim(messages, ParseSeed(o.seed));
    if (!LoadWorkBench(sim, model) || messages.errors > 0) {
        std::cerr << "morvik-cli: cannot load " << model << "\n";
        return kExitRunFailed;
    }
    // The flight uses only the model's own stop time and step. The huge SamplingStep means no
    // sample interval is reached, and the base observer records nothing.
    if (o.fly) {
        RunControls controls;
        controls.Tstop_ms = FormNumber(sim.controls, form::ESB_Tstop_ms);
        controls.IntegrationStep_ns = FormNumber(sim.controls, form::ESB_IntegrationStep);
        controls.SamplingStep = 1e12; // no samples needed
        FlyObserver quiet;
        morvik::Fly(sim, controls, quiet);
    }
    // Any text other than ZX or XY draws ZY, although the option check admits only these three.
    const int kind = o.section == "ZX" ? SectionZX : o.section == "XY" ? SectionXY : SectionZY;
    ViewWindow w = DefaultSection(kind);
    w.depth = o.depth;
    // Fits the view to the bench box at the chosen pixel size. On failure the command ends without
    // writing a picture.
    if (!Set_DefaultWindow(w, o.width, o.height, BenchBoxOf(sim), 0, messages))
        return kExitRunFailed;
    T_ColorScale scale;
    SectionOptions options;
    options.variable = o.variable;
    if (o.level) {
        w.Level = *o.level;
    } else {
        // One colour period over the largest magnitude on the plane.
        w.Level = 1;
        RenderSection(sim, w, scale, options);
        // The first render, drawn at level 1, only fills minSeen and maxSeen. For example, min
        // -250 and max 120 give a level of 250. A plane that is all zero keeps level 1, so the
        // period is never zero.
        const double m = std::max(std::fabs(scale.maxSeen), std::fabs(scale.minSeen));
        w.Level = m > 0 ? m : 1;
    }
    // This second render draws with the final level, and its picture is the one saved.
    const RgbImage picture = RenderSection(sim, w, scale, options);
    std::string error;
    // The extension check is case-sensitive, so ".BMP" or any other name is written as PNG.
    const bool bmp = std::filesystem::path(out).extension() == ".bmp";
    if (!(bmp ? picture.SaveBmp(out, error) : picture.SavePng(out, error))) {
        std::cerr << "morvik-cli: " << error << "\n";
        return kExitRunFailed;
    }
    std::cout << FormatText("section %s at %g mm, %dx%d pixels, Level %g, values %g .. %g\n",
                            o.section, o.depth, picture.Width(), picture.Height(), w.Level,
                            scale.minSeen, scale.maxSeen);
    return kExitOk;
}

// No model is loaded here. The Simulation only carries the message counter for the export.
int Trajectory(const std::string& trj, const std::string& out, bool strict) {
    ErrorCounter messages(std::cerr, strict);
    Simulation sim(messages, 0);
    if (!ExportTrajectory(sim, trj, out)) {
        std::cerr << "morvik-cli: cannot export " << trj << "\n";
        return kExitRunFailed;
    }
    return kExitOk;
}

} // namespace

// The study subcommands (Studies.cpp): scan1d, scan2d, focus, optimize.
std::function<int()> AddStudyCommands(CLI::App& app, morvik::cli::Cluster& cluster);

namespace {

// The subcommands whose work the processes of a cluster job share; any other runs on the first
// process alone while the others wait for the end.
bool SharedByCluster(const CLI::App& app) {
    // These processes keep going for these subcommands. For every other subcommand Main returns
    // success at once on every process but the first.
    for (const char* name : {"fly", "scan1d", "scan2d", "optimize", "acceptance", "image-charge"})
        if (app.got_subcommand(name)) return true;
    return false;
}

// Main builds the parser, parses, ignores SIGXFSZ, exports the limits, drops non-shared work on
// the other processes, then dispatches. The study, analysis and refine callbacks return a negative
// number when their subcommand was not chosen.
int Main(int argc, char** argv, morvik::cli::Cluster& cluster) {
    CLI::App app{"Morvik headless runner: load, fly and inspect ion-optics models without a "
                 "display"};
    app.set_version_flag("--version", std::string("morvik-cli ") + MORVIK_VERSION);
    // require_subcommand(1) asks for exactly one subcommand. This lets all subcommands share the
    // model and out variables, since only one of them fills them.
    app.require_subcommand(1);
    // The limits are options of every subcommand: what a subcommand does not know falls through.
    app.fallthrough();
    std::string memoryMb, maxIonSteps;
    app.add_option("--memory-mb", memoryMb,
                   "Memory a model may take for its ions, grids, tables and lines, in MB "
                   "(default: a quarter of the memory, at most 4096)")
        ->check([](const std::string& text) {
            // The check only validates the text. The text itself is what is passed on later
            // through MORVIK_MEMORY_MB.
            std::uint64_t bytes = 0;
            return ParseMemoryLimitMB(text, bytes) ? std::string()
                                                   : "wants a number of MB from 1 to 1e6";
        });
    app.add_option("--max-ion-steps", maxIonSteps,
                   "Ion-steps a run may take before it is refused (default 1e10)")
        ->check([](const std::string& text) {
            double steps = 0;
            // Accepts any number that parses and is at least 1. For example, "1e10" passes and
            // "0.5" does not.
            return TryParseDouble(text, steps) && steps >= 1 ? std::string()
                                                             : "wants a number of at least 1";
        });

    std::string model, out, seed, saveIons;
    std::optional<double> stopMs, stepNs, sampleNs;
    bool trajectory = false, quiet = false, strict = false;
    app.footer(std::string("Exit status: 0 success, 1 when a model cannot be loaded or run, 2 "
                           "for usage errors. ") +
               kRepairsHelp);

    auto* fly = app.add_subcommand("fly", "Load a work bench, reset, fly to the stop time and "
                                          "print the flight summary");
    fly->add_option("model", model, "Work bench file (.wb8 or .wb7)")->required();
    fly->add_option("--stop-ms", stopMs, "Stop time in ms (default: the model's tstop)");
    fly->add_option("--integration-step-ns", stepNs, "Integration step in ns");
    fly->add_option("--sample-step-ns", sampleNs,
                    "Sampling interval in ns (DDS steps for a "
                    "digital reference)");
    fly->add_option("--seed", seed, "Seed of the random numbers (default: from the clock)");
    fly->add_option("--save-ions", saveIons, "Write the ions in their final state (.ic8)");
    fly->add_flag("--trajectory", trajectory, "Record the .trj file beside the model");
    std::string h5;
    fly->add_option("--h5", h5,
                    "Record every sample and the final ions in an HDF5 file (see docs/hdf5.md)");
    fly->add_flag("--quiet", quiet, "Only errors and warnings on standard error");
    // 0 stands for unset; the range check keeps any given value between 1 and 1024.
    int threads = 0;
    fly->add_option("--threads", threads,
                    "Threads that advance the ions (default: the model's setting, else every "
                    "core); the result is the same for any number")
        ->check(CLI::Range(1, 1024));

    auto* info = app.add_subcommand("info", "List the regions, fields, signals, ion groups, "
                                            "cross sections and settings of a model");
    info->add_option("model", model, "Work bench file")->required();

    auto* save = app.add_subcommand("save", "Load a model and save it again (a round trip)");
    save->add_option("model", model, "Work bench file")->required();
    save->add_option("out", out, "Output work bench file (.wb8)")->required();

    auto* trj = app.add_subcommand("trajectory", "Export a trajectory file as a text table");
    trj->add_option("file", model, "Trajectory file (.trj)")->required();
    trj->add_option("out", out, "Text file")->required();

    RenderOptions render;
    auto* rnd = app.add_subcommand("render", "Write the section picture of a model (PNG or BMP)");
    rnd->add_option("model", model, "Work bench file")->required();
    rnd->add_option("out", out, "Picture file (.png or .bmp)")->required();
    rnd->add_option("--section", render.section, "ZY, ZX or XY")
        ->check(CLI::IsMember({"ZY", "ZX", "XY"}));
    rnd->add_option("--depth", render.depth, "Position of the section plane, mm");
    rnd->add_option("--variable", render.variable,
                    "0 potential, 1-3 field E, 4 pressure, 5-7 gas velocity, 8 temperature, "
                    "10-12 field B")
        ->check(CLI::Range(0, 12));
    rnd->add_option("--level", render.level, "Colour period (default: the largest magnitude)");
    rnd->add_option("--width", render.width, "Width in pixels")->check(CLI::Range(16, 8000));
    rnd->add_option("--height", render.height, "Height in pixels")->check(CLI::Range(16, 8000));
    rnd->add_flag("--fly", render.fly, "Fly to the model's stop time first and draw the ions");
    rnd->add_option("--seed", render.seed, "Seed of the random numbers");

    // All five subcommands write into the same strict variable, and only the chosen one can set
    // it.
    for (CLI::App* cmd : {fly, info, save, trj, rnd})
        AddStrictFlag(cmd, strict);

    // These calls add their subcommands before parsing. The callables they return run the chosen
    // work after parsing.
    const std::function<int()> runStudy = AddStudyCommands(app, cluster);
    const std::function<int()> runAnalysis = morvik::cli::AddAnalysisCommands(app, cluster);
    const std::function<int()> runRefine = morvik::cli::AddRefineCommand(app);

    CheckNumberOptions(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Help and version end here with the status that app.exit gives them.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parse message is printed, but the status is kExitUsage whatever app.exit returns.
        app.exit(e);
        return kExitUsage;
    }
    // Past a file-size limit (ulimit -f) a write should fail and be reported, not end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    // Passed on as the environment that every simulation of this process starts from.
    if (!memoryMb.empty()) setenv("MORVIK_MEMORY_MB", memoryMb.c_str(), 1);
    if (!maxIonSteps.empty()) setenv("MORVIK_MAX_ION_STEPS", maxIonSteps.c_str(), 1);
    // Other processes skip subcommands that are not shared and end with success at once.
    if (cluster.Rank() > 0 && !SharedByCluster(app)) return kExitOk;
    try {
        if (*fly)
            return Fly(cluster, threads, model, stopMs, stepNs, sampleNs, seed, saveIons,
                       trajectory, quiet, h5, strict);
        if (*info) return Info(model, strict);
        if (*save) return Save(model, out, strict);
        if (*trj) return Trajectory(model, out, strict);
        if (*rnd) return Render(model, out, render, strict);
        // A status of 0 or more means the study callback handled the chosen subcommand.
        if (const int status = runStudy(); status >= 0) return status;
        if (const int status = runAnalysis(); status >= 0) return status;
        if (const int status = runRefine(); status >= 0) return status;
    } catch (const std::bad_alloc&) {
        std::cerr << "morvik-cli: not enough memory; lower what the model asks for, or free "
                     "memory (--memory-mb refuses models beyond a limit before they are read)\n";
        return kExitRunFailed;
    } catch (const std::exception& e) {
        std::cerr << "morvik-cli: " << e.what() << "\n";
        // Other exceptions, such as stoull throwing on a malformed seed, end with the usage
        // status.
        return kExitUsage;
    }
    // Reached only when no handler took the parsed subcommand.
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // The cluster is started from the raw arguments before CLI11 parses them.
    const std::unique_ptr<morvik::cli::Cluster> cluster = morvik::cli::StartCluster(argc, argv);
    // The process exits with whatever End returns for Main's status.
    return cluster->End(Main(argc, argv, *cluster));
}
