/*
 * Checks a new Simulation's default lists and run settings, how its model lists keep a default
 * object in slot zero and resolve references, that two simulations share no state, that the seeded
 * generator and its keyed streams repeat and have the right moments, and the unit conversions.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Units.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

using namespace morvik;

TEST(Simulation, StartUpState) {
    RecordingMessages m;
    Simulation sim(m, 1);
    // Count leaves out the default in slot 0: it reads 0 here while Signals[0] and Regions[0]
    // still exist, and IonGroups counts 1 because "Reserpine ions" sits at index 1.
    EXPECT_EQ(sim.Signals.Count(), 0);
    EXPECT_EQ(sim.Regions.Count(), 0);
    EXPECT_EQ(sim.CSections.Count(), 0);
    ASSERT_EQ(sim.IonGroups.Count(), 1);
    EXPECT_EQ(sim.IonGroups[0].Title, "All ions of Simulation");
    EXPECT_EQ(sim.IonGroups[1].Title, "Reserpine ions");
    EXPECT_NE(dynamic_cast<TsignalCONST*>(&sim.Signals[0]), nullptr);
    EXPECT_NE(dynamic_cast<TBoxRegion*>(&sim.Regions[0]), nullptr);
    EXPECT_EQ(sim.CSections[0].Model, 0);
    EXPECT_EQ(sim.run.ClockPeriod, 1.0);
    EXPECT_EQ(sim.run.StepsPerPeriod, 128);
    EXPECT_EQ(sim.run.StatGroupParameter, 21);
    EXPECT_TRUE(sim.run.FreshStart);
    EXPECT_EQ(sim.settings.BarnsAndHutTheta, 0.4);
    EXPECT_TRUE(sim.settings.RemoveGrids);
    EXPECT_FALSE(m.switches.test);
    EXPECT_TRUE(m.switches.error && m.switches.warning && m.switches.info && m.switches.confirm);
}

TEST(Simulation, ModelListsKeepSlotZeroAndResolveReferences) {
    RecordingMessages m;
    Simulation sim(m, 1);
    auto* def = &sim.Signals[0];
    for (int i = 0; i < 3; ++i)
        sim.Signals.Add(std::make_unique<TsignalCONST>());
    EXPECT_EQ(sim.Signals.Count(), 3);
    // Reference 0 and references out of range both reach the default object.
    EXPECT_EQ(&sim.Signals.Resolve(0), def);
    // A reference past the end, 7 here with three signals added, falls back to the slot-zero
    // default.
    EXPECT_EQ(&sim.Signals.Resolve(7), def);
    // At does not fall back: index 4, past the three added, gives null.
    EXPECT_EQ(sim.Signals.At(4), nullptr);

    sim.Signals[2].Title = "second";
    // Removing slot 1 shifts the later entries down, so the signal titled at 2 is now at 1.
    sim.Signals.Remove(1);
    EXPECT_EQ(sim.Signals[1].Title, "second");

    // ClearModel empties the lists but keeps the same default signal object and a default "All
    // ions" group.
    sim.ClearModel();
    EXPECT_EQ(sim.Signals.Count(), 0);
    EXPECT_EQ(sim.IonGroups.Count(), 0);
    EXPECT_EQ(&sim.Signals[0], def);
    EXPECT_EQ(sim.IonGroups[0].Title, "All ions of Simulation");
}

TEST(Simulation, TwoSimulationsAreIndependent) {
    RecordingMessages m1, m2;
    Simulation a(m1, 5), b(m2, 5);
    a.Signals.Add(std::make_unique<TsignalCONST>());
    a.run.SimTime = 3;
    EXPECT_EQ(b.Signals.Count(), 0);
    EXPECT_EQ(b.run.SimTime, 0);
    // Equal seeds (5) give equal first draws, so each simulation owns its generator.
    EXPECT_EQ(a.random.Uniform(), b.random.Uniform());
}

TEST(Random, SeededSequencesRepeatAndSeedIsReported) {
    Random a(12345), b(12345), c(12346);
    EXPECT_EQ(a.Seed(), 12345u);
    bool differs = false;
    for (int i = 0; i < 1000; ++i) {
        const double u = a.Uniform();
        ASSERT_EQ(u, b.Uniform());
        ASSERT_GE(u, 0.0);
        ASSERT_LT(u, 1.0);
        differs |= (u != c.Uniform());
    }
    EXPECT_TRUE(differs);
    a.Reseed(12345);
    Random fresh(12345);
    EXPECT_EQ(a.Uniform(), fresh.Uniform());
    EXPECT_EQ(a.Stream(3, 4).Uniform(), fresh.Stream(3, 4).Uniform());
    // Streams with the same keys agree, and swapping the keys (4,3) gives another draw, so the key
    // order matters.
    EXPECT_NE(a.Stream(3, 4).Uniform(), a.Stream(4, 3).Uniform());
}

// The one-draw form the lanes use is the stream's first draw, for keys of every size (the keys'
// products wrap) and for draws near 1, where a 53-bit value must convert exactly.
TEST(Random, FirstUniformIsTheStreamsFirstDraw) {
    RandomStream keys(99);
    int nearOne = 0;
    for (int i = 0; i < 20000; ++i) {
        // Odd i draws k1 at random and i not divisible by 3 draws k2 at random; otherwise the key
        // is i itself, so small and full-width keys are both covered.
        const std::uint64_t seed = keys.NextBits(), k1 = i % 2 ? keys.NextBits() : i,
                            k2 = i % 3 ? keys.NextBits() : i;
        const double u = RandomStream(seed, k1, k2).Uniform();
        ASSERT_EQ(FirstUniform(StreamHead(seed), k1, k2), u) << i;
        nearOne += u > 0.999;
    }
    // About 20 of 20000 draws should exceed 0.999; more than 5 shows the near-1 case was reached.
    EXPECT_GT(nearOne, 5);
}

TEST(Random, MomentsOfUniformAndNormal) {
    Random r(7);
    const int n = 200000;
    double su = 0, su2 = 0, sn = 0, sn2 = 0;
    for (int i = 0; i < n; ++i) {
        const double u = r.Uniform(), g = r.Normal();
        su += u;
        su2 += u * u;
        sn += g;
        sn2 += g * g;
    }
    // Four standard errors of the mean and of the variance.
    EXPECT_NEAR(su / n, 0.5, 4 * std::sqrt(1.0 / 12 / n));
    // (U−½)² has variance 1/80 − 1/144 = 1/180, which sets the standard error of the sample
    // variance.
    EXPECT_NEAR(su2 / n - (su / n) * (su / n), 1.0 / 12, 4 * std::sqrt(1.0 / 180 / n));
    EXPECT_NEAR(sn / n, 0.0, 4 / std::sqrt(double(n)));
    // g² of a standard normal has variance 2.
    EXPECT_NEAR(sn2 / n, 1.0, 4 * std::sqrt(2.0 / n));
}

TEST(Units, Conversions) {
    const double m = units::DaToMass(100);
    EXPECT_DOUBLE_EQ(m, 100 * 1.66053873e-27);
    // 1 keV singly charged, 100 Da: v = sqrt(2E/m) = 43.89 km/s.
    const double v = units::SpeedFromEnergy(1000, m);
    EXPECT_NEAR(v, std::sqrt(2 * 1000 * 1.602176462e-19 / m) / 1000, 1e-12);
    EXPECT_NEAR(units::ComponentEnergyEV(v, m), 1000, 1e-9);
    EXPECT_NEAR(units::ComponentEnergyEV(-v, m), -1000, 1e-9);
    EXPECT_EQ(units::SpeedFromEnergy(0, m), 0);
    EXPECT_EQ(units::SpeedFromEnergy(5, 0), 0);
    // The sign of a negative energy carries into the speed, as ComponentEnergyEV gives −1000 for
    // −v.
    EXPECT_LT(units::SpeedFromEnergy(-5, m), 0);
    EXPECT_NEAR(units::EnergyEVToKelvin(1), 11604.5, 0.1);
    // 100 Da with charge 2e gives 50 Th.
    EXPECT_DOUBLE_EQ(units::MassToChargeTh(m, 2 * units::ElementaryCharge), 50);
    TIon ion;
    ion.SetMassCharge(m, units::ElementaryCharge);
    EXPECT_DOUBLE_EQ(ion.AccelFactor, units::ElementaryCharge * 1e-6 / m);
}
