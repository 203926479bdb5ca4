// morvik-bench: flies models built in memory and prints ion-steps per second and peak memory, so
// that changes to the engine can be measured on whole runs, not only on kernels.
#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/FlyLoop.h"
#include "engine/IonStore.h"
#include "engine/Simulation.h"
#include "engine/Units.h"
#include "fields/Field.h"
#include "regions/RegionList.h"
#include "signals/Clock.h"
#include "signals/Signal.h"

namespace {

using namespace morvik;

// An ideal quadrupole ion trap: r0 = 5 mm, r0² = 2 z0², 1 MHz, q_z ≈ 0.4 for 609 Da.
void BuildQuadTrap(Simulation& sim, int ions) {
    sim.ClearModel();
    sim.Regions[0].SetBox(-20, 20, -20, 20, -20, 20);
    const int r = AddRegion(sim, {});
    sim.Regions[r].SetBox(-10, 10, -10, 10, -10, 10);
    auto rf = std::make_unique<TsignalCOS>();
    rf->Amplitude = 600;
    rf->SetPeriod(1.0);
    const int s = sim.Signals.Add(std::move(rf));
    const int f = sim.Fields.Add(std::make_unique<TField_Quad>());
    auto& quad = static_cast<TField_Quad&>(sim.Fields[f]);
    quad.SignalIndex = s;
    quad.parA = quad.parB = 1.0 / 50;
    quad.parC = -2.0 / 50;
    sim.Regions[r].AddField(quad, f);
    BuildRegionHierarchy(sim);
    auto& store = sim.IonStore();
    store.assign(static_cast<std::size_t>(ions), TIon{});
    RandomStream rng(12345);
    for (int i = 0; i < ions; ++i) {
        TIon& ion = store[static_cast<std::size_t>(i)];
        ion.SetMassCharge(units::DaToMass(609), units::ElementaryCharge);
        ion.CrossSection = 280e-20;
        ion.State = {0,
                     0.5 * rng.Normal(),
                     0.5 * rng.Normal(),
                     0.5 * rng.Normal(),
                     0.3 * rng.Normal(),
                     0.3 * rng.Normal(),
                     0.3 * rng.Normal()};
        ion.BirthState = ion.BirthCopy = ion.State;
        ion.Index = i + 1;
        ion.StepHint = 1e31;
        ion.Color = 0x008000;
    }
    sim.run.TotalIons = ions;
    LocateAllIons(sim);
    Check_Signals(sim);
    sim.run.FreshStart = true;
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
    std::string only;
    app.add_option("--steps", steps, "Clock steps per run")->check(CLI::Range(1, 100000000));
    app.add_option("--model", only, "Run only the models whose name starts with this");
    CLI11_PARSE(app, argc, argv);

    const std::vector<Model> models = {
        {"A: quadrupole trap, 1e3 ions", 1000, BuildQuadTrap},
        {"A: quadrupole trap, 1e4 ions", 10000, BuildQuadTrap},
    };
    std::printf("%-40s %10s %14s %12s\n", "model", "steps", "ion-steps/s", "peak MB");
    for (const Model& m : models) {
        if (!only.empty() && m.name.rfind(only, 0) != 0) continue;
        StreamMessages messages(std::cerr);
        Simulation sim(messages, 1);
        m.build(sim, m.ions);
        RunControls controls;
        controls.IntegrationStep_ns = 1000.0 * sim.run.ClockPeriod / sim.run.StepsPerPeriod;
        controls.Tstop_ms = steps * controls.IntegrationStep_ns * 1e-6;
        controls.SamplingStep = 1e15; // no samples inside the measured run
        FlyObserver none;
        const auto start = std::chrono::steady_clock::now();
        Fly(sim, controls, none);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double ionSteps = static_cast<double>(m.ions) * static_cast<double>(steps);
        std::printf("%-40s %10d %14.3e %12.1f\n", m.name.c_str(), steps, ionSteps / seconds,
                    PeakMemoryKb() / 1024.0);
    }
    return 0;
}
