// What the collision step costs: ion-steps per second of 10^4 singly charged 100 Da ions in a
// quadrupole trap at 1 mTorr of 300 K helium, fixed step, without collisions and with the
// hard-sphere model (100 Å²).
#include <benchmark/benchmark.h>

#include "BenchModels.h"

namespace {

using namespace morvik;

void RunTrap(benchmark::State& state, int model) {
    RecordingMessages msgs;
    Simulation sim(msgs, 1);
    bench::TrapOptions o;
    o.ions = static_cast<int>(state.range(0));
    o.massDa = 100;
    o.rfVolts = 200;
    o.collisionModel = model;
    o.crossSectionA2 = 100;
    bench::BuildQuadTrap(sim, o);
    IonAdvanceContext ctx(sim);
    for (auto _ : state)
        bench::StepAllIons(sim, ctx);
    state.counters["ion_steps_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * state.range(0), benchmark::Counter::kIsRate);
    state.counters["collisions"] = static_cast<double>(sim.run.CollisionCount);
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
