/*
 * Checks the model tree the work bench view shows and the edits made through it. BuildModelTree
 * turns a loaded Simulation into root nodes, each with text, icon, selection and children.
 * ShowParameters lists a selection's rows, and ApplyEdit writes a typed value back and runs the
 * follow-up the row needs, such as rebuilding a region's geometry. DoubleClickQuestion returns the
 * question a row's double click asks, or an empty string when there is none, and ApplyDoubleClick
 * carries the action out. The model has one region with a QUAD field tied to signal 1, two signals
 * and one simple group.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Units.h"
#include "fields/Field.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/ModelTree.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

namespace {

// The field sits inside the region block, so it belongs to the region, and SignalIndex 1 ties it
// to the RF signal.
const char* kModel = "Version 2017.05.00\r\n"
                     "Region = Trap\r\n"
                     "   Xmin [mm] = -1\r\n   Xmax [mm] = 1\r\n"
                     "   Field = QUAD\r\n      Description = Quad\r\n      SignalIndex = 1\r\n"
                     "   end\r\n"
                     "end\r\n"
                     "Signal = sCosine\r\n   Title = RF\r\nend\r\n"
                     "Signal = sConst\r\n   Title = DC\r\nend\r\n"
                     "IonGroup = SimpleGroup\r\n   Description = Ions\r\nend\r\n";

// Shorthand for rows.Find; it gives nullptr when no row has that name, which the tests check
// before using the row.
const ParameterRow* Row(const ParameterList& rows, std::string_view name) {
    return rows.Find(name);
}

} // namespace

TEST(ModelTree, RootsChildrenAndIcons) {
    RecordingMessages m;
    Simulation sim(m, 1);
    ASSERT_TRUE(LoadWorkBenchText(sim, kModel, "tree.wb8"));
    const auto roots = BuildModelTree(sim);
    // There are three roots, and the first is the work bench; its region comes after the gas
    // nodes, at index 3.
    ASSERT_EQ(roots.size(), 3u);
    EXPECT_EQ(roots[0].text, "WorkBench");
    ASSERT_EQ(roots[0].children.size(), 4u); // gas nodes and the region
    const ModelTreeNode& trap = roots[0].children[3];
    EXPECT_EQ(trap.text, "Trap");
    EXPECT_EQ(trap.icon, 6);
    ASSERT_EQ(trap.children.size(), 4u);
    EXPECT_EQ(trap.children[3].text, "Quad");
    // The field node carries the selection {SelField, 1, 1} that the edit test below uses.
    EXPECT_EQ(trap.children[3].selection, (Selection{SelField, 1, 1}));
    EXPECT_EQ(roots[1].children.at(0).icon, 12);
    EXPECT_EQ(roots[2].children.at(0).icon, 16);
    EXPECT_EQ(roots[2].children.at(1).icon, 22);
}

TEST(ModelTree, EditsReachTheModelWithTheirFollowUps) {
    RecordingMessages m;
    Simulation sim(m, 1);
    ASSERT_TRUE(LoadWorkBenchText(sim, kModel, "tree.wb8"));
    const Selection region{SelRegion, 1, 0};
    // "2,5" is read with the comma as a decimal point, giving 2.5 mm, and corner 8 moves with the
    // origin.
    EXPECT_EQ(ApplyEdit(sim, region, "Xo [mm]", "2,5"), EditResult::Changed);
    EXPECT_EQ(sim.Regions[1].Origin.x, 2.5);
    EXPECT_EQ(sim.Regions[1].Corners[8].x, 2.5); // geometry rebuilt
    // Text that is not a number leaves the origin alone and returns Unchanged, not Rejected as the
    // cross section editor does.
    EXPECT_EQ(ApplyEdit(sim, region, "Xo [mm]", "two"), EditResult::Unchanged);
    EXPECT_EQ(sim.Regions[1].Origin.x, 2.5);

    const Selection field{SelField, 1, 1};
    ParameterList rows;
    ShowParameters(sim, field, rows);
    ASSERT_NE(Row(rows, "AssignedSignal"), nullptr);
    // The assigned signal is shown and set by signal title: choosing "DC" stores index 2.
    EXPECT_EQ(Row(rows, "AssignedSignal")->ValueText(), "RF");
    EXPECT_EQ(ApplyEdit(sim, field, "AssignedSignal", "DC"), EditResult::Changed);
    EXPECT_EQ(sim.Fields[1].SignalIndex, 2);

    const Selection signal{SelSignal, 2, 0};
    // Signal types are given by name, here in mixed case. The result may be Changed or
    // RefreshRows, and the title survives the type change.
    EXPECT_NE(ApplyEdit(sim, signal, "SignalType", "COSine"), EditResult::Unchanged);
    EXPECT_EQ(sim.Signals[2].SignalType, 1);
    EXPECT_EQ(sim.Signals[2].Title, "DC");

    ShowParameters(sim, {SelWorkBench, 0, 0}, rows);
    // The work bench rows count the two signals.
    EXPECT_EQ(Row(rows, "Signals")->ValueText(), "2");
}

TEST(ModelTree, DoubleClickAppliesTheBenchGasToEveryRegion) {
    RecordingMessages m;
    Simulation sim(m, 1);
    ASSERT_TRUE(LoadWorkBenchText(sim, kModel, "tree.wb8"));
    const Selection bench{SelWorkBench, 0, 0};
    // Only the bench's gas rows offer to spread the gas, and the Title row has no double-click
    // action. The velocity node asks as well, while a region's pressure node does not.
    EXPECT_EQ(DoubleClickQuestion(sim, bench, "BufferPressure [mTorr]"),
              "Apply current Gas settings to all regions?");
    EXPECT_EQ(DoubleClickQuestion(sim, bench, "Title"), "");
    EXPECT_EQ(DoubleClickQuestion(sim, {SelVelocity, 0, -2}, "anything"),
              "Apply current Velocity Field to all regions?");
    EXPECT_EQ(DoubleClickQuestion(sim, {SelPressure, 1, -1}, "anything"), "");
    // Bench gas values are set here, and a double click on a gas row copies them to region 1.
    sim.Regions[0].BufferPressure = 7;
    sim.Regions[0].BufferTempreture = 77;
    ASSERT_TRUE(ApplyDoubleClick(sim, bench, "BufferMass [Da]"));
    EXPECT_EQ(sim.Regions[1].BufferPressure, 7);
    EXPECT_EQ(sim.Regions[1].BufferTempreture, 77);
}

TEST(ModelTree, DoubleClickCopiesTheShownIonToTheWholeCollection) {
    RecordingMessages m;
    Simulation sim(m, 1);
    ASSERT_TRUE(LoadWorkBenchText(sim, kModel, "tree.wb8"));
    // A collection of three stored ions at 100, 200 and 300 Da is built by hand, so no ion file is
    // read.
    auto collection = std::make_unique<TGCollection>();
    collection->FileName = "ions.ic8";
    collection->StoredIons.resize(3);
    for (int k = 0; k < 3; ++k)
        collection->StoredIons[k].SetMassCharge(units::DaToMass(100.0 * (k + 1)),
                                                units::ElementaryCharge);
    collection->IonCapacity = 3;
    collection->Nions = 3;
    const int slot = sim.IonGroups.Add(std::move(collection));
    const Selection group{SelGroup, slot, 0};

    EXPECT_EQ(DoubleClickQuestion(sim, group, "Mass [Da]"), "Apply current Mass to all ions?");
    EXPECT_EQ(DoubleClickQuestion(sim, group, "Ez [eV]"), "Apply current Ez energy to all ions?");
    EXPECT_EQ(DoubleClickQuestion(sim, group, "Nions"), "");
    // The last argument picks the shown ion: 2 selects the 200 Da ion, so after the copy every ion
    // weighs 200 Da.
    ASSERT_TRUE(ApplyDoubleClick(sim, group, "Mass [Da]", 2));
    const auto& ions = dynamic_cast<TGCollection&>(sim.IonGroups[slot]).StoredIons;
    for (const TIon& ion : ions)
        EXPECT_NEAR(units::MassToDa(ion.Mass), 200.0, 1e-9);
}

TEST(ModelTree, UseElectronsKeepsTheKineticEnergy) {
    RecordingMessages m;
    Simulation sim(m, 1);
    ASSERT_TRUE(LoadWorkBenchText(sim, kModel, "tree.wb8"));
    const Selection group{SelGroup, 1, 0};
    // For a simple group, double-clicking the mass row offers to turn the ions into electrons.
    ASSERT_EQ(DoubleClickQuestion(sim, group, "Mass [Da]"), "Use Electrons?");
    TAGroup& g = sim.IonGroups[1];
    ASSERT_FALSE(g.Ions.empty());
    const TIon before = g.Ions[0];
    // Kinetic energy from State entries 4 to 6, the entries this lambda treats as velocity
    // components.
    auto energy = [](const TIon& ion) {
        double v2 = 0;
        for (int k = 4; k < 7; ++k)
            v2 += ion.State[k] * ion.State[k];
        return 0.5 * ion.Mass * v2;
    };
    ASSERT_TRUE(ApplyDoubleClick(sim, group, "Mass [Da]"));
    const TIon& after = g.Ions[0];
    const double me = units::DaToMass(0.00054857990945);
    EXPECT_DOUBLE_EQ(after.Mass, me);
    EXPECT_LT(after.Charge, 0);
    // The speed is rescaled so that one half m v squared stays the same within a relative 1e-12.
    // The cross section scales with the mass ratio to the power 2/3.
    EXPECT_NEAR(energy(after), energy(before), 1e-12 * energy(before));
    EXPECT_NEAR(after.CrossSection, before.CrossSection * std::pow(me / before.Mass, 2.0 / 3.0),
                1e-12 * before.CrossSection);
    // The birth state is reset to the new state, and the group becomes Electrons with charge -1
    // and cross section slot 0.
    EXPECT_EQ(after.BirthState, after.State);
    EXPECT_EQ(g.Title, "Electrons");
    EXPECT_EQ(g.Charge, -1);
    EXPECT_EQ(g.CSection, 0);
}
