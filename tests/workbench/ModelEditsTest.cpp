/*
 * Tests the model edits behind the work bench tree: reordering regions, attaching fields to a
 * region or its gas slots, creating the first regions of an empty model and choosing the reference
 * signal. The fixture loads three boxes and two signals. RegionAtOrigin asks FindRegion which
 * region slot holds the origin, which shows how Order decides between overlapping regions. Refused
 * edits report false, or an AddedField with slot 0 and an error text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fields/Field.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "workbench/ModelEdits.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

namespace {

// Two boxes that share the space around the origin and a third apart from them.
const char* kModel = "Version 2017.05.00\r\n"
                     "Region = Inner\r\n"
                     "   Xmin [mm] = -1\r\n   Xmax [mm] = 1\r\n   Ymin [mm] = -1\r\n"
                     "   Ymax [mm] = 1\r\n   Zmin [mm] = -1\r\n   Zmax [mm] = 1\r\n"
                     "end\r\n"
                     "Region = Outer\r\n"
                     "   Xmin [mm] = -2\r\n   Xmax [mm] = 2\r\n   Ymin [mm] = -2\r\n"
                     "   Ymax [mm] = 2\r\n   Zmin [mm] = -2\r\n   Zmax [mm] = 2\r\n"
                     "end\r\n"
                     "Region = Apart\r\n"
                     "   Xo [mm] = 10\r\n"
                     "   Xmin [mm] = -1\r\n   Xmax [mm] = 1\r\n   Ymin [mm] = -1\r\n"
                     "   Ymax [mm] = 1\r\n   Zmin [mm] = -1\r\n   Zmax [mm] = 1\r\n"
                     "end\r\n"
                     "Signal = sCosine\r\n   Title = RF\r\nend\r\n"
                     "Signal = sConst\r\n   Title = DC\r\nend\r\n";

// messages is declared before sim, which is built with it; SetUp fails the test at once if the
// model does not load.
struct ModelEdits : ::testing::Test {
    RecordingMessages m;
    Simulation sim{m, 1};
    void SetUp() override { ASSERT_TRUE(LoadWorkBenchText(sim, kModel, "edits.wb8")); }
    // Returns the slot of the region FindRegion picks for the origin. Inner and Outer both contain
    // it, so the answer depends on their Order.
    int RegionAtOrigin() {
        RegionProbe probe;
        int slot = 0;
        EXPECT_TRUE(FindRegion(sim.Regions, 0, Vec3{0, 0, 0}, probe, slot));
        return slot;
    }
};

} // namespace

TEST_F(ModelEdits, MovingARegionChangesWhichRegionHoldsASharedPoint) {
    // Inner starts with Order 1, so it holds the origin even though Outer also contains it.
    ASSERT_EQ(sim.Regions[1].Order, 1);
    EXPECT_EQ(RegionAtOrigin(), 1);
    EXPECT_FALSE(MoveRegion(sim, 1, -1)); // already first
    EXPECT_FALSE(MoveRegion(sim, 3, 1));  // already last
    EXPECT_FALSE(MoveRegion(sim, 4, -1)); // no such region

    // Moving Outer up swaps its Order with Inner's, 2 to 1 and 1 to 2, while Apart keeps 3; the
    // origin then belongs to Outer.
    ASSERT_TRUE(MoveRegion(sim, 2, -1));
    EXPECT_EQ(sim.Regions[2].Order, 1);
    EXPECT_EQ(sim.Regions[1].Order, 2);
    EXPECT_EQ(sim.Regions[3].Order, 3);
    EXPECT_EQ(RegionAtOrigin(), 2);
}

TEST_F(ModelEdits, FieldsGoToTheRegionOrToItsGasSlot) {
    const int before = sim.Fields.Count();
    // Field slots count from 1. The new field takes the slot after the last one and is appended to
    // region 3's field list.
    const AddedField quad = AddFieldToRegion(sim, 3, "QUAD", FieldSlotRole::Field);
    ASSERT_TRUE(quad.error.empty()) << quad.error;
    EXPECT_EQ(quad.slot, before + 1);
    ASSERT_FALSE(sim.Regions[3].Fields.empty());
    EXPECT_EQ(sim.Regions[3].Fields.back(), quad.slot);

    // The Pressure role puts the field into the region's PressureField, not into its list of
    // fields.
    const AddedField gas = AddFieldToRegion(sim, 1, "UNIFORM", FieldSlotRole::Pressure);
    ASSERT_TRUE(gas.error.empty()) << gas.error;
    EXPECT_EQ(sim.Regions[1].PressureField, gas.slot);
    EXPECT_TRUE(sim.Regions[1].Fields.empty());

    // Slot 0, the work bench, accepts a gas field too.
    const AddedField bench = AddFieldToRegion(sim, 0, "LN", FieldSlotRole::Temperature);
    ASSERT_TRUE(bench.error.empty()) << bench.error;
    EXPECT_EQ(sim.Regions[0].TemperatureField, bench.slot);
}

TEST_F(ModelEdits, ADataFileOutsideTheModelsFolderOrANonRegionAddsNothing) {
    // The model gets a real folder, so the outside path is compared against an existing directory.
    sim.workbench.Folder = std::filesystem::temp_directory_path() / "morvik-edits-model";
    std::filesystem::create_directories(sim.workbench.Folder);
    const int before = sim.Fields.Count();
    const AddedField outside = AddFieldToRegion(sim, 1, "/elsewhere/lens.pa", FieldSlotRole::Field);
    EXPECT_EQ(outside.slot, 0);
    EXPECT_NE(outside.error.find("is not in the model's folder"), std::string::npos);
    // Regions 9 and -1 are outside the three loaded regions and are refused.
    EXPECT_FALSE(AddFieldToRegion(sim, 9, "QUAD", FieldSlotRole::Field).error.empty());
    EXPECT_FALSE(AddFieldToRegion(sim, -1, "QUAD", FieldSlotRole::Field).error.empty());
    EXPECT_EQ(sim.Fields.Count(), before);
}

TEST(ModelEditsEmpty, TheFirstRegionNamesAModelWithoutAFile) {
    RecordingMessages m;
    Simulation sim{m, 1};
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "morvik-first";
    // With no model loaded, the first region names the work bench after its data file, so lens.pa
    // gives lens.wb8 in the same folder.
    EXPECT_EQ(AddRegionToModel(sim, folder / "lens.pa"), 1);
    EXPECT_EQ(sim.workbench.File, folder / "lens.wb8");
    EXPECT_EQ(sim.workbench.Folder, folder);
    // A second region leaves the name alone and the work bench grows around both.
    const int second = AddRegionToModel(sim, folder / "other.pa");
    EXPECT_EQ(second, 2);
    EXPECT_EQ(sim.workbench.File, folder / "lens.wb8");
    sim.Regions[2].SetOrigin(20, 0, 0);
    // ComputeWorkBenchBox is called after moving the region, and the bench box then reaches at
    // least x = 20.
    ComputeWorkBenchBox(sim);
    EXPECT_GE(sim.Regions[0].Xmax, 20);
}

TEST_F(ModelEdits, ReferenceSignalOnlyFromTheTable) {
    // The model has two signals, so only 1 and 2 are accepted; a refused value keeps the earlier
    // choice.
    EXPECT_TRUE(SetReferenceSignal(sim, 2));
    EXPECT_EQ(sim.settings.ReferenceSignal, 2);
    EXPECT_FALSE(SetReferenceSignal(sim, 0));
    EXPECT_FALSE(SetReferenceSignal(sim, 3));
    EXPECT_EQ(sim.settings.ReferenceSignal, 2);
}
