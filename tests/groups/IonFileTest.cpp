/*
 * Tests ion lines, ion files, collection groups and group files. Ion lines are parsed, defaulted
 * and formatted back. Ion files are saved from a group and loaded into a collection, including
 * headers whose counts disagree with the lines present and wrong extensions. Collection blocks are
 * read, written and edited through editor rows. Whole group files are saved and loaded, appending
 * or replacing groups. Two helpers build synthetic ion file text and compare ions within a
 * relative tolerance; `Collection` and `IonFile` both name the same fixture so the suites read by
 * topic.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Units.h"
#include "core/text/NumberText.h"
#include "groups/GroupTestSupport.h"
#include "groups/IonFiles.h"

using namespace morvik;
using morvik::testing_support::GroupFixture;
using Collection = GroupFixture;
using IonFile = GroupFixture;

namespace {

// The header claims `nions` ions while `lines` ion lines follow; line k has mass 100, charge 1,
// cross section 280, State = {0, k, 0, 0, 0, 0, 1}, colour 255, charge factor 1 and CS index 0, so
// State[1] tells the lines apart.
std::string IonFileText(int nions, int lines) {
    std::string text = std::string(kVersionLine) +
                       "\r\n   Title  = Loaded\r\n   Nions  = " + std::to_string(nions) +
                       "\r\n   Ntotal = " + std::to_string(nions) + "\r\n   Ions = \r\n";
    for (int k = 1; k <= lines; ++k)
        text += "   " + std::to_string(k) + " = 100, 1, 280, 0, " + std::to_string(k) +
                ", 0, 0, 0, 0, 1, 255, 1, 0\r\n";
    return text + "   end\r\n";
}

// State values get a floor of 1 in the tolerance so components near zero are not held to an
// impossible relative bound; mass, charge and cross section scale only with their own size.
void ExpectSameState(const TIon& a, const TIon& b) {
    for (int i = 0; i < 7; ++i)
        EXPECT_NEAR(a.State[i], b.State[i], 1e-13 * (1 + std::fabs(b.State[i]))) << i;
    EXPECT_NEAR(a.Mass, b.Mass, 1e-13 * b.Mass);
    EXPECT_NEAR(a.Charge, b.Charge, 1e-13 * std::fabs(b.Charge));
    EXPECT_NEAR(a.CrossSection, b.CrossSection, 1e-13 * b.CrossSection);
    EXPECT_EQ(a.Color, b.Color);
    EXPECT_EQ(a.ChargeFactor, b.ChargeFactor);
    EXPECT_EQ(a.CSIndex, b.CSIndex);
}

} // namespace

// --- Ion lines ----------------------------------------------------------------------------------

TEST(IonFileLine, ThirteenFieldExample) {
    // Thirteen fields are mass in Da, charge in e, cross section in Å² (150 becomes 1.5e-18 m²),
    // seven state values, colour, charge factor and CS index.
    const TIon ion = ParseIonLine("   7 = 100, 2, 150, 0, 1, 0, 0, 0, 0, 1.5, 255, 1, 0");
    EXPECT_DOUBLE_EQ(ion.Mass, 100 * units::AtomicMassUnit);
    EXPECT_DOUBLE_EQ(ion.Charge, 2 * units::ElementaryCharge);
    EXPECT_DOUBLE_EQ(ion.CrossSection, 1.5e-18);
    EXPECT_EQ(ion.State, (std::array<double, 7>{0, 1, 0, 0, 0, 0, 1.5}));
    EXPECT_EQ(ion.BirthState, ion.State);
    EXPECT_EQ(ion.Color, 255);
    EXPECT_EQ(ion.ChargeFactor, 1);
    EXPECT_EQ(ion.CSIndex, 0);
    EXPECT_DOUBLE_EQ(ion.AccelFactor, ion.Charge * 1e-6 / ion.Mass);
    EXPECT_EQ(ion.StepHint, 1.7e308);
    EXPECT_EQ(ion.IonState, IonFlying);
}

TEST(IonFileLine, MissingAndUnparsableFieldsTakeDefaults) {
    // "abc" cannot be read, so charge keeps its default of 1, and text after ';' is ignored, which
    // is why the trailing 9s never reach State.
    const TIon ion = ParseIonLine("3 = 150, abc, , 2.5 ; comment 9 9 9");
    EXPECT_DOUBLE_EQ(ion.Mass, 150 * units::AtomicMassUnit);
    EXPECT_DOUBLE_EQ(ion.Charge, 1 * units::ElementaryCharge);
    // Runs of separators make no empty token, so 2.5 is the third field.
    EXPECT_DOUBLE_EQ(ion.CrossSection, 2.5e-20);
    EXPECT_EQ(ion.State, (std::array<double, 7>{}));
    EXPECT_EQ(ion.Color, 255);
    EXPECT_EQ(ion.ChargeFactor, 1);

    // An empty line leaves every default: 609 Da and 280 Å².
    const TIon bare = ParseIonLine("");
    EXPECT_DOUBLE_EQ(bare.Mass, 609 * units::AtomicMassUnit);
    EXPECT_DOUBLE_EQ(bare.CrossSection, 280e-20);
}

TEST(IonFileLine, FormatReadsBack) {
    TIon ion;
    // Awkward fractions, a negative charge and a wide colour check that the printed digits come
    // back within 1e-13 relative.
    ion.SetMassCharge(1234.5678 * units::AtomicMassUnit, -3 * units::ElementaryCharge);
    ion.CrossSection = 321.125e-20;
    ion.State = {1.0 / 3, -2.5e-7, 3.75, 1e5, -0.123456789012345, 2, 3};
    ion.Color = 0x123456;
    ion.ChargeFactor = 0.5;
    ion.CSIndex = 2;
    const std::string line = FormatIonLine(42, ion);
    // rfind at position 0 tests that the line starts with its number.
    EXPECT_EQ(line.rfind("42 = ", 0), 0u);
    ExpectSameState(ParseIonLine(line), ion);
}

// --- Ion files ----------------------------------------------------------------------------------

TEST_F(IonFile, SaveSimpleGroup) {
    TAGroup& g = sim.IonGroups[1];
    // The scripted input answers the title prompt; the ".txt" extension is replaced by ".ic8", and
    // FileName keeps only the file name.
    msgs.scriptedInputs.push_back("Renamed");
    ASSERT_TRUE(SaveIons(sim, g, folder / "out.txt"));
    const auto path = folder / "out.ic8";
    EXPECT_EQ(g.FileName, "out.ic8");
    EXPECT_EQ(g.Title, "Renamed");
    const std::string text = ReadFile(path);
    EXPECT_EQ(text.rfind(std::string(kVersionLine) + "\r\n   Title  = Renamed\r\n"
                                                     "   Nions  = 100\r\n   Ntotal = 100\r\n"
                                                     "   Ions = \r\n   1 = ",
                         0),
              0u);
    // Exactly the default group's 100 ions are written: ion 100 is present and ion 101 is not.
    EXPECT_NE(text.find("\r\n   100 = "), std::string::npos);
    EXPECT_EQ(text.find("\r\n   101 = "), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 8), "   end\r\n");

    // Overwriting asks first; "Cancel" keeps the file.
    msgs.scriptedAnswers.push_back(DialogAnswer::Cancel);
    EXPECT_FALSE(SaveIons(sim, g, path));
    EXPECT_TRUE(msgs.AnyShownContaining("alredy exists"));
}

TEST_F(IonFile, RoundTripThroughACollection) {
    TAGroup& g = sim.IonGroups[1];
    // With no scripted input the saved title is the group's default, as the loaded title shows.
    g.Mass = 250;
    g.Charge = -1;
    g.SetCapacity(25);
    g.GenerateIons(sim);
    const std::vector<TIon> original = g.Ions;
    ASSERT_TRUE(SaveIons(sim, g, folder / "pop.ic8"));

    auto& c = Add<TGCollection>();
    ASSERT_TRUE(Load_Ions(sim, folder / "pop.ic8", c));
    EXPECT_EQ(c.FileName, "pop.ic8");
    EXPECT_EQ(c.Title, "Reserpine ions");
    ASSERT_EQ(c.StoredIons.size(), 25u);
    for (std::size_t k = 0; k < 25; ++k) {
        ExpectSameState(c.StoredIons[k], original[k]);
        EXPECT_EQ(c.StoredIons[k].BirthState, c.StoredIons[k].State);
        EXPECT_EQ(c.StoredIons[k].IonState, IonSplat); // until a reset locates it
    }
    std::vector<TIon> out;
    // A collection regenerates all 25 stored ions.
    c.GenerateIons(sim, out);
    EXPECT_EQ(out.size(), 25u);
}

// All eight lines are kept and the capacity follows them, while Nions stays at the header's 5.
TEST_F(IonFile, NionsBelowTheLinesLimitsTheFlyingIons) {
    auto& c = Add<TGCollection>();
    ASSERT_TRUE(Load_Ions(sim, WriteFile("eight.ic7", IonFileText(5, 8)), c));
    EXPECT_EQ(c.StoredIons.size(), 8u);
    EXPECT_EQ(c.IonCapacity, 8);
    EXPECT_EQ(c.Nions, 5);
    EXPECT_EQ(c.IonCount(), 5);
    EXPECT_EQ(c.Title, "Loaded");
    EXPECT_EQ(c.StoredIons[7].State[1], 8);
}

// The header claims two billion ions; storage grows only with the lines actually read, and Nions
// is lowered to the 3 present.
TEST_F(IonFile, HugeCountsAllocateOnlyWhatTheLinesHold) {
    std::string text = IonFileText(2000000000, 3);
    auto& c = Add<TGCollection>();
    ASSERT_TRUE(Load_Ions(sim, WriteFile("huge.ic8", text), c));
    EXPECT_EQ(c.StoredIons.size(), 3u);
    EXPECT_LE(c.StoredIons.capacity(), 512u);
    EXPECT_EQ(c.Nions, 3);
    EXPECT_EQ(c.IonCapacity, 3);
}

TEST_F(IonFile, LoadFailures) {
    auto& c = Add<TGCollection>();
    c.Title = "Before";
    // A missing file sets the title to "File Not Found" and shows a STOP message.
    EXPECT_FALSE(Load_Ions(sim, folder / "missing.ic8", c));
    EXPECT_EQ(c.Title, "File Not Found");
    EXPECT_TRUE(msgs.AnyShownContaining("STOP in Load_Ions()\r\nFile not found : "));

    // Another extension changes nothing and says nothing.
    msgs.shown.clear();
    c.Title = "Before";
    // A ".inp" file is rejected before anything is read or shown.
    EXPECT_FALSE(Load_Ions(sim, WriteFile("old.inp", IonFileText(2, 2)), c));
    EXPECT_EQ(c.Title, "Before");
    EXPECT_TRUE(c.StoredIons.empty());
    EXPECT_TRUE(msgs.shown.empty());

    // The ion store is rebuilt by resets; a file cannot replace it.
    EXPECT_FALSE(Load_Ions(sim, WriteFile("store.ic8", IonFileText(2, 2)), sim.IonGroups[0]));
    EXPECT_TRUE(sim.IonStore().empty());

    // Other kinds keep only the file name.
    TAGroup& simple = sim.IonGroups[1];
    // Loading into a simple group returns true but takes only the name; its title stays the
    // default.
    EXPECT_TRUE(Load_Ions(sim, folder / "store.ic8", simple));
    EXPECT_EQ(simple.FileName, "store.ic8");
    EXPECT_EQ(simple.Title, "Reserpine ions");
}

// The store is saved from its current State, not BirthState, and only run.TotalIons of its ions
// are written: 3 of 4, the third having State[1] = 10 + 2 = 12.
TEST_F(IonFile, SavesTheStoreAsItIsNow) {
    auto& store = sim.StoreGroup();
    store.StoredIons.resize(4);
    for (int k = 0; k < 4; ++k) {
        store.StoredIons[k] = ParseIonLine("1 = 100");
        store.StoredIons[k].State[1] = 10.0 + k; // moved since birth
    }
    sim.run.TotalIons = 3;
    ASSERT_TRUE(SaveIons(sim, store, folder / "after.ic8"));
    auto& c = Add<TGCollection>();
    ASSERT_TRUE(Load_Ions(sim, folder / "after.ic8", c));
    ASSERT_EQ(c.StoredIons.size(), 3u);
    EXPECT_EQ(c.StoredIons[2].State[1], 12);
}

// --- Collections ----------------------------------------------------------------------------

TEST_F(Collection, BlockWithMoreNionsThanLines) {
    // The block claims 50 ions over 20 lines with State[3] = k, and a second group block follows
    // that the reader must leave alone.
    std::string block = "IonGroup = Collection\r\n   FileName = No File\r\n   Title  = Listed\r\n"
                        "   Nions  = 50\r\n   Ntotal = 50\r\n   Ions = \r\n";
    for (int k = 1; k <= 20; ++k)
        block += "   " + std::to_string(k) + " = 100, 1, 280, 0, 0, 0, " + std::to_string(k) +
                 ", 0, 0, 0, 255, 1, 0\r\n";
    block += "   end\r\nend\r\nIonGroup = SimpleGroup\r\nend\r\n";
    const auto lines = SplitLines(block);
    std::size_t index = 0;
    const int slot = ReadIonGroupBlock(sim, lines, index);
    auto& c = dynamic_cast<TGCollection&>(sim.IonGroups[slot]);
    EXPECT_EQ(c.Title, "Listed");
    EXPECT_EQ(c.StoredIons.size(), 20u);
    EXPECT_EQ(c.Nions, 20);
    EXPECT_EQ(c.IonCount(), 20);
    // The index stops on the group's own "end", not on the ion list's.
    EXPECT_EQ(index, 27u);
    EXPECT_EQ(c.Ions.size(), 20u); // generated at once

    // Written and read again, the collection keeps its ions.
    const std::string text = BlockText(c);
    EXPECT_NE(text.find("   Nions  = 20\r\n   Ntotal = 20\r\n   Ions = \r\n   1 = "),
              std::string::npos);
    auto& again = dynamic_cast<TGCollection&>(ReadBlock(text));
    ASSERT_EQ(again.StoredIons.size(), 20u);
    for (std::size_t k = 0; k < 20; ++k)
        ExpectSameState(again.StoredIons[k], c.StoredIons[k]);
    // Rewriting the reread group reproduces the block text exactly.
    EXPECT_EQ(BlockText(again), text);

    // A new collection has no ions, so none of its default count can fly.
    const std::string empty = BlockText(TGCollection{});
    EXPECT_NE(empty.find("   Nions  = 0\r\n   Ntotal = 0\r\n"), std::string::npos);
    EXPECT_EQ(BlockText(ReadBlock(empty)), empty);
}

TEST_F(Collection, RowsShowAndEditTheChosenIon) {
    auto& c = Add<TGCollection>();
    ASSERT_TRUE(Load_Ions(sim, WriteFile("ions.ic8", IonFileText(3, 3)), c));
    // The editor's ion index counts from 1, so 4 is beyond three ions and 2 selects StoredIons[1].
    GroupEditor outOfRange(sim, sim.IonGroups.Count(), 4);
    ParameterList rows;
    outOfRange.ListParameters(rows);
    ASSERT_NE(rows.Find("ERROR:"), nullptr);
    EXPECT_EQ(rows.Find("ERROR:")->ValueText(), "Ion Index Out of Range");

    GroupEditor edit(sim, sim.IonGroups.Count(), 2);
    rows.Clear();
    edit.ListParameters(rows);
    // Loaded ions stay Splat until a reset, and Xo shows State[1] = 2 from the second line.
    EXPECT_EQ(rows.Find("State")->ValueText(), "Splat");
    EXPECT_EQ(std::get<double>(rows.Find("Xo [mm]")->value), 2);
    // 1 km/s along z for 100 Da: E = m v² / 2.
    const double ez = 100 * units::AtomicMassUnit * 1e6 / 2 / units::ElementaryCharge;
    EXPECT_NEAR(std::get<double>(rows.Find("Ez [eV]")->value), ez, 1e-12 * ez);

    // Editing Xo moves both State and BirthState; a zero mass is refused.
    EXPECT_EQ(edit.SetParameter("Xo [mm]", "7.5"), EditResult::Changed);
    EXPECT_EQ(edit.SetParameter("Mass [Da]", "0"), EditResult::Rejected);
    EXPECT_EQ(c.StoredIons[1].State[1], 7.5);
    EXPECT_EQ(c.StoredIons[1].BirthState[1], 7.5);

    // Polar rows: the speed stays when an angle changes, the direction when the energy does.
    c.GroupStyle = 1;
    EXPECT_EQ(edit.SetParameter("Thet [deg]", "90"), EditResult::Changed);
    EXPECT_EQ(edit.SetParameter("Etot [eV]", FormatGeneral(4 * ez)), EditResult::Changed);
    const auto& s = c.StoredIons[1].State;
    EXPECT_NEAR(std::hypot(s[4], s[5]), 2.0, 1e-12);
    EXPECT_NEAR(s[6], 0, 1e-12);

    // Nions cannot exceed the 3 stored ions, so 10 becomes 3, the current value; 2 is a real
    // change that rebuilds the rows.
    EXPECT_EQ(edit.SetParameter("Nions", "10"), EditResult::Unchanged); // capped at 3
    EXPECT_EQ(edit.SetParameter("Nions", "2"), EditResult::RefreshRows);
    EXPECT_EQ(c.Nions, 2);
}

TEST_F(Collection, StoreRowsShowTheIonStore) {
    auto& store = sim.StoreGroup();
    // The fifth field sets State[1] = 3, shown as Xo, and a parsed ion starts Flying; with
    // TotalIons 2, index 3 is out of range.
    store.StoredIons.assign(2, ParseIonLine("1 = 100, 1, 280, 0, 3"));
    sim.run.TotalIons = 2;
    ParameterList rows;
    store.ListParameters(sim, rows, 2);
    EXPECT_EQ(std::get<double>(rows.Find("Xo [mm]")->value), 3);
    EXPECT_EQ(rows.Find("State")->ValueText(), "Flying");
    rows.Clear();
    store.ListParameters(sim, rows, 3);
    EXPECT_NE(rows.Find("ERROR:"), nullptr);
}

// --- Group files --------------------------------------------------------------------------------

TEST_F(IonFile, GroupFileRoundTrip) {
    auto& range = Add<TGMRange>();
    range.Title = "Range";
    auto& c = Add<TGCollection>();
    c.Title = "Explicit";
    c.StoredIons.assign(2, ParseIonLine("1 = 150, 2"));
    c.IonCapacity = c.Nions = 2;
    std::string before;
    for (const auto& g : sim.IonGroups)
        before += BlockText(*g);

    // ".ig5" is added to the name, and the file is the version line followed by each group's block
    // in slot order.
    ASSERT_TRUE(SaveGroups(sim, folder / "groups"));
    const auto path = folder / "groups.ig5";
    EXPECT_EQ(ReadFile(path), std::string(kVersionLine) + "\r\n" + before);

    // "No": the groups are appended.
    msgs.scriptedAnswers.push_back(DialogAnswer::No);
    // Appending the three groups to the three present gives six.
    EXPECT_EQ(Load_IonGroups(sim, path), 3);
    EXPECT_EQ(sim.IonGroups.Count(), 6);
    // "Yes": they replace the existing ones.
    EXPECT_EQ(Load_IonGroups(sim, path), 3);
    ASSERT_EQ(sim.IonGroups.Count(), 3);
    std::string after;
    for (const auto& g : sim.IonGroups)
        after += BlockText(*g);
    EXPECT_EQ(after, before);
    // Slot 3 is the collection again, still with its two ions.
    EXPECT_EQ(sim.IonGroups[3].IonCount(), 2);
    const auto& log = msgs.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "3 Group Descriptions LOADED"), log.end());
}

TEST_F(IonFile, GroupFileFailures) {
    // A missing file loads nothing, shows a STOP message and leaves the single default group.
    EXPECT_EQ(Load_IonGroups(sim, folder / "missing.ig5"), 0);
    EXPECT_TRUE(msgs.AnyShownContaining("STOP in Load_IonGroups()\r\nFile not found : "));
    EXPECT_EQ(sim.IonGroups.Count(), 1);

    msgs.shown.clear();
    msgs.ClearLog();
    // A ".txt" name is refused with no message and no log line.
    EXPECT_EQ(Load_IonGroups(sim, WriteFile("groups.txt", "IonGroup = SimpleGroup\r\nend\r\n")), 0);
    EXPECT_TRUE(msgs.shown.empty());
    EXPECT_TRUE(msgs.LogLines().empty());
    EXPECT_EQ(sim.IonGroups.Count(), 1);
}
