/*
 * Tests reading and writing workbench model files. A helper builds a model holding every signal,
 * region, field and group kind, and the round-trip test saves it, loads it into a second
 * Simulation and compares the text each one writes. The other tests feed hand-written text to
 * LoadWorkBenchText to check the grammar, defaults, version handling, unterminated blocks and
 * data-file paths. Reports are caught by RecordingMessages and checked either as shown dialogs or
 * as log lines.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

namespace {

// Removes anything left by an earlier run, so each test starts from an empty folder.
std::filesystem::path TempDir(const char* name) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// A model that uses every kind of signal, region, field and group there is.
void BuildEveryKind(Simulation& sim) {
    // Clearing first means only what is added below is present; the round-trip test counts 10
    // signals, 2 regions, 4 fields and 4 groups.
    sim.ClearModel();
    const char* signalKeys[] = {"sConst",       "sCosine",         "sSQW",  "sWaveForm",
                                "sSinglePulse", "sPeriodicPulses", "sDSQW", "sPDipole",
                                "sDSine",       "sDWaveForm"};
    // Each signal's amplitude is 3.7 times the last, starting at 1/3, so the tenth is about 1/3 ×
    // 3.7^9 ≈ 43320. These long fractions exercise the 15-digit precision of the written numbers.
    double amplitude = 1.0 / 3;
    for (const char* key : signalKeys) {
        auto s = CreateSignal(key);
        s->Title = std::string("signal ") + key;
        s->Amplitude = amplitude;
        s->Offset = -amplitude / 7;
        s->SetPeriod(0.9 + amplitude);
        amplitude *= 3.7;
        sim.Signals.Add(std::move(s));
    }
    sim.settings.ReferenceSignal = 2;
    sim.settings.Driver = 1;
    sim.settings.ErrorScales = {1, 0.5, 0.25, 0.125, 2, 4, 8};
    sim.settings.BarnsAndHutTheta = 0.55;

    // Index 0 holds the bench region that the model always has; regions made by AddRegion start at
    // index 1 and are the only ones counted.
    TARegion& bench = sim.Regions[0];
    bench.SetBox(-20, 20, -20, 20, -30, 30);
    bench.BufferPressure = 2.5e-3;
    bench.BufferTempreture = 77;
    const int outer = AddRegion(sim, {});
    TARegion& r1 = sim.Regions[outer];
    r1.Title = "Trap";
    r1.SetBox(-10, 10, -10, 10, -10, 10);
    r1.SetAnglesDeg(12.5, -30, 45);
    r1.SetOrigin(1, 2, 3);
    r1.BufferMass = units::DaToMass(39.948);
    r1.Color = 0x00FF00;
    const int inner = AddRegion(sim, {});
    TARegion& r2 = sim.Regions[inner];
    r2.Title = "Lens";
    r2.Enabled = false;
    r2.SetBox(0, 1, 0, 1, 0, 1);

    // CreateFieldFromHeader returns the field's slot, which the region needs along with the field
    // itself.
    int slot = CreateFieldFromHeader(sim, "QUAD", {});
    auto& quad = static_cast<TField_Quad&>(sim.Fields[slot]);
    r1.AddField(quad, slot);
    quad.parA = quad.parB = 1.0 / 50;
    quad.parC = -2.0 / 50;
    quad.SignalIndex = 2;
    quad.SetGridStep(0.1);
    slot = CreateFieldFromHeader(sim, "LN", {});
    r1.AddField(sim.Fields[slot], slot);
    sim.Fields[slot].Origin.x = 0.25;
    sim.Fields[slot].SetPsiDeg(10);
    sim.Fields[slot].ImageCharge = true;
    slot = CreateFieldFromHeader(sim, "UNIFORM", {});
    // This field is attached only as the region's pressure field, not through AddField, so the
    // file must keep that link apart from the region's field list.
    r1.PressureField = slot;
    static_cast<TField_Uniform&>(sim.Fields[slot]).parC = 0.01;
    slot = CreateFieldFromHeader(sim, "UNIFORM", {});
    r2.AddField(sim.Fields[slot], slot);
    sim.Fields[slot].MAGNETIC = true;
    sim.Fields[slot].Enabled = false;
    BuildRegionHierarchy(sim);

    for (const char* key : {"SimpleGroup", "MassRange", "MALDIplum", "Collection"}) {
        auto g = CreateGroup(key);
        g->Title = std::string("group ") + key;
        if (std::string_view(key) == "Collection") g->Nions = 0; // it holds no stored ions
        sim.IonGroups.Add(std::move(g));
    }
    // Controls are stored as kind, name, property and text; the round-trip test reads this number
    // back as 0.05.
    sim.controls.Set("Edit", "ESB_Tstop_ms", "Text", "0.05");
    sim.controls.Set("CheckBox", "CB_ConditionsON", "Checked", "True");
}

} // namespace

TEST(WorkBenchFile, SaveLoadSaveIsByteIdentical) {
    const auto dir = TempDir("morvik_wb_roundtrip");
    RecordingMessages m1, m2;
    Simulation a(m1, 1), b(m2, 2);
    BuildEveryKind(a);
    const auto path = dir / "model.wb8";
    ASSERT_TRUE(SaveWorkBench(a, path));
    // This text is compared with the text written from the loaded copy, so any value that the
    // writer emits but the loader drops makes them differ.
    const std::string first = WriteWorkBenchText(a);
    ASSERT_TRUE(LoadWorkBench(b, path));
    const std::string second = WriteWorkBenchText(b);
    EXPECT_EQ(first, second);
    EXPECT_EQ(b.Signals.Count(), 10);
    EXPECT_EQ(b.Regions.Count(), 2);
    EXPECT_EQ(b.Fields.Count(), 4);
    EXPECT_EQ(b.IonGroups.Count(), 4);
    EXPECT_EQ(b.settings.ReferenceSignal, 2);
    EXPECT_EQ(b.settings.ErrorScales[6], 8);
    EXPECT_EQ(b.Regions[1].Title, "Trap");
    EXPECT_NEAR(b.Regions[1].PsiDeg(), 45, 1e-12);
    // Numbers survive to 15 significant digits.
    EXPECT_NEAR(b.Signals[1].Amplitude, a.Signals[1].Amplitude, 1e-15);
    // The tenth amplitude is about 4.3e4, so it is compared as a ratio; an absolute tolerance of
    // 1e-15 would be below its precision.
    EXPECT_NEAR(b.Signals[10].Amplitude / a.Signals[10].Amplitude, 1, 1e-14);
    EXPECT_EQ(b.controls.Number("ESB_Tstop_ms", 0), 0.05);
    // Lines end in CR LF: the first newline sits just after the first carriage return.
    EXPECT_EQ(first.find('\n'), first.find("\r\n") + 1);
    std::filesystem::remove_all(dir);
}

TEST(WorkBenchFile, GrammarCasesOfTheFrame) {
    RecordingMessages m;
    Simulation sim(m, 1);
    // Mixed cases: "End", "end" and "END" all close a block, while the lower-case "signal" line
    // adds no signal. The text after ';' is dropped from the title, and "1,5" is read with a
    // decimal comma.
    const std::string text = "Version 2017.05.00  March 2017\r\n"
                             "  Signal = sCosine   \r\n"
                             "   Title = RF ; the drive\r\n"
                             "   Amplitude [Volt] = 1,5\r\n"
                             "End\r\n"
                             "signal = sCosine\r\n"
                             "Signal = sConst\r\n"
                             "END\r\n"
                             "Settings\r\n"
                             "   Driver = 1\r\n"
                             "end\r\n"
                             "END\r\n";
    ASSERT_TRUE(LoadWorkBenchText(sim, text, "case.wb7"));
    ASSERT_EQ(sim.Signals.Count(), 2);
    EXPECT_EQ(sim.Signals[1].Title, "RF");
    EXPECT_EQ(sim.Signals[1].Amplitude, 1.5);
    // sCosine loads as type 1 and sConst as type 0.
    EXPECT_EQ(sim.Signals[1].SignalType, 1);
    EXPECT_EQ(sim.Signals[2].SignalType, 0);
    EXPECT_EQ(sim.settings.Driver, 1);
    // The settings block switches the message levels it does not mention off.
    EXPECT_FALSE(m.switches.error);
}

TEST(WorkBenchFile, MinimalFileGivesEmptyModelWithSettingsDefaults) {
    RecordingMessages m;
    Simulation sim(m, 1);
    sim.settings.Driver = 1;
    sim.settings.SpaceChargeModel = 2;
    sim.Signals.Add(CreateSignal("sCosine"));
    // Loading clears the earlier model and settings. The bench takes its title from the file name,
    // and the trajectory name is the file name with a .trj extension.
    ASSERT_TRUE(LoadWorkBenchText(sim, "Version 2017.05.00\r\nSettings\r\nend\r\n", "m.wb8"));
    EXPECT_EQ(sim.Signals.Count(), 0);
    EXPECT_EQ(sim.Regions.Count(), 0);
    EXPECT_EQ(sim.settings.Driver, 0);
    EXPECT_EQ(sim.settings.SpaceChargeModel, 0);
    EXPECT_TRUE(sim.settings.RemoveGrids);
    EXPECT_EQ(sim.Regions[0].Title, "m.wb8");
    EXPECT_EQ(sim.workbench.TrajectoryName, "m.trj");
    EXPECT_EQ(sim.IonGroups.Count(), 1); // a group is added when none was read
}

// An element of a kind this version does not know is skipped as a whole: its "end" does not end
// the settings, and the controls after it are read.
TEST(WorkBenchFile, UnknownSettingsElementKeepsTheControlsAfterIt) {
    RecordingMessages m;
    Simulation sim(m, 1);
    const std::string text = "Version 2017.05.00\r\nSettings\r\n"
                             "   Splitter = Splitter_Main\r\n"
                             "      Sizes = 300 1000\r\n"
                             "   end\r\n"
                             "   ConfirmMessages =  1\r\n"
                             "   CheckBox = ESBCB_Fly_Phase_Boxes\r\n"
                             "      Checked = True\r\n"
                             "   end\r\n"
                             "   Driver = 1\r\n"
                             "end\r\nEND\r\n";
    ASSERT_TRUE(LoadWorkBenchText(sim, text, "m.wb8"));
    EXPECT_TRUE(sim.controls.Checked("ESBCB_Fly_Phase_Boxes", false));
    EXPECT_EQ(sim.settings.Driver, 1);
}

TEST(WorkBenchFile, VersionsExtensionsAndMissingFiles) {
    // "2017.05.00" gives the number 2017.05 and the text "2017.5.0". In the same way, "5.8.1"
    // becomes 5 + 8/100 + 1/10000 = 5.0801. A line not starting with "version" in either case
    // gives "Unknown".
    const VersionInfo v = ReadVersion("Version 2017.05.00  March 2017");
    EXPECT_NEAR(v.number, 2017.05, 1e-9);
    EXPECT_EQ(v.text, "2017.5.0");
    EXPECT_EQ(ReadVersion("Release 1.2").text, "Unknown");
    EXPECT_NEAR(ReadVersion("version 5.8.1").number, 5.0801, 1e-12);

    RecordingMessages m;
    Simulation sim(m, 1);
    // A file from a later version still loads but shows a warning naming both versions.
    ASSERT_TRUE(LoadWorkBenchText(sim, "Version 2999.1.0\r\nSettings\r\nend\r\n", "new.wb8"));
    EXPECT_TRUE(m.AnyShownContaining("Simulation file of  2999.1.0\r\nCurrent Morvik version is "
                                     "2017.5.0\r\nSimulation may be incosistent!"));

    // That file's settings switched the dialogs off: reports are only logged now.
    auto logged = [&](std::string_view text) {
        for (const auto& line : m.LogLines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    };
    sim.Signals.Add(CreateSignal("sCosine"));
    // The text carries the same version as the accepted files, so the .wb6 name is what gets it
    // refused; the model has already been cleared by then.
    EXPECT_FALSE(
        LoadWorkBenchText(sim, "Version 2017.05.00\r\nSignal = sConst\r\nend\r\n", "old.wb6"));
    EXPECT_TRUE(logged("Unable to load old WB files!"));
    EXPECT_EQ(sim.Signals.Count(), 0); // refused after clearing

    // A missing file is reported only in the log here, because the settings loaded above turned
    // the dialogs off.
    EXPECT_FALSE(LoadWorkBench(sim, "/nonexistent/model.wb8"));
    EXPECT_TRUE(logged("File not found : /nonexistent/model.wb8"));
}

TEST(WorkBenchFile, UnterminatedBlockAndUnknownFieldFile) {
    RecordingMessages m;
    Simulation sim(m, 1);
    const std::string text = "Version 2017.05.00\r\n"
                             "Region = Box\r\n"
                             "   Xmin [mm] = -1\r\n"
                             "   Field = ../../etc/passwd\r\n"
                             "      Description = sneaky\r\n"
                             "   end\r\n"
                             "end\r\n"
                             "Signal = sCosine\r\n"
                             "   Title = cut short\r\n";
    ASSERT_TRUE(LoadWorkBenchText(sim, text, "/tmp/x/cut.wb8"));
    EXPECT_EQ(sim.Signals.Count(), 1);
    EXPECT_TRUE(m.AnyShownContaining("begins at line 8"));
    // Only the file-name part of a data file is joined to the model's folder.
    EXPECT_TRUE(m.AnyShownContaining("Filed data file /tmp/x/passwd does not exist "));
    ASSERT_EQ(sim.Fields.Count(), 1);
    EXPECT_EQ(sim.Fields[1].Title, "sneaky");
    EXPECT_EQ(sim.Regions[1].Xmin, -1);
}
