#include <cmath>
#include <gtest/gtest.h>

#include "../run/FlightFixture.h"
#include "analysis/ColorScale.h"
#include "analysis/SectionRender.h"
#include "analysis/ViewWindow.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

const BenchBox kBench{{-10, -5, -20}, {10, 5, 20}};

} // namespace

TEST(ViewWindow, MappingRoundTripsAndGuards) {
    RecordingMessages m;
    ViewWindow w = DefaultSection(SectionZY);
    ASSERT_TRUE(Set_DefaultWindow(w, 410, 300, kBench, 0, m));
    // ZY: z horizontal over 40 mm, y vertical over 10 mm; the smaller scale wins.
    EXPECT_DOUBLE_EQ(w.hScale, 10.0);
    EXPECT_DOUBLE_EQ(w.vScale, 10.0);
    EXPECT_EQ(w.width, 403);
    EXPECT_EQ(w.height, 103);
    for (int col : {w.x0, w.x0 + 17, w.x0 + 400})
        EXPECT_EQ(w.Column(w.HModel(col)), col);
    for (int row : {w.y0, w.y0 + 50})
        EXPECT_EQ(w.Row(w.VModel(row)), row);
    int c = 0, r = 0;
    EXPECT_TRUE(w.Project({0, 0, 0}, c, r));
    EXPECT_FALSE(w.Project({0, 0, 1e3}, c, r));
    EXPECT_EQ(w.Column(1e12), 0); // an offset beyond 2^30 pixels gives pixel 0
    ViewWindow flat = w;
    flat.hStep = 0;
    EXPECT_EQ(flat.Column(5), flat.x0);

    EXPECT_FALSE(Set_DefaultWindow(w, 0, 300, kBench, 0, m));
    EXPECT_TRUE(m.AnyShownContaining("Zero window size: _MaxHeight=300 _MaxWidth=0"));
}

TEST(ViewWindow, DragThresholdBackAndStackDepth) {
    RecordingMessages m;
    ViewNavigator nav;
    ASSERT_TRUE(nav.Refit(400, 300, kBench, 0, m));
    using B = ViewNavigator::Button;
    // A drag of 10 pixels is not a selection: the release steps back, at depth 0 nothing.
    nav.Press(B::Left, 100, 100);
    EXPECT_FALSE(nav.Release(B::Left, 110, 110, false, 400, 300, kBench, 0, m));
    EXPECT_EQ(nav.Depth(), 0);
    for (int i = 0; i < 300; ++i) {
        nav.Press(B::Left, 100, 100);
        nav.Release(B::Left, 180, 160, false, 400, 300, kBench, 0, m);
    }
    EXPECT_EQ(nav.Depth(), ViewNavigator::kMaxDepth);
    // A right click without moving steps back.
    nav.Press(B::Right, 200, 150);
    nav.Release(B::Right, 200, 150, false, 400, 300, kBench, 0, m);
    EXPECT_EQ(nav.Depth(), ViewNavigator::kMaxDepth - 1);

    // A pan replaces the top: same depth, the window shifted by the drag.
    ViewNavigator pan;
    ASSERT_TRUE(pan.Refit(400, 300, kBench, 0, m));
    const double left = pan.Current().left, step = pan.Current().hStep;
    pan.Press(B::Right, 200, 150);
    pan.Release(B::Right, 210, 150, false, 400, 300, kBench, 0, m);
    EXPECT_EQ(pan.Depth(), 0);
    EXPECT_DOUBLE_EQ(pan.Current().left, left - 10 * step);
}

TEST(ViewWindow, ZoomKeepsOrDistortsTheAspectRatio) {
    RecordingMessages m;
    for (bool proportional : {true, false}) {
        ViewNavigator nav;
        nav.proportional = proportional;
        nav.clipped = true;
        ASSERT_TRUE(nav.Refit(400, 300, kBench, 0, m));
        using B = ViewNavigator::Button;
        nav.Press(B::Left, 100, 100);
        nav.Release(B::Left, 300, 120, false, 400, 300, kBench, 0, m);
        ASSERT_EQ(nav.Depth(), 1);
        const ViewWindow& w = nav.Current();
        if (proportional)
            EXPECT_DOUBLE_EQ(w.hScale, w.vScale);
        else
            EXPECT_GT(w.vScale, 2 * w.hScale);
    }
}

// Showing the colour strip on a zoomed view zooms it again into the narrower room, keeping the
// model area in view and the depth; hiding it gives the room back.
TEST(ViewWindow, ColourStripMakesRoomInAZoomedView) {
    RecordingMessages m;
    for (bool clipped : {true, false}) {
        ViewNavigator nav;
        nav.clipped = clipped;
        ASSERT_TRUE(nav.Refit(400, 300, kBench, 0, m));
        using B = ViewNavigator::Button;
        nav.Press(B::Left, 100, 100);
        nav.Release(B::Left, 300, 200, false, 400, 300, kBench, 0, m);
        ASSERT_EQ(nav.Depth(), 1);
        const ViewWindow before = nav.Current();
        const int strip = 60;
        nav.MakeRoomForScale(400, 300, strip);
        EXPECT_EQ(nav.Depth(), 1);
        const ViewWindow& w = nav.Current();
        EXPECT_LE(w.pictureRect.right, 400 - strip);
        // The same model span is still in view, to the pixel the whole-pixel sizes lose.
        EXPECT_NEAR(w.HModel(w.pictureRect.left), before.HModel(before.pictureRect.left),
                    2 * w.hStep);
        EXPECT_NEAR(w.HModel(w.pictureRect.right), before.HModel(before.pictureRect.right),
                    2 * w.hStep);
        nav.MakeRoomForScale(400, 300, 0);
        EXPECT_GT(nav.Current().pictureRect.right, 400 - strip);
        nav.Press(B::Right, 10, 10);
        nav.Release(B::Right, 10, 10, false, 400, 300, kBench, 0, m);
        EXPECT_EQ(nav.Depth(), 0);
    }
}

TEST(ViewWindow, CtrlReleaseOpensParallelSectionAtTheCursor) {
    RecordingMessages m;
    ViewNavigator nav;
    ASSERT_TRUE(nav.Refit(400, 300, kBench, 0, m));
    using B = ViewNavigator::Button;
    const double y = nav.Current().VModel(120);
    nav.Press(B::Left, 50, 120);
    nav.Release(B::Left, 50, 120, true, 400, 300, kBench, 0, m);
    EXPECT_EQ(nav.Current().kind, SectionZX);
    EXPECT_DOUBLE_EQ(nav.Current().depth, y);
    EXPECT_EQ(nav.Depth(), 1);
    nav.ShowSection(SectionXY);
    EXPECT_EQ(nav.Depth(), 0);
    EXPECT_EQ(nav.Current().kind, SectionXY);
}

TEST(ColorScale, ColourRules) {
    T_ColorScale s;
    s.palette = BuildPalette(ViewPaletteColours(), 257);
    ASSERT_EQ(s.palette.size(), 257u);
    EXPECT_EQ(s.palette.front(), 128u);
    EXPECT_EQ(s.palette.back(), 15780518u);
    s.Level = 10;
    EXPECT_EQ(s.ColourOf(0), kButtonFace); // the offset itself
    s.Level = 0;
    EXPECT_EQ(s.ColourOf(3), s.palette[128]); // Level 0: every lookup at e = 0
    s.scheme = SchemeBlueRed;
    s.Level = 1;
    s.ResetSeen();
    EXPECT_EQ(s.ColourOf(1), RGB(255, 0, 0));
    EXPECT_EQ(s.ColourOf(-1), RGB(0, 0, 255));
    EXPECT_EQ(s.ColourOf(1.0 / 255), RGB(255, 254, 254));
    EXPECT_EQ(s.maxSeen, 1);
    EXPECT_EQ(s.minSeen, -1);
    s.scheme = SchemeGrey;
    EXPECT_EQ(s.ColourOf(-1), RGB(0, 0, 0));

    struct Case {
        double range;
        const char* label;
    };
    for (const Case c : {Case{999, "%6.0f"}, Case{998.9, "%6.1f"}, Case{99, "%6.1f"},
                         Case{9.9, "%6.2f"}, Case{9.89, "%6.3f"}})
        EXPECT_STREQ(ScaleFormatsFor(c.range).label, c.label) << c.range;
}

TEST(ColorScale, TicksSitAtMultiplesOfLevelWithSpacedLabels) {
    T_ColorScale s;
    s.maxSeen = 10;
    s.minSeen = -5;
    s.Level = 2;
    const int th = 10, Hb = 340; // bar rows 20..320: 20 rows per unit
    const auto ticks = ColorScaleTicks(s, Hb, th);
    // 0, 2 .. 10 going up, -2 and -4 going down.
    ASSERT_EQ(ticks.size(), 8u);
    for (const ScaleTick& t : ticks) {
        EXPECT_EQ(std::fmod(t.value, 2.0), 0.0);
        EXPECT_EQ(t.row, 20 + static_cast<int>(std::lround((10 - t.value) * 20))) << t.value;
    }
    EXPECT_TRUE(ticks.front().labelled); // the label at 0 comes from the upward pass
    EXPECT_EQ(ticks.front().value, 0);
    // Ticks 40 rows apart, labels need 20: every tick is labelled.
    for (const ScaleTick& t : ticks)
        EXPECT_TRUE(t.labelled) << t.value;

    // 10 rows per unit: ticks 8 rows apart, labels need 20, so every third tick has one.
    s.Level = 0.8;
    s.maxSeen = 10;
    s.minSeen = 0.5;
    const auto dense = ColorScaleTicks(s, 4 * th + 95, th);
    ASSERT_FALSE(dense.empty());
    EXPECT_EQ(dense.front().value, 0.8); // 0 lies outside the seen range
    int labels = 0;
    for (const ScaleTick& t : dense)
        labels += t.labelled;
    EXPECT_LT(labels, static_cast<int>(dense.size()));
    EXPECT_GT(labels, 1);

    // No ticks: Level 0, 20 periods or more in the range, an empty range.
    for (double level : {0.0, 0.5}) {
        s.Level = level;
        s.maxSeen = 10;
        s.minSeen = 0;
        EXPECT_TRUE(ColorScaleTicks(s, Hb, th).empty()) << level;
    }
    s.Level = 1;
    s.maxSeen = s.minSeen = 3;
    EXPECT_TRUE(ColorScaleTicks(s, Hb, th).empty());
}

TEST(SectionRender, FieldMapOutlinesAndIons) {
    Bench b;
    const int r = b.AddCube(5);
    b.sim.Regions[r].Color = RGB(0, 128, 0);
    auto& f = b.AddField<TField_Uniform>(r, b.AddConstSignal(1.0));
    f.parC = 1; // V = z
    b.Place({Bench::MakeIon(100, 1, {0, 0, 2}, {0, 0, 0})});
    b.Ion(0).Color = RGB(255, 0, 255);
    b.sim.Regions[0].SetBox(-10, 10, -10, 10, -10, 10);
    RecordingMessages m;
    ViewWindow w = DefaultSection(SectionZY);
    ASSERT_TRUE(Set_DefaultWindow(w, 210, 210, BenchBoxOf(b.sim), 0, m));
    w.Level = 1;
    T_ColorScale scale;
    scale.scheme = SchemeBlueRed;
    RgbImage pic = RenderSection(b.sim, w, scale, {});
    // Inside the region the potential grows with z: red above 0, blue below; the bench outside
    // it is at 0 V, the scale's offset, painted in the button face.
    int c, row;
    w.Project({0, 0, -3.3}, c, row);
    EXPECT_EQ(BlueOf(pic.At(c - w.x0, row - w.y0)), 255);
    EXPECT_LT(RedOf(pic.At(c - w.x0, row - w.y0)), 255);
    w.Project({0, 3.3, 3.3}, c, row);
    EXPECT_EQ(RedOf(pic.At(c - w.x0, row - w.y0)), 255);
    w.Project({0, 0, 8}, c, row);
    EXPECT_EQ(pic.At(c - w.x0, row - w.y0), kButtonFace);
    EXPECT_NEAR(scale.maxSeen, 5, 0.2);
    EXPECT_NEAR(scale.minSeen, -5, 0.2);
    w.Project({0, 0, 2}, c, row);
    EXPECT_EQ(pic.At(c - w.x0, row - w.y0), RGB(255, 0, 255));
    w.Project({0, 5, 0}, c, row);
    EXPECT_EQ(pic.At(c - w.x0, row - w.y0), RGB(0, 128, 0)); // the region's outline
}

TEST(SectionRender, StatisticsOverlayOfTheIonsInThePicture) {
    Bench b;
    b.AddCube(5);
    b.sim.Regions[0].SetBox(-10, 10, -10, 10, -10, 10);
    // Two ions in view at z = 1 and 3 (mean 2, sample deviation sqrt(2)), one far outside.
    b.Place({Bench::MakeIon(100, 1, {0, 0, 1}, {0, 0, 0}),
             Bench::MakeIon(100, 1, {0, 0, 3}, {0, 0, 0}),
             Bench::MakeIon(100, 1, {0, 0, 500}, {0, 0, 0})});
    RecordingMessages m;
    ViewWindow w = DefaultSection(SectionZY);
    ASSERT_TRUE(Set_DefaultWindow(w, 210, 210, BenchBoxOf(b.sim), 0, m));
    const SectionStatistics st = SectionIonStatistics(b.sim, w);
    EXPECT_EQ(st.selected, 2);
    EXPECT_EQ(st.total, 3);
    EXPECT_EQ(st.selectedFlying, 2);
    ASSERT_EQ(st.axisLines.size(), 2u);
    EXPECT_EQ(st.axisLines[0], "<Z> =   2.000 //   1.414  [mm]");
    EXPECT_EQ(st.axisLines[1], "<Y> =   0.000 //   0.000  [mm]");

    // A frame gathers the same while it draws; here with Z relative to the first ion (axes
    // with different references).
    for (bool relative : {false, true}) {
        ViewWindow v = w;
        if (relative) v.hParam += 100, v.refIon = 1;
        RgbImage pic(v.width + 1, v.height + 1, kWhite);
        IonsInView seen;
        EXPECT_EQ(DrawIons(b.sim, v, pic, false, &seen), 2);
        const SectionStatistics drawn = SectionIonStatistics(b.sim, v, seen);
        EXPECT_EQ(drawn.axisLines, SectionIonStatistics(b.sim, v).axisLines);
        EXPECT_EQ(drawn.axisLines[0],
                  relative ? "<Z> =   1.000 //   1.414  [mm]" : "<Z> =   2.000 //   1.414  [mm]");
    }
}
