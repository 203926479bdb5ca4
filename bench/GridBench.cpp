// Field and potential evaluations per second for each interpolation scheme on a planar 3D array
// of 101 × 101 × 201 nodes. The points follow a slow helix, as an ion's steps do, so the
// per-cell coefficient caches are hit most of the time; the "scattered" runs jump to a new cell
// at every call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "core/EvalCache.h"
#include "fields/grids/Grid.h"

namespace {

using namespace morvik;

// Builds the 101 × 101 × 201 array on the first call only and hands the same static instance to
// every benchmark. Nodes are stored x fastest, so value n = i + 101·j + 101·101·k. The values mix
// an exponential, a cosine, a cosh and a quadratic term, so the interpolated values differ from
// cell to cell.
const T3Dgrid& BigGrid() {
    static const T3Dgrid grid = [] {
        T3Dgrid g;
        const int nx = 101, ny = 101, nz = 201;
        TPAdataArray v(static_cast<std::size_t>(nx) * ny * nz);
        std::size_t n = 0;
        for (int k = 0; k < nz; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i)
                    v[n++] = std::exp(-k * 0.01) * std::cos(0.01 * i) * std::cosh(0.01 * j) +
                             (i * i - j * j) * 1e-3;
        std::string error;
        g.SetData(nx, ny, nz, std::move(v), error);
        return g;
    }();
    return grid;
}

// Scattered points take the fractional parts of the step times three constants, so successive
// calls land far apart within x, y in [2, 98] and z in [2, 198]. The helix advances t by 0.01 per
// step on a radius of 30, about 0.3 grid units a step; step 100 gives t = 1 and x = 50 + 30·cos 1
// ≈ 66.2. Consecutive helix points therefore usually share a cell.
Vec3 PathPoint(long step, bool scattered) {
    if (scattered) {
        const double a = std::fmod(step * 0.6180339887, 1.0),
                     b = std::fmod(step * 0.7548776662, 1.0),
                     c = std::fmod(step * 0.5698402910, 1.0);
        return {2 + 96 * a, 2 + 96 * b, 2 + 196 * c};
    }
    const double t = step * 0.01;
    return {50 + 30 * std::cos(t), 50 + 30 * std::sin(t), 100 + 80 * std::sin(0.013 * t)};
}

// range(0) is the scheme code and a nonzero range(1) selects scattered points. The "saved" counter
// is the share of coefficient requests the cache answered, and 0 when none were made.
void BM_FieldScheme(benchmark::State& state) {
    const T3Dgrid& g = BigGrid();
    const int code = static_cast<int>(state.range(0));
    const bool scattered = state.range(1) != 0;
    EvalCache cache;
    long step = 0;
    for (auto _ : state) {
        const Vec3 p = PathPoint(step++, scattered);
        benchmark::DoNotOptimize(g.GridField(code, p.x, p.y, p.z, cache));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["saved"] = cache.TotalCalls ? double(cache.SavedCalls) / cache.TotalCalls : 0;
}

// Runs the same path as the field benchmark but asks for potentials, and reports no cache counter.
void BM_PotentialScheme(benchmark::State& state) {
    const T3Dgrid& g = BigGrid();
    const int code = static_cast<int>(state.range(0));
    const bool scattered = state.range(1) != 0;
    EvalCache cache;
    long step = 0;
    for (auto _ : state) {
        const Vec3 p = PathPoint(step++, scattered);
        benchmark::DoNotOptimize(g.GridPotential(code, p.x, p.y, p.z, cache));
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// ArgsProduct pairs every scheme code with both path kinds, giving twelve runs per benchmark.
BENCHMARK(BM_FieldScheme)
    ->ArgNames({"code", "scattered"})
    ->ArgsProduct({{EBiLinear, EThirdOrder, EHighOrder1Trunc, EHighOrder2Trunc, EHighOrder1Full,
                    EHighOrder2Full},
                   {0, 1}});
BENCHMARK(BM_PotentialScheme)
    ->ArgNames({"code", "scattered"})
    ->ArgsProduct({{VNoInterpolation, VBiLinear, VCubicSpline, VThirdOrder, VHighOrder1,
                    VHighOrder2},
                   {0, 1}});
