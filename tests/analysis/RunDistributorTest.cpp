// The hand-out of a study's runs: whichever process does a run, and in whatever order, the
// collected results are the ones of a single process doing them in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

#include "analysis/Acceptance.h"
#include "analysis/AnalysisObserver.h"
#include "analysis/RunDistributor.h"
#include "analysis/Scans.h"
#include "groups/Group.h"
#include "run/FlightFixture.h"

namespace morvik {
namespace {

using testing::Bench;

// The runs handed out last first, each done on a fresh copy of the model as another process
// would, their records kept and taken in order at the end.
class ReversedRuns : public RunDistributor {
public:
    void Begin(long long count, Take take) override {
        next_ = count - 1;
        take_ = std::move(take);
    }
    long long Next() override { return next_ >= 0 ? next_-- : -1; }
    void Done(long long index, RunRecord record) override { records_[index] = record.Take(); }
    void Finish() override {
        for (auto& [index, bytes] : records_) {
            RunRecord record(bytes);
            take_(index, record);
        }
    }

private:
    long long next_ = -1;
    Take take_;
    std::map<long long, std::vector<std::byte>> records_;
};

// A cloud whose starting points and speeds are drawn at every reset, pushed along x out of the
// bench at 3 mm by a signal; how many still fly at the end depends on the draws.
struct CloudBench : Bench {
    int push = 0, spread = 0;
    explicit CloudBench(int ions = 40) {
        AddCube(10);
        sim.Regions[1].BufferPressure = 0;
        sim.Regions[1].SetBox(-5, 3, -5, 5, -5, 5);
        ComputeWorkBenchBox(sim);
        push = AddConstSignal(1);
        spread = AddConstSignal(0);
        AddField<TField_Uniform>(1, push).parA = -1;
        auto g = std::make_unique<TGSimple>();
        g->Mass = 100;
        g->Charge = 1;
        g->Xo = {0, 1, StyleNormal};
        g->Yo = g->Zo = {0, 0.5, StyleUniform};
        g->Ex = {0.5, 0.4, StyleNormal};
        g->Ey = g->Ez = {0, 0};
        g->SetCapacity(ions);
        g->Nions = ions;
        sim.IonGroups.Add(std::move(g));
    }
    static RunControls Controls() {
        RunControls c;
        c.Tstop_ms = 1e-3;
        c.IntegrationStep_ns = 1000.0 / 64;
        c.SamplingStep = 100;
        return c;
    }
};

template <class T> bool SameBytes(const T& a, const T& b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST(RunDistributor, Scan2DCellsDoNotDependOnWhichRunsCameBefore) {
    const auto scan = [](RunDistributor* d) {
        CloudBench b;
        b.sim.random.Reseed(11);
        Scan2DSettings s;
        s.Run = CloudBench::Controls();
        s.Signal1 = b.push;
        s.Signal2 = b.spread;
        s.V1start = 0;
        s.V1stop = 2;
        s.N1 = 3;
        s.V2start = 0;
        s.V2stop = 1;
        s.N2 = 2;
        Scan2DObserver obs;
        return Scan2D(b.sim, s, obs, d);
    };
    const Scan2DResult inOrder = scan(nullptr);
    ReversedRuns reversed;
    const Scan2DResult shuffled = scan(&reversed);
    ASSERT_EQ(shuffled.Runs, inOrder.Runs);
    ASSERT_EQ(inOrder.Runs, 12);
    bool someLeftSomeNot = false;
    for (std::size_t k = 0; k < inOrder.Cells.size(); ++k) {
        EXPECT_TRUE(SameBytes(inOrder.Cells[k], shuffled.Cells[k])) << "cell " << k;
        someLeftSomeNot |= inOrder.Cells[k].F > 0 && inOrder.Cells[k].F < 100;
    }
    EXPECT_TRUE(someLeftSomeNot) << "the draws decide nothing: the test shows nothing";
}

TEST(RunDistributor, MassScanLeavesNoTraceForTheNextRun) {
    // Each run changes the group's mass; a run must start from the model's own.
    const auto scan = [](RunDistributor* d) {
        CloudBench b;
        b.sim.random.Reseed(5);
        b.sim.Signals[b.push].Amplitude = 0.3;
        Scan1DSettings s;
        s.Run = CloudBench::Controls();
        s.Parameter = ScanIonMass;
        s.Result = ScanFlyingIons;
        s.Start = 40;
        s.Stop = 200;
        s.Step = 40;
        StudyObserver obs;
        return Scan1D(b.sim, s, obs, d).Points;
    };
    const auto inOrder = scan(nullptr);
    ReversedRuns reversed;
    const auto shuffled = scan(&reversed);
    ASSERT_EQ(inOrder.size(), 5u);
    ASSERT_EQ(shuffled.size(), inOrder.size());
    for (std::size_t k = 0; k < inOrder.size(); ++k)
        EXPECT_TRUE(SameBytes(inOrder[k], shuffled[k])) << "point " << k;
}

TEST(RunDistributor, AcceptanceRunsKeepTheirOrderAndContinueTheirStreams) {
    AcceptanceSettings s;
    s.Criterion = AcceptFlying;
    const auto accept = [&](RunDistributor* d, int runs, AcceptanceData& data, bool resume) {
        CloudBench b;
        b.sim.random.Reseed(3);
        s.MaxRuns = runs;
        AnalysisObserver obs;
        return RunAcceptance(b.sim, data, s, CloudBench::Controls(), obs, resume, d);
    };
    AcceptanceData inOrder, shuffled, continued;
    EXPECT_EQ(accept(nullptr, 4, inOrder, false), 4);
    ReversedRuns reversed;
    EXPECT_EQ(accept(&reversed, 4, shuffled, false), 4);
    // Two runs, then two more continued: the same four runs.
    accept(nullptr, 2, continued, false);
    accept(nullptr, 2, continued, true);
    ASSERT_FALSE(inOrder.Ions.empty());
    for (const AcceptanceData* other : {&shuffled, &continued}) {
        ASSERT_EQ(other->Ions.size(), inOrder.Ions.size());
        EXPECT_EQ(other->Total, inOrder.Total);
        for (std::size_t k = 0; k < inOrder.Ions.size(); ++k)
            EXPECT_TRUE(SameBytes(inOrder.Ions[k], other->Ions[k])) << "ion " << k;
    }
    // Different runs draw different clouds.
    EXPECT_NE(inOrder.Ions.front().X, inOrder.Ions.back().X);
}

TEST(RunRecord, ReadsBackWhatWasPutAndRefusesToReadPastTheEnd) {
    RunRecord r;
    r.Put(1.5);
    r.PutVector(std::vector<int>{4, 5});
    RunRecord back(r.Bytes());
    double x = 0;
    std::vector<int> v;
    ASSERT_TRUE(back.Get(x));
    ASSERT_TRUE(back.GetVector(v));
    EXPECT_EQ(x, 1.5);
    EXPECT_EQ(v, (std::vector<int>{4, 5}));
    EXPECT_FALSE(back.Get(x));
    // A count larger than the bytes left is refused, not allocated.
    RunRecord bad;
    bad.Put(std::uint64_t{1} << 60);
    RunRecord badBack(bad.Bytes());
    EXPECT_FALSE(badBack.GetVector(v));
}

} // namespace
} // namespace morvik
