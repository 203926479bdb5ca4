/*
 * Checks that field creation turns a header word or a data-file name into a field slot of the
 * right kind, loaded from the given folder. It also checks that kind detection reads both the
 * file's extension and its content, and that missing or unknown files fall back to a plain field.
 * It checks that expansion fields keep their evaluation through a workbench save and load, and
 * that the dialog helpers build the analytic choices and header-panel labels. Each fixture test
 * starts from a cleared model, so the first field created lands in slot 1 and each later one takes
 * the next slot. Messages shown to the user and log lines are collected by RecordingMessages, so
 * tests can assert on what was reported.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/text/SafeFile.h"
#include "fields/AddFieldTexts.h"
#include "fields/AxialFields.h"
#include "fields/FieldRegistry.h"
#include "fields/MultipoleFields.h"
#include "fields/PATestSupport.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "workbench/WorkBenchFile.h"

namespace morvik {
namespace {

using testing::TempFolder;
using testing::WriteArray;

// msgs is declared before sim because sim is built from a reference to it, and members are
// initialized in declaration order.
struct FieldRegistryTest : ::testing::Test {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    TempFolder dir;
    EvalCache cache;
    // Clearing the model makes slot numbers predictable: after each creation the new slot equals
    // Fields.Count().
    FieldRegistryTest() { sim.ClearModel(); }
};

// The data carries harmonics 1 and 3, matching the set entries of Flags and the keys of A and B.
// Per the cases below, Nz 1 is detected as a 2D expansion and Nz 5 as a 3D one.
TReconstructionData Harmonics(int nz) {
    TReconstructionData d;
    d.Description = "sextupole";
    d.Nz = nz;
    // The header panel shows this as "4*Nfft = 32".
    d.Nfft = 8;
    d.MaxOrder = 3;
    d.mm_per_gu = 0.5;
    d.Rnorm = 2;
    d.Rcylinder = 4;
    d.Flags = {0, 1, 0, 1};
    d.A = {{1, std::vector<double>(nz, 1.0)}, {3, std::vector<double>(nz, 2.0)}};
    d.B = {{1, std::vector<double>(nz, 0.0)}, {3, std::vector<double>(nz, 0.0)}};
    return d;
}

// Each of the Npoints samples holds MaxOrder + 1 values. The cases below detect MaxOrder 0 as
// cylindrical and MaxOrder 2 as general 3D.
AX5FileData Axial(int maxOrder) {
    AX5FileData d;
    d.MaxOrder = maxOrder;
    d.Npoints = 4;
    d.Derivs = 2;
    d.Samples.assign(4, std::vector<double>(maxOrder + 1, 1.0));
    return d;
}

TEST_F(FieldRegistryTest, HeaderWordsCreateTheAnalyticKinds) {
    const std::pair<const char*, const char*> cases[] = {{"UNIFORM", "UNIFORM potential"},
                                                         {"QUAD", "QUADratic potential"},
                                                         {"LN", "Ln(r) charged line potential"}};
    // Each analytic word appends a new field, so the returned slot is always the last one.
    for (const auto& [word, caption] : cases) {
        const int slot = CreateFieldFromHeader(sim, word, dir.path());
        EXPECT_EQ(sim.Fields[slot].TypeCaption(), caption);
        EXPECT_EQ(sim.Fields[slot].FieldIndex, slot);
        EXPECT_EQ(slot, sim.Fields.Count());
    }
    // Analytic kinds need no file, so nothing is shown to the user.
    EXPECT_TRUE(msgs.shown.empty());
    // The words are case-sensitive: anything else names a file.
    const int slot = CreateFieldFromHeader(sim, "uniform", dir.path());
    EXPECT_EQ(sim.Fields[slot].TypeCaption(), "Base field");
    EXPECT_TRUE(msgs.AnyShownContaining("does not exist"));
}

// Every data-file kind by its extension and header, each created, loaded and evaluating.
TEST_F(FieldRegistryTest, DataFilesCreateTheirKinds) {
    std::string error;
    WriteArray(dir / "box.pa",
               MakePAData(1, 5, 5, 5, 0, 100, [](int i, int j, int k) { return i + j + k; }));
    WriteArray(dir / "lens.pa0",
               MakePAData(0, 5, 5, 1, 0, 100, [](int i, int j, int) { return i - j; }));
    WriteArray(dir / "slit.PA1",
               MakePAData(1, 5, 5, 1, 0, 100, [](int i, int j, int) { return i * j; }));
    PAFileData ext = MakePAData(1, 4, 4, 4, 0, 100, [](int, int, int) { return 1.0; });
    // The field blocks are zero-filled to the same node count as the potentials. The file is still
    // detected as a 3D planar array.
    ext.Ex = ext.Ey = ext.Ez = TPAdataArray(ext.values.size(), 0.0);
    WriteArray(dir / "full.EPA", ext);
    ASSERT_TRUE(WriteHarmonicFile(dir / "flat.AXX", Harmonics(1), error));
    ASSERT_TRUE(WriteHarmonicFile(dir / "deep.axx", Harmonics(5), error));
    ASSERT_TRUE(WriteAX2DTextFile(dir / "text.ax2d", Harmonics(1), error));
    ASSERT_TRUE(WriteAX5File(dir / "cyl.AX5", Axial(0), error));
    ASSERT_TRUE(WriteAX5File(dir / "gen.ax5", Axial(2), error));
    std::ofstream(dir / "notes.txt") << "hello";
    // The extension is ax5 but the content is not accepted, so detection gives no kind, the same
    // as for notes.txt.
    std::ofstream(dir / "bare.ax5") << "V1.0.0\r\nNpoints = 2\r\nData\r\n0 1\r\n1 1\r\nEND\r\n";

    struct Case {
        const char* file;
        const char* kind;
        const char* caption;
        bool loads;
    };
    const Case cases[] = {
        {"box.pa", "ftPApla3D", "3D Planar SIMION.PA", true},
        {"lens.pa0", "ftPAcyl", "Cylindrical PA", true},
        {"slit.PA1", "ftPApla2D", "2D Planar SIMION.PA", true},
        {"full.EPA", "ftPApla3D", "3D Planar SIMION.PA", true},
        {"flat.AXX", "ftAX2D", "2D Multipole Expansion", true},
        {"deep.axx", "ftAX3D", "3D Multipole Expansion", true},
        {"text.ax2d", "ftAX2D", "2D Multipole Expansion", true},
        {"cyl.AX5", "ftAX5_CYL", "Cylindrical Multipole", true},
        {"gen.ax5", "ftAX5_3D", "General 3D Multipole", true},
        {"bare.ax5", "ftNoField", "Base field", false},
        {"notes.txt", "ftNoField", "Base field", false},
    };
    // Detection is checked on its own first, then through creation, which must agree on the
    // caption.
    for (const Case& c : cases) {
        EXPECT_EQ(FieldFileKindWord(DetectFieldKind(sim.messages, dir.path(), c.file)), c.kind)
            << c.file;
        const int slot = CreateFieldFromHeader(sim, c.file, dir.path());
        const TEField& f = sim.Fields[slot];
        EXPECT_EQ(f.TypeCaption(), c.caption) << c.file;
        EXPECT_EQ(f.FieldIndex, slot);
        EXPECT_EQ(f.Loaded, c.loads) << c.file;
        EXPECT_EQ(f.FileNameOnly(), c.file);
        // Loaded kinds are fully covered by the checks above; only the unknown files go on to the
        // plain-field checks.
        if (c.loads) continue;
        // A file of no known kind is loaded by the plain field like any other: logged, and
        // titled by its name.
        EXPECT_EQ(f.GetPotential({0.5, 0.5, 0.5}, cache), 0) << c.file;
        EXPECT_EQ(f.Title, c.file);
        // The log line is the full path followed by " : ".
        const std::string logged = "Loading FIELD: " + (dir / c.file).string() + " : ";
        EXPECT_NE(std::find(msgs.LogLines().begin(), msgs.LogLines().end(), logged),
                  msgs.LogLines().end())
            << c.file;
    }
    // Unknown files are only logged, never shown, so the dialog list stays empty.
    EXPECT_TRUE(msgs.shown.empty());
    // Only the file-name part counts: a path elsewhere still means this folder.
    EXPECT_EQ(DetectFieldKind(sim.messages, dir.path(), "C:\\models\\deep.axx"),
              FieldFileKind::AX3D);
}

TEST_F(FieldRegistryTest, MissingAndUnreadableFilesGivePlainFields) {
    const int slot = CreateFieldFromHeader(sim, "gone.axx", dir.path());
    EXPECT_EQ(sim.Fields[slot].TypeCaption(), "Base field");
    ASSERT_EQ(msgs.shown.size(), 1u);
    // The dialog adds its own advice after the message.
    const std::string expected =
        "Filed data file " + (dir / "gone.axx").string() + " does not exist ";
    // rfind(expected, 0) == 0 is a starts-with test, so the advice the dialog appends after the
    // message does not matter.
    EXPECT_EQ(msgs.shown[0].text.rfind(expected, 0), 0u) << msgs.shown[0].text;
    // A plain field for a missing file evaluates to a zero field.
    EXPECT_EQ(sim.Fields[slot].GetField({1, 1, 1}, cache), Vec3{});
    // Too short for the Nz word: no kind, no crash.
    std::ofstream(dir / "stub.axx") << "short";
    EXPECT_EQ(DetectFieldKind(sim.messages, dir.path(), "stub.axx"), FieldFileKind::None);
}

// A saved model names its expansion files by file name only; loading it finds them in the
// model's folder, creates the same kinds and applies the block's own settings over the file's.
TEST_F(FieldRegistryTest, ExpansionFieldsSurviveAWorkBenchRoundTrip) {
    std::string error;
    AX5FileData axial = Axial(2);
    // Each sample point gets different values, so a mix-up of points would change the evaluations.
    for (int p = 0; p < 4; ++p)
        axial.Samples[p] = {1.0 + p, 0.5 * p * p, 2.0 - p};
    ASSERT_TRUE(WriteAX5File(dir / "lens.ax5", axial, error));
    ASSERT_TRUE(WriteHarmonicFile(dir / "deep.axx", Harmonics(5), error));
    ASSERT_TRUE(WriteAX2DTextFile(dir / "flat.ax2d", Harmonics(1), error));
    // Saving stores the expansion files by name only, so the folder must be the one holding them.
    sim.workbench.Folder = dir.path();
    const int region = AddRegion(sim, {});
    // Each field is attached to a region, and that is how it reaches the saved model.
    sim.Regions[region].SetBox(-10, 10, -10, 10, -10, 10);
    for (const char* file : {"lens.ax5", "deep.axx", "flat.ax2d"}) {
        const int slot = CreateFieldFromHeader(sim, file, dir.path());
        TEField& f = sim.Fields[slot];
        // These block settings differ from the file defaults; after loading, the comparisons show
        // that they, not the file's values, are applied.
        f.SetNormVoltage(4);
        f.Reference = 0.5;
        f.Origin.z = 0.25;
        f.SetPhiDeg(30);
        sim.Regions[region].AddField(f, slot);
    }
    ASSERT_TRUE(SaveWorkBench(sim, dir / "model.wb8"));

    RecordingMessages m2;
    // The second simulation has its own message sink, so problems found while loading are seen
    // apart from the first model's.
    Simulation loaded(m2, 2);
    ASSERT_TRUE(LoadWorkBench(loaded, dir / "model.wb8"));
    ASSERT_EQ(loaded.Fields.Count(), 3);
    EXPECT_TRUE(m2.shown.empty());
    // Slots count from 1, and loading keeps the order in which the fields were added.
    for (int slot = 1; slot <= 3; ++slot) {
        const TEField& a = sim.Fields[slot];
        const TEField& b = loaded.Fields[slot];
        EXPECT_EQ(b.TypeCaption(), a.TypeCaption());
        EXPECT_EQ(b.NormVoltage, 4);
        EXPECT_TRUE(b.Loaded);
        for (const Vec3 p : {Vec3{0.3, -0.2, 1.4}, Vec3{-0.6, 0.5, -0.9}}) {
            EXPECT_DOUBLE_EQ(b.GetPotential(p, cache), a.GetPotential(p, cache)) << slot;
            const Vec3 fa = a.GetField(p, cache), fb = b.GetField(p, cache);
            EXPECT_DOUBLE_EQ(fb.x, fa.x);
            EXPECT_DOUBLE_EQ(fb.y, fa.y);
            EXPECT_DOUBLE_EQ(fb.z, fa.z);
        }
    }
    // The potential here is not just the 0.5 reference, so the equalities above compare real
    // evaluations, not two constants.
    EXPECT_NE(sim.Fields[1].GetPotential({0.3, -0.2, 1.4}, cache), 0.5);
}

TEST(FieldRegistryDialog, AnalyticChoicesAndHeaderPanels) {
    // ChooseAnalyticField takes an item index: 1 gives UNIFORM, 3 gives LN, and 0 gives an invalid
    // choice labelled "Nothing Selected".
    EXPECT_EQ(AnalyticFieldItems().size(), 4u);
    EXPECT_EQ(AnalyticFieldItems()[2], "QUADratic field : A*x**2+B*y**2+C*z**2");
    const AnalyticFieldChoice uniform = ChooseAnalyticField(1);
    EXPECT_EQ(uniform.Kind, "UNIFORM");
    EXPECT_EQ(uniform.Selection, "UNIFORM field");
    EXPECT_TRUE(uniform.Valid);
    EXPECT_EQ(ChooseAnalyticField(3).Kind, "LN");
    const AnalyticFieldChoice none = ChooseAnalyticField(0);
    EXPECT_FALSE(none.Valid);
    EXPECT_EQ(none.Selection, "Nothing Selected");

    TempFolder dir;
    std::string error;
    ASSERT_TRUE(WriteHarmonicFile(dir / "h.axx", Harmonics(5), error));
    FieldFilePanel panel;
    ASSERT_TRUE(HarmonicHeaderPanel(dir / "h.axx", panel, error)) << error;
    // The heading follows Nz: 5 gives "3D", and Nz 1 below gives "2D".
    EXPECT_EQ(panel.Selection, "3D Axial Expansion ");
    const std::vector<std::string> labels = {"sextupole",
                                             "Harmonics = 1, 3, ",
                                             "Xo = 0",
                                             "Yo = 0",
                                             "Nz = 5",
                                             "4*Nfft = 32",
                                             "mm_per_gu   = 0.5",
                                             "Rcylinder_gu = 4",
                                             "Rnorm_mm   = 2",
                                             (dir / "h.axx").string()};
    // The labels end with the full path of the file read.
    EXPECT_EQ(panel.Labels, labels);
    ASSERT_TRUE(WriteHarmonicFile(dir / "f.axx", Harmonics(1), error));
    ASSERT_TRUE(HarmonicHeaderPanel(dir / "f.axx", panel, error));
    EXPECT_EQ(panel.Selection, "2D Axial Expansion ");

    // Mirror bits 0b101 set the first and third axes, listed as Mirror, NoMirror, Mirror. MaxVolt
    // comes from the 250 argument.
    WriteArray(dir / "c.pa", MakePAData(0, 5, 5, 1, 0b101, 250, [](int, int, int) { return 0.0; }));
    ASSERT_TRUE(PotentialArrayPanel(dir / "c.pa", false, panel, error)) << error;
    EXPECT_EQ(panel.Selection, "Cylindrical SIMION Potential Array from file: ");
    const std::vector<std::string> paLabels = {
        "Mode = 1", "Symmetry = 0", "MaxVolt = 250", "Nx = 5", "Ny = 5",
        "Nz = 1",   "Mirror",       "NoMirror",      "Mirror", (dir / "c.pa").string()};
    EXPECT_EQ(panel.Labels, paLabels);
    // A missing file makes the panel call fail.
    EXPECT_FALSE(HarmonicHeaderPanel(dir / "missing.axx", panel, error));
}

} // namespace
} // namespace morvik
