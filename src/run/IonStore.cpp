/*
 * Builds the ion store, which is the record array of the slot-0 collection, and keeps two index
 * arrays over it: ActiveList, with flying ions first, and GroupOrder, sorted by the grouping
 * parameter. Generate_All_Ions copies each enabled group's ions into consecutive slots, locates
 * each one and sorts GroupOrder, which also trims the store to TotalIons. ResetSimulation runs the
 * full preparation in order: tables, region hierarchy, generation, location and signal clock. It
 * then partitions ActiveList and records the birth-time range. RemoveSplatIons compacts the store
 * afterwards.
 */
#include "run/IonStore.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "core/Units.h"
#include "core/text/Format.h"
#include "fields/grids/PAFile.h"
#include "groups/Group.h"
#include "regions/RegionList.h"
#include "run/IonParameters.h"
#include "run/RunClock.h"
#include "run/Simulation.h"

namespace morvik {

void Generate_All_Ions(Simulation& sim) {
    std::string error;
    // A refused budget empties the count and all three arrays, so no later step reads records of
    // an earlier model.
    if (!IonsFitMemory(sim, error)) {
        sim.messages.ShowError("STOP in Generate_All_Ions()\r\n" + error);
        sim.run.TotalIons = 0;
        sim.IonStore().clear();
        sim.ActiveList.clear();
        sim.GroupOrder.clear();
        return;
    }
    // Summed in long long with negative counts taken as 0, then clamped, so groups announcing
    // 2^31−1 ions each give INT_MAX instead of overflowing.
    long long announced = 0;
    for (auto& g : sim.IonGroups)
        if (g->Enabled) announced += std::max(0, g->IonCount());
    const int total = static_cast<int>(std::min<long long>(announced, INT_MAX));
    sim.run.TotalIons = total;
    std::vector<TIon>& store = sim.IonStore();
    // The store only grows here; SortGroupOrder cuts it down to TotalIons at the end.
    if (static_cast<int>(store.size()) < total) store.resize(static_cast<std::size_t>(total));

    bool badCrossSection = false;
    std::vector<TIon> generated;
    int i = 0;
    for (auto& g : sim.IonGroups) {
        if (!g->Enabled) continue;
        // A group that yields no ions ends with LastStoreIndex one below FirstStoreIndex.
        g->FirstStoreIndex = i;
        g->GenerateIons(sim, generated);
        // A group never gets more room than it announced.
        const int n = std::min(static_cast<int>(generated.size()), total - i);
        for (int k = 0; k < n; ++k) {
            TIon& ion = store[static_cast<std::size_t>(i)];
            ion = generated[static_cast<std::size_t>(k)];
            // Both indices are 1-based: the ion in store slot 4 gets Index 5.
            ion.IndexInGroup = k + 1;
            ion.Index = i + 1;
            ion.StepHint = 1e31;
            // Accepted references run from 0 to Count() inclusive; anything else becomes 0 and one
            // warning covers all such ions after the loop.
            if (ion.CSIndex < 0 || ion.CSIndex > sim.CSections.Count()) {
                ion.CSIndex = 0;
                badCrossSection = true;
            }
            LocateIon(sim, ion);
            ++i;
        }
        g->LastStoreIndex = i - 1;
    }
    // Replaces the announced total with the number actually stored, which is lower when groups
    // yield fewer ions than announced.
    sim.run.TotalIons = i;
    if (badCrossSection)
        sim.messages.ShowWarning(
            "Generate_All_Ions routine reports errors:\r\nReference for Cross-Section data is out "
            "of range at least for one ion.\r\nReference for those ions is replaced by default "
            "\"No Collisions\"");
    // Only grown here; PartitionActiveList later gives it the exact size.
    if (static_cast<int>(sim.ActiveList.size()) < sim.run.TotalIons)
        sim.ActiveList.resize(static_cast<std::size_t>(sim.run.TotalIons));
    SortGroupOrder(sim);
}

bool LocateIon(Simulation& sim, TIon& ion) {
    RegionProbe probe;
    int slot = 0;
    const Vec3 p{ion.State[1], ion.State[2], ion.State[3]};
    // The search starts at region 0; finding no region marks the ion lost and reports false.
    if (!FindRegion(sim.Regions, 0, p, probe, slot)) {
        ion.IonState = IonLost;
        return false;
    }
    ion.Region = slot;
    ion.IonState = probe.HitElectrode ? IonSplat : IonFlying;
    return !probe.HitElectrode;
}

namespace {

// Flying ions first in ascending store order, stopped ones from the back in descending order.
void PartitionActiveList(Simulation& sim) {
    // Example: four ions flying, splat, flying, lost give ActiveList [0, 2, 3, 1] and FlyingIons
    // 2. Front and back meet, so every slot is written once.
    const int total = sim.run.TotalIons;
    sim.ActiveList.resize(static_cast<std::size_t>(std::max(total, 0)));
    const std::vector<TIon>& store = sim.IonStore();
    int front = 0, back = total - 1;
    for (int i = 0; i < total; ++i) {
        if (store[static_cast<std::size_t>(i)].Flying())
            sim.ActiveList[static_cast<std::size_t>(front++)] = i;
        else
            sim.ActiveList[static_cast<std::size_t>(back--)] = i;
    }
    sim.run.FlyingIons = front;
}

} // namespace

void LocateAllIons(Simulation& sim) {
    std::vector<TIon>& store = sim.IonStore();
    for (int i = 0; i < sim.run.TotalIons; ++i)
        LocateIon(sim, store[static_cast<std::size_t>(i)]);
    PartitionActiveList(sim);
}

// A thin wrapper, so the grouping value is whatever IonParameter returns for that parameter
// number.
double GroupingValue(const TIon& ion, int parameter) {
    return IonParameter(ion, parameter);
}

void SortGroupOrder(Simulation& sim) {
    const int total = sim.run.TotalIons;
    const std::vector<TIon>& store = sim.IonStore();
    sim.GroupOrder.resize(static_cast<std::size_t>(std::max(total, 0)));
    for (int i = 0; i < total; ++i)
        sim.GroupOrder[static_cast<std::size_t>(i)] = i;
    const int parameter = sim.run.StatGroupParameter;
    // Each ion's value once, not twice per comparison: that was a seventh of loading a model of
    // 10^5 ions. The comparisons give the same answers, so the order is the same.
    std::vector<double> value(static_cast<std::size_t>(std::max(total, 0)));
    for (int i = 0; i < total; ++i)
        value[static_cast<std::size_t>(i)] =
            GroupingValue(store[static_cast<std::size_t>(i)], parameter);
    // std::sort is not stable, so ions with equal values may come in any order relative to each
    // other.
    std::sort(sim.GroupOrder.begin(), sim.GroupOrder.end(), [&](int a, int b) {
        return value[static_cast<std::size_t>(a)] < value[static_cast<std::size_t>(b)];
    });
    // Only the first TotalIons records of the store are meaningful; drop the rest.
    sim.IonStore().resize(static_cast<std::size_t>(std::max(total, 0)));
}

void ResetSimulation(Simulation& sim) {
    RunState& run = sim.run;
    run.CollisionCount = 0;
    sim.spaceCharge.Reset();
    // Maps the window's choice to a parameter number: 1 gives 23 (m/z), 2 gives 22 (charge), 3
    // gives 24 (colour), and any other value gives 21 (mass).
    switch (run.StatGroupingChoice) {
    case 1:
        run.StatGroupParameter = 23;
        break;
    case 2:
        run.StatGroupParameter = 22;
        break;
    case 3:
        run.StatGroupParameter = 24;
        break;
    default:
        run.StatGroupParameter = 21;
    }
    // The velocity-dependent cross sections are tabulated for region 0's gas.
    CheckTables(sim);
    BuildRegionHierarchy(sim);
    // Generation locates each ion once; LocateAllIons then relocates them all and partitions
    // ActiveList.
    Generate_All_Ions(sim);
    LocateAllIons(sim);
    // Check_Signals resets SimTime, the step counter and the clock from the reference signal.
    Check_Signals(sim);
    run.StopRequested = false;
    run.FreshStart = true;
    PartitionActiveList(sim);
    run.FlyingAtSample = run.FlyingIons;
    // A reset with no ion to fly keeps the birth range and the array cache's counters of the
    // last run that had one.
    if (run.FlyingIons == 0) return;
    const std::vector<TIon>& store = sim.IonStore();
    // Reading store[0] is sound here because a flying ion implies at least one record. The range
    // covers the birth times of all TotalIons ions, not only the flying ones.
    run.EarliestBirth = run.LatestBirth = store[0].State[0];
    for (int i = 0; i < run.TotalIons; ++i) {
        const double t = store[static_cast<std::size_t>(i)].State[0];
        run.EarliestBirth = std::min(run.EarliestBirth, t);
        run.LatestBirth = std::max(run.LatestBirth, t);
    }
    // Grid statistics are reset only when some ion flies, like the birth range above.
    ResetGridStatistics(sim.Grids);
}

void RemoveSplatIons(Simulation& sim) {
    std::vector<TIon>& store = sim.IonStore();
    int kept = 0;
    for (int i = 0; i < sim.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        if (ion.IonState == IonLost || ion.IonState == IonSplat) continue;
        // Kept ions move down in their original order, so the store stays in generation order.
        store[static_cast<std::size_t>(kept++)] = ion;
    }
    sim.ActiveList.resize(static_cast<std::size_t>(kept));
    for (int j = 0; j < kept; ++j)
        sim.ActiveList[static_cast<std::size_t>(j)] = j;
    // Every kept ion is counted as flying, and ActiveList becomes the identity 0 to kept−1.
    sim.run.TotalIons = sim.run.FlyingIons = kept;
    store.resize(static_cast<std::size_t>(kept));
    // Store indices have shifted, so GroupOrder must be rebuilt.
    SortGroupOrder(sim);
}

} // namespace morvik
