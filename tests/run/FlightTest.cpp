#include <gtest/gtest.h>

#include <cmath>

#include "FlightFixture.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "run/FlyLoop.h"
#include "signals/Signal.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

double TotalEnergyEV(Simulation& sim, const TIon& ion) {
    const double v2 =
        ion.State[4] * ion.State[4] + ion.State[5] * ion.State[5] + ion.State[6] * ion.State[6];
    const double kinetic = 0.5 * ion.Mass * v2 * 1e6 / units::ElementaryCharge;
    EvalCache cache;
    RegionProbe probe;
    int slot = 0;
    FindRegion(sim.Regions, 0, {ion.State[1], ion.State[2], ion.State[3]}, probe, slot);
    const double v = sim.Regions[slot].PotentialSum(sim, ion.State[0], probe.Local, cache);
    return kinetic + units::ChargeToE(ion.Charge) * v;
}

} // namespace

TEST(Flight, FreeFlightArrivesExactlyAtTFinal) {
    for (int driver : {0, 1}) {
        Bench b;
        b.sim.settings.Driver = driver;
        b.AddCube(100);
        b.Place({Bench::MakeIon(100, 1, {1, 2, 3}, {0.5, -0.25, 0.125})});
        IonAdvanceContext ctx(b.sim);
        AdvanceIon_CPO(ctx, b.Ion(0), 10.0);
        const TIon& ion = b.Ion(0);
        EXPECT_EQ(ion.State[0], 10.0);
        EXPECT_NEAR(ion.State[1], 6.0, 1e-12);
        EXPECT_NEAR(ion.State[2], -0.5, 1e-12);
        EXPECT_NEAR(ion.State[3], 4.25, 1e-12);
        EXPECT_EQ(ion.IonState, IonFlying);
        // An ion already at tFinal is not integrated.
        AdvanceIon_CPO(ctx, b.Ion(0), 10.0);
        EXPECT_EQ(b.Ion(0).State, ion.State);
    }
}

// A uniform magnetic field along z: the ion gyrates at w = K·B in the sense of K·(B × v).
// Classical RK4 applied to a rotation by z = w·h per step multiplies by
// 1 - z²/2 + z⁴/24 + i(z - z³/6), whose argument lags z by z⁵/120 + O(z⁷): after N steps the
// phase lags by N·z⁵/120 (3.04e-5 rad for 100 turns at 128 steps per turn).
TEST(Flight, CyclotronMotionPhaseAfterHundredTurns) {
    Bench b;
    const int r = b.AddCube(10);
    auto& f = b.AddField<TField_Uniform>(r, b.AddConstSignal(1.0));
    f.MAGNETIC = true;
    const double B0 = 1.0;
    f.parC = -B0; // the field is -grad: +B0 along z
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0})});
    const double w = b.Ion(0).AccelFactor * B0;
    const double radius = 1.0 / w;
    const double period = 2 * M_PI / w;
    const int perTurn = 128, turns = 100;
    IonAdvanceContext ctx(b.sim);
    b.Advance(0, period / perTurn, period / 4, ctx);
    // A quarter turn: (r, r) for a centre at (0, r), i.e. the first push is towards +y.
    EXPECT_NEAR(b.Ion(0).State[1], radius, 1e-6);
    EXPECT_NEAR(b.Ion(0).State[2], radius, 1e-6);
    b.Advance(0, period / perTurn, turns * period, ctx);
    const TIon& ion = b.Ion(0);
    const double phase = std::atan2(ion.State[1], radius - ion.State[2]);
    const double z = 2 * M_PI / perTurn;
    const double lag = perTurn * turns * std::pow(z, 5) / 120;
    EXPECT_NEAR(phase, -lag, 0.05 * lag);
    EXPECT_NEAR(ion.State[3], 0.0, 1e-15);
}

// In the static well V = parA·X²·U the ion oscillates with w² = 2·K·parA·U.
TEST(Flight, QuadraticWellPeriod) {
    Bench b;
    const int r = b.AddCube(10);
    auto& f = b.AddField<TField_Quad>(r, b.AddConstSignal(2.0));
    f.parA = 1.5;
    b.Place({Bench::MakeIon(100, 1, {1, 0, 0}, {0, 0, 0})});
    const double w = std::sqrt(2 * b.Ion(0).AccelFactor * 1.5 * 2.0);
    const double period = 2 * M_PI / w;
    IonAdvanceContext ctx(b.sim);
    const double z = 2 * M_PI / 128;
    b.Advance(0, period / 128, 10 * period, ctx);
    EXPECT_NEAR(b.Ion(0).State[1], 1.0, 1e-6);
    b.Advance(0, period / 128, 10.25 * period, ctx);
    // A quarter period later x crosses zero, late by the accumulated phase lag.
    const double lag = 1312 * std::pow(z, 5) / 120;
    EXPECT_NEAR(b.Ion(0).State[1], lag, 0.1 * lag + 1e-9);
}

// Total energy in a static anisotropic well over 10^5 clock steps. RK4 multiplies each mode's
// amplitude by |R| = 1 - z⁶/144 + ..., so the energy of the fastest mode (z = 2π/128) changes
// by at most N·z⁶/72 relative: 1.95e-5 for N = 10^5. The adaptive driver reaches each clock step
// with two half steps plus Richardson's correction, so its drift stays below the same bound.
TEST(Flight, EnergyIsConservedInStaticFieldByBothDrivers) {
    for (int driver : {0, 1}) {
        Bench b;
        b.sim.settings.Driver = driver;
        const int r = b.AddCube(50);
        auto& f = b.AddField<TField_Quad>(r, b.AddConstSignal(1.0));
        f.parA = 1;
        f.parB = 2;
        f.parC = 0.5;
        b.Place({Bench::MakeIon(100, 1, {1, -0.5, 2}, {0.3, 0.4, -0.2})});
        const double wMax = std::sqrt(2 * b.Ion(0).AccelFactor * 2);
        const double h = 2 * M_PI / wMax / 128;
        const double e0 = TotalEnergyEV(b.sim, b.Ion(0));
        IonAdvanceContext ctx(b.sim);
        b.Advance(0, h, 1e5 * h, ctx);
        const double z = 2 * M_PI / 128;
        const double bound = 1e5 * std::pow(z, 6) / 72;
        EXPECT_NEAR(TotalEnergyEV(b.sim, b.Ion(0)) / e0 - 1, 0.0, bound) << "driver " << driver;
        EXPECT_EQ(b.Ion(0).IonState, IonFlying);
    }
}

TEST(Flight, IonLeavingTheLastRegionIsLostAtTheCrossing) {
    Bench b;
    b.AddCube(1);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0})});
    IonAdvanceContext ctx(b.sim);
    b.sim.run.IntegrationStep = 0.4;
    AdvanceIon_CPO(ctx, b.Ion(0), 2.0);
    const TIon& ion = b.Ion(0);
    EXPECT_EQ(ion.IonState, IonLost);
    EXPECT_GE(ion.State[0], 1.0);
    EXPECT_LE(ion.State[0], 2.0);
    // Located to a millionth of the clock step.
    EXPECT_NEAR(ion.State[0], 1.0, 1e-6 * 0.4);
    EXPECT_NEAR(ion.State[1], 1.0, 1e-6 * 0.4);
}

// An ion crossing into a nested region of higher priority continues there in the same call:
// free flight to x = 2, then uniform acceleration.
TEST(Flight, HandOverIntoNestedRegionWithinOneCall) {
    Bench b;
    const int outer = b.AddCube(10);
    const int inner = b.AddBox(2, 9, -1, 1, -1, 1);
    b.sim.Regions[outer].Order = 2;
    b.sim.Regions[inner].Order = 1;
    auto& f = b.AddField<TField_Uniform>(inner, b.AddConstSignal(1.0));
    f.parA = -0.01; // Ex = +0.01 V/mm inside the inner region only
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0})});
    EXPECT_EQ(b.Ion(0).Region, outer);
    IonAdvanceContext ctx(b.sim);
    b.sim.run.IntegrationStep = 4.0;
    AdvanceIon_CPO(ctx, b.Ion(0), 4.0);
    const TIon& ion = b.Ion(0);
    EXPECT_EQ(ion.IonState, IonFlying);
    EXPECT_EQ(ion.Region, inner);
    EXPECT_EQ(ion.State[0], 4.0);
    const double a = ion.AccelFactor * 0.01, tau = 2.0;
    EXPECT_NEAR(ion.State[1], 2 + tau + 0.5 * a * tau * tau, 1e-5);
    EXPECT_NEAR(ion.State[4], 1 + a * tau, 1e-5);
}

TEST(Flight, RotatedRegionMatchesEquivalentUnrotatedSetUp) {
    const Vec3 local{1.0, -0.5, -0.2}; // the field in the rotated frame, V/mm
    Bench rotated, plain;
    const int r1 = rotated.AddCube(50);
    rotated.sim.Regions[r1].SetAnglesDeg(30, 20, 10);
    auto& f1 = rotated.AddField<TField_Uniform>(r1, rotated.AddConstSignal(1.0));
    f1.parA = -local.x;
    f1.parB = -local.y;
    f1.parC = -local.z;
    const int r2 = plain.AddCube(50);
    const Vec3 wb = rotated.sim.Regions[r1].VectorToWorkBench(local);
    auto& f2 = plain.AddField<TField_Uniform>(r2, plain.AddConstSignal(1.0));
    f2.parA = -wb.x;
    f2.parB = -wb.y;
    f2.parC = -wb.z;
    const TIon ion = Bench::MakeIon(50, 1, {0.5, 0.2, -0.3}, {0.2, -0.1, 0.05});
    rotated.Place({ion});
    plain.Place({ion});
    IonAdvanceContext c1(rotated.sim), c2(plain.sim);
    rotated.Advance(0, 0.01, 3.0, c1);
    plain.Advance(0, 0.01, 3.0, c2);
    for (int k = 0; k < 7; ++k)
        EXPECT_NEAR(rotated.Ion(0).State[k], plain.Ion(0).State[k], 1e-12) << k;
    EXPECT_GT(std::fabs(plain.Ion(0).State[1] - ion.State[1]), 1.0); // the field did act
}

TEST(IonStore, ActiveListOrderAndRemoveSplatIons) {
    Bench b;
    b.AddCube(1);
    const Vec3 in{0, 0, 0}, out{5, 0, 0}, v{0, 0, 0};
    b.Place({Bench::MakeIon(1, 1, in, v), Bench::MakeIon(2, 1, out, v),
             Bench::MakeIon(3, 1, in, v, 5.0), Bench::MakeIon(4, 1, out, v),
             Bench::MakeIon(5, 1, in, v)});
    EXPECT_EQ(b.sim.run.FlyingIons, 3);
    EXPECT_EQ(b.sim.ActiveList, (std::vector<std::int32_t>{0, 2, 4, 3, 1}));
    EXPECT_EQ(b.Ion(1).IonState, IonLost);
    RemoveSplatIons(b.sim);
    ASSERT_EQ(b.sim.run.TotalIons, 3);
    EXPECT_EQ(b.sim.run.FlyingIons, 3);
    // The unborn ion (t = 5) is flying and kept; order is preserved.
    EXPECT_EQ(units::MassToDa(b.Ion(1).Mass), 3);
    EXPECT_EQ(units::MassToDa(b.Ion(2).Mass), 5);
    EXPECT_EQ(b.sim.ActiveList, (std::vector<std::int32_t>{0, 1, 2}));
}

TEST(Regions, PriorityRepairsAndTheirMessages) {
    Bench b;
    for (int i = 0; i < 3; ++i)
        b.AddCube(1 + i);
    b.sim.Regions[1].Order = 1;
    b.sim.Regions[2].Order = 1; // duplicate: region 2 keeps it, region 1 moves
    b.sim.Regions[3].Order = 7; // too big
    CheckPriorities(b.sim);
    EXPECT_EQ(b.sim.Regions[3].Order, 3);
    EXPECT_EQ(b.sim.Regions[2].Order, 1);
    EXPECT_EQ(b.sim.Regions[1].Order, 2);
    EXPECT_TRUE(b.msgs.AnyShownContaining("Priorirty index for a Region #3:\"3D Box Region\" is "
                                          "invalid\r\nPriority index 7 is bigger than the total "
                                          "number of regions 3."));
    EXPECT_TRUE(b.msgs.AnyShownContaining("Region #1:\"3D Box Region\" overlaps with some other "
                                          "region.\r\nTo preserve consistency of simulation "
                                          "priority index will be set to 2."));
    b.sim.Regions[1].Order = 0;
    b.msgs.shown.clear();
    CheckPriorities(b.sim);
    EXPECT_TRUE(b.msgs.AnyShownContaining("Priority index 0 is less or equal to zero."));
}

TEST(Regions, LookupFollowsPrioritiesAndCornerOverlap) {
    Bench b;
    const int outer = b.AddCube(10);
    const int inner = b.AddCube(1);
    b.sim.Regions[outer].Order = 1;
    b.sim.Regions[inner].Order = 2; // hidden inside the outer region
    ComputeWorkBenchBox(b.sim);
    BuildRegionHierarchy(b.sim);
    RegionProbe probe;
    int slot = -1;
    ASSERT_TRUE(FindRegion(b.sim.Regions, 0, {0.5, 0, 0}, probe, slot));
    EXPECT_EQ(slot, outer);
    b.sim.Regions[outer].Order = 2;
    b.sim.Regions[inner].Order = 1;
    BuildRegionHierarchy(b.sim);
    ASSERT_TRUE(FindRegion(b.sim.Regions, 0, {1.0, 1.0, -1.0}, probe, slot)); // a face is inside
    EXPECT_EQ(slot, inner);
    // Searching from the outer region tests the inner one first.
    ASSERT_TRUE(FindRegion(b.sim.Regions, outer, {0, 0, 0}, probe, slot));
    EXPECT_EQ(slot, inner);
    EXPECT_FALSE(FindRegion(b.sim.Regions, 0, {20, 0, 0}, probe, slot));
    b.sim.Regions[inner].Enabled = false;
    ASSERT_TRUE(FindRegion(b.sim.Regions, 0, {0, 0, 0}, probe, slot));
    EXPECT_EQ(slot, outer);

    // A cross of two boxes: no corner of either lies in the other.
    TBoxRegion a, c;
    a.SetBox(-5, 5, -1, 1, -1, 1);
    c.SetBox(-1, 1, -5, 5, -1, 1);
    EXPECT_FALSE(RegionsOverlap(a, c));
    c.SetBox(4, 6, -5, 5, -1, 1);
    EXPECT_TRUE(RegionsOverlap(a, c));
}

namespace {

struct CountingObserver : FlyObserver {
    int samples = 0;
    int stopAfter = -1;
    bool exitInstead = false;
    void Sample(Simulation&) override { ++samples; }
    void ProcessEvents(Simulation& sim) override {
        if (samples == stopAfter) {
            sim.run.StopRequested = true;
            sim.run.ExitRequested = exitInstead;
        }
    }
};

} // namespace

TEST(FlyLoop, StopTimeNotAMultipleOfTheStep) {
    Bench b;
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {0.1, 0, 0})});
    RunControls controls;
    controls.Tstop_ms = 0.0011; // 1.1 µs
    controls.IntegrationStep_ns = 1000.0 / 128;
    CountingObserver obs;
    const FlyResult result = Fly(b.sim, controls, obs);
    EXPECT_EQ(b.sim.run.SimTime, 1.1);
    EXPECT_EQ(b.Ion(0).State[0], 1.1);
    EXPECT_DOUBLE_EQ(controls.Tstop_ms, 0.0011);
    EXPECT_EQ(result.TofText, "TOF=      1.100us");
    EXPECT_EQ(result.CollisionsText, "0 Collisions");
    EXPECT_FALSE(b.sim.run.FreshStart);
    // Sampling interval 0 samples at every step: ceil(1.1 / (1/128)) steps.
    EXPECT_EQ(obs.samples, 141);
    // The tick after the shortened step restores h = ClockPeriod / StepsPerPeriod.
    EXPECT_DOUBLE_EQ(b.sim.run.IntegrationStep, 1.0 / 128);

    // Fly again with the stop time reached: exactly one step of the settings' length.
    const std::int64_t stepsBefore = b.sim.run.StepCounter;
    Fly(b.sim, controls, obs);
    EXPECT_EQ(b.sim.run.StepCounter, stepsBefore + 1);
    EXPECT_DOUBLE_EQ(b.sim.run.SimTime, 1.1 + 1.0 / 128);
    EXPECT_DOUBLE_EQ(controls.Tstop_ms * 1000, 1.1 + 1.0 / 128);
}

TEST(FlyLoop, UnbornIonsWaitAndThePreAdvanceReachesTheFirstBirth) {
    Bench b;
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}, 0.5),
             Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}, 0.75)});
    RunControls controls;
    controls.Tstop_ms = 0.0006;
    controls.IntegrationStep_ns = 1000.0 / 128;
    CountingObserver obs;
    Fly(b.sim, controls, obs);
    EXPECT_EQ(b.sim.run.FlyingIons, 2);
    EXPECT_NEAR(b.Ion(0).State[1], 0.1, 1e-12);
    EXPECT_EQ(b.Ion(1).State[0], 0.75); // not yet born: untouched
    EXPECT_EQ(b.Ion(1).State[1], 0.0);
    // The clock jumped to the first birth without steps of the ions: about 64 ticks for 0.5 µs
    // then 13 more to 0.6 µs.
    EXPECT_LT(obs.samples, 20);
}

TEST(FlyLoop, StopContinuesAndExitReportsNothing) {
    Bench b;
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {0.1, 0, 0})});
    RunControls controls;
    controls.Tstop_ms = 0.01;
    controls.IntegrationStep_ns = 1000.0 / 128;
    CountingObserver obs;
    obs.stopAfter = 5;
    const FlyResult first = Fly(b.sim, controls, obs);
    EXPECT_EQ(b.sim.run.StepCounter, 5);
    EXPECT_FALSE(first.Exited);
    EXPECT_FALSE(b.sim.run.FreshStart);
    EXPECT_DOUBLE_EQ(controls.Tstop_ms * 1000, b.sim.run.SimTime);

    controls.Tstop_ms = 0.01;
    obs.stopAfter = 8;
    obs.exitInstead = true;
    const FlyResult second = Fly(b.sim, controls, obs);
    EXPECT_TRUE(second.Exited);
    EXPECT_EQ(b.sim.run.StepCounter, 8);
    EXPECT_EQ(controls.Tstop_ms, 0.01); // labels and the stop-time edit untouched
}

TEST(FlyLoop, NothingToFlyAndBadStep) {
    Bench b;
    b.AddCube(1);
    b.Place({Bench::MakeIon(100, 1, {5, 0, 0}, {0, 0, 0})});
    RunControls controls;
    controls.Tstop_ms = 0.002;
    CountingObserver obs;
    const FlyResult none = Fly(b.sim, controls, obs);
    EXPECT_EQ(b.sim.run.SimTime, 2.0);
    EXPECT_TRUE(b.msgs.AnyShownContaining("No Ions to Fly"));
    // The labels show the zero values rather than going blank.
    EXPECT_EQ(none.TofText, "TOF=      2.000us");
    EXPECT_EQ(none.CpuText, "CPU=    0.000 s");
    EXPECT_EQ(none.CollisionsText, "0 Collisions");

    Bench c;
    c.AddCube(10);
    c.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {0, 0, 0})});
    controls.IntegrationStep_ns = 0;
    const FlyResult r = Fly(c.sim, controls, obs);
    EXPECT_TRUE(c.msgs.AnyShownContaining("Zero or negative integration step\r\n\r\nFly ions is "
                                          "aborted."));
    EXPECT_EQ(r.TofText, "TOF=      0.000us");
    EXPECT_FALSE(c.sim.run.FlyRunning);
}

namespace {

// A box whose points with x >= 3 are electrode points, as an image region reports them.
struct WallRegion : TBoxRegion {
    bool Contains(const Vec3& p, RegionProbe& probe) const override {
        if (!TBoxRegion::Contains(p, probe)) return false;
        probe.HitElectrode = probe.Local.x >= 3;
        return true;
    }
};

} // namespace

TEST(Flight, IonHittingAnElectrodeSplatsJustBehindIt) {
    Bench b;
    b.AddCube(10);
    const int slot = b.sim.Regions.Add(std::make_unique<WallRegion>());
    b.sim.Regions[slot].SetBox(-5, 5, -5, 5, -5, 5);
    b.sim.Regions[slot].Order = 1;
    b.sim.Regions[1].Order = 2;
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0})});
    ASSERT_EQ(b.Ion(0).Region, slot);
    IonAdvanceContext ctx(b.sim);
    b.sim.run.IntegrationStep = 2.0;
    for (double t = 2; t <= 6; t += 2)
        AdvanceIon_CPO(ctx, b.Ion(0), t);
    const TIon& ion = b.Ion(0);
    EXPECT_EQ(ion.IonState, IonSplat);
    EXPECT_GE(ion.State[1], 3.0);
    EXPECT_NEAR(ion.State[1], 3.0, 1e-6 * 2.0);
    EXPECT_NEAR(ion.State[0], 3.0, 1e-6 * 2.0);
}

// A seeded run gives the same ions whatever the number of threads: every ion moves on its own
// and draws its collisions from its own stream.
TEST(FlyLoop, SameIonsWithOneAndTwoThreads) {
    std::vector<TIon> results[2];
    for (int threads : {1, 2}) {
        RecordingMessages m;
        Simulation sim(m, 7);
        ASSERT_TRUE(LoadWorkBench(sim, MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8"));
        // Enough ions that a step is shared between the threads.
        sim.IonGroups[1].Nions = 2500;
        ResetSimulation(sim);
        sim.settings.Threads = threads;
        RunControls controls;
        controls.Tstop_ms = 0.001;
        controls.IntegrationStep_ns = 1000.0 / 128;
        CountingObserver obs;
        Fly(sim, controls, obs);
        EXPECT_GT(sim.run.CollisionCount, 0);
        results[threads - 1] = sim.IonStore();
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    for (std::size_t i = 0; i < results[0].size(); ++i)
        EXPECT_EQ(results[0][i].State, results[1][i].State) << "ion " << i;
}

// A run's own contexts advance the ions two at a time; an ion whose step meets a boundary is
// redone on its own, so every ion ends exactly where the one-at-a-time advance of a caller's
// single context leaves it. Seven ions (one left without a partner) cross into a nested field
// region, some leave it sideways and all are lost at the outer box within the run.
TEST(FlyLoop, IonsAdvancedInPairsEndAsAdvancedOneAtATime) {
    auto build = [](Bench& b) {
        const int outer = b.AddCube(10);
        const int inner = b.AddBox(2, 9, -1, 1, -1, 1);
        b.sim.Regions[outer].Order = 2;
        b.sim.Regions[inner].Order = 1;
        b.AddField<TField_Uniform>(inner, b.AddConstSignal(1.0)).parA = -0.01;
        std::vector<TIon> ions;
        for (int i = 0; i < 7; ++i)
            ions.push_back(Bench::MakeIon(100 + 10 * i, 1, {0, 0.1 * i - 0.3, 0},
                                          {0.5 + 0.4 * i, 0.05 * i, 0}));
        b.Place(ions);
    };
    Bench paired, single;
    build(paired);
    build(single);
    RunControls controls;
    controls.Tstop_ms = 0.03;
    controls.IntegrationStep_ns = 1000;
    CountingObserver obs;
    Fly(paired.sim, controls, obs);

    RunState& run = single.sim.run;
    run.StopTime = 30;
    run.IntegrationStep = 1;
    IonAdvanceContext ctx(single.sim);
    while (run.SimTime < run.StopTime && run.FlyingIons > 0)
        FlyStep(single.sim, ctx, controls, obs);

    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(paired.Ion(i).IonState, IonLost) << "ion " << i;
        EXPECT_EQ(paired.Ion(i).IonState, single.Ion(i).IonState) << "ion " << i;
        EXPECT_EQ(paired.Ion(i).State, single.Ion(i).State) << "ion " << i;
    }
    EXPECT_EQ(paired.sim.ActiveList, single.sim.ActiveList);
}
