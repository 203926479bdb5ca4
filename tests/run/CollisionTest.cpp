#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "GasFixture.h"
#include "core/Random.h"

using namespace morvik;
using morvik::testing::Bench;
using morvik::testing::ExactMeanRelativeSpeed;
using morvik::testing::GasBench;
using morvik::testing::GasDensity;

namespace {

constexpr double kT300 = units::Boltzmann * 300; // J
const double kHelium = units::DaToMass(4);       // kg

// Low-field mobility (m²/(V·s)) of a singly charged ion in a hard-sphere gas, first
// Chapman–Enskog approximation (Mason–Schamp): K = (3e/16n)·sqrt(2π/(mu·kT))/σ.
double MasonSchampMobility(double n, double mu, double kT, double sigmaM2) {
    return 3 * units::ElementaryCharge / (16 * n) * std::sqrt(2 * std::numbers::pi / (mu * kT)) /
           sigmaM2;
}

double ReducedMass(double m, double M) {
    return m * M / (m + M);
}

struct Averages {
    double drift = 0;  // mm/µs along z
    double energy = 0; // J, time average of the kinetic energy
};

// Flies the placed ions with a uniform acceleration az (mm/µs²) along z and a collision step
// every h µs, the motion between collisions integrated exactly. Averages are taken after `warm`
// steps; the drift comes from the displacement, so it is the time average of the velocity.
Averages FlyBetweenCollisions(GasBench& b, double az, double h, int warm, int steps) {
    Simulation& sim = b.sim;
    EvalCache cache;
    const int n = sim.run.TotalIons;
    double displacement = 0, energy = 0;
    for (int k = 1; k <= warm + steps; ++k) {
        sim.run.StepCounter = k;
        for (int i = 0; i < n; ++i) {
            TIon& ion = b.Ion(i);
            double* y = ion.State.data();
            const double vz = y[6];
            if (k > warm) {
                displacement += vz * h + 0.5 * az * h * h;
                const double v2 =
                    y[4] * y[4] + y[5] * y[5] + vz * vz + vz * az * h + az * az * h * h / 3;
                energy += 0.5 * ion.Mass * v2 * 1e6;
            }
            y[6] = vz + az * h;
            y[0] = k * h;
            CollisionStep(sim, ion, h, cache);
        }
    }
    const double samples = static_cast<double>(n) * steps;
    return {displacement / (samples * h), energy / samples};
}

std::vector<TIon> IonsAtEnergy(const GasBench& b, int count, double massDa, double sigmaA2, int cs,
                               double energyEV) {
    const double v = units::SpeedFromEnergy(energyEV, units::DaToMass(massDa));
    std::vector<TIon> ions;
    for (int i = 0; i < count; ++i) {
        // Directions spread over the sphere on a golden-angle spiral.
        const double z = 1 - (2 * i + 1.0) / count, r = std::sqrt(1 - z * z);
        const double a = 2.399963229728653 * i;
        ions.push_back(
            b.GasIon(massDa, sigmaA2, cs, {v * r * std::cos(a), v * r * std::sin(a), v * z}));
    }
    return ions;
}

} // namespace

// The hard-sphere collision rate is n·σ·<w> with <w> the exact mean relative speed of the ion
// in the Maxwell gas; the model's closed form must follow it at every ion speed.
TEST(Collision, HardSphereRateFormulaFollowsExactMeanRelativeSpeed) {
    double worst = 0;
    for (int i = 0; i <= 40000; ++i) {
        const double s = 0.001 * i;
        worst =
            std::max(worst, std::fabs(HardSphereSpeedFactor(s) / ExactMeanRelativeSpeed(s) - 1));
    }
    EXPECT_LT(worst, 1e-2);
    EXPECT_NEAR(HardSphereSpeedFactor(10), 10.1, 1e-12); // far out: s + 1/s
}

// Counting collisions of an ion held at one velocity checks the whole step: gas density from
// pressure and temperature, units, the cross section of each model. 600000 trials at p ≈ 0.3
// give a relative spread of sqrt(0.7/180000) = 0.2 %; the 1 % bound is five of them.
TEST(Collision, RateFollowsTheMaxwellMeanRelativeSpeed) {
    GasBench b(1000, 300, 4);
    const int hard = b.AddCS(ModelHardSphere);
    const int langevin = b.AddCS(ModelLangevin);
    const int constant = b.AddCS(ModelEquation);
    TCSection& eq = b.sim.CSections[constant];
    eq.CSequation = 1;
    eq.CScoeffs.fill(0);
    eq.CScoeffs[0] = 50;
    eq.Vmin = 1e-6;
    eq.Vmax = 1e6;
    CheckTables(b.sim);
    const double n = GasDensity(1000, 300);
    const double c = std::sqrt(kT300 / kHelium); // m/s
    const double langevinRate = n * 280e-20 * 100;
    struct Case {
        const char* what;
        int cs;
        double s;    // ion speed in units of c
        double rate; // per second
    } cases[] = {
        {"hard sphere at rest: n·σ·sqrt(8kT/πM)", hard, 0,
         n * 50e-20 * std::sqrt(8 * kT300 / (std::numbers::pi * kHelium))},
        {"hard sphere, moving", hard, 1.7, n * 50e-20 * c * ExactMeanRelativeSpeed(1.7)},
        {"hard sphere, fast", hard, 12, n * 50e-20 * c * ExactMeanRelativeSpeed(12)},
        {"Langevin, slow", langevin, 0.1, langevinRate},
        {"Langevin, fast", langevin, 15, langevinRate},
        {"constant equation at rest", constant, 0,
         n * 50e-20 * c * std::sqrt(8 / std::numbers::pi)},
        {"constant equation, moving", constant, 2.5, n * 50e-20 * c * ExactMeanRelativeSpeed(2.5)},
    };
    for (const Case& k : cases) {
        const double h = 0.3 / (k.rate * 1e-6);
        const double v = k.s * c * 1e-3;
        b.Place({b.GasIon(100, 50, k.cs, {v / 3, 2 * v / 3, 2 * v / 3})});
        TIon start = b.Ion(0);
        EvalCache cache;
        b.sim.run.CollisionCount = 0;
        const int trials = 600000;
        for (int t = 1; t <= trials; ++t) {
            TIon ion = start;
            ion.State[0] = t * h;
            b.sim.run.StepCounter = t;
            CollisionStep(b.sim, ion, h, cache);
        }
        EXPECT_NEAR(b.sim.run.CollisionCount / (trials * 0.3), 1, 0.01) << k.what;
    }
}

// In a cold gas the molecule is at rest; with equal masses the centre of mass moves at g/2 and
// the ion's velocity in it turns by the scattering angle. Isotropic scattering has
// <cos θ> = 0 and <cos² θ> = 1/3 (spreads 1/sqrt(3N) and sqrt(4/45N): 0.0018 and 0.0009 for
// N = 100000; the bounds are five of them). Drawing θ rather than cos θ uniformly would give
// <cos² θ> = 1/2.
TEST(Collision, ScatteringIsIsotropicInTheCentreOfMass) {
    RecordingMessages msgs;
    TCSection hard;
    hard.Model = ModelHardSphere;
    ASSERT_FALSE(hard.PrepareTables(0, 0, msgs)); // no gas needed for the hard-sphere table
    TCSection tabulated;
    tabulated.Model = ModelEquation;
    tabulated.CSequation = 1;
    tabulated.CScoeffs.fill(0);
    tabulated.CScoeffs[0] = 50;
    tabulated.Vmin = 1e-30;
    ASSERT_TRUE(tabulated.PrepareTables(1e-12, 4, msgs)); // thermal speed ~1e-11 km/s
    const double m = kHelium, M = kHelium, cold = 1e-11;
    const std::pair<const char*, std::function<void(Vec3&, RandomStream&)>> routines[] = {
        {"hard sphere",
         [&](Vec3& g, RandomStream& r) { ScatterHardSphere(hard, g, m, M, cold, r); }},
        {"Langevin", [&](Vec3& g, RandomStream& r) { ScatterLangevin(g, m, M, cold, r); }},
        {"tabulated", [&](Vec3& g, RandomStream& r) { ScatterTabulated(tabulated, g, m, r); }},
    };
    const Vec3 g0{0.3, -0.4, 1.2};
    const Vec3 centre = 0.5 * g0, q = g0 - centre;
    const double q2 = q.x * q.x + q.y * q.y + q.z * q.z;
    for (const auto& [name, scatter] : routines) {
        RandomStream random(7);
        const int n = 100000;
        double sumCos = 0, sumCos2 = 0, worstSpeed = 0;
        for (int i = 0; i < n; ++i) {
            Vec3 g = g0;
            scatter(g, random);
            const Vec3 after = g - centre;
            const double cosine = (q.x * after.x + q.y * after.y + q.z * after.z) / q2;
            sumCos += cosine;
            sumCos2 += cosine * cosine;
            worstSpeed = std::max(worstSpeed, std::fabs(after.Norm() / std::sqrt(q2) - 1));
        }
        EXPECT_LT(worstSpeed, 1e-6) << name << ": elastic in the centre of mass";
        EXPECT_NEAR(sumCos / n, 0, 0.009) << name;
        EXPECT_NEAR(sumCos2 / n, 1.0 / 3, 0.0047) << name;
    }
    EXPECT_EQ(msgs.shown.size(), 0u);
}

// 100 Da ions launched at 10 eV into 300 K helium through the real advance. The kinetic energy
// of a thermal ion has a relative spread sqrt(2/3) per sample and decorrelates at twice the
// momentum relaxation rate D = 2.1/µs of this gas (Mason–Schamp), so 200 ions over 45 µs give
// about 19000 independent samples: a spread of 0.6 % against the 3 % bound.
TEST(Thermal, HardSphereIonsCoolToThreeHalvesKT) {
    GasBench b(1000, 300, 4);
    const int hard = b.AddCS(ModelHardSphere);
    CheckTables(b.sim);
    b.Place(IonsAtEnergy(b, 200, 100, 100, hard, 10.0));
    IonAdvanceContext ctx(b.sim);
    const double h = 0.0075; // p ≈ 0.3 per step for a thermal ion
    b.sim.run.IntegrationStep = h;
    const int warm = 667, steps = 6000; // 5 µs to cool, 45 µs to average
    double sum = 0;
    for (int k = 1; k <= warm + steps; ++k) {
        b.sim.run.StepCounter = k;
        for (int i = 0; i < b.sim.run.TotalIons; ++i) {
            TIon& ion = b.Ion(i);
            AdvanceIon_CPO(ctx, ion, k * h);
            if (k > warm)
                sum += 0.5 * ion.Mass * 1e6 *
                       (ion.State[4] * ion.State[4] + ion.State[5] * ion.State[5] +
                        ion.State[6] * ion.State[6]) /
                       units::ElementaryCharge;
        }
    }
    const double mean = sum / (200.0 * steps);
    EXPECT_NEAR(mean / (1.5 * kT300 / units::ElementaryCharge), 1, 0.03);
    EXPECT_NEAR(1.5 * kT300 / units::ElementaryCharge, 0.0388, 1e-4);
    for (int i = 0; i < b.sim.run.TotalIons; ++i)
        EXPECT_EQ(b.Ion(i).IonState, IonFlying);
}

// Every random model must leave ions at the gas temperature: the partner is drawn in proportion
// to σ(w)·w and the collisions happen at the rate <σ·w>, or detailed balance breaks. 20 Da ions
// exchange some 28 % of their energy per collision, so 100 ions over 5000 steps at p ≈ 0.25
// give about 18000 independent samples, a spread of 0.6 %.
TEST(Thermal, EveryRandomModelHoldsTheGasTemperature) {
    // Steps for a collision probability of about 0.25 for a thermal ion (relative speeds near
    // 1.4 km/s in 300 K helium).
    struct Case {
        const char* what;
        double h; // µs
        std::function<void(TCSection&, Messages&)> setup;
    } cases[] = {
        {"Langevin", 0.028, [](TCSection& cs, Messages&) { cs.Model = ModelLangevin; }},
        {"equation σ = 40 + 20/v", 0.01,
         [](TCSection& cs, Messages&) {
             cs.Model = ModelEquation;
             cs.CSequation = 1;
             cs.CScoeffs.fill(0);
             cs.CScoeffs[0] = 40;
             cs.CScoeffs[1] = 20;
             cs.Vmax = 20;
         }},
        {"data file falling with speed", 0.008,
         [](TCSection& cs, Messages& msgs) {
             cs.Model = ModelDataFile;
             cs.LoadFromStrings(msgs, {"100 300", "300 150", "1000 80", "3000 50"});
         }},
    };
    for (const Case& c : cases) {
        GasBench b(1000, 300, 4);
        const int slot = b.AddCS(ModelNoCollisions);
        c.setup(b.sim.CSections[slot], b.msgs);
        CheckTables(b.sim);
        b.Place(IonsAtEnergy(b, 100, 20, 0, slot, 1.0));
        const Averages avg = FlyBetweenCollisions(b, 0, c.h, 1000, 5000);
        EXPECT_NEAR(avg.energy / (1.5 * kT300), 1, 0.03) << c.what;
    }
}

// A weak uniform field through a hard-sphere gas: the drift follows the Mason–Schamp mobility
// and the mean energy Wannier's relation (3/2)kT + (m + M)·vd²/2. The field is set for
// (m + M)·vd²/2 = (3/2)kT, enough to test Wannier's field terms. Two effects lower the drift
// below the low-field value, by 2.7 % together: the gas heating (1/2)M·vd² raises the ion's
// effective temperature by 4 %, and the hard-sphere mobility goes as T_eff^(-1/2); colliding at
// the end of each step rather than within it costs D·h/2 = 0.8 %. 50 ions over 200 µs at
// D = 2.1/µs give a drift spread of 0.6 %.
TEST(Mobility, HardSphereDriftFollowsMasonSchampAndWannier) {
    GasBench b(1000, 300, 4);
    const int hard = b.AddCS(ModelHardSphere);
    CheckTables(b.sim);
    const double m = units::DaToMass(100), sigma = 100e-20;
    const double K =
        MasonSchampMobility(GasDensity(1000, 300), ReducedMass(m, kHelium), kT300, sigma);
    const double vd = std::sqrt(3 * kT300 / (m + kHelium));             // m/s
    const double accel = units::ElementaryCharge * (vd / K) / m * 1e-9; // mm/µs²
    b.Place(IonsAtEnergy(b, 50, 100, 100, hard, 0.04));
    const Averages avg = FlyBetweenCollisions(b, accel, 0.0075, 1333, 26667);
    const double drift = avg.drift * 1e3;
    EXPECT_NEAR(drift / vd, 1, 0.05);
    EXPECT_NEAR(avg.energy / (1.5 * kT300 + 0.5 * (m + kHelium) * drift * drift), 1, 0.05);
}

// Variable soft spheres: Ω̄(1,1)(T) = σ_ref·(T_ref/T)^(ω−½)·(5/2 − ω)/(α + 1) in closed form
// (Bird, "Molecular Gas Dynamics", VSS collision integrals), with the ion's own mass in the
// reduced mass of the cross section. The drift at the same pull as the hard sphere's, against the
// first approximation at Wannier's effective temperature; the end-of-step bias is below 1 %.
TEST(Mobility, SoftSphereDriftFollowsChapmanEnskog) {
    GasBench b(1000, 300, 4);
    const int vss = b.AddCS(ModelVariableSoftSphere);
    TCSection& cs = b.sim.CSections[vss];
    cs.VssOmega = 0.75;
    cs.VssAlpha = 1.5;
    cs.VssTref = 273;
    CheckTables(b.sim);
    const double m = units::DaToMass(100), mu = ReducedMass(m, kHelium);
    auto mobility = [&](double T) {
        const double omega = 100e-20 * std::pow(273 / T, 0.25) * (2.5 - 0.75) / 2.5;
        return MasonSchampMobility(GasDensity(1000, 300), mu, units::Boltzmann * T, omega);
    };
    const double vd = std::sqrt(3 * kT300 / (m + kHelium));
    const double E = vd / mobility(300);
    const double accel = units::ElementaryCharge * E / m * 1e-9;
    b.Place(IonsAtEnergy(b, 50, 100, 100, vss, 0.04));
    const Averages avg = FlyBetweenCollisions(b, accel, 0.0075, 1333, 26667);
    const double drift = avg.drift * 1e3;
    const double tEff = 300 + kHelium * drift * drift / (3 * units::Boltzmann);
    EXPECT_NEAR(drift / (mobility(tEff) * E), 1, 0.03);
}

// Langevin collisions are Maxwell-model collisions (rate independent of speed), for which the
// momentum balance gives vd = qE/(mu·ν) and Wannier's relation exactly at any field. Equal
// masses make the gas heating as large as the drift energy.
// Colliding at the end of each step rather than within it lowers the drift by a·h/2, a
// fraction (mu/m)·p/2 = 0.5 % at p = 0.01 per step. 100 ions over 60000 steps relax 6000
// times each, a spread of sqrt(2/(6000·100)) = 0.6 % in the drift and less in the energy.
TEST(Mobility, LangevinDriftAndEnergyAreExactForMaxwellMolecules) {
    GasBench b(1000, 300, 4);
    const int langevin = b.AddCS(ModelLangevin);
    CheckTables(b.sim);
    const double m = kHelium, mu = ReducedMass(m, kHelium);
    const double nu = GasDensity(1000, 300) * 280e-20 * 100; // RefCS·Vref, per second
    const double vd = std::sqrt(3 * kT300 / (m + kHelium));
    const double accel = mu / m * nu * vd * 1e-9;
    b.Place(IonsAtEnergy(b, 100, 4, 0, langevin, 0.04));
    const Averages avg = FlyBetweenCollisions(b, accel, 0.02 / (nu * 1e-6), 1000, 60000);
    const double drift = avg.drift * 1e3;
    EXPECT_NEAR(drift / vd, 1, 0.03);
    EXPECT_NEAR(avg.energy / (1.5 * kT300 + 0.5 * (m + kHelium) * drift * drift), 1, 0.03);
}

// Linear drag: v(t) = u + (v0 - u)·exp(-D·t) with D = e/(m·K) from the Mason–Schamp mobility,
// through the real advance (classical RK4 with D·h = 0.02 is exact to 1e-10 here). The engine
// takes 1 mTorr as 0.133322312 Pa, 4e-7 below 101325/760000 Pa: hence bounds of 1e-6.
TEST(Drag, IonRelaxesExponentiallyToTheGasFlow) {
    for (const Vec3 u : {Vec3{}, Vec3{0.2, -0.1, 0.05}}) {
        GasBench b(1000, 300, 4);
        if (u.Norm() > 0) b.SetFlow(u);
        const int drag = b.AddCS(ModelLinearDrag);
        const Vec3 v0{1.0, 0.5, 0};
        b.Place({b.GasIon(100, 100, drag, v0)});
        const double m = units::DaToMass(100);
        const double K =
            MasonSchampMobility(GasDensity(1000, 300), ReducedMass(m, kHelium), kT300, 100e-20);
        const double D = units::ElementaryCharge / (m * K) * 1e-6; // 1/µs
        IonAdvanceContext ctx(b.sim);
        b.sim.run.IntegrationStep = 0.01;
        for (int k = 1; k <= 100; ++k)
            AdvanceIon_CPO(ctx, b.Ion(0), 0.01 * k);
        const double t = 1.0, decay = std::exp(-D * t);
        const Vec3 v = u + decay * (v0 - u);
        const Vec3 x = t * u + ((1 - decay) / D) * (v0 - u);
        const TIon& ion = b.Ion(0);
        EXPECT_NEAR(ion.State[4], v.x, 1e-6);
        EXPECT_NEAR(ion.State[5], v.y, 1e-6);
        EXPECT_NEAR(ion.State[6], v.z, 1e-6);
        EXPECT_NEAR(ion.State[1], x.x, 1e-6);
        EXPECT_NEAR(ion.State[2], x.y, 1e-6);
        EXPECT_NEAR(ion.State[3], x.z, 1e-6);
        EXPECT_EQ(b.sim.run.CollisionCount, 0);
        EXPECT_NEAR(D, 2.12, 0.01); // the heavy-ion (Epstein) rate of this gas
    }
}

// Random collisions in a flowing gas carry the ions along with the flow.
TEST(Collision, FlowingGasCarriesIonsAlong) {
    GasBench b(1000, 300, 4);
    b.SetFlow({0, 0, 0.3});
    const int hard = b.AddCS(ModelHardSphere);
    CheckTables(b.sim);
    b.Place(IonsAtEnergy(b, 20, 100, 100, hard, 0.04));
    const Averages avg = FlyBetweenCollisions(b, 0, 0.0075, 1333, 26667);
    EXPECT_NEAR(avg.drift / 0.3, 1, 0.05);
}

TEST(Collision, NoGasNoCollisionsAndNoDrag) {
    for (auto [P, T] : {std::pair{0.0, 300.0}, std::pair{1000.0, 0.0}, std::pair{-5.0, 300.0}}) {
        GasBench b(P, T, 4);
        const int hard = b.AddCS(ModelHardSphere);
        const int drag = b.AddCS(ModelLinearDrag);
        CheckTables(b.sim);
        b.Place({b.GasIon(100, 100, hard, {1, 0, 0}), b.GasIon(100, 100, drag, {1, 0, 0})});
        double D = 1;
        Vec3 u{1, 1, 1};
        EvalCache cache;
        LinearDragTerms(b.sim, b.Ion(1), cache, D, u);
        EXPECT_EQ(D, 0);
        EXPECT_EQ(u, Vec3{});
        IonAdvanceContext ctx(b.sim);
        for (int k = 1; k <= 100; ++k) {
            b.sim.run.StepCounter = k;
            for (int i = 0; i < 2; ++i)
                AdvanceIon_CPO(ctx, b.Ion(i), 0.01 * k);
        }
        EXPECT_EQ(b.sim.run.CollisionCount, 0);
        EXPECT_EQ(b.Ion(0).State[4], 1.0);
        EXPECT_EQ(b.Ion(1).State[4], 1.0);
    }
}

// Probabilities above 1/3 are counted; a negative one (negative cross-section data) marks the
// run for good.
TEST(Collision, ProbabilityWarnings) {
    GasBench b(1000, 300, 4);
    const int hard = b.AddCS(ModelHardSphere);
    const int negative = b.AddCS(ModelDataFile);
    b.sim.CSections[negative].LoadFromStrings(b.msgs, {"100 -50", "1000 -50"});
    CheckTables(b.sim);
    b.Place({b.GasIon(100, 100, hard, {0, 0, 0}), b.GasIon(100, 100, negative, {0, 0, 0})});
    EvalCache cache;
    const double big = 0.02; // p ≈ 0.8
    CollisionStep(b.sim, b.Ion(0), big, cache);
    CollisionStep(b.sim, b.Ion(0), big, cache);
    CollisionStep(b.sim, b.Ion(0), 0.001, cache);
    EXPECT_EQ(b.sim.run.CollisionWarnings, 2);
    CollisionStep(b.sim, b.Ion(1), 0.001, cache);
    EXPECT_EQ(b.sim.run.CollisionWarnings, -1);
    CollisionStep(b.sim, b.Ion(0), big, cache);
    EXPECT_EQ(b.sim.run.CollisionWarnings, -1);
}

// Each ion draws from its own stream of the clock step, so the order in which ions are
// advanced (and hence the number of threads) does not change the outcome.
TEST(Collision, DrawsDoNotDependOnTheOrderOfIons) {
    std::vector<std::vector<TIon>> results;
    for (bool reversed : {false, true}) {
        GasBench b(1000, 300, 4);
        const int hard = b.AddCS(ModelHardSphere);
        CheckTables(b.sim);
        b.Place(IonsAtEnergy(b, 8, 100, 100, hard, 1.0));
        IonAdvanceContext ctx(b.sim);
        for (int k = 1; k <= 300; ++k) {
            b.sim.run.StepCounter = k;
            for (int j = 0; j < 8; ++j)
                AdvanceIon_CPO(ctx, b.Ion(reversed ? 7 - j : j), 0.0075 * k);
        }
        EXPECT_GT(b.sim.run.CollisionCount, 100);
        results.push_back(b.sim.IonStore());
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[0][i].State, results[1][i].State) << i;
}
