// Ion-steps per second of the fly loop's core: 10^4 ions in a quadrupole field driven by a
// cosine, fixed step, no gas, no space charge.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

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

struct QuadTrap {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};

    explicit QuadTrap(int ions) {
        sim.ClearModel();
        const int r = AddRegion(sim, {});
        sim.Regions[r].SetBox(-10, 10, -10, 10, -10, 10);
        auto rf = std::make_unique<TsignalCOS>();
        rf->Amplitude = 500;
        rf->SetPeriod(1.0);
        const int s = sim.Signals.Add(std::move(rf));
        const int f = sim.Fields.Add(std::make_unique<TField_Quad>());
        auto& quad = static_cast<TField_Quad&>(sim.Fields[f]);
        quad.SignalIndex = s;
        quad.parA = quad.parB = 0.25 / 25.0; // r0 = 5 mm, z0² = r0²/2
        quad.parC = -0.5 / 25.0;
        sim.Regions[r].AddField(quad, f);
        ComputeWorkBenchBox(sim);
        BuildRegionHierarchy(sim);
        auto& store = sim.IonStore();
        store.resize(static_cast<std::size_t>(ions));
        for (int i = 0; i < ions; ++i) {
            TIon& ion = store[static_cast<std::size_t>(i)];
            ion.SetMassCharge(units::DaToMass(609), units::ElementaryCharge);
            const double a = 0.001 * i;
            ion.State = {0, 0.5 * std::cos(a), 0.5 * std::sin(a), 0.1, 0, 0, 0};
            ion.StepHint = 1e31;
        }
        sim.run.TotalIons = ions;
        LocateAllIons(sim);
        Check_Signals(sim);
        sim.run.IntegrationStep = sim.run.ClockPeriod / sim.run.StepsPerPeriod;
    }
};

void BM_FixedStepQuadTrap(benchmark::State& state) {
    QuadTrap trap(static_cast<int>(state.range(0)));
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
}
BENCHMARK(BM_FixedStepQuadTrap)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
