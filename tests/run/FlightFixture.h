#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/Units.h"
#include "fields/Field.h"
#include "regions/RegionList.h"
#include "run/IonAdvance.h"
#include "run/IonBatch.h"
#include "run/IonStore.h"
#include "run/RunClock.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik::testing {

// A small work bench built in memory: box regions, constant signals, analytic fields, ions.
struct Bench {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};

    Bench() { sim.ClearModel(); }

    int AddBox(double xmin, double xmax, double ymin, double ymax, double zmin, double zmax) {
        const int slot = AddRegion(sim, {});
        sim.Regions[slot].SetBox(xmin, xmax, ymin, ymax, zmin, zmax);
        return slot;
    }
    int AddCube(double half) { return AddBox(-half, half, -half, half, -half, half); }

    int AddConstSignal(double volts) {
        auto s = std::make_unique<TsignalCONST>();
        s->Amplitude = volts;
        return sim.Signals.Add(std::move(s));
    }

    template <class F> F& AddField(int region, int signal) {
        const int slot = sim.Fields.Add(std::make_unique<F>());
        F& f = static_cast<F&>(sim.Fields[slot]);
        f.FieldIndex = slot;
        f.SignalIndex = signal;
        sim.Regions[region].AddField(f, slot);
        return f;
    }

    static TIon MakeIon(double massDa, double chargeE, Vec3 pos, Vec3 vel, double t0 = 0) {
        TIon ion;
        ion.SetMassCharge(units::DaToMass(massDa), units::EToCharge(chargeE));
        ion.State = {t0, pos.x, pos.y, pos.z, vel.x, vel.y, vel.z};
        ion.BirthState = ion.BirthCopy = ion.State;
        ion.StepHint = 1e31;
        return ion;
    }

    // Puts ions straight into the store and prepares a run as a reset would.
    void Place(const std::vector<TIon>& ions) {
        ComputeWorkBenchBox(sim);
        BuildRegionHierarchy(sim);
        sim.IonStore() = ions;
        sim.run.TotalIons = static_cast<int>(ions.size());
        for (int i = 0; i < sim.run.TotalIons; ++i)
            sim.IonStore()[i].Index = i + 1;
        LocateAllIons(sim);
        Check_Signals(sim);
        sim.run.FreshStart = true;
        if (!ions.empty()) {
            sim.run.EarliestBirth = sim.run.LatestBirth = ions[0].State[0];
            for (const auto& ion : ions) {
                sim.run.EarliestBirth = std::min(sim.run.EarliestBirth, ion.State[0]);
                sim.run.LatestBirth = std::max(sim.run.LatestBirth, ion.State[0]);
            }
        }
    }

    TIon& Ion(int i) { return sim.IonStore()[static_cast<std::size_t>(i)]; }

    // Advances ion i in steps of h up to t, one driver call per step, as the run loop does.
    void Advance(int i, double h, double t, IonAdvanceContext& ctx) {
        sim.run.IntegrationStep = h;
        TIon& ion = Ion(i);
        const long steps = std::lround((t - ion.State[0]) / h);
        const double t0 = ion.State[0];
        for (long k = 1; k <= steps && ion.IonState == IonFlying; ++k)
            AdvanceIon_CPO(ctx, ion, t0 + k * h);
    }
};

// One step of every flying ion of `store` to tEnd, the flying ions taken in store order in
// batches of the lane count.
inline void AdvanceFlyingInBatches(IonAdvanceContext& ctx, std::vector<TIon>& store, double tEnd) {
    std::vector<TIon*> group;
    for (TIon& ion : store)
        if (ion.IonState == IonFlying) group.push_back(&ion);
    for (std::size_t k = 0; k < group.size(); k += kBatchLanes)
        AdvanceIonBatch(ctx, group.data() + k,
                        static_cast<int>(std::min<std::size_t>(kBatchLanes, group.size() - k)),
                        tEnd);
}

// The ions of `start` flown from t = 0 for `steps` steps of h, one step of every flying ion after
// another in batches of `level`'s vectors (None: each ion alone); `batched` gets the ion steps
// taken in batches.
inline std::vector<TIon> FlyInBatches(Bench& b, const std::vector<TIon>& start, SimdLevel level,
                                      int steps, double h, std::int64_t& batched) {
    b.sim.IonStore() = start;
    IonAdvanceContext ctx(b.sim);
    ctx.simd = level;
    for (int step = 1; step <= steps; ++step)
        AdvanceFlyingInBatches(ctx, b.sim.IonStore(), step * h);
    batched = ctx.batchedSteps;
    return b.sim.IonStore();
}

// Two flights of the same ions end alike: the states bit for bit, the fates and the regions.
inline void ExpectSameEnds(const std::vector<TIon>& got, const std::vector<TIon>& want,
                           const std::string& label) {
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(0, std::memcmp(got[i].State.data(), want[i].State.data(),
                                 sizeof(double) * got[i].State.size()))
            << label << " ion " << i;
        EXPECT_EQ(got[i].IonState, want[i].IonState) << label << " ion " << i;
        EXPECT_EQ(got[i].Region, want[i].Region) << label << " ion " << i;
    }
}

} // namespace morvik::testing
