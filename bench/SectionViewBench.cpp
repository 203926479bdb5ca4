// The section view's work per frame while ions fly: the map is rendered once and kept; each
// sample copies it, draws every ion into the copy and counts the ions in view. The window adds
// one conversion of the picture to its own image type, a copy of the same pixels.

#include <benchmark/benchmark.h>

#include "BenchModels.h"
#include "analysis/RgbImage.h"
#include "analysis/SectionRender.h"
#include "analysis/ViewWindow.h"

namespace {

using namespace morvik;

void SectionViewFrame(benchmark::State& state) {
    RecordingMessages messages;
    Simulation sim(messages, 1);
    bench::TrapOptions o;
    o.ions = static_cast<int>(state.range(0));
    bench::BuildQuadTrap(sim, o);
    // A laptop-sized view of the trap's centre, 1000 × 700 pixels.
    ViewNavigator nav;
    constexpr int W = 1000, H = 700;
    if (!nav.Refit(W, H, BenchBoxOf(sim), 0, messages)) {
        state.SkipWithError("no view");
        return;
    }
    T_ColorScale scale;
    SectionOptions noIons;
    noIons.ions = false;
    const RgbImage map = RenderSection(sim, nav.Current(), scale, noIons);
    for (auto _ : state) {
        RgbImage frame = map;
        IonsInView seen;
        const int shown = DrawIons(sim, nav.Current(), frame, false, &seen);
        const SectionStatistics stats = SectionIonStatistics(sim, nav.Current(), seen);
        benchmark::DoNotOptimize(shown);
        benchmark::DoNotOptimize(stats);
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SectionViewFrame)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
