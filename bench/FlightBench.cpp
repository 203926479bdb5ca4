// Ion-steps per second of the fly loop's core: 10^4 ions in a quadrupole field driven by a
// cosine, fixed step, no gas, no space charge.
#include <benchmark/benchmark.h>

#include "BenchModels.h"

namespace {

using namespace morvik;

void BM_FixedStepQuadTrap(benchmark::State& state) {
    RecordingMessages msgs;
    Simulation sim(msgs, 1);
    bench::BuildQuadTrap(sim, {static_cast<int>(state.range(0))});
    IonAdvanceContext ctx(sim);
    for (auto _ : state)
        bench::StepAllIons(sim, ctx);
    state.counters["ion_steps_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * state.range(0), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FixedStepQuadTrap)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
