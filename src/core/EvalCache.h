#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/Simd.h"

namespace morvik {

// Coefficients of one interpolation scheme for one cell (or node) of one grid. A grid's data is
// identified by the address of its immutable node arrays and their content stamp, so a lane can
// never answer for another grid, even one that was loaded later at the same address.
struct GridLane {
    static constexpr std::size_t kValues = 36;

    const void* grid = nullptr;
    std::uint64_t stamp = 0;
    int kind = -1;
    std::int64_t cell = -1; // the cell or node whose coefficients `values` hold; -1: none
    std::int64_t TotalCalls = 0, SavedCalls = 0;
    std::array<double, kValues> values{};
};

// Call counts of a grid whose lane was taken over by another grid or scheme.
struct GridCallCount {
    const void* grid = nullptr;
    std::uint64_t stamp = 0;
    std::int64_t TotalCalls = 0, SavedCalls = 0;
};

// Recent values of each signal for this thread; valid while the model does not change (a run
// creates its caches afresh). The ions of one clock step ask for the same few
// times (t, t + h/2, t + h), so a handful of entries per signal saves nearly every evaluation.
struct SignalValueCache {
    static constexpr int kWays = 4;
    struct Entry {
        double t[kWays];
        double v[kWays];
        int next = 0;
    };
    std::vector<Entry> bySlot;
    void Clear() { bySlot.clear(); }
};

// Caller-owned scratch for evaluating fields and regions. Each thread that evaluates the model
// has its own, so evaluation changes no model object; interpolation caches and their call
// counters live here and are summed into the grids when reported.
struct EvalCache {
    static constexpr std::size_t kLanes = 32;

    std::int64_t TotalCalls = 0; // over every grid evaluated with this cache
    std::int64_t SavedCalls = 0;
    std::array<GridLane, kLanes> lanes{};
    std::vector<GridCallCount> evicted;
    SignalValueCache signalValues;
    // Scratch of the expansion fields: Re and Im of (X + iY)^n at the point being evaluated,
    // kept here so an evaluation allocates nothing once the highest order has been seen.
    std::vector<double> expansionPowers;

    // The batch forms of the polynomial schemes keep a cell per vector lane of a batch: its
    // ion's four stages, and its next steps while it stays in the cell, reuse the coefficients,
    // which one lane for all the batch's ions would lose at every lane. A few ways per batch
    // lane, for regions that sum several arrays; made on first use.
    static constexpr std::size_t kBatchWays = 4;
    std::vector<GridLane> batchLanes;
    // Their coefficients, column by column, so that a batch reads them in place: coefficient m
    // of lane k of way w at batchValues[(w · GridLane::kValues + m) · kBatchLanes + k]. Planar
    // arrays keep their lanes' coefficients there; cylindrical ones, whose lanes may each take
    // another scheme, in the lanes' own values.
    std::vector<double> batchValues;

    // The lane of (grid, stamp, kind), taken over when another key held it. The caller checks
    // `cell` and counts the request with Count.
    GridLane& Lane(const void* grid, std::uint64_t stamp, int kind) {
        return Claim(lanes[Hash(grid, stamp, kind) % kLanes], grid, stamp, kind);
    }
    // The same for vector lane `lane` (0 .. kBatchLanes - 1) of a batch: in the way BatchWay
    // gives for the key.
    std::size_t BatchWay(const void* grid, std::uint64_t stamp, int kind) {
        if (batchLanes.empty()) {
            batchLanes.resize(kBatchWays * kBatchLanes);
            batchValues.assign(kBatchWays * GridLane::kValues * kBatchLanes, 0.0);
        }
        return Hash(grid, stamp, kind) % kBatchWays;
    }
    double* BatchColumns(std::size_t way) {
        return batchValues.data() + way * GridLane::kValues * kBatchLanes;
    }
    GridLane& BatchLaneIn(std::size_t way, int lane, const void* grid, std::uint64_t stamp,
                          int kind) {
        return Claim(batchLanes[way * kBatchLanes + static_cast<std::size_t>(lane)], grid, stamp,
                     kind);
    }
    GridLane& BatchLane(int lane, const void* grid, std::uint64_t stamp, int kind) {
        return BatchLaneIn(BatchWay(grid, stamp, kind), lane, grid, stamp, kind);
    }
    static std::size_t Hash(const void* grid, std::uint64_t stamp, int kind) {
        const auto address = reinterpret_cast<std::uintptr_t>(grid);
        std::uint64_t h =
            (static_cast<std::uint64_t>(address) >> 4) ^ (stamp * 0x9E3779B97F4A7C15ull);
        h = (h ^ (h >> 29)) * 0xBF58476D1CE4E5B9ull + static_cast<std::uint64_t>(kind) * 7;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
    GridLane& Claim(GridLane& lane, const void* grid, std::uint64_t stamp, int kind) {
        if (lane.grid != grid || lane.stamp != stamp || lane.kind != kind) {
            Evict(lane);
            lane.grid = grid;
            lane.stamp = stamp;
            lane.kind = kind;
            lane.cell = -1;
        }
        return lane;
    }
    // Counts one coefficient request; true when the lane already holds `cell`.
    bool Count(GridLane& lane, std::int64_t cell) {
        ++lane.TotalCalls;
        ++TotalCalls;
        if (lane.cell == cell) {
            ++lane.SavedCalls;
            ++SavedCalls;
            return true;
        }
        lane.cell = cell;
        return false;
    }
    // Moves the counters of a lane into `evicted`.
    void Evict(GridLane& lane) {
        if (lane.grid != nullptr && lane.TotalCalls > 0) {
            GridCallCount* target = nullptr;
            for (auto& e : evicted)
                if (e.grid == lane.grid && e.stamp == lane.stamp) target = &e;
            if (!target) target = &evicted.emplace_back(GridCallCount{lane.grid, lane.stamp});
            target->TotalCalls += lane.TotalCalls;
            target->SavedCalls += lane.SavedCalls;
        }
        lane.TotalCalls = lane.SavedCalls = 0;
    }
    // Every call count of every grid, lanes and evicted ones together, merged per grid.
    std::vector<GridCallCount> GridCalls() const {
        std::vector<GridCallCount> all = evicted;
        const auto add = [&all](const GridLane& lane) {
            if (lane.grid == nullptr || lane.TotalCalls == 0) return;
            GridCallCount* target = nullptr;
            for (auto& e : all)
                if (e.grid == lane.grid && e.stamp == lane.stamp) target = &e;
            if (!target) target = &all.emplace_back(GridCallCount{lane.grid, lane.stamp});
            target->TotalCalls += lane.TotalCalls;
            target->SavedCalls += lane.SavedCalls;
        };
        for (const auto& lane : lanes)
            add(lane);
        for (const auto& lane : batchLanes)
            add(lane);
        return all;
    }
    // Zeroes the counters and forgets every cached cell.
    void Reset() {
        TotalCalls = SavedCalls = 0;
        evicted.clear();
        signalValues.Clear();
        for (auto& lane : lanes)
            lane = GridLane{};
        batchLanes.clear();
        batchValues.clear();
    }
};

} // namespace morvik
