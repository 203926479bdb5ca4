// morvik-bench: flies models built in memory and prints ion-steps per second and peak memory, so
// that changes to the engine can be measured on whole runs, not only on kernels.
#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../BenchModels.h"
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

void BuildQuadTrap(Simulation& sim, int ions) {
    bench::BuildQuadTrap(sim, {ions});
}

// B: the trap's field from a 3D potential array of 101 × 101 × 201 nodes (0.2 mm, mirrored in
// x, y and z), evaluated with the bilinear scheme.
void BuildArrayTrap(Simulation& sim, int ions) {
    BuildQuadTrap(sim, ions);
    const auto folder = std::filesystem::temp_directory_path() / "morvik-bench";
    std::filesystem::create_directories(folder);
    const auto file = folder / "trap3d.pa";
    if (!std::filesystem::exists(file)) {
        const double g = 0.2; // mm per grid unit
        // Node values must stay below the max voltage: store 100 times the potential per volt
        // (at most 6400) and normalise the field by 100.
        const PAFileData data = MakePAData(1, 101, 101, 201, 7, 10000.0, [&](int i, int j, int k) {
            const double x = i * g, y = j * g, z = k * g;
            return 100 * (x * x + y * y - 2 * z * z) / 50;
        });
        std::string error;
        if (!WritePA(file, data, error)) std::fprintf(stderr, "morvik-bench: %s\n", error.c_str());
    }
    TARegion& r = sim.Regions[1];
    const int analytic = r.Fields[0];
    r.Fields.clear();
    const int slot = CreateFieldFromHeader(sim, file.filename().string(), folder);
    TEField& f = sim.Fields[slot];
    r.AddField(f, slot);
    f.SetGridStep(0.2);
    f.SetNormVoltage(100);
    f.SignalIndex = sim.Fields[analytic].SignalIndex;
    BuildRegionHierarchy(sim);
    LocateAllIons(sim);
}

// C: A in 1 mTorr of helium at 300 K, hard-sphere collisions.
void BuildGasTrap(Simulation& sim, int ions) {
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
    BuildQuadTrap(sim, ions);
    sim.settings.SpaceChargeModel = 2;
    sim.settings.BarnsAndHutTheta = 0.4;
}

struct Model {
    std::string name;
    int ions;
    std::function<void(Simulation&, int)> build;
};

long PeakMemoryKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Whole-run benchmarks of Morvik models built in memory"};
    int steps = 1280;
    int threads = 0;
    std::string only, dump;
    app.add_option(
        "--save-states", dump,
        "Write the final ion states of every model to DUMP-<n>.bin (for comparing runs)");
    app.add_option("--threads", threads, "Threads that advance ions (default: every core)");
    app.add_option("--steps", steps, "Clock steps per run")->check(CLI::Range(1, 100000000));
    app.add_option("--model", only, "Run only the models whose name starts with this");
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
    std::printf("%d thread(s)\n", threads > 0 ? threads : omp_get_max_threads());
    std::printf("%-34s %8s %14s %14s %10s\n", "model", "steps", "ion-steps/s", "cloud steps/s",
                "peak MB");
    for (const Model& m : models) {
        if (!only.empty() && m.name.rfind(only, 0) != 0) continue;
        StreamMessages messages(std::cerr);
        Simulation sim(messages, 1);
        sim.settings.Threads = threads;
        m.build(sim, m.ions);
        // The space-charge models run fewer steps: a whole-cloud step is the unit there.
        const int runSteps = sim.settings.SpaceChargeOn() ? std::max(1, steps / 40) : steps;
        RunControls controls;
        controls.IntegrationStep_ns = 1000.0 * sim.run.ClockPeriod / sim.run.StepsPerPeriod;
        controls.Tstop_ms = runSteps * controls.IntegrationStep_ns * 1e-6;
        controls.SamplingStep = 1e15; // no samples inside the measured run
        FlyObserver none;
        const auto start = std::chrono::steady_clock::now();
        Fly(sim, controls, none);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double ionSteps = static_cast<double>(m.ions) * static_cast<double>(runSteps);
        std::printf("%-34s %8d %14.3e %14.1f %10.1f\n", m.name.c_str(), runSteps,
                    ionSteps / seconds, runSteps / seconds, PeakMemoryKb() / 1024.0);
        for (int slot = 1; slot <= sim.Grids.Count(); ++slot) {
            const TGrid& g = sim.Grids[slot];
            if (g.TotalCalls > 0)
                std::printf("  grid %d: %.1f %% of %.3g coefficient requests answered from the "
                            "cache\n",
                            slot, 100.0 * static_cast<double>(g.SavedCalls) / g.TotalCalls,
                            static_cast<double>(g.TotalCalls));
        }
        std::fflush(stdout);
        if (!dump.empty()) {
            static int index = 0;
            const std::string name = dump + "-" + std::to_string(index++) + ".bin";
            if (FILE* f = std::fopen(name.c_str(), "wb")) {
                for (const TIon& ion : sim.IonStore())
                    std::fwrite(ion.State.data(), sizeof(double), ion.State.size(), f);
                std::fclose(f);
            }
        }
    }
    return 0;
}
