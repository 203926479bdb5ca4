#include <gtest/gtest.h>

#include <algorithm>

#include "SignalTestSupport.h"

using namespace morvik;
using morvik::testing_support::SignalFixture;

class Waveform : public SignalFixture {
protected:
    // Four samples 1, 2, 3, 4 (a ramp that jumps back at the wrap), 1 µs apart, played twice.
    TASignal& Ramp() {
        TASignal& s = Add("sWaveForm");
        EXPECT_TRUE(s.Load_WFdata(WriteFile("ramp.wf", "4\r\n1\r\n2\r\n3\r\n4\r\n"), msgs));
        s.Amplitude = 1;
        s.Offset = 100;
        s.Ntimes = 2;
        return s;
    }
};

TEST_F(Waveform, PlaysNtimesFromTimeStartThenGivesTheOffset) {
    TASignal& s = Ramp();
    s.TimeStart = 10;
    const double played[][2] = {{9.9, 100}, {10, 101},   {11, 102}, {13.5, 104},
                                {14, 101},  {17.9, 104}, {18, 100}, {30, 100}};
    for (auto [t, v] : played)
        EXPECT_DOUBLE_EQ(s.GetValue(t, sim), v) << "t = " << t;
}

// In reverse play the first value of each repetition (g = N) is the first sample, then the
// fourth, third and second follow, whatever the interpolation.
TEST_F(Waveform, ReversePlayStartsWithTheFirstSample) {
    TASignal& s = Ramp();
    s.ReversePlay = true;
    for (int type : {NoSpline, LinearSpline, CubicSpline}) {
        s.SplineType = type;
        s.ResetEvaluation(sim);
        const double played[][2] = {{0, 101}, {1, 104}, {2, 103}, {3, 102}, {4, 101}, {5, 104}};
        for (auto [t, v] : played)
            EXPECT_NEAR(s.GetValue(t, sim), v, 1e-12) << "type " << type << ", t = " << t;
    }
}

TEST_F(Waveform, LinearInterpolationWrapsFromTheLastToTheFirstSample) {
    TASignal& s = Ramp();
    s.SplineType = LinearSpline;
    EXPECT_DOUBLE_EQ(s.GetValue(0.25, sim), 101.25);
    EXPECT_DOUBLE_EQ(s.GetValue(3.5, sim), 102.5); // mean of 4 and 1
}

// Samples 0, 1, 0 with the end slopes 1 and -1 of their end intervals: the clamped spline's
// second derivatives solve 2 M1 + M2 = 0, M1 + 4 M2 + M3 = -12, M2 + 2 M3 = 0, so M = 2, -4, 2.
// Between samples the cubic adds ((a^3 - a) M_k + (b^3 - b) M_k+1) / 6 to the straight line; across
// the wrap the guard element carries the first sample and zero curvature.
TEST_F(Waveform, CubicSplineMatchesTheHandSolvedSpline) {
    TASignal& s = Add("sWaveForm");
    ASSERT_TRUE(s.Load_WFdata(WriteFile("tent.wf", "3\n0\n1\n0\n"), msgs));
    ASSERT_EQ(s.SplineY2.size(), 5u);
    EXPECT_DOUBLE_EQ(s.SplineY2[0], 1.0);
    EXPECT_NEAR(s.SplineY2[1], 2, 1e-12);
    EXPECT_NEAR(s.SplineY2[2], -4, 1e-12);
    EXPECT_NEAR(s.SplineY2[3], 2, 1e-12);
    EXPECT_EQ(s.SplineY2[4], 0);

    s.Amplitude = 1;
    s.SplineType = CubicSpline;
    EXPECT_NEAR(s.GetValue(1, sim), 1, 1e-12);
    EXPECT_NEAR(s.GetValue(0.5, sim), 0.5 + (-0.375 * 2 + -0.375 * -4) / 6, 1e-12); // 0.625
    EXPECT_NEAR(s.GetValue(2.5, sim), (-0.375 * 2) / 6, 1e-12);                     // -0.125
}

TEST_F(Waveform, LoadReadsCountTitleSamplesAndStatistics) {
    TASignal& s = Add("sWaveForm");
    s.Title = "before";
    const auto path = WriteFile("five.wf", "5 Trap drive\r\n2\r\n-1,5\r\nnot a number\r\n6\r\n");
    ASSERT_TRUE(s.Load_WFdata(path, msgs));
    EXPECT_EQ(s.Title, "Trap drive");
    EXPECT_EQ(s.FileName, "five.wf");
    EXPECT_EQ(s.Nsamples, 5);
    // A decimal comma reads as a point; unparsable and missing lines read as 0.
    EXPECT_EQ(s.Samples, (std::vector<double>{0, 2, -1.5, 0, 6, 0, 2}));
    EXPECT_DOUBLE_EQ(s.Average, 6.5 / 5);
    EXPECT_DOUBLE_EQ(s.MaxMin, 7.5);
    const auto& log = msgs.LogLines();
    EXPECT_NE(
        std::find(log.begin(), log.end(), "Loading WaveForm Data from file: " + path.string()),
        log.end());
    EXPECT_EQ(log.back(), "5 Samples LOADED");
    EXPECT_EQ(msgs.CountShown(MessageLevel::Error), 0u);
}

TEST_F(Waveform, MissingFileReportsAndKeepsTheSamples) {
    TASignal& s = Add("sWaveForm");
    s.FileName = "old.wf";
    const auto before = s.Samples;
    EXPECT_FALSE(s.Load_WFdata(folder / "absent.wf", msgs));
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(msgs.shown[0].level, MessageLevel::Error);
    EXPECT_EQ(
        msgs.shown[0].text.rfind("STOP in Load_WFdata()\r\nWaveForm File not found : old.wf", 0),
        0u);
    EXPECT_EQ(s.FileName, "File Not Found");
    EXPECT_EQ(s.Samples, before);
}

// A count that is not a number above 1, or absurdly large, is refused before anything is
// allocated; the signal keeps its samples, count and file name.
TEST_F(Waveform, UnusableCountsAreRefused) {
    const char* files[] = {"",        "abc\n1\n2\n",           "1\n5\n",         "0\n",
                           "-3\n1\n", "1000000000000\n1\n2\n", "2000000000\n1\n"};
    for (const char* content : files) {
        TASignal& s = Add("sWaveForm");
        msgs.shown.clear();
        EXPECT_FALSE(s.Load_WFdata(WriteFile("bad.wf", content), msgs)) << content;
        EXPECT_EQ(msgs.CountShown(MessageLevel::Error), 1u) << content;
        EXPECT_EQ(s.Nsamples, 2) << content;
        EXPECT_EQ(s.Samples, (std::vector<double>{1, 1, -1, 1})) << content;
        EXPECT_EQ(s.FileName, "No File") << content;
        s.Amplitude = 1;
        EXPECT_DOUBLE_EQ(s.GetValue(0.5, sim), 1) << content;
    }
    EXPECT_TRUE(msgs.AnyShownContaining("more than the limit"));
}

TEST_F(Waveform, FewerLinesThanAnnouncedReadAsZero) {
    TASignal& s = Add("sWaveForm");
    ASSERT_TRUE(s.Load_WFdata(WriteFile("short.wf", "6\n3\n"), msgs));
    EXPECT_EQ(s.Samples, (std::vector<double>{0, 3, 0, 0, 0, 0, 0, 3}));
    s.Amplitude = 1;
    s.Ntimes = 1;
    EXPECT_EQ(s.GetValue(0, sim), 3);
    EXPECT_EQ(s.GetValue(5.5, sim), 0);
}

TEST_F(Waveform, NormalisedPlaybackUsesAverageAndSpread) {
    TASignal& s = Ramp();
    s.Normalized = true; // average 2.5, spread 3
    EXPECT_DOUBLE_EQ(s.GetValue(0, sim), 100 + (1 - 2.5) * 2 / 3);
    EXPECT_DOUBLE_EQ(s.GetValue(3, sim), 100 + (4 - 2.5) * 2 / 3);
}
