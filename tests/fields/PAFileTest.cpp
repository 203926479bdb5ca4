/*
 * Tests ReturnPAgrid, which reads a potential-array file into a slot of sim.Grids and returns the
 * slot, or returns 0 after showing one STOP message when it refuses the file. The cases cover
 * decoding nodes with electrode reduction, the kind chosen from the header, accepted and refused
 * extensions, extended arrays whose stored field blocks replace differences, broken headers, and
 * the per-grid cache statistics with their report and clearing. A repeated load of the same path,
 * in any letter case, returns the slot already filled.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/Messages.h"
#include "fields/PATestSupport.h"
#include "fields/grids/PAFile.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

using testing::TempFolder;
using testing::WriteArray;

// Each axis has its own weight, so a node's value shows its indices: node (2, 1, 0) holds 12.
PAFileData Linear3D(int nx = 5, int ny = 4, int nz = 3, double maxV = 100) {
    return MakePAData(1, nx, ny, nz, 0, maxV,
                      [](int i, int j, int k) { return i + 10.0 * j + 100.0 * k; });
}

struct PAFileTest : ::testing::Test {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    TempFolder dir;
    PAFileTest() { sim.ClearModel(); }
};

TEST_F(PAFileTest, ReadsNodesReducesElectrodesAndSharesTheSlot) {
    // Node (1, 2, 0) is an electrode at 5 V: stored as 2·MaxVoltage + 5.
    PAFileData d = MakePAData(
        1, 4, 3, 2, 0b101, 100, [](int i, int j, int k) { return i == 1 && j == 2 ? 5.0 : 1.0; },
        [](int i, int j, int k) { return i == 1 && j == 2; });
    // Nodes are laid out x fastest, so node (1, 2, 0) of a 4-wide array is at index 1 + 4·2 = 9,
    // holding 2·100 + 5 = 205.
    EXPECT_EQ(d.values[1 + 4 * 2], 205);
    const auto file = WriteArray(dir / "trap.pa", d);
    const int slot = ReturnPAgrid(sim, file);
    ASSERT_EQ(slot, 1);
    const TGrid& g = sim.Grids[slot];
    EXPECT_EQ(g.KindName(), "Planar 3D");
    // Reading reduces the electrode back to its 5 V, while a plain node keeps its 1.
    EXPECT_EQ(g.Node(1, 2, 0), 5);
    EXPECT_EQ(g.Node(0, 0, 1), 1);
    EXPECT_EQ(g.MaxVoltage, 100);
    // Mirror bits 0b101 set x and z and leave y unmirrored.
    EXPECT_EQ(g.Xmirror, 1);
    EXPECT_EQ(g.Ymirror, 0);
    EXPECT_EQ(g.Zmirror, 1);
    // 4·3·2 = 24 nodes, matching the logged size line.
    EXPECT_EQ(g.npoints, 24);
    EXPECT_NE(
        std::find(msgs.LogLines().begin(), msgs.LogLines().end(), "Planar 3D PA : 4*3*2 points"),
        msgs.LogLines().end());
    // The same path in another letter case is the same array.
    std::string upper = file.string();
    // The last seven characters, the file name, are replaced by its upper-case form, so only
    // letter case differs.
    upper.replace(upper.size() - 7, 7, "TRAP.PA");
    EXPECT_EQ(ReturnPAgrid(sim, upper), 1);
    EXPECT_EQ(sim.Grids.Count(), 1);
    EXPECT_EQ(msgs.LogLines().back(), "   field \"" + upper + "\" was already loaded in slot #1.");
}

TEST_F(PAFileTest, KindFollowsTheHeader) {
    struct Case {
        int symmetry, nz;
        const char* kind;
    };
    // symmetry 1 with nz 1 is planar 2D, symmetry 0 is cylindrical whatever nz is, and symmetry 2
    // with nz 2 is planar 3D; each case gets its own file name built from both numbers.
    for (const Case c : {Case{1, 1, "Planar 2D"}, Case{0, 3, "Cylindrical"},
                         Case{0, 1, "Cylindrical"}, Case{2, 2, "Planar 3D"}}) {
        const auto file = WriteArray(
            dir / ("k" + std::to_string(c.symmetry) + std::to_string(c.nz) + ".pa"),
            MakePAData(c.symmetry, 4, 4, c.nz, 0, 10, [](int, int, int) { return 0.0; }));
        const int slot = ReturnPAgrid(sim, file);
        ASSERT_GT(slot, 0);
        EXPECT_EQ(sim.Grids[slot].KindName(), c.kind);
    }
}

TEST_F(PAFileTest, ExtensionsAndFieldBlocks) {
    // The extension check ignores case, so ".PA7" is read as a plain, non-extended array.
    EXPECT_GT(ReturnPAgrid(sim, WriteArray(dir / "lens.PA7", Linear3D())), 0);
    EXPECT_FALSE(sim.Grids[1].Extended);
    const auto text = WriteArray(dir / "notes.txt", Linear3D());
    // A .txt file is refused by its extension even though its content is a valid array, and it
    // takes no slot.
    EXPECT_EQ(ReturnPAgrid(sim, text), 0);
    EXPECT_TRUE(msgs.AnyShownContaining("STOP in ReturnPAgrid()\r\nData file  " + text.string() +
                                        " is not PA or EPA file"));
    EXPECT_EQ(sim.Grids.Count(), 1);

    // An extended array: its field blocks are used instead of differences.
    PAFileData d = Linear3D();
    // Constant field blocks 7, 8 and 9 differ from the differences of the linear potential, so the
    // result shows which source GridField used.
    d.Ex.assign(d.values.size(), 7.0);
    d.Ey.assign(d.values.size(), 8.0);
    d.Ez.assign(d.values.size(), 9.0);
    const int slot = ReturnPAgrid(sim, WriteArray(dir / "lens.epa", d));
    ASSERT_GT(slot, 0);
    EXPECT_TRUE(sim.Grids[slot].Extended);
    EvalCache cache;
    EXPECT_EQ(sim.Grids[slot].GridField(EBiLinear, 1.5, 1.5, 1.5, cache), (Vec3{7, 8, 9}));
}

TEST_F(PAFileTest, BadFilesAreRefusedWithAClearErrorAndNoSlot) {
    auto writeHeader = [&](const std::string& name, int nx, int ny, int nz, double maxV,
                           std::size_t values) {
        PAFileData d;
        d.header.nx = nx, d.header.ny = ny, d.header.nz = nz, d.header.maxVoltage = maxV;
        d.values.assign(values, 1.0);
        return WriteArray(dir / name, d);
    };
    struct Case {
        std::filesystem::path file;
        const char* fragment;
    };
    // truncated holds 59 values, one short of 5·4·3; huge asks for 10¹² nodes; overflow has counts
    // whose product overflows an int, yet it is still caught by the limit; zero, negative, zero
    // voltage and one-node axes are refused; short.epa carries no Ex, Ey or Ez values.
    const Case cases[] = {
        {writeHeader("truncated.pa", 5, 4, 3, 100, 59), "but its header promises 512"},
        {writeHeader("huge.pa", 10000, 10000, 10000, 100, 4), "exceed the limit of 50000000"},
        {writeHeader("overflow.pa", 2000000000, 2000000000, 2000000000, 100, 4),
         "exceed the limit"},
        {writeHeader("zero.pa", 0, 4, 3, 100, 0), "node counts 0*4*3 are not valid"},
        {writeHeader("negative.pa", 5, -4, 3, 100, 0), "are not valid"},
        {writeHeader("novolt.pa", 2, 2, 2, 0, 8), "is not a positive number"},
        {writeHeader("thin.pa", 1, 4, 3, 100, 12), "needs at least 2 nodes"},
        {dir / "missing.pa", "File not found : "},
        {writeHeader("short.epa", 2, 2, 2, 100, 8), "but its header promises"},
    };
    // Each case must return 0 and show exactly one message, so a file is refused once and not
    // reported twice.
    for (const Case& c : cases) {
        msgs.shown.clear();
        EXPECT_EQ(ReturnPAgrid(sim, c.file), 0) << c.file;
        ASSERT_EQ(msgs.shown.size(), 1u) << c.file;
        EXPECT_NE(msgs.shown[0].text.find("STOP in ReturnPAgrid()"), std::string::npos);
        EXPECT_NE(msgs.shown[0].text.find(c.fragment), std::string::npos) << msgs.shown[0].text;
    }
    // A file shorter than a header.
    std::ofstream(dir / "stub.pa") << "PA";
    EXPECT_EQ(ReturnPAgrid(sim, dir / "stub.pa"), 0);
    EXPECT_EQ(sim.Grids.Count(), 0);
}

TEST_F(PAFileTest, CacheReportStatisticsAndClearing) {
    const auto file = WriteArray(dir / "a.pa", Linear3D());
    ASSERT_EQ(ReturnPAgrid(sim, file), 1);
    EvalCache cache;
    const TGrid& g = sim.Grids[1];
    for (double x : {1.2, 1.4, 1.6, 2.5})
        g.GridField(EBiLinear, x, 1.5, 1.5, cache);
    // CollectGridCalls moves counts from the cache into the grid, leaving the cache at zero.
    CollectGridCalls(sim.Grids, cache);
    EXPECT_EQ(cache.TotalCalls, 0);
    EXPECT_EQ(sim.Grids[1].TotalCalls, 4);
    EXPECT_EQ(sim.Grids[1].SavedCalls, 2);
    const std::vector<std::string> report = GridCacheReport(sim.Grids);
    ASSERT_EQ(report.size(), 3u);
    EXPECT_EQ(report[0], file.string());
    EXPECT_EQ(report[1], "    TotalCalls= 4");
    // 2 of 4 calls saved prints as 50%.
    EXPECT_EQ(report[2], "    SavedCalls= 2      50%");
    ResetGridStatistics(sim.Grids);
    EXPECT_EQ(GridCacheReport(sim.Grids)[1], "    TotalCalls= 0");
    // With zero calls the report drops the saved line, leaving two lines.
    EXPECT_EQ(GridCacheReport(sim.Grids).size(), 2u);
    // Clearing empties every slot, so the next load reads the file again into slot 1.
    ClearGridCache(sim.Grids);
    EXPECT_EQ(sim.Grids.Count(), 0);
    // A new load of the same path reads the file again.
    EXPECT_EQ(ReturnPAgrid(sim, file), 1);
}

} // namespace
} // namespace morvik
