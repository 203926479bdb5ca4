// Variable soft spheres and statistical diffusion through the engine's own advance: the soft
// sphere's hard-sphere limit, the diffusion model's drift and spread against the Einstein
// relation, the gas it reads, and the blocks that keep their parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "GasFixture.h"
#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "run/FlyLoop.h"

using namespace morvik;
using morvik::testing::Bench;
using morvik::testing::GasBench;

namespace {

// Ions of 100 Da and 100 Å² leaving the origin in directions spread over the sphere.
std::vector<TIon> IonSpray(const GasBench& b, int count, int cs, double speed) {
    std::vector<TIon> ions;
    for (int i = 0; i < count; ++i) {
        const double z = 1 - (2 * i + 1.0) / count, r = std::sqrt(1 - z * z);
        const double a = 2.399963229728653 * i;
        ions.push_back(b.GasIon(100, 100, cs, speed * Vec3{r * std::cos(a), r * std::sin(a), z}));
    }
    return ions;
}

// Advances every placed ion through `steps` clock steps of h µs.
void Fly(GasBench& b, double h, int steps) {
    IonAdvanceContext ctx(b.sim);
    b.sim.run.IntegrationStep = h;
    for (int k = 1; k <= steps; ++k) {
        b.sim.run.StepCounter = k;
        for (int i = 0; i < b.sim.run.TotalIons; ++i)
            AdvanceIon_CPO(ctx, b.Ion(i), k * h);
    }
}

} // namespace

// ω = ½ and α = 1 make the soft sphere a hard sphere: the same seed flies the same ions to the
// same bits, collision for collision.
TEST(SoftSphere, HardSphereExponentsFlyTheHardSphereBitForBit) {
    std::vector<std::vector<TIon>> results;
    std::vector<std::int64_t> collisions;
    for (int model : {ModelHardSphere, ModelVariableSoftSphere}) {
        GasBench b(1000, 300, 4);
        b.sim.random.Reseed(5);
        const int cs = b.AddCS(model);
        b.sim.CSections[cs].VssOmega = 0.5;
        b.sim.CSections[cs].VssAlpha = 1;
        CheckTables(b.sim);
        b.Place(IonSpray(b, 8, cs, 1.0));
        Fly(b, 0.0075, 300);
        collisions.push_back(b.sim.run.CollisionCount);
        results.push_back(b.sim.IonStore());
    }
    EXPECT_GT(collisions[0], 300);
    EXPECT_EQ(collisions[0], collisions[1]);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(results[0][i].State, results[1][i].State) << i;
}

// Parameters out of the model's range leave its ions without collisions and say why at the
// reset that makes the tables.
TEST(SoftSphere, ParametersOutOfRangeAreReported) {
    for (auto spoil :
         {+[](TCSection& cs) { cs.VssOmega = 1.2; }, +[](TCSection& cs) { cs.VssAlpha = 0; },
          +[](TCSection& cs) { cs.VssTref = -1; }, +[](TCSection& cs) { cs.VssDiameter = NAN; }}) {
        GasBench b(1000, 300, 4);
        const RecordingMessages& msgs = b.msgs;
        const int cs = b.AddCS(ModelVariableSoftSphere);
        spoil(b.sim.CSections[cs]);
        CheckTables(b.sim);
        CheckTables(b.sim); // as a scan's next reset: said once
        ASSERT_EQ(msgs.shown.size(), 1u);
        EXPECT_NE(msgs.shown[0].text.find("Its ions fly without collisions"), std::string::npos);
        b.Place(IonSpray(b, 4, cs, 1.0));
        Fly(b, 0.0075, 50);
        EXPECT_EQ(b.sim.run.CollisionCount, 0);
    }
}

namespace {

// A packet of singly charged 100 Da ions at the origin of a bench of nitrogen, drifting in a
// uniform field along z.
struct DriftBench : GasBench {
    DriftBench(double pressureMTorr, double fieldVmm, int model = ModelStatisticalDiffusion)
        : GasBench(pressureMTorr, 300, 28) {
        auto& f = AddField<TField_Uniform>(1, AddConstSignal(1.0));
        f.parC = -fieldVmm; // the field is minus the gradient
        cs = AddCS(model);
    }
    int cs = 0;
};

struct Moments {
    Vec3 mean, variance;
};

Moments PacketMoments(GasBench& b) {
    Moments m;
    const int n = b.sim.run.TotalIons;
    for (int i = 0; i < n; ++i) {
        const auto& y = b.Ion(i).State;
        m.mean = m.mean + (1.0 / n) * Vec3{y[1], y[2], y[3]};
    }
    for (int i = 0; i < n; ++i) {
        const auto& y = b.Ion(i).State;
        const Vec3 d = Vec3{y[1], y[2], y[3]} - m.mean;
        m.variance = m.variance + (1.0 / (n - 1)) * Vec3{d.x * d.x, d.y * d.y, d.z * d.z};
    }
    return m;
}

} // namespace

// At 760 Torr the packet's centre drifts at K·E and every axis spreads as 2·D·t with the Einstein
// D = K·kT/q, for a mobility given as K0 (scaled by N0/N) and for one from the ion's cross section
// (Mason–Schamp). 4000 ions give a spread of 2.2 % on each variance and √(2Dt/4000) on the mean.
TEST(Diffusion, PacketDriftsAtKEAndSpreadsAsTheEinsteinRelation) {
    const double E = 20; // V/mm, 200 V/cm
    const double kT = units::Boltzmann * 300, q = units::ElementaryCharge;
    const double m = units::DaToMass(100), M = units::DaToMass(28);
    const double n = morvik::testing::GasDensity(760000, 300);
    struct Case {
        const char* what;
        double k0;
        double K; // m²/(V·s)
    } cases[] = {
        {"reduced mobility", 2.0, 2.0e-4 * 300 / 273.15},
        {"Mason-Schamp", 0,
         3 * q / (16 * n) * std::sqrt(2 * units::Pi / (m * M / (m + M) * kT)) / 100e-20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DriftBench b(760000, E);
        b.sim.CSections[b.cs].SdsK0 = c.k0;
        b.Place(std::vector<TIon>(4000, b.GasIon(100, 100, b.cs, {})));
        const double h = 0.01, t = 100 * h; // µs
        Fly(b, h, 100);
        const Moments mo = PacketMoments(b);
        const double D = c.K * kT / q; // m²/s = mm²/µs
        const double vd = c.K * E;     // mm/µs
        EXPECT_NEAR(mo.mean.z, vd * t, 4 * std::sqrt(2 * D * t / 4000));
        for (double var : {mo.variance.x, mo.variance.y, mo.variance.z})
            EXPECT_NEAR(var / (2 * D * t), 1, 0.08);
        EXPECT_EQ(b.sim.run.DiffusionWarnings, 0);
        EXPECT_EQ(b.sim.run.CollisionCount, 0);
        // The velocity the ion reports is its drift.
        EXPECT_NEAR(b.Ion(0).State[6] / vd, 1, 0.02);
    }
}

// The model reads the gas of the region the ion is in: the drift goes as 1/P and as T at
// constant pressure (K0·N0/N), the flow carries the packet along, a negative ion drifts against
// the field, and the space-charge field drives it as the applied field does.
TEST(Diffusion, DriftFollowsTheRegionsGas) {
    auto drift = [](double pressure, double temperature, Vec3 flow, double charge,
                    double spaceCharge = 0) {
        DriftBench b(pressure, 20);
        for (int r : {0, 1})
            b.sim.Regions[r].BufferTempreture = temperature;
        if (flow.Norm() > 0) b.SetFlow(flow);
        b.sim.CSections[b.cs].SdsK0 = 2.0;
        TIon ion = b.GasIon(100, 100, b.cs, {});
        ion.SetMassCharge(ion.Mass, charge * units::ElementaryCharge);
        b.Place({ion});
        b.Ion(0).SCField = {0, 0, spaceCharge};
        Fly(b, 0.01, 10);
        const auto& y = b.Ion(0).State;
        return Vec3{y[4], y[5], y[6]};
    };
    const Vec3 base = drift(760000, 300, {}, 1);
    EXPECT_NEAR(drift(380000, 300, {}, 1).z / base.z, 2, 1e-9);
    EXPECT_NEAR(drift(760000, 600, {}, 1).z / base.z, 2, 1e-9);
    EXPECT_NEAR(drift(760000, 300, {}, -1).z / base.z, -1, 1e-9);
    EXPECT_NEAR(drift(760000, 300, {}, 1, 20).z / base.z, 2, 1e-9); // space charge adds to E
    const Vec3 carried = drift(760000, 300, {0.01, 0, 0.005}, 1);
    EXPECT_NEAR(carried.x, 0.01, 1e-12);
    EXPECT_NEAR(carried.z - base.z, 0.005, 1e-12);
}

// Where a step spans fewer than ten momentum relaxation times the model is counted out of its
// range and the run warns at its end; without gas the ion flies freely.
TEST(Diffusion, StepsTooShortForTheModelAreCounted) {
    DriftBench atmosphere(760000, 20), rarefied(100, 0.01);
    for (DriftBench* b : {&atmosphere, &rarefied}) {
        b->sim.CSections[b->cs].SdsK0 = 2.0;
        b->Place({b->GasIon(100, 100, b->cs, {})});
        Fly(*b, 0.01, 10);
    }
    EXPECT_EQ(atmosphere.sim.run.DiffusionWarnings, 0);
    EXPECT_EQ(rarefied.sim.run.DiffusionWarnings, 10);

    // The run says so at its end, once.
    DriftBench run(100, 0.01);
    run.sim.CSections[run.cs].SdsK0 = 2.0;
    run.Place({run.GasIon(100, 100, run.cs, {})});
    RunControls controls;
    controls.Tstop_ms = 0.001;
    FlyObserver observer;
    morvik::Fly(run.sim, controls, observer);
    ASSERT_EQ(run.msgs.CountShown(MessageLevel::Warning), 1u);
    EXPECT_EQ(run.msgs.shown[0].text.rfind("Statistical diffusion: at ", 0), 0u);

    DriftBench vacuum(0, 1);
    vacuum.Place({vacuum.GasIon(100, 100, vacuum.cs, {})});
    Fly(vacuum, 0.01, 10);
    // q·E/m = 1 V/mm on 100 Da: z = ½·a·t².
    const double a = units::ElementaryCharge / units::DaToMass(100) * 1e-6;
    EXPECT_NEAR(vacuum.Ion(0).State[3], 0.5 * a * 0.01, 1e-9);
}

// The models' own parameters are written only in their blocks and read back.
TEST(CollisionBlocks, OwnParametersRoundTripAndStayOutOfOtherBlocks) {
    for (int model : {ModelHardSphere, ModelVariableSoftSphere, ModelStatisticalDiffusion}) {
        TCSection cs;
        cs.Model = model;
        cs.VssDiameter = 3.5;
        cs.VssTref = 290;
        cs.VssOmega = 0.7;
        cs.VssAlpha = 1.4;
        cs.SdsK0 = 1.85;
        TextWriter out;
        cs.WriteBlock(out, "");
        const std::string text = out.TakeText();
        EXPECT_EQ(text.find("Vss") != std::string::npos, model == ModelVariableSoftSphere);
        EXPECT_EQ(text.find("SdsK0") != std::string::npos, model == ModelStatisticalDiffusion);
        GasBench b(1000, 300, 4);
        const std::vector<std::string_view> lines = SplitLines(std::string_view(text));
        std::size_t index = 0;
        const TCSection& back = b.sim.CSections[ReadCSectionBlock(b.sim, lines, index)];
        EXPECT_EQ(back.Model, model);
        if (model == ModelVariableSoftSphere) {
            EXPECT_EQ(back.VssDiameter, 3.5);
            EXPECT_EQ(back.VssTref, 290);
            EXPECT_EQ(back.VssOmega, 0.7);
            EXPECT_EQ(back.VssAlpha, 1.4);
        }
        if (model == ModelStatisticalDiffusion) EXPECT_EQ(back.SdsK0, 1.85);
    }
}
