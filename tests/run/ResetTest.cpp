// The reset as the program runs it: ResetSimulation with its own Generate_All_Ions, on groups
// that generate the ions, not on ions put into the store by hand.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fields/PATestSupport.h"
#include "fields/grids/Grid.h"
#include "groups/Group.h"
#include "regions/ImageRegions.h"
#include "run/FlightFixture.h"

namespace morvik {
namespace {

using testing::Bench;
using testing::TempFolder;
using testing::WriteArray;

struct ResetTest : ::testing::Test {
    Bench b;
    TempFolder dir;
    TGCollection* group = nullptr;
    int grid = 0;

    ResetTest() {
        // A cached array whose call counters a reset clears.
        grid = ReturnPAgrid(
            b.sim, WriteArray(dir / "cache.pa",
                              MakePAData(1, 3, 3, 3, 0, 10, [](int i, int, int) { return i; })));
    }

    void Generate(const std::vector<TIon>& ions) {
        auto g = std::make_unique<TGCollection>();
        g->StoredIons = ions;
        g->IonCapacity = g->Nions = static_cast<int>(ions.size());
        group = g.get();
        b.sim.IonGroups.Add(std::move(g));
        ComputeWorkBenchBox(b.sim);
    }
    void CountCalls() {
        b.sim.Grids[grid].TotalCalls = 7;
        b.sim.Grids[grid].SavedCalls = 3;
    }
    std::vector<int> Active() const {
        return {b.sim.ActiveList.begin(), b.sim.ActiveList.begin() + b.sim.run.TotalIons};
    }
    static TIon At(double t, Vec3 p, int csIndex = 0) {
        TIon ion = Bench::MakeIon(100, 1, p, {0, 0, 0}, t);
        ion.CSIndex = csIndex;
        return ion;
    }
};

// Births span every ion of the store, the lost ones too; flying ions lead the active list in
// store order, stopped ones fill it from the back.
TEST_F(ResetTest, GeneratedIonsAreLocatedOrderedAndTimed) {
    b.AddCube(5);
    Generate({At(0.5, {1, 0, 0}), At(0.05, {0, 0, -50}), At(0.9, {0, 1, 0}), At(0.2, {50, 0, 0})});
    b.sim.run.StopRequested = true;
    CountCalls();
    ResetSimulation(b.sim);
    const RunState& run = b.sim.run;
    ASSERT_EQ(run.TotalIons, 4);
    EXPECT_EQ(run.FlyingIons, 2);
    EXPECT_EQ(run.FlyingAtSample, 2);
    EXPECT_EQ(Active(), (std::vector<int>{0, 2, 3, 1}));
    EXPECT_EQ(b.Ion(1).IonState, IonLost);
    EXPECT_EQ(b.Ion(2).Region, 1);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.Ion(i).Index, i + 1);
        EXPECT_EQ(b.Ion(i).IndexInGroup, i + 1);
        EXPECT_EQ(b.Ion(i).StepHint, 1e31);
    }
    EXPECT_EQ(group->FirstStoreIndex, 0);
    EXPECT_EQ(group->LastStoreIndex, 3);
    EXPECT_EQ(run.EarliestBirth, 0.05);
    EXPECT_EQ(run.LatestBirth, 0.9);
    EXPECT_TRUE(run.FreshStart);
    EXPECT_FALSE(run.StopRequested);
    EXPECT_EQ(b.sim.Grids[grid].TotalCalls, 0);
    EXPECT_EQ(b.sim.Grids[grid].SavedCalls, 0);
    EXPECT_TRUE(b.msgs.shown.empty());
}

// With no ion to fly the reset stops before the birth range and the cache counters: no enabled
// group, or ions that are all lost.
TEST_F(ResetTest, NoFlyingIonKeepsBirthRangeAndCounters) {
    b.AddCube(5);
    Generate({At(0.3, {1, 0, 0}), At(0.7, {2, 0, 0})});
    ResetSimulation(b.sim);
    ASSERT_EQ(b.sim.run.LatestBirth, 0.7);
    CountCalls();

    group->Enabled = false;
    ResetSimulation(b.sim);
    EXPECT_EQ(b.sim.run.TotalIons, 0);
    EXPECT_EQ(b.sim.run.FlyingIons, 0);
    EXPECT_EQ(b.sim.run.EarliestBirth, 0.3);
    EXPECT_EQ(b.sim.run.LatestBirth, 0.7);
    EXPECT_EQ(b.sim.Grids[grid].TotalCalls, 7);
    EXPECT_EQ(b.sim.Grids[grid].SavedCalls, 3);

    group->Enabled = true;
    group->StoredIons = {At(0.1, {0, 0, 40}), At(0.9, {0, 40, 0})};
    ResetSimulation(b.sim);
    EXPECT_EQ(b.sim.run.TotalIons, 2);
    EXPECT_EQ(b.sim.run.FlyingIons, 0);
    EXPECT_EQ(Active(), (std::vector<int>{1, 0}));
    EXPECT_EQ(b.sim.run.EarliestBirth, 0.3);
    EXPECT_EQ(b.sim.Grids[grid].TotalCalls, 7);
}

// An ion born on an electrode point of a grid-image region is splat from the start.
TEST_F(ResetTest, IonsBornOnAnElectrodeAreSplat) {
    b.sim.settings.RemoveGrids = false;
    // A slab of electrode points at k = 3 in a 5 × 4 × 5 array mirrored in x and y.
    const auto file =
        WriteArray(dir / "slab.pa",
                   MakePAData(
                       1, 5, 4, 5, 0b011, 100, [](int, int, int k) { return k == 3 ? 50.0 : 0.0; },
                       [](int, int, int k) { return k == 3; }));
    const int slot = AddRegion(b.sim, file);
    ASSERT_NE(dynamic_cast<TImageRegion*>(&b.sim.Regions[slot]), nullptr);
    Generate({At(0, {-0.2, 0.4, 3.2}), At(0, {2, 2, 1.6}), At(0, {1, -1, 2.8})});
    ResetSimulation(b.sim);
    EXPECT_EQ(b.sim.run.FlyingIons, 1);
    EXPECT_EQ(b.Ion(0).IonState, IonSplat);
    EXPECT_EQ(b.Ion(0).Region, slot);
    EXPECT_EQ(b.Ion(1).IonState, IonFlying);
    EXPECT_EQ(b.Ion(2).IonState, IonSplat);
    EXPECT_EQ(Active(), (std::vector<int>{1, 2, 0}));
}

// A cross-section slot that does not exist becomes "no collisions", reported once per
// generation however many ions have one.
TEST_F(ResetTest, CrossSectionOutOfRangeIsReplacedAndReportedOnce) {
    b.AddCube(5);
    Generate({At(0, {1, 0, 0}, 3), At(0, {2, 0, 0}, -1), At(0, {3, 0, 0}, 0)});
    ResetSimulation(b.sim);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(b.Ion(i).CSIndex, 0) << i;
    ASSERT_EQ(b.msgs.shown.size(), 1u);
    EXPECT_EQ(b.msgs.shown[0].level, MessageLevel::Warning);
    EXPECT_EQ(b.msgs.shown[0].text.rfind(
                  "Generate_All_Ions routine reports errors:\r\nReference for Cross-Section data "
                  "is out of range at least for one ion.\r\nReference for those ions is replaced "
                  "by default \"No Collisions\"",
                  0),
              0u);
    // The group keeps its own slots; the next generation reports them again.
    ResetSimulation(b.sim);
    EXPECT_EQ(b.msgs.shown.size(), 2u);
}

} // namespace
} // namespace morvik
