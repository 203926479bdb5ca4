/*
 * Checks the cross section editor through the calls the model tree uses. ShowParameters fills the
 * row list for a selection {SelCSection, slot, 0}, and ApplyEdit takes a row name and the typed
 * text and returns an EditResult. Each test loads one small model with a VSS item in slot 1 and a
 * Langevine item in slot 2. It then compares rows, stored values, the written block and the
 * messages kept by RecordingMessages. Edits are refused while ions fly and when a value falls
 * outside the dialog's range.
 */
#include <gtest/gtest.h>

#include "core/Units.h"
#include "core/text/SafeFile.h"
#include "regions/Region.h"
#include "run/CrossSection.h"
#include "run/Simulation.h"
#include "workbench/ModelTree.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

namespace {

// Two CSdata items follow the region; the tests expect them in slots 1 and 2, with slot 3 holding
// nothing to edit and slot 0 kept for the default item.
const char* kModel = "Version 2017.05.00\r\n"
                     "Region = Cell\r\n   Xmin [mm] = -1\r\n   Xmax [mm] = 1\r\nend\r\n"
                     "CSdata = VSS\r\n   Description = Soft\r\nend\r\n"
                     "CSdata = Langevine\r\n   Description = Polar\r\nend\r\n";

// A fresh loaded model for each use. messages is declared before sim because sim is built with a
// reference to it, and members are built in declaration order.
struct Loaded {
    RecordingMessages messages;
    Simulation sim{messages, 1};
    Loaded() { EXPECT_TRUE(LoadWorkBenchText(sim, kModel, "cs.wb8")); }
};

// Returns the rows the editor would show for one cross section slot; a slot with nothing to edit
// gives an empty list.
ParameterList RowsOf(Simulation& sim, int slot) {
    ParameterList rows;
    ShowParameters(sim, {SelCSection, slot, 0}, rows);
    return rows;
}

} // namespace

TEST(CrossSectionEditor, ShowsTheRowsOfItsModel) {
    Loaded m;
    ASSERT_EQ(m.sim.CSections[1].Model, ModelVariableSoftSphere);
    const ParameterList soft = RowsOf(m.sim, 1);
    EXPECT_EQ(std::get<std::string>(soft.Find("Description")->value), "Soft");
    EXPECT_EQ(soft.Find("Model")->type, "coll_model");
    // 0.74 is the VssOmega value the VSS item starts with, since the file sets only its
    // description.
    EXPECT_EQ(std::get<double>(soft.Find("VssOmega")->value), 0.74);
    EXPECT_TRUE(soft.Find("TBuffer [K]"));
    // Only the Langevine item in slot 2 carries a reference cross section row; the VSS rows do
    // not.
    EXPECT_FALSE(soft.Find("RefCS [A**2]"));
    EXPECT_TRUE(RowsOf(m.sim, 2).Find("RefCS [A**2]"));
    EXPECT_EQ(RowsOf(m.sim, 3).size(), 0u);
    EXPECT_EQ(RowsOf(m.sim, 0).size(), 0u); // the default item is not edited
}

// Each refused value leaves the item as it was, with the dialog's message.
TEST(CrossSectionEditor, RefusesWhatTheDialogRefuses) {
    struct Case {
        int slot;
        const char* row;
        const char* text;
        const char* message; // nullptr: accepted
    };
    // Each case gives the slot, the row, the typed text and the expected message. "0,5" shows that
    // a comma is read as a decimal point, and that 0.5, the lower end of the VssOmega range, is
    // accepted.
    const Case cases[] = {
        {1, "VssOmega", "1.2", "The viscosity exponent must lie in 0.5 .. 1."},
        {1, "VssOmega", "0,5", nullptr},
        {1, "VssAlpha", "0", "The scattering exponent must lie above 0 and at most 3."},
        {1, "VssTref [K]", "-1", "The reference temperature must be positive."},
        {1, "VssDiameter [A]", "-0.1", "The reference diameter must not be negative."},
        {1, "Mbuffer [Da]", "0", "The buffer gas mass must be positive."},
        {1, "TBuffer [K]", "abc", "\"abc\" is not a number."},
        {1, "TBuffer [K]", "inf", "\"inf\" is not a number."},
        {1, "Vmin [km/s]", "5", "Vmin must be positive and below Vmax."},
        {1, "Vmax [km/s]", "0.001", "Vmax must be above Vmin."},
        {1, "VionRange [Vt]", "500",
         "The ion velocity range must lie between 1 and 200 thermal speeds."},
        {1, "Model", "Teleport", "\"Teleport\" is not a collision model."},
        {2, "RefCS [A**2]", "0", "The reference cross section must be positive."},
        {2, "Vref [km/s]", "0.2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + " = " + c.text);
        // A fresh model for each case keeps one case's edit from changing the starting state of
        // the next.
        Loaded m;
        // The whole block is written before and after the edit, so any field changed by a refused
        // edit shows up as a text difference.
        TextWriter before;
        m.sim.CSections[c.slot].WriteBlock(before, "");
        const EditResult r = ApplyEdit(m.sim, {SelCSection, c.slot, 0}, c.row, c.text);
        TextWriter after;
        m.sim.CSections[c.slot].WriteBlock(after, "");
        if (c.message) {
            EXPECT_EQ(r, EditResult::Rejected);
            EXPECT_EQ(after.Text(), before.Text());
            // As the expected string is built, refusal messages appear under the dialog title
            // followed by CR LF.
            EXPECT_TRUE(m.messages.AnyShownContaining(std::string("Cross Section Properties "
                                                                  "Dialog\r\n") +
                                                      c.message));
        } else {
            EXPECT_EQ(r, EditResult::Changed);
            EXPECT_NE(after.Text(), before.Text());
            EXPECT_EQ(m.messages.CountShown(MessageLevel::Error), 0u);
        }
    }
}

TEST(CrossSectionEditor, ANewModelBringsItsRowsAndTablesForTheBenchGas) {
    Loaded m;
    // The bench gas is set to 300 K and 4 Da before the model changes, so the tables built by the
    // edit can be checked against these two values.
    m.sim.Regions[0].BufferTempreture = 300;
    m.sim.Regions[0].BufferMass = units::DaToMass(4);
    const Selection item{SelCSection, 2, 0};
    // A model change returns RefreshRows because the set of rows changes: VssAlpha appears for the
    // VSS model.
    EXPECT_EQ(ApplyEdit(m.sim, item, "Model", "VSS"), EditResult::RefreshRows);
    EXPECT_EQ(m.sim.CSections[2].Model, ModelVariableSoftSphere);
    EXPECT_TRUE(RowsOf(m.sim, 2).Find("VssAlpha"));
    // Ions may fly on before a reset: the tables fit the bench's gas already.
    EXPECT_TRUE(m.sim.CSections[2].TablesReady);
    EXPECT_FALSE(m.sim.CSections[2].NeedsTables(300, 4));
    // "0" is accepted as a model too. The first time, it switches the model; giving it again
    // leaves nothing to change, so the result is Unchanged.
    EXPECT_EQ(ApplyEdit(m.sim, item, "Model", "0"), EditResult::RefreshRows);
    EXPECT_EQ(ApplyEdit(m.sim, item, "Model", "0"), EditResult::Unchanged);
    EXPECT_EQ(ApplyEdit(m.sim, item, "Description", "Helium"), EditResult::Changed);
    EXPECT_EQ(m.sim.CSections[2].Title, "Helium");
}

TEST(CrossSectionEditor, RefusesWhileIonsFly) {
    Loaded m;
    // Only the run flag is set and no flight is started, yet the edit is still refused and the
    // value stays at 0.74.
    m.sim.run.FlyRunning = true;
    EXPECT_EQ(ApplyEdit(m.sim, {SelCSection, 1, 0}, "VssOmega", "0.6"), EditResult::Rejected);
    EXPECT_EQ(m.sim.CSections[1].VssOmega, 0.74);
    EXPECT_TRUE(m.messages.AnyShownContaining("Ions are flying"));
}
