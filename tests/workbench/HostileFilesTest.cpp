// Small files that ask for gigabytes or for ages: each is made here, never committed, and must
// be refused with a message that names the size and the way to raise the limit, within
// moments and without allocating what it asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "analysis/Glbo.h"
#include "core/MemoryBudget.h"
#include "fields/MultipoleFields.h"
#include "run/FlyLoop.h"
#include "run/Simulation.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

namespace {

// One megabyte in bytes; the budgets passed to Loaded are multiples of it, as a --memory-mb value
// would be.
constexpr std::uint64_t kMB = std::uint64_t{1} << 20;

// A work bench of ±20 mm on each axis that every hostile model starts from; tests append groups,
// signals and the closing END.
const std::string kHead = "Version 2017.05.00  March 2017\r\n"
                          "WorkBench = hostile.wb8\r\n"
                          "   Xmin [mm] = -20\r\n   Xmax [mm] = 20\r\n"
                          "   Ymin [mm] = -20\r\n   Ymax [mm] = 20\r\n"
                          "   Zmin [mm] = -20\r\n   Zmax [mm] = 20\r\n"
                          "end\r\n";

// One simple group with the given ion count, each ion 100 Da and singly charged.
std::string SimpleGroup(int ions) {
    return "IonGroup = SimpleGroup\r\n   Nions = " + std::to_string(ions) +
           "\r\n   Mass   [Da] = 100\r\n   Charge  [e] = 1\r\nend\r\n";
}

// A cosine signal with the given period in microseconds, made the reference signal by the Settings
// block. The period text is inserted as is, so values such as 1e-300 reach the parser unchanged.
std::string Signal(const std::string& period) {
    return "Signal = sCosine\r\n   Amplitude [Volt] = 1\r\n   Period    [us]   = " + period +
           "\r\nend\r\nSettings\r\n   ReferenceSignal   = 1\r\nend\r\n";
}

// Reported whether or not the model's message switches show a dialog.
bool Logged(const Messages& messages, std::string_view fragment) {
    for (const std::string& line : messages.LogLines())
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

struct Loaded {
    RecordingMessages messages;
    Simulation sim{messages, 1};
    bool ok = false;

    // A budget of 0 keeps the simulation's own memory limit; any other value is set before
    // loading, so the loader charges against it. The path's file name, hostile.wb8, is the one the
    // messages name.
    Loaded(const std::string& text, std::uint64_t budget = 0) {
        if (budget) sim.memory.SetLimit(budget);
        ok = LoadWorkBenchText(sim, text, "/nonexistent/hostile.wb8");
    }
};

} // namespace

TEST(MemoryBudget, ChargesUpToTheLimitAndNeverWrapsAround) {
    MemoryBudget budget(100);
    std::string error;
    // With a limit of 100 bytes, 10 items of 6 bytes use 60. Another 5 of 9 would make 105, so
    // that charge is refused, Used stays at 60, and the error names the item and the --memory-mb
    // option.
    EXPECT_TRUE(budget.Charge(10, 6, "sixty", error));
    EXPECT_FALSE(budget.Charge(5, 9, "forty-five", error));
    EXPECT_EQ(budget.Used(), 60u);
    EXPECT_NE(error.find("forty-five"), std::string::npos);
    EXPECT_NE(error.find("--memory-mb"), std::string::npos);
    // A count times its size past 2^64 must not come back small.
    EXPECT_FALSE(budget.Charge(std::uint64_t{1} << 40, std::uint64_t{1} << 30, "huge", error));
    // 40 more bytes bring the total to exactly 100, so a charge that reaches the limit is still
    // accepted.
    EXPECT_TRUE(budget.Charge(40, 1, "the rest", error));
    EXPECT_EQ(budget.Used(), 100u);
}

TEST(MemoryBudget, LimitsReadAsMegabytes) {
    std::uint64_t bytes = 0;
    EXPECT_TRUE(ParseMemoryLimitMB("512", bytes));
    EXPECT_EQ(bytes, 512 * kMB);
    // Zero, negative, too large, non-numeric and empty texts are all refused.
    for (const char* bad : {"0", "-5", "1e20", "lots", ""})
        EXPECT_FALSE(ParseMemoryLimitMB(bad, bytes)) << bad;
}

// 16 groups of 1000001 ions ask for 16000016 ions, the number the message must show. The ion store
// must stay empty, so the count is checked before any group is generated.
TEST(HostileFiles, SixteenMaximalIonGroupsAreRefusedBeforeTheyAreGenerated) {
    std::string text = kHead;
    for (int g = 0; g < 16; ++g)
        text += SimpleGroup(1000001);
    Loaded l(text + "END\r\n", 512 * kMB);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.messages.AnyShownContaining("16000016 ions"));
    EXPECT_TRUE(l.messages.AnyShownContaining("--memory-mb"));
    EXPECT_TRUE(l.sim.IonStore().empty());
}

TEST(HostileFiles, ACollectionOfAMillionShortLinesIsRefusedBeforeItsIonsAreRead) {
    std::string text = kHead + "IonGroup = Collection\r\n   Ions\r\n";
    for (int i = 0; i < 1000000; ++i)
        text += "1\n";
    // Under a 64 MB budget, the message names the million ions, no ion is counted, and the memory
    // used never passes the limit.
    Loaded l(text + "   end\r\nend\r\nEND\r\n", 64 * kMB);
    EXPECT_TRUE(l.messages.AnyShownContaining("the 1000000 ions of the collection"));
    EXPECT_EQ(l.sim.run.TotalIons, 0);
    EXPECT_LE(l.sim.memory.Used(), l.sim.memory.Limit());
}

TEST(HostileFiles, SixtyFourMegabytesOfEmptyLinesAreRefusedBeforeTheyAreSplit) {
    // 64 MB of bare newlines under a 256 MB budget make the load fail with a message about the
    // file's lines, before the text is split.
    Loaded l(kHead + std::string(64 * kMB, '\n'), 256 * kMB);
    EXPECT_FALSE(l.ok);
    EXPECT_TRUE(l.messages.AnyShownContaining("the lines of hostile.wb8"));
}

TEST(HostileFiles, AModelWithinTheBudgetStillLoads) {
    // A thousand ions under 64 MB load with no error, so the checks do not refuse ordinary models.
    Loaded l(kHead + SimpleGroup(1000) + "END\r\n", 64 * kMB);
    EXPECT_TRUE(l.ok);
    EXPECT_EQ(l.sim.run.TotalIons, 1000);
    EXPECT_EQ(l.messages.CountShown(MessageLevel::Error), 0u);
}

TEST(HostileFiles, AnOptimiserFileWithAHugeIterationCountIsRefused) {
    // A one-dimension optimiser file asking for two billion iterations; the message quotes the
    // line, and no histogram is filled.
    const std::string dat = "Optimization for model=m.wb8\r\n OPT_NDim = 1\r\n"
                            " NOptIter  = 2000000000\r\n 1 Amp 0 1 3\r\n\r\n";
    RecordingMessages messages;
    GlboSearch search;
    EXPECT_FALSE(search.Read(dat, "m.wb8", messages));
    EXPECT_TRUE(messages.AnyShownContaining("NOptIter = 2000000000"));
    EXPECT_TRUE(search.histogram.empty());
}

TEST(HostileFiles, MultipoleDataSizeSaturatesInsteadOfWrappingAround) {
    // 4.3e8 harmonics of 2^31 - 1 values each wrap 2·n·block·10 bytes around 2^64 to a size
    // a small file could match.
    EXPECT_EQ(HarmonicDataBytes(429496730, 2147483647), UINT64_MAX);
    // Small inputs give the plain product, 3 × 2 × 8 × 10 = 480 bytes, and a zero block gives
    // zero.
    EXPECT_EQ(HarmonicDataBytes(3, 8), 3u * 2 * 8 * 10);
    EXPECT_EQ(HarmonicDataBytes(5, 0), 0u);
}

TEST(HostileFiles, ARunBeyondTheIonStepLimitIsRefusedWithTheNumbers) {
    Loaded l(kHead + SimpleGroup(100) + Signal("1") + "END\r\n");
    ASSERT_TRUE(l.ok);
    // A limit of one million ion-steps.
    l.sim.maxIonSteps = 1e6;
    RunControls controls;
    controls.Tstop_ms = 1; // 128 000 steps of 100 ions
    // 1 ms at 1000/128 ns per step is 1e6 / (1000/128) = 128000 steps. Times 100 ions that is
    // 1.28E7 ion-steps, above the limit, so the run is refused before it starts and SimTime stays
    // 0.
    controls.IntegrationStep_ns = 1000.0 / 128;
    FlyObserver none;
    const FlyResult result = Fly(l.sim, controls, none);
    EXPECT_TRUE(Logged(l.messages, "1.28E7 ion-steps (100 ions, 1.28E5 steps"));
    EXPECT_TRUE(Logged(l.messages, "--max-ion-steps"));
    EXPECT_EQ(result.SimTime, 0);
}

TEST(HostileFiles, AClockPeriodBelowTheShortestStepIsRefused) {
    // A period of 1e-300 microseconds against a 1 ns step must be reported instead of flown.
    Loaded l(kHead + SimpleGroup(1) + Signal("1e-300") + "END\r\n");
    ASSERT_TRUE(l.ok);
    RunControls controls;
    controls.Tstop_ms = 0.001;
    controls.IntegrationStep_ns = 1;
    FlyObserver none;
    Fly(l.sim, controls, none);
    EXPECT_TRUE(Logged(l.messages, "below the shortest step"));
}

TEST(HostileFiles, AWorkBenchCutBetweenBlocksWarnsAndAnEmptyOneIsAnError) {
    // A model cut after its last block still loads, with a warning about the missing END and no
    // error; the same text with END gives no warning.
    Loaded cut(kHead + SimpleGroup(10));
    EXPECT_TRUE(cut.ok);
    EXPECT_TRUE(cut.messages.AnyShownContaining("does not end with \"END\""));
    EXPECT_EQ(cut.messages.CountShown(MessageLevel::Error), 0u);

    Loaded whole(kHead + SimpleGroup(10) + "END\r\n");
    EXPECT_EQ(whole.messages.CountShown(MessageLevel::Warning), 0u);

    // Both a zero-length text and one of only blank lines count as empty and fail to load.
    for (const char* empty : {"", "\r\n  \r\n"}) {
        Loaded l(empty);
        EXPECT_FALSE(l.ok);
        EXPECT_TRUE(l.messages.AnyShownContaining("is empty")) << '"' << empty << '"';
    }
}
