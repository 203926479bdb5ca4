// The field solver side by side with plain successive over-relaxation, in one process:
//   morvik-refine-bench [--threads N] [--sor] [geometry.geo ...]
// Default geometries: bench/geometries/lens3d.geo (201³ nodes) and lens-cyl.geo (2001 × 501).
// Prints the build (discretisation) and solve times, cycles, the solver's memory against the
// array's own doubles and the peak resident memory of the process.
#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "solver/Geometry.h"
#include "solver/Laplace.h"

using namespace morvik;

namespace {

// Reads the VmHWM line of /proc/self/status, which gives the kernel's high-water mark in kB, so
// "VmHWM:  204800 kB" becomes 200 MB. std::stod skips the leading blanks and stops at " kB". The
// function returns 0 when the file or the line is absent.
double PeakMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Field solver benchmark: multigrid against over-relaxation"};
    int threads = 1;
    bool sor = false;
    // These defaults are joined to the folder given by MORVIK_BENCH_GEOMETRIES at build time. Any
    // positional file on the command line replaces both of them.
    std::vector<std::string> files{MORVIK_BENCH_GEOMETRIES "/lens3d.geo",
                                   MORVIK_BENCH_GEOMETRIES "/lens-cyl.geo"};
    app.add_option("--threads", threads, "Threads of the multigrid solve")
        ->check(CLI::Range(1, 256));
    app.add_flag("--sor", sor, "Also solve by over-relaxation with the optimal factor (1 thread)");
    app.add_option("geometries", files, "Geometry files");
    CLI11_PARSE(app, argc, argv);

    for (const std::string& file : files) {
        Geometry g;
        std::string error;
        // A geometry that fails to load ends the whole run with status 1, and the files after it
        // are not tried.
        if (!LoadGeometry(file, g, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        // One voltage per electrode, in the geometry's electrode order, is passed to both solvers.
        std::vector<double> volts;
        for (const Electrode& e : g.electrodes)
            volts.push_back(e.voltage);
        // The size the bare array would take at 8 bytes per node. For example, 201³ = 8,120,601
        // nodes gives 64.96 MB, and the solver's memory is printed as a multiple of it.
        const double arrayMB = 8.0 * static_cast<double>(g.NodeCount()) / 1e6;
        std::printf("%s: %lld nodes, tolerance %.3g V\n", file.c_str(),
                    static_cast<long long>(g.NodeCount()), g.Tolerance());
        double mgSeconds = 0;
        {
            // The block destroys the multigrid solver before the over-relaxation solver is built,
            // so the two never hold memory at the same time.
            LaplaceSolver solver;
            // This timer covers only Build. The solve time comes from SolveResult::seconds.
            const auto t0 = std::chrono::steady_clock::now();
            if (!solver.Build(g, threads, error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            const double build =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            const SolveResult r = solver.Solve(volts, g.Tolerance(), {}, 500);
            mgSeconds = r.seconds;
            std::printf("  multigrid, %d thread(s): build %.2f s, solve %.2f s, %d cycles, "
                        "residual %.2e V, %d levels, solver %.0f MB = %.2f x the array's %.0f MB\n",
                        threads, build, r.seconds, r.cycles, r.residual, solver.Levels(),
                        static_cast<double>(solver.MemoryBytes()) / 1e6,
                        static_cast<double>(solver.MemoryBytes()) / 1e6 / arrayMB, arrayMB);
        }
        if (sor) {
            LaplaceSolver solver;
            // The reference solver is always built with one thread. A failure here exits with
            // status 1 and prints nothing.
            if (!solver.Build(g, 1, error)) return 1;
            const SolveResult r = solver.SolveSOR(volts, g.Tolerance(), 1000000);
            std::printf("  over-relaxation, 1 thread: solve %.2f s, %d sweeps, residual %.2e V; "
                        "multigrid is %.1f x faster\n",
                        r.seconds, r.cycles, r.residual, r.seconds / mgSeconds);
        }
        // VmHWM never falls, so after the second file this figure also covers what the first file
        // needed.
        std::printf("  peak resident memory so far %.0f MB\n", PeakMegabytes());
    }
    return 0;
}
