// morvik-bench: flies models built in memory and prints ion-steps per second and peak memory, so
// that changes to the engine can be measured on whole runs, not only on kernels.
#include <CLI/CLI.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../BenchModels.h"
#include "PlainLoops.h"
#include "core/Units.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "fields/grids/PAFile.h"
#include "regions/RegionList.h"
#include "run/CrossSection.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "signals/Clock.h"
#include "signals/Signal.h"

namespace {

using namespace morvik;

// Matches the signature of Model::build. Every other TrapOptions member keeps its default: 609 Da,
// 600 V and no collisions.
void BuildQuadTrap(Simulation& sim, int ions) {
    bench::BuildQuadTrap(sim, {ions});
}

// B: the trap's field from a 3D potential array of 101 × 101 × 201 nodes (0.2 mm, mirrored in
// x, y and z), evaluated with the bilinear scheme.
void BuildArrayTrap(Simulation& sim, int ions) {
    BuildQuadTrap(sim, ions);
    // The array file is written only when it is absent from the temporary folder. Later runs,
    // including later processes, load whatever file is already there.
    const auto folder = std::filesystem::temp_directory_path() / "morvik-bench";
    std::filesystem::create_directories(folder);
    const auto file = folder / "trap3d.pa";
    if (!std::filesystem::exists(file)) {
        const double g = 0.2; // mm per grid unit
        // Node values must stay below the max voltage: store 100 times the potential per volt
        // (at most 6400) and normalise the field by 100.
        const PAFileData data = MakePAData(1, 101, 101, 201, 7, 10000.0, [&](int i, int j, int k) {
            const double x = i * g, y = j * g, z = k * g;
            // Node value is 100·(x² + y² − 2z²)/50. For example, node (10, 0, 0) lies at x = 2 mm
            // and stores 100·4/50 = 8.
            return 100 * (x * x + y * y - 2 * z * z) / 50;
        });
        std::string error;
        // A failed write is only reported on stderr, and the build goes on.
        if (!WritePA(file, data, error)) std::fprintf(stderr, "morvik-bench: %s\n", error.c_str());
    }
    // Region 1 is the trap region that BuildQuadTrap created. Its analytic quadrupole is swapped
    // for the array field, which takes over the same signal so the RF drive is unchanged. A norm
    // voltage of 100 undoes the factor of 100 stored in the nodes.
    TARegion& r = sim.Regions[1];
    const int analytic = r.Fields[0];
    r.Fields.clear();
    const int slot = CreateFieldFromHeader(sim, file.filename().string(), folder);
    TEField& f = sim.Fields[slot];
    r.AddField(f, slot);
    f.SetGridStep(0.2);
    f.SetNormVoltage(100);
    f.SignalIndex = sim.Fields[analytic].SignalIndex;
    // The region hierarchy and the ion locations are rebuilt after the field swap.
    BuildRegionHierarchy(sim);
    LocateAllIons(sim);
}

// C: A in 1 mTorr of helium at 300 K, hard-sphere collisions.
void BuildGasTrap(Simulation& sim, int ions) {
    // The cross-section entry is added after the ions already exist, so each ion's CSIndex is set
    // here. The tables are checked after both regions get 1 mTorr.
    BuildQuadTrap(sim, ions);
    auto cs = std::make_unique<TCSection>();
    cs->Model = ModelHardSphere;
    const int slot = sim.CSections.Add(std::move(cs));
    for (auto& ion : sim.IonStore())
        ion.CSIndex = slot;
    sim.Regions[1].BufferPressure = 1;
    sim.Regions[0].BufferPressure = 1;
    CheckTables(sim);
}

// D: A with the Barnes–Hut space-charge tree at θ = 0.4.
void BuildChargedTrap(Simulation& sim, int ions) {
    // Only the settings change here. FlyModel sees space charge switched on and flies steps/40
    // steps.
    BuildQuadTrap(sim, ions);
    sim.settings.SpaceChargeModel = 2;
    sim.settings.BarnsAndHutTheta = 0.4;
}

struct Model {
    std::string name;
    int ions;
    std::function<void(Simulation&, int)> build;
};

// ru_maxrss is the peak resident size of this process so far, in kilobytes on Linux. Every model
// runs in this one process, so the printed value never drops from one model to the next.
long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Another program that holds a core for as long as the benchmark runs: what a laptop or shared
// workstation does to a run.
class BusyProcess {
public:
    // The child spins forever on a volatile counter, which keeps the loop from being removed. If
    // fork fails, pid_ stays negative and the destructor does nothing.
    BusyProcess() {
        pid_ = fork();
        if (pid_ == 0) {
            volatile unsigned long spin = 0;
            for (;;)
                spin = spin + 1;
        }
    }
    // The child is killed and then reaped, so it does not linger after the benchmark.
    ~BusyProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyProcess(const BusyProcess&) = delete;
    BusyProcess& operator=(const BusyProcess&) = delete;

private:
    pid_t pid_ = -1;
};

struct Measured {
    int steps = 0;
    double seconds = 0, ionSteps = 0;
    double h = 0;           // the step, µs
    bench::PlainIons start; // the ions as the run began
};

// A dump of "-" suppresses both the cache report and the state file; an empty dump suppresses only
// the file.
Measured FlyModel(const Model& m, int threads, int steps, const std::string& dump) {
    StreamMessages messages(std::cerr);
    Simulation sim(messages, 1);
    sim.settings.Threads = threads;
    m.build(sim, m.ions);
    // The space-charge models run fewer steps: a whole-cloud step is the unit there.
    const int runSteps = sim.settings.SpaceChargeOn() ? std::max(1, steps / 40) : steps;
    RunControls controls;
    // The step in ns is 1000 times ClockPeriod/StepsPerPeriod. Tstop in ms is runSteps times that
    // ns value times 1e-6, so the run ends after runSteps steps.
    controls.IntegrationStep_ns = 1000.0 * sim.run.ClockPeriod / sim.run.StepsPerPeriod;
    controls.Tstop_ms = runSteps * controls.IntegrationStep_ns * 1e-6;
    controls.SamplingStep = 1e15; // no samples inside the measured run
    FlyObserver none;
    Measured r;
    r.h = sim.run.IntegrationStep;
    // The start states are copied before Fly so the plain loops can replay the same ions.
    // State[1..3] are the positions and State[4..6] the velocities.
    for (const TIon& ion : sim.IonStore()) {
        bench::PlainIons& p = r.start;
        p.x.push_back(ion.State[1]), p.y.push_back(ion.State[2]), p.z.push_back(ion.State[3]);
        p.vx.push_back(ion.State[4]), p.vy.push_back(ion.State[5]), p.vz.push_back(ion.State[6]);
        p.k.push_back(ion.AccelFactor);
    }
    // Only Fly is timed; building the model is outside the measurement.
    const auto start = std::chrono::steady_clock::now();
    Fly(sim, controls, none);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.steps = runSteps;
    r.ionSteps = static_cast<double>(m.ions) * static_cast<double>(runSteps);
    // Grid slots count from 1.
    for (int slot = 1; slot <= sim.Grids.Count(); ++slot) {
        const TGrid& g = sim.Grids[slot];
        if (g.TotalCalls > 0 && dump != "-")
            std::printf("  grid %d: %.1f %% of %.3g coefficient requests answered from the "
                        "cache\n",
                        slot, 100.0 * static_cast<double>(g.SavedCalls) / g.TotalCalls,
                        static_cast<double>(g.TotalCalls));
    }
    if (!dump.empty() && dump != "-") {
        // The static counter numbers the files in the order models fly across the whole process,
        // giving DUMP-0.bin, DUMP-1.bin and so on.
        static int index = 0;
        const std::string name = dump + "-" + std::to_string(index++) + ".bin";
        if (FILE* f = std::fopen(name.c_str(), "wb")) {
            for (const TIon& ion : sim.IonStore())
                std::fwrite(ion.State.data(), sizeof(double), ion.State.size(), f);
            std::fclose(f);
        }
    }
    return r;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t h = v.size() / 2;
    // An even count averages the two middle values, so {1, 3, 5, 7} gives 4.
    return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// One thread against `threads`, `repeat` times in turn, so that both see the same machine.
void CompareThreads(const Model& m, int threads, int steps, int repeat) {
    std::vector<double> one, many, ratio;
    // Each repeat flies one thread and then many threads back to back. The ratio is taken within
    // each pair, so a drift in machine load affects both sides of it.
    for (int r = 0; r < repeat; ++r) {
        const Measured a = FlyModel(m, 1, steps, "-");
        const Measured b = FlyModel(m, threads, steps, "-");
        one.push_back(a.ionSteps / a.seconds);
        many.push_back(b.ionSteps / b.seconds);
        ratio.push_back(many.back() / one.back());
    }
    // The lowest and highest ratios are printed in parentheses after the median ratio.
    const auto [lo, hi] = std::minmax_element(ratio.begin(), ratio.end());
    std::printf("%-34s %12.3e %12.3e %8.2fx (%.2f-%.2f)\n", m.name.c_str(), Median(one),
                Median(many), Median(ratio), *lo, *hi);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Whole-run benchmarks of Morvik models built in memory"};
    int steps = 1280;
    // A value of 0 goes to settings.Threads unchanged; the header prints omp_get_max_threads() for
    // it.
    int threads = 0;
    int repeat = 3;
    bool busy = false, ratio = false;
    std::string only, dump;
    app.add_option(
        "--save-states", dump,
        "Write the final ion states of every model to DUMP-<n>.bin (for comparing runs)");
    app.add_option("--threads", threads, "Threads that advance ions (default: every core)");
    app.add_option("--steps", steps, "Clock steps per run")->check(CLI::Range(1, 100000000));
    app.add_option("--model", only, "Run only the models whose name starts with this");
    app.add_flag("--ratio", ratio,
                 "Fly every model on one thread and on --threads (2 unless told) in turn and "
                 "print the ratio of ion-steps per second");
    app.add_option("--repeat", repeat, "Runs of each setting with --ratio")
        ->check(CLI::Range(1, 1000));
    app.add_flag("--busy", busy, "Keep one core busy with another process while measuring");
    CLI11_PARSE(app, argc, argv);

    const std::vector<Model> models = {
        {"A: quadrupole trap, 1e3 ions", 1000, BuildQuadTrap},
        {"A: quadrupole trap, 1e4 ions", 10000, BuildQuadTrap},
        {"B: potential array, 1e3 ions", 1000, BuildArrayTrap},
        {"B: potential array, 1e4 ions", 10000, BuildArrayTrap},
        {"C: helium 1 mTorr, 1e3 ions", 1000, BuildGasTrap},
        {"C: helium 1 mTorr, 1e4 ions", 10000, BuildGasTrap},
        {"D: Barnes-Hut 0.4, 1e4 ions", 10000, BuildChargedTrap},
        {"D: Barnes-Hut 0.4, 1e5 ions", 100000, BuildChargedTrap},
    };
    // The busy process lives until main returns, when its destructor kills the child.
    std::unique_ptr<BusyProcess> other;
    if (busy) {
        other = std::make_unique<BusyProcess>();
        std::printf("another process keeps a core busy\n");
    }
    if (ratio) {
        // Ratio mode uses --threads when it is above 1 and 2 otherwise.
        const int many = threads > 1 ? threads : 2;
        std::printf("%-34s %12s %12s %9s\n", "model (ion-steps/s, median)", "1 thread",
                    (std::to_string(many) + " threads").c_str(), "ratio");
        for (const Model& m : models)
            if (only.empty() || m.name.rfind(only, 0) == 0) CompareThreads(m, many, steps, repeat);
        return 0;
    }
    std::printf("%d thread(s)\n", threads > 0 ? threads : omp_get_max_threads());
    std::printf("%-34s %8s %14s %14s %10s\n", "model", "steps", "ion-steps/s", "cloud steps/s",
                "peak MB");
    for (const Model& m : models) {
        if (!only.empty() && m.name.rfind(only, 0) != 0) continue;
        const Measured r = FlyModel(m, threads, steps, dump);
        std::printf("%-34s %8d %14.3e %14.1f %10.1f\n", m.name.c_str(), r.steps,
                    r.ionSteps / r.seconds, r.steps / r.seconds, PeakMemoryKb() / 1024.0);
        std::fflush(stdout);
        // The distance to the limit: the same steps as plain loops (models A and B).
        if (m.name[0] == 'A' || m.name[0] == 'B') {
            const bench::PlainQuad quad;
            // The plain loops take PlainQuad's defaults, a = 1/50, c = −2/50, 600 V and period 1,
            // which match the built trap. They replay the recorded start states with the run's
            // step and step count, best of three passes.
            const bench::PlainTiming p =
                m.name[0] == 'A'
                    ? bench::TimeQuadLoops(r.start, quad, r.h, r.steps, 3)
                    : bench::TimeGridLoops(r.start, quad, bench::PlainGrid(quad), r.h, r.steps, 3);
            // Whole-run nanoseconds per ion-step. The printed ratios divide this by the plain
            // loop's time, so 3.0x means the run spent three times as long per ion-step.
            const double ns = 1e9 * r.seconds / r.ionSteps;
            std::printf("  plain RK4 loop on one thread: scalar %.1f ns, vectorised (%s) %.1f ns "
                        "per ion-step; this run %.1f ns = %.1fx scalar, %.1fx vectorised\n",
                        p.scalarNs, p.vectorIsa.c_str(), p.vectorNs, ns, ns / p.scalarNs,
                        ns / p.vectorNs);
            std::fflush(stdout);
        }
    }
    return 0;
}
