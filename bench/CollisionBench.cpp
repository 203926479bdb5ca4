// What the collision step costs: ion-steps per second of 10^4 singly charged 100 Da ions in a
// quadrupole trap at 1 mTorr of 300 K helium, fixed step, without collisions and with the
// hard-sphere model (100 Å²); and the statistical diffusion model's drift and jump at 760 Torr of
// nitrogen in the same trap, against the collision-free step.
#include <benchmark/benchmark.h>

#include "BenchModels.h"

namespace {

using namespace morvik;

void RunTrap(benchmark::State& state, int model, double pressureMTorr = 1, double gasDa = 4) {
    RecordingMessages msgs;
    Simulation sim(msgs, 1);
    bench::TrapOptions o;
    o.ions = static_cast<int>(state.range(0));
    o.massDa = 100;
    o.rfVolts = 200;
    o.collisionModel = model;
    o.crossSectionA2 = 100;
    o.pressureMTorr = pressureMTorr;
    o.gasDa = gasDa;
    bench::BuildQuadTrap(sim, o);
    IonAdvanceContext ctx(sim);
    for (auto _ : state)
        bench::StepAllIons(sim, ctx);
    state.counters["ion_steps_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * state.range(0), benchmark::Counter::kIsRate);
    state.counters["collisions"] = static_cast<double>(sim.run.CollisionCount);
    state.counters["flying"] = sim.run.FlyingIons;
    state.counters["diffusion_warnings"] = static_cast<double>(sim.run.DiffusionWarnings);
}

void BM_TrapNoCollisions(benchmark::State& state) {
    RunTrap(state, ModelNoCollisions);
}
void BM_TrapHardSphere1mTorr(benchmark::State& state) {
    RunTrap(state, ModelHardSphere);
}
void BM_TrapStatisticalDiffusion760Torr(benchmark::State& state) {
    RunTrap(state, ModelStatisticalDiffusion, 760000, 28);
}
BENCHMARK(BM_TrapNoCollisions)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrapHardSphere1mTorr)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrapStatisticalDiffusion760Torr)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
