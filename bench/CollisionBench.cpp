// What the collision step costs: ion-steps per second of 10^4 singly charged 100 Da ions in a
// quadrupole trap at 1 mTorr of 300 K helium, fixed step, without collisions and with the
// hard-sphere model (100 Å²).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "engine/CrossSection.h"
#include "engine/IonAdvance.h"
#include "engine/IonStore.h"
#include "engine/Simulation.h"
#include "engine/Units.h"
#include "fields/Field.h"
#include "regions/RegionList.h"
#include "signals/Clock.h"
#include "signals/Signal.h"

namespace {

using namespace morvik;

struct GasTrap {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};

    GasTrap(int ions, int model) {
        sim.ClearModel();
        const int r = AddRegion(sim, {});
        sim.Regions[r].SetBox(-10, 10, -10, 10, -10, 10);
        for (int slot : {0, r}) {
            sim.Regions[slot].BufferPressure = 1.0;
            sim.Regions[slot].BufferTempreture = 300;
            sim.Regions[slot].BufferMass = units::DaToMass(4);
        }
        auto rf = std::make_unique<TsignalCOS>();
        rf->Amplitude = 200;
        rf->SetPeriod(1.0);
        const int s = sim.Signals.Add(std::move(rf));
        const int f = sim.Fields.Add(std::make_unique<TField_Quad>());
        auto& quad = static_cast<TField_Quad&>(sim.Fields[f]);
        quad.SignalIndex = s;
        quad.parA = quad.parB = 0.25 / 25.0; // r0 = 5 mm, z0² = r0²/2
        quad.parC = -0.5 / 25.0;
        sim.Regions[r].AddField(quad, f);
        auto cs = std::make_unique<TCSection>();
        cs->Model = model;
        const int csSlot = sim.CSections.Add(std::move(cs));
        CheckTables(sim);
        ComputeWorkBenchBox(sim);
        BuildRegionHierarchy(sim);
        auto& store = sim.IonStore();
        store.resize(static_cast<std::size_t>(ions));
        for (int i = 0; i < ions; ++i) {
            TIon& ion = store[static_cast<std::size_t>(i)];
            ion.SetMassCharge(units::DaToMass(100), units::ElementaryCharge);
            ion.Index = i + 1;
            ion.CrossSection = 100e-20;
            ion.CSIndex = csSlot;
            const double a = 0.001 * i;
            ion.State = {0, 0.5 * std::cos(a), 0.5 * std::sin(a), 0.1, 0.3, 0, 0};
            ion.StepHint = 1e31;
        }
        sim.run.TotalIons = ions;
        LocateAllIons(sim);
        Check_Signals(sim);
        sim.run.IntegrationStep = sim.run.ClockPeriod / sim.run.StepsPerPeriod;
    }
};

void RunTrap(benchmark::State& state, int model) {
    GasTrap trap(static_cast<int>(state.range(0)), model);
    IonAdvanceContext ctx(trap.sim);
    auto& store = trap.sim.IonStore();
    for (auto _ : state) {
        const double tEnd = trap.sim.run.SimTime + trap.sim.run.IntegrationStep;
        for (int i = 0; i < trap.sim.run.FlyingIons; ++i)
            AdvanceIon_CPO(ctx, store[static_cast<std::size_t>(trap.sim.ActiveList[i])], tEnd);
        AdvanceDDSClock(trap.sim);
    }
    state.counters["ion_steps_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * state.range(0), benchmark::Counter::kIsRate);
    state.counters["collisions"] = static_cast<double>(trap.sim.run.CollisionCount);
}

void BM_TrapNoCollisions(benchmark::State& state) {
    RunTrap(state, ModelNoCollisions);
}
void BM_TrapHardSphere1mTorr(benchmark::State& state) {
    RunTrap(state, ModelHardSphere);
}
BENCHMARK(BM_TrapNoCollisions)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrapHardSphere1mTorr)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
