// Space-charge kernels on a Gaussian cloud of singly charged ions (σ = 1 mm): building the
// octree, the tree field at every ion (θ = 0.4, one thread) one ion at a time and by groups as
// the run computes it, and the direct pair sum.
//
//   morvik_kernels --benchmark_filter=SpaceCharge

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "core/Units.h"
#include "run/SpaceCharge.h"

namespace {

using namespace morvik;

struct Cloud {
    std::vector<Vec3> positions;
    std::vector<double> charges;
};

Cloud GaussianCloud(std::size_t n) {
    std::mt19937_64 gen(42);
    std::normal_distribution<double> normal(0.0, 1.0);
    Cloud c;
    for (std::size_t i = 0; i < n; ++i) {
        c.positions.push_back({normal(gen), normal(gen), normal(gen)});
        c.charges.push_back(units::ElementaryCharge);
    }
    return c;
}

void SpaceChargeTreeBuild(benchmark::State& state) {
    const Cloud c = GaussianCloud(static_cast<std::size_t>(state.range(0)));
    ChargeTree tree;
    for (auto _ : state) {
        tree.Build(c.positions, c.charges);
        benchmark::DoNotOptimize(tree.NodeCount());
    }
    state.counters["nodes"] = static_cast<double>(tree.NodeCount());
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// One step's worth of field evaluations: every ion of the cloud.
void SpaceChargeTreeField(benchmark::State& state) {
    const Cloud c = GaussianCloud(static_cast<std::size_t>(state.range(0)));
    ChargeTree tree;
    tree.Build(c.positions, c.charges);
    const double theta = 0.4;
    for (auto _ : state) {
        Vec3 sum{};
        for (std::int32_t i : tree.Order())
            sum += tree.Field(c.positions[static_cast<std::size_t>(i)], i, theta * theta);
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same step as the run computes it: the particles of each group walk the tree together.
void SpaceChargeTreeGroupField(benchmark::State& state) {
    const Cloud c = GaussianCloud(static_cast<std::size_t>(state.range(0)));
    ChargeTree tree;
    tree.Build(c.positions, c.charges);
    const double theta = 0.4;
    ChargeTree::GroupScratch scratch;
    std::span<const std::int32_t> particles;
    for (auto _ : state) {
        Vec3 sum{};
        for (std::size_t g = 0; g < tree.Groups(); ++g) {
            tree.GroupField(g, theta * theta, scratch, particles);
            for (const Vec3& e : scratch.fields)
                sum += e;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void SpaceChargeDirectSum(benchmark::State& state) {
    const Cloud c = GaussianCloud(static_cast<std::size_t>(state.range(0)));
    std::vector<Vec3> fields;
    for (auto _ : state) {
        DirectPairSums(c.positions, c.charges, spacecharge::DefaultMinDistance, fields);
        benchmark::DoNotOptimize(fields.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(SpaceChargeTreeBuild)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(SpaceChargeTreeField)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(SpaceChargeTreeGroupField)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);
BENCHMARK(SpaceChargeDirectSum)
    ->RangeMultiplier(10)
    ->Range(1000, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);
