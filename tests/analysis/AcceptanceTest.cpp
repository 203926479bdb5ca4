// Acceptance maps: which ions are collected, the density grid's binning, and the run loop's stop.
#include <gtest/gtest.h>

#include "../run/FlightFixture.h"
#include "analysis/Acceptance.h"
#include "analysis/AnalysisObserver.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

// Builds an accepted ion with only X and Vx set, the two coordinates these density cases bin.
AcceptedIon At(double x, double vx) {
    AcceptedIon ion;
    ion.X = x;
    ion.Vx = vx;
    return ion;
}

} // namespace

// With one ion both ranges are zero, so the steps are 0 and everything falls in node (0,0). For
// the spread, x runs 0..4 over Nx = 5, giving Dx = 4/4 = 1, and v runs -1..1 over Ny = 3, giving
// Dv = 2/2 = 1. The ion at (1.5, 0) then lands in node (1,1). K is the largest node count: 2 here,
// and 3 after adding three ions at (2,0).
TEST(Acceptance, DensityBinsIncludeBothEndsOfTheRanges) {
    AcceptanceSettings s;
    s.Nx = 5;
    s.Ny = 3;
    AcceptanceData one;
    one.Ions = {At(2, 7)};
    AcceptanceDensity d = BuildAcceptanceDensity(one, s);
    EXPECT_EQ(d.Dx, 0);
    EXPECT_EQ(d.Dv, 0);
    EXPECT_EQ(d.At(0, 0), 1);
    EXPECT_EQ(d.K, 1);

    AcceptanceData spread;
    spread.Ions = {At(0, -1), At(4, 1), At(4, 1), At(1.5, 0)};
    d = BuildAcceptanceDensity(spread, s);
    EXPECT_EQ(d.Dx, 1);
    EXPECT_EQ(d.Dv, 1);
    EXPECT_EQ(d.At(0, 0), 1);
    EXPECT_EQ(d.At(4, 2), 2); // the ions at the maxima fall in the last nodes
    EXPECT_EQ(d.At(1, 1), 1);
    EXPECT_EQ(d.K, 2);
    // A peak inside the map has a half-maximum area; it cannot exceed the map.
    spread.Ions.insert(spread.Ions.end(), 3, At(2, 0));
    d = BuildAcceptanceDensity(spread, s);
    EXPECT_EQ(d.K, 3);
    const HalfMaximumArea a = AcceptanceHalfMaximum(d, s, 40, 20);
    EXPECT_GT(a.Pixels, 0);
    EXPECT_LE(a.Area, 4.0 * 2.0);
    EXPECT_EQ(a.Text().substr(0, 11), "50% area = ");
}

// Ion 0 is flying in region 1, ion 1 splatted in region 2 and ion 2 lost in region 2. Region 0
// selects all regions, and Total counts all three ions whatever the filter.
TEST(Acceptance, CriterionAndRegionChooseTheIons) {
    Bench b;
    b.AddCube(10);
    b.AddCube(1);
    b.sim.Regions[2].Title = "Core";
    std::vector<TIon> ions(3, Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}));
    b.Place(ions);
    b.Ion(0).IonState = IonFlying;
    b.Ion(0).Region = 1;
    b.Ion(1).IonState = IonSplat;
    b.Ion(1).Region = 2;
    b.Ion(1).BirthState = {0.5, 1, 2, 3, 4, 5, 6};
    b.Ion(2).IonState = IonLost;
    b.Ion(2).Region = 2;
    struct Case {
        int criterion, region;
        std::size_t count;
        const char* text;
    };
    const Case cases[] = {{AcceptAll, 0, 3, "All 3 ions in All Regions"},
                          {AcceptFlying, 0, 1, "1 Flying ions of total   0.000M in All Regions"},
                          {AcceptSplat, 0, 1, "1 Splat ions of total   0.000M in All Regions"},
                          {AcceptAll, 2, 2, "All 2 ions in region Core "},
                          {AcceptFlying, 2, 0, "0 Flying ions of total   0.000M in region Core "}};
    for (const Case& c : cases) {
        AcceptanceSettings s;
        s.Criterion = c.criterion;
        s.Region = c.region;
        AcceptanceData data;
        data.Collect(b.sim, s);
        EXPECT_EQ(data.Ions.size(), c.count) << c.text;
        EXPECT_EQ(data.Total, 3);
        EXPECT_EQ(AcceptancePopulationText(b.sim, data, s), c.text);
    }
    AcceptanceSettings s;
    s.Criterion = AcceptSplat;
    s.Plane = 1;
    AcceptanceData data;
    data.Collect(b.sim, s);
    // Plane 1 selects the Y plane. The written data ends with one line for the single splat ion,
    // built from its BirthState.
    EXPECT_EQ(AcceptanceTitle(b.sim, data, s).substr(0, 14), "Y acceptance: ");
    b.sim.workbench.File = "/x/trap.wb8";
    TextWriter out;
    WriteAcceptanceData(out, b.sim, data, s);
    EXPECT_EQ(out.Text(),
              "Acceptance data of model: trap.wb8 \r\n1 Splat ions of total   0.000M in "
              "All Regions\r\n0 0.5 1 4 2 5 3 6\r\n");
}

namespace {

// Raises stop at the first sample of the run given.
struct StopInRun : AnalysisObserver {
    // RunStarted counts runs from 1, and Sample follows it, so a stopRun of 0 never stops a run.
    int stopRun = 0, runs = 0;
    void RunStarted(Simulation&) override { ++runs; }
    void Sample(Simulation& sim) override {
        if (runs == stopRun) sim.run.StopRequested = true;
    }
};

} // namespace

// Each run flies 4 ions. A stop in run 2 returns 2 runs with 8 ions. Continuing (the last argument
// true) with MaxRuns = 1 adds one run, giving 12 ions. A fresh call starts over with 4.
TEST(Acceptance, StopEndsTheLoopAfterThatRunIsCollected) {
    Bench b;
    b.AddCube(100);
    b.AddConstSignal(0);
    auto g = std::make_unique<TGSimple>();
    g->Mass = 100;
    g->CSdata = 0;
    g->Xo = g->Yo = g->Zo = {0, 0, StyleIncremental};
    g->Ex = g->Ey = g->Ez = {0, 0, StyleIncremental};
    g->SetCapacity(4);
    g->Nions = 4;
    b.sim.IonGroups.Add(std::move(g));
    RunControls controls;
    // 0.001 ms is 1000 ns, which is ten integration steps of 100 ns.
    controls.Tstop_ms = 0.001;
    controls.IntegrationStep_ns = 100;
    controls.SamplingStep = 100;
    AcceptanceSettings s;
    AcceptanceData data;
    StopInRun obs;
    obs.stopRun = 2;
    EXPECT_EQ(RunAcceptance(b.sim, data, s, controls, obs), 2);
    EXPECT_EQ(data.Ions.size(), 8u);
    EXPECT_EQ(data.Total, 8);
    // Continue keeps what was collected; a run limit ends it too.
    s.MaxRuns = 1;
    obs.stopRun = 0;
    EXPECT_EQ(RunAcceptance(b.sim, data, s, controls, obs, true), 1);
    EXPECT_EQ(data.Ions.size(), 12u);
    EXPECT_EQ(RunAcceptance(b.sim, data, s, controls, obs), 1);
    EXPECT_EQ(data.Ions.size(), 4u);
}
