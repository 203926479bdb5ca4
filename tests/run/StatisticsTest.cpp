#include <gtest/gtest.h>

#include <cmath>

#include "FlightFixture.h"
#include "run/FlyLoop.h"
#include "run/IonParameters.h"
#include "run/Statistics.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

std::vector<std::int32_t> Iota(int n) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t>(i)] = i;
    return v;
}

TIon IonAt(double massDa, double x, double t = 0) {
    return Bench::MakeIon(massDa, 1, {x, 0, 0}, {}, t);
}

} // namespace

TEST(Statistics, MeanDeviationAndExtremes) {
    Bench b;
    b.AddCube(10);
    b.Place({IonAt(100, 1), IonAt(100, 2), IonAt(100, 3), IonAt(100, 4)});
    const auto all = Iota(4);
    RmsStatistics s = Get_RMS_Statistics(b.sim, all, 0, 3, 1, 0, 0, 0);
    EXPECT_TRUE(s.Valid);
    EXPECT_DOUBLE_EQ(s.Min, 1);
    EXPECT_DOUBLE_EQ(s.Max, 4);
    EXPECT_DOUBLE_EQ(s.Mean, 2.5);
    EXPECT_NEAR(s.Deviation, std::sqrt(5.0 / 3.0), 1e-14);
    // In micrometres, over a sub-range.
    s = Get_RMS_Statistics(b.sim, all, 1, 2, 1, 4, 0, 0);
    EXPECT_DOUBLE_EQ(s.Mean, 2500);
    EXPECT_NEAR(s.Deviation, 1000 * std::sqrt(0.5), 1e-9);
    // One ion: its value as both extremes, no mean or spread.
    s = Get_RMS_Statistics(b.sim, all, 2, 2, 1, 0, 0, 0);
    EXPECT_TRUE(s.Valid);
    EXPECT_EQ(s.Min, 3);
    EXPECT_EQ(s.Max, 3);
    EXPECT_EQ(s.Mean, 0);
    EXPECT_EQ(s.Deviation, 0);
    const MinMax m = Get_MaxMin(b.sim, all, 0, 3, 1, 0, 0, 0);
    EXPECT_EQ(m.Min, 1);
    EXPECT_EQ(m.Max, 4);
    EXPECT_TRUE(b.msgs.shown.empty());
}

// A spread of a microsecond late in a long run survives the sums (the times themselves carry
// about 1e-10 µs of rounding at 1e6 µs; a plain Σx² − (Σx)²/n would lose the spread entirely).
TEST(Statistics, DeviationOfTightValuesFarFromZero) {
    Bench b;
    b.AddCube(10);
    std::vector<TIon> ions;
    for (int i = 0; i < 5; ++i)
        ions.push_back(IonAt(100, 0, 1e6 + (i - 2) * 1e-6));
    b.Place(ions);
    const RmsStatistics s = Get_RMS_Statistics(b.sim, Iota(5), 0, 4, 0, 0, 0, 0);
    EXPECT_NEAR(s.Deviation, 1e-6 * std::sqrt(2.5), 1e-9);
    EXPECT_NEAR(s.Mean, 1e6, 1e-9);
}

TEST(Statistics, RangeFailuresWarnAndGiveZeros) {
    Bench b;
    b.AddCube(10);
    b.Place({IonAt(100, 1), IonAt(100, 2)});
    const auto two = Iota(2);
    struct Failure {
        std::vector<std::int32_t> list;
        int first, last, code;
        const char* text;
    };
    const Failure failures[] = {
        {{}, 0, 0, 1, "Pause in Get_RMS_Statistics()\r\nList of ions is empty"},
        {two, 1, 0, 1, "Pause in Get_RMS_Statistics()\r\nIncorrect range: Nstart=1 NStop=0"},
        {two, -1, 1, 1, "Pause in Get_RMS_Statistics()\r\nIncorrect range: Nstart=-1 NStop=1"},
        {two, 0, 2, 1, "Pause in Get_RMS_Statistics()\r\nIncorrect range: Nstart=0 NStop=2"},
        {two, 0, 1, 57, "Pause in Get_RMS_Statistics()\r\nIncorrect Ion Parameter Index=57"},
    };
    for (const Failure& f : failures) {
        b.msgs.shown.clear();
        const RmsStatistics s = Get_RMS_Statistics(b.sim, f.list, f.first, f.last, f.code, 0, 0, 0);
        EXPECT_FALSE(s.Valid);
        EXPECT_EQ(s.Min, 0);
        EXPECT_EQ(s.Max, 0);
        ASSERT_EQ(b.msgs.shown.size(), 1u);
        EXPECT_EQ(b.msgs.shown[0].level, MessageLevel::Warning);
        EXPECT_EQ(b.msgs.shown[0].text.rfind(f.text, 0), 0u) << b.msgs.shown[0].text;
    }
    b.msgs.shown.clear();
    EXPECT_FALSE(Get_MaxMin(b.sim, two, 0, 5, 1, 0, 0, 0).Valid);
    ASSERT_EQ(b.msgs.shown.size(), 1u);
    EXPECT_EQ(b.msgs.shown[0].text.rfind("Pause in Get_MaxMin()\r\nIncorrect range", 0), 0u);
}

TEST(Statistics, GroupTableByMass) {
    Bench b;
    b.AddCube(10);
    b.Place({IonAt(300, 1), IonAt(100, 2), IonAt(200, 3), IonAt(300, 4), IonAt(100, 50),
             IonAt(300, 6)});
    SortGroupOrder(b.sim);
    b.Ion(3).IonState = IonSplat;
    const GroupTable t = BuildGroupTable(b.sim, 21);
    ASSERT_EQ(t.Groups, 3);
    EXPECT_EQ(t.Entries[0].Count, 6);
    EXPECT_EQ(t.Entries[0].Name, "Mass");
    EXPECT_EQ(t.Entries[0].Unit, "[Da]");
    EXPECT_NEAR(t.Entries[0].Value, 300, 1e-9);
    const double values[] = {100, 200, 300};
    const int counts[] = {2, 1, 3}, starts[] = {0, 2, 3};
    for (int g = 1; g <= 3; ++g) {
        const TColorGroupInfo& e = t.Entries[static_cast<std::size_t>(g)];
        EXPECT_NEAR(e.Value, values[g - 1], 1e-9);
        EXPECT_NEAR(e.MassDa, values[g - 1], 1e-9);
        EXPECT_NEAR(e.ChargeE, 1, 1e-12);
        EXPECT_EQ(e.Count, counts[g - 1]);
        EXPECT_EQ(e.Start, starts[g - 1]);
    }
    // The ion at x = 50 left the cube (lost), ion 3 splat.
    EXPECT_EQ(t.Entries[1].Flying, 1);
    EXPECT_EQ(t.Entries[3].Flying, 2);
    EXPECT_EQ(t.Entries[3].Splatted, 1);

    Bench one;
    one.AddCube(10);
    one.Place({IonAt(100, 1)});
    EXPECT_EQ(BuildGroupTable(one.sim, 21).Groups, 0);
}

// The walk ends as the 200th group opens: that group keeps its first ion only.
TEST(Statistics, GroupTableStopsAtTwoHundredGroups) {
    Bench b;
    b.AddCube(10);
    std::vector<TIon> ions;
    for (int k = 1; k <= 250; ++k)
        ions.push_back(IonAt(k, 0));
    ions.push_back(IonAt(200, 0));
    b.Place(ions);
    SortGroupOrder(b.sim);
    const GroupTable t = BuildGroupTable(b.sim, 21);
    EXPECT_EQ(t.Groups, 200);
    EXPECT_EQ(t.Entries[199].Count, 1);
    EXPECT_EQ(t.Entries[200].Count, 1);
    EXPECT_NEAR(t.Entries[200].Value, 200, 1e-9);
    EXPECT_EQ(t.Entries[0].Count, 251);
}

TEST(Statistics, HistogramSizeLimit) {
    RecordingMessages msgs;
    int n = 0;
    EXPECT_TRUE(Pop_Statistics(msgs, 0.25, 11.0, 1.0, n));
    EXPECT_EQ(n, 41);
    EXPECT_TRUE(Pop_Statistics(msgs, 1.0, 8388607.0, 0.0, n));
    EXPECT_EQ(n, 8388608);
    EXPECT_TRUE(msgs.shown.empty());
    EXPECT_FALSE(Pop_Statistics(msgs, 1.0, 8388608.0, 0.0, n));
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(
        msgs.shown[0].text.rfind(
            "Stop in Pop_Statistics()\r\nUnable to plot statistics with a chosen sampling step "
            "\r\n\r\nCurrent sampling step :   1.000000 us requires 8388609 samples,\r\nWhile "
            "maximum array size is currently set to 8388608\r\n\r\nTry to increase sampling "
            "step !",
            0),
        0u);
    // Far beyond any integer.
    EXPECT_FALSE(Pop_Statistics(msgs, 1e-300, 1e300, 0.0, n));
    EXPECT_FALSE(Pop_Statistics(msgs, 0, 1, 0, n));
    EXPECT_EQ(msgs.shown.back().text.rfind(
                  "Stop in Pop_Statistics()\r\nSampling step is negative or zero!", 0),
              0u);
}

// Arrival times in steps of u = 0.125 µs from 10 µs: 0,0,0,0,1,1,2,3 (in u) splat in region 1,
// one more splat in region 2, one lost and one still flying. Over the eight: mean 7/8 u,
// variance 568/512 u², third central moment 4272/4096 u³.
TEST(Statistics, SplatPeakAndMomentsOfKnownArrivals) {
    Bench b;
    const int r1 = b.AddBox(-10, 10, -10, 10, -10, 10);
    b.AddBox(20, 40, -10, 10, -10, 10);
    const double u = 0.125;
    std::vector<TIon> ions;
    for (int k : {0, 0, 0, 0, 1, 1, 2, 3})
        ions.push_back(IonAt(100, 0, 10 + k * u));
    ions.push_back(IonAt(100, 30, 10 + 3 * u)); // region 2
    ions.push_back(IonAt(100, 0, 10 + u));      // lost
    ions.push_back(IonAt(100, 0, 10 + 3 * u));  // flying
    b.Place(ions);
    for (int i = 0; i < 9; ++i)
        b.Ion(i).IonState = IonSplat;
    b.Ion(9).IonState = IonLost;
    SortGroupOrder(b.sim);
    GroupTable t = BuildGroupTable(b.sim, 21);
    ASSERT_EQ(t.Groups, 1);

    SplatHistogram h = SplatStatistics(b.sim, t, 1, r1, -10, u);
    EXPECT_EQ(h.FirstTime, 10);
    EXPECT_EQ(h.Splat, (std::vector<double>{4, 2, 1, 1, 0}));
    EXPECT_EQ(h.Survival, (std::vector<double>{11, 7, 4, 3, 1, 1}));
    const TColorGroupInfo& g = t.Entries[1];
    EXPECT_EQ(g.PeakTime, 10);
    EXPECT_EQ(g.PeakWidth, 3 * u);
    EXPECT_NEAR(g.MeanTime, 10 + 7.0 / 8 * u, 1e-12);
    EXPECT_NEAR(g.SigmaTime, std::sqrt(568.0 / 512) * u, 1e-12);
    EXPECT_NEAR(g.SkewTime, std::cbrt(4272.0 / 4096) * u, 1e-12);
    EXPECT_EQ(g.RegionSplat, 8);
    EXPECT_EQ(g.RegionFlying, 1);
    EXPECT_NEAR(g.MaxDevX, 30 - 30.0 / 11, 1e-12);

    // At half maximum only the first bin is above the level; a positive level takes no moments.
    h = SplatStatistics(b.sim, t, 1, 0, 50, u);
    EXPECT_EQ(h.Splat, (std::vector<double>{4, 2, 1, 2, 0}));
    EXPECT_EQ(t.Entries[1].PeakWidth, 0);
    EXPECT_EQ(t.Entries[1].MeanTime, 0);
    EXPECT_EQ(t.Entries[1].RegionSplat, 9);
    // No step, no group: nothing.
    EXPECT_TRUE(SplatStatistics(b.sim, t, 1, 0, 50, 0).Splat.empty());
    EXPECT_TRUE(SplatStatistics(b.sim, t, 7, 0, 50, u).Splat.empty());
}

TEST(Statistics, PeaksOfASampledCurve) {
    const std::vector<double> y = {0, 1, 3, 1, 0, 0, 2, 2, 0};
    const std::vector<Peak> p = FindPeaks(y, 0, 8, 0.2);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].Start, 1);
    EXPECT_EQ(p[0].End, 4);
    EXPECT_EQ(p[0].MaxPosition, 2);
    EXPECT_EQ(p[0].MaxValue, 3);
    EXPECT_EQ(p[0].Area, 5);
    EXPECT_DOUBLE_EQ(p[0].Centroid, 2);
    EXPECT_DOUBLE_EQ(p[0].Width, std::sqrt(0.4));
    EXPECT_EQ(p[1].Start, 6);
    EXPECT_EQ(p[1].End, 8);
    EXPECT_DOUBLE_EQ(p[1].Centroid, 6.5);
    EXPECT_DOUBLE_EQ(p[1].Width, 0.5);
    // A peak running to the end of the range, the capacity, and no level.
    const std::vector<Peak> last = FindPeaks(y, 4, 7, 0.5);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].End, 8);
    EXPECT_EQ(last[0].Area, 4);
    EXPECT_EQ(FindPeaks(y, 0, 8, 0.2, 1).size(), 1u);
    EXPECT_TRUE(FindPeaks(y, 0, 8, 0).empty());
}

// A run with an observer that records the mean/deviation series: three ions in free flight
// along x at 1, 2 and 3 km/s from x = 0 have mean x = 2·t mm and deviation t mm at time t µs.
TEST(Statistics, RecorderFollowsAFreeFlight) {
    struct Recording : FlyObserver {
        RmsStatisticsRecorder recorder;
        void Sample(Simulation& sim) override { recorder.Sample(sim); }
    };
    Bench b;
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}),
             Bench::MakeIon(100, 1, {0, 0, 0}, {2, 0, 0}),
             Bench::MakeIon(100, 1, {0, 0, 0}, {3, 0, 0})});
    b.sim.run.FlyingAtSample = b.sim.run.FlyingIons;
    RunControls controls;
    controls.Tstop_ms = 0.01;
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.SamplingStep = 1000;
    Recording obs;
    Fly(b.sim, controls, obs);
    const auto& s = obs.recorder.Samples();
    ASSERT_GE(s.size(), 9u);
    for (const RmsSample& r : s) {
        EXPECT_EQ(r.Ions, 3);
        EXPECT_NEAR(r.Mean[0], 2 * r.Time, 1e-9);
        EXPECT_NEAR(r.Deviation[0], r.Time, 1e-9);
        EXPECT_NEAR(r.Mean[3], 2000, 1e-9); // m/s
        EXPECT_NEAR(r.Deviation[3], 1000, 1e-9);
        EXPECT_NEAR(r.Max[0] - r.Min[0], 2 * r.Time, 1e-9);
    }
    b.sim.run.FlyingAtSample = 1;
    EXPECT_FALSE(obs.recorder.Sample(b.sim));
}

// The recorder takes its six series in one pass over the ions, with each ion's frame taken once
// (IonParameters): the same figures, bit for bit, as Get_RMS_Statistics of each series, here in
// a turned work bench whose frame changes every component. IonParameters itself gives
// IonParameter's values for a mix of present, birth and derived codes, with and without a
// reference ion.
TEST(Statistics, OnePassGivesTheFiguresOfEachSeries) {
    Bench b;
    b.AddCube(100);
    b.sim.Regions[0].SetAnglesDeg(20, 35, -15);
    std::vector<TIon> ions;
    for (int i = 0; i < 50; ++i)
        ions.push_back(Bench::MakeIon(50 + i, 1 + i % 3, {0.1 * i, -0.03 * i * i, 1.0 / (i + 1)},
                                      {std::sin(i), std::cos(3.0 * i), 0.2 * i}));
    b.Place(ions);
    // The ions have moved since their birth, so present and birth codes read different states.
    for (TIon& ion : b.sim.IonStore()) {
        ion.State[0] += 0.5;
        ion.State[1] += 0.3;
        ion.State[5] -= 0.1;
    }
    b.sim.run.FlyingAtSample = b.sim.run.FlyingIons;
    RmsStatisticsRecorder recorder;
    ASSERT_TRUE(recorder.Sample(b.sim));
    const RmsSample& s = recorder.Samples().back();
    const int last = b.sim.run.FlyingIons - 1;
    for (int c = 0; c < 6; ++c) {
        const RmsStatistics r =
            Get_RMS_Statistics(b.sim, b.sim.ActiveList, 0, last, c + 1, c < 3 ? 0 : 1, 0, 0);
        const auto k = static_cast<std::size_t>(c);
        EXPECT_EQ(s.Mean[k], r.Mean) << c;
        EXPECT_EQ(s.Deviation[k], r.Deviation) << c;
        EXPECT_EQ(s.Min[k], r.Min) << c;
        EXPECT_EQ(s.Max[k], r.Max) << c;
        EXPECT_EQ(s.Ions, r.Count) << c;
    }
    const int codes[] = {1, 104, 5, 21, 103, 6, 0, 999, 2}, units[] = {0, 1, 1, 0, 0, 1, 0, 0, 0};
    constexpr int n = static_cast<int>(std::size(codes));
    for (int reference : {0, 7}) {
        for (const TIon& ion : b.sim.IonStore()) {
            double out[n];
            IonParameters(b.sim, ion, codes, units, n, 0, reference, out);
            for (int k = 0; k < n; ++k)
                EXPECT_EQ(out[k], IonParameter(b.sim, ion, codes[k], units[k], 0, reference))
                    << "code " << codes[k] << " reference " << reference;
        }
    }
}
