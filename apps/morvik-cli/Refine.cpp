// morvik-cli refine: electrodes drawn in a geometry file, solved into the potential arrays a
// model flies through.
#include "Refine.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include "CliCommon.h"
#include "core/text/Format.h"
#include "solver/Geometry.h"
#include "solver/Refine.h"

namespace morvik::cli {

namespace {

// Filled by CLI11 while the command line is parsed; tolerance and threads stay 0 when their
// options are not given and are passed to RefineOptions as 0.
struct RefineCommand {
    std::string geometry, out;
    double tolerance = 0;
    int threads = 0, maxCycles = 200;
    bool quiet = false;
};

// Set by OnInterrupt and read by the progress callback; a volatile sig_atomic_t is the type a
// signal handler may write.
volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) {
    interrupted = 1;
}

// Loads the geometry and solves it through RefineGeometry, with a callback that prints progress
// and can stop the solve. It then prints one summary line and one line per array on standard
// output.
int Run(const RefineCommand& c) {
    Geometry geometry;
    std::string error;
    if (!LoadGeometry(c.geometry, geometry, error)) {
        std::fprintf(stderr, "morvik-cli: %s\n", error.c_str());
        return kExitRunFailed;
    }
    RefineOptions options;
    options.prefix = c.out;
    options.tolerance = c.tolerance;
    options.threads = c.threads;
    options.maxCycles = c.maxCycles;
    // Decides whether progress rewrites one line with a carriage return or prints a new line per
    // call.
    const bool tty = isatty(STDERR_FILENO);
    // Ctrl-C stops between cycles, so the temporary files are cleaned up and no array is left
    // half written.
    std::signal(SIGINT, OnInterrupt);
    const RefineReport report = RefineGeometry(
        geometry, c.geometry, options, [&](const RefinedArray& a, const SolveProgress& p) {
            if (!c.quiet) {
                std::fprintf(stderr,
                             tty ? "\r%s: cycle %d, residual %.3e V, %.2f s   "
                                 : "%s: cycle %d, residual %.3e V, %.2f s\n",
                             a.path.filename().string().c_str(), p.cycle, p.residual, p.seconds);
                std::fflush(stderr);
            }
            // False once Ctrl-C was pressed, which is what stops the solve.
            return interrupted == 0;
        });
    // The default handler comes back once solving is over, so a later Ctrl-C ends the process
    // again.
    std::signal(SIGINT, SIG_DFL);
    // The last progress line ended in a carriage return; this newline ends it before the summary.
    if (tty && !c.quiet) std::fprintf(stderr, "\n");
    if (!report.ok) {
        std::fprintf(stderr, "morvik-cli: %s\n", report.error.c_str());
        return kExitRunFailed;
    }
    // solverBytes is shown in MB: 250000000 bytes prints as 250 MB.
    std::printf("%s: %d x %d x %d nodes, %g mm per grid unit, %d grid levels, %.0f MB\n",
                c.geometry.c_str(), geometry.nodes[0], geometry.nodes[1], geometry.nodes[2],
                geometry.step, report.levels, static_cast<double>(report.solverBytes) / 1e6);
    for (const RefinedArray& a : report.arrays)
        std::printf("%s  %-40s %3d cycles  residual %.2e V  %.2f s\n", a.path.string().c_str(),
                    a.title.c_str(), a.solve.cycles, a.solve.residual, a.solve.seconds);
    return kExitOk;
}

} // namespace

// The options live in a shared_ptr that the returned function holds, so they outlive this call and
// keep what CLI11 parsed. The function must run after parsing, when *cmd tells whether refine was
// chosen.
std::function<int()> AddRefineCommand(CLI::App& app) {
    auto c = std::make_shared<RefineCommand>();
    auto* cmd = app.add_subcommand(
        "refine", "Solve the electrodes of a geometry file (.geo) into potential arrays: "
                  "PREFIX.pa with every electrode at its voltage, PREFIX.pa1, PREFIX.pa2 ... at "
                  "1 V for fast adjustment, PREFIX.pa0 for the fixed electrodes");
    cmd->add_option("geometry", c->geometry, "Geometry file (.geo)")->required();
    cmd->add_option("--out", c->out,
                    "Output prefix, e.g. dir/lens for dir/lens.pa ... (default: the geometry "
                    "file without its extension)");
    cmd->add_option("--tolerance", c->tolerance,
                    "Residual in volts to stop at (default: the file's, else 1e-6 of the "
                    "largest electrode voltage)")
        ->check(CLI::PositiveNumber);
    cmd->add_option("--threads", c->threads, "Threads (default: every core)")
        ->check(CLI::Range(1, 1024));
    cmd->add_option("--max-cycles", c->maxCycles, "Multigrid cycles at most per array")
        ->check(CLI::Range(1, 100000));
    cmd->add_flag("--quiet", c->quiet, "No progress lines");
    return [c, cmd]() { return *cmd ? Run(*c) : -1; };
}

} // namespace morvik::cli
