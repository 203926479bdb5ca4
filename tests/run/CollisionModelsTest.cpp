// The contract every collision model of the kind table keeps, run over the table itself: a model
// added to it without its file word, its tables, its rate or its thermal behaviour fails here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>

#include "GasFixture.h"
#include "analysis/CrossSectionCurves.h"
#include "core/Random.h"
#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "run/CollisionModels.h"

using namespace morvik;
using morvik::testing::GasBench;

namespace {

constexpr double kT = 300, kGasDa = 4;
constexpr double kIonSigma = 100; // Å², the ion's own cross section

// The parameters that make each colliding model a physical one. A model that collides and has
// no entry here has no contract case, and the contract test says so.
const std::map<int, std::function<void(TCSection&, Messages&)>>& Setups() {
    static const std::map<int, std::function<void(TCSection&, Messages&)>> setups = {
        {ModelHardSphere, [](TCSection&, Messages&) {}},
        {ModelLangevin, [](TCSection&, Messages&) {}},
        {ModelEquation,
         [](TCSection& cs, Messages&) {
             cs.CSequation = 1; // σ = 40 + 20/v
             cs.CScoeffs.fill(0);
             cs.CScoeffs[0] = 40;
             cs.CScoeffs[1] = 20;
             cs.Vmax = 20;
         }},
        {ModelDataFile,
         [](TCSection& cs, Messages& msgs) {
             cs.LoadFromStrings(msgs, {"100 300", "300 150", "1000 80", "3000 50"});
         }},
        // Forward-peaked (α > 1) with a softening cross section: both exponents away from the
        // hard sphere's.
        {ModelVariableSoftSphere,
         [](TCSection& cs, Messages&) {
             cs.VssOmega = 0.8;
             cs.VssAlpha = 1.6;
         }},
    };
    return setups;
}

// An item of the model, with tables for the test gas when the model has any.
TCSection Item(const CollisionModelKind& kind, Messages& msgs) {
    TCSection cs;
    cs.Model = kind.code;
    cs.TBuffer = kT;
    cs.Mbuffer = kGasDa;
    const auto setup = Setups().find(kind.code);
    if (setup != Setups().end()) setup->second(cs, msgs);
    cs.PrepareTables(kT, kGasDa, msgs);
    return cs;
}

StepGas TestGas(double N) {
    return {kT * units::Boltzmann, units::DaToMass(kGasDa), N};
}

} // namespace

// Names, words and flags: the word reads back as the model, the block round-trips it, the
// evaluator is the model's own, tables are built when the row asks for them, and drag comes
// only from the rows that say so.
TEST(CollisionModelTable, EveryModelIsWiredThrough) {
    std::set<std::string_view> words, captions;
    for (const CollisionModelKind& kind : kCollisionModels) {
        SCOPED_TRACE(std::string(kind.word));
        EXPECT_TRUE(words.insert(kind.word).second) << "two models share a file word";
        EXPECT_TRUE(captions.insert(kind.caption).second) << "two models share a caption";
        EXPECT_FALSE(kind.gridName.empty());
        EXPECT_EQ(CollisionModelFromWord(kind.word), kind.code);
        EXPECT_EQ(CollisionModelWord(kind.code), kind.word);

        RecordingMessages msgs;
        const TCSection cs = Item(kind, msgs);
        EXPECT_EQ(EvaluatorOf(cs).index(), static_cast<std::size_t>(kind.code));
        EXPECT_EQ(cs.VelocityDependent(), kind.tables != CollisionTables::None);
        if (kind.tables != CollisionTables::None) EXPECT_TRUE(cs.TablesReady);

        TextWriter out;
        cs.WriteBlock(out, "");
        const std::string text = out.TakeText();
        const std::vector<std::string_view> lines = SplitLines(std::string_view(text));
        GasBench b(1000, kT, kGasDa);
        std::size_t index = 0;
        const int slot = ReadCSectionBlock(b.sim, lines, index);
        EXPECT_EQ(b.sim.CSections[slot].Model, kind.code);

        const int drag = b.AddCS(kind.code);
        b.Place({b.GasIon(100, kIonSigma, drag, Vec3{0.1, 0, 0})});
        EvalCache cache;
        double D = 0;
        Vec3 u;
        LinearDragTerms(b.sim, b.Ion(0), cache, D, u);
        EXPECT_EQ(D > 0, kind.drag);
        EXPECT_TRUE(msgs.shown.empty()) << msgs.shown.front().text;
    }
}

// The probability the collision step uses is the rate the cross-section dialog shows, times
// n·c and the rate factor: the step and the curves read one physics. The hard sphere's step uses
// a fit of the Maxwell mean relative speed good to about 1e-3.
TEST(CollisionModelContract, StepProbabilityIsTheRateIntegral) {
    for (const CollisionModelKind& kind : kCollisionModels) {
        if (!kind.randomCollisions) continue;
        SCOPED_TRACE(std::string(kind.word));
        RecordingMessages msgs;
        const TCSection cs = Item(kind, msgs);
        const StepGas gas = TestGas(1e15);
        const double c = ThermalSpeedOfGas(gas.kT, gas.M);
        std::visit(
            [&](const auto& model) {
                ASSERT_TRUE(model.Ready());
                ASSERT_TRUE(model.HasIntegrals());
                for (double s : {0.3, 1.0, 3.0, 9.0}) {
                    const double p = model.StepProbability({0, 0, s * c}, gas, kIonSigma * 1e-20);
                    const double rate = model.RateIntegral(s, kIonSigma) * gas.N * c *
                                        gas::kRateFactor * gas::kAngstrom2;
                    EXPECT_GT(p, 0) << s;
                    EXPECT_NEAR(p / rate, 1, 2e-3) << s;
                }
                // S and its inverse agree.
                for (double w : {0.5, 2.0, 6.0})
                    EXPECT_NEAR(
                        model.RelativeSpeedOfIntegral(model.SigmaIntegral(w, kIonSigma), kIonSigma),
                        w, 2e-3 * w);
            },
            EvaluatorOf(cs));
    }
}

// Ions of the gas's own mass, started at rest and run through the model's own probability and
// scattering, end up in the gas's Maxwell distribution: mean square speed 3kT/m and the
// Maxwellian ratio <g⁴>/<g²>² = 5/3. Partners must be drawn in proportion to σ(w)·w and
// collisions happen at the rate <σ·w>, or detailed balance breaks and either moment moves. Equal
// masses exchange half the energy per collision; 400 ions over 4000 steps at p ≈ 0.2 give some
// 10⁵ independent samples, spreads of 0.3 % and 1 %.
TEST(CollisionModelContract, EveryCollidingModelThermalisesToAMaxwellGas) {
    for (const CollisionModelKind& kind : kCollisionModels) {
        if (!kind.randomCollisions) continue;
        SCOPED_TRACE(std::string(kind.word));
        ASSERT_TRUE(Setups().contains(kind.code)) << "no contract case for this model";
        RecordingMessages msgs;
        const TCSection cs = Item(kind, msgs);
        const double m = units::DaToMass(kGasDa);
        std::visit(
            [&](const auto& model) {
                const StepGas unit = TestGas(1.0);
                const double c = ThermalSpeedOfGas(unit.kT, unit.M);
                const double p1 = model.StepProbability({0, 0, 1.6 * c}, unit, kIonSigma * 1e-20);
                ASSERT_GT(p1, 0);
                const StepGas gas = TestGas(0.2 / p1);
                RandomStream random(11);
                const int ions = 400, warm = 400, steps = 4000;
                std::vector<Vec3> g(ions);
                double sum2 = 0, sum4 = 0;
                long samples = 0;
                for (int step = 0; step < warm + steps; ++step)
                    for (Vec3& v : g) {
                        const double p = model.StepProbability(v, gas, kIonSigma * 1e-20);
                        if (random.Uniform() < p) model.Scatter(v, m, gas, random);
                        if (step < warm) continue;
                        const double v2 = (v.x * v.x + v.y * v.y + v.z * v.z) / (c * c);
                        sum2 += v2;
                        sum4 += v2 * v2;
                        ++samples;
                    }
                const double mean2 = sum2 / samples, mean4 = sum4 / samples;
                EXPECT_NEAR(mean2 / 3, 1, 0.015);
                EXPECT_NEAR(mean4 / (mean2 * mean2) / (5.0 / 3), 1, 0.04);
            },
            EvaluatorOf(cs));
        EXPECT_TRUE(msgs.shown.empty());
    }
}

namespace {

// Mason–Schamp's collision integral Ω̄(1,1)(T) = ½·∫ σ_m(x) x² e^−x dx with x = µg²/(2kT), in
// Å², for the model's σ(g); σ_m is σ times the model's momentum transfer ratio (1 for isotropic
// scattering in the centre of mass). The integrand is smooth once x = t² (σ may go as 1/g).
double CollisionIntegral(const auto& model, double kT, double mu, Messages& msgs) {
    const int n = 4000;
    const double tMax = 7, dt = tMax / n;
    double sum = 0;
    for (int i = 1; i <= n; ++i) {
        const double t = (i - 0.5) * dt, x = t * t;
        const double gKmS = 0.001 * std::sqrt(2 * x * kT / mu);
        sum += model.Sigma(gKmS, kIonSigma, msgs) * x * x * std::exp(-x) * 2 * t * dt;
    }
    return 0.5 * model.MomentumTransferRatio() * sum;
}

// The first-approximation mobility of Mason and Schamp at the ion's effective temperature
// (Wannier's T_eff = T + M·vd²/3k), as the drift per unit of q·E/N (m/s per V·m²): the
// two-temperature theory of Mason & McDaniel, "Transport Properties of Ions in Gases".
double MasonSchampDriftFactor(double omegaA2, double kTeff, double mu) {
    return 3.0 / 16 * std::sqrt(2 * std::numbers::pi / (mu * kTeff)) / (omegaA2 * 1e-20);
}

} // namespace

// A heavy ion (40 Da in a 4 Da gas) pulled along z through the gas by the model's own probability
// and scattering drifts at the Mason–Schamp mobility of the model's σ(g), evaluated at the
// effective temperature. The first approximation is within a fraction of a percent for ions ten
// times heavier than the gas, and exact for the Langevin model's Maxwell molecules. Colliding at
// the end of each step rather than within it lowers the drift by (µ/m)·p/2 = 0.5 %; 300 ions over
// 20000 steps, their momentum relaxing every 110 steps, give a spread of 0.5 %. The drag model
// has no collisions to fly: its friction rate is e/(m·K) with the hard-sphere Mason–Schamp
// mobility of the ion's cross section.
TEST(CollisionModelContract, EveryModelGivesItsMobility) {
    const double kTJ = units::Boltzmann * kT, M = units::DaToMass(kGasDa);
    const double m = units::DaToMass(40);
    const double mu = m * M / (m + M);
    for (const CollisionModelKind& kind : kCollisionModels) {
        SCOPED_TRACE(std::string(kind.word));
        if (kind.drag) {
            const double K = units::ElementaryCharge / morvik::testing::GasDensity(1000, kT) *
                             MasonSchampDriftFactor(kIonSigma, kTJ, mu); // m²/(V·s)
            const double D = LinearDragCoefficient(1000, kT, M, m, kIonSigma * 1e-20) * 1e6; // 1/s
            // The engine's mTorr is 4e-7 below 101325/760000 Pa.
            EXPECT_NEAR(D * m * K / units::ElementaryCharge, 1, 1e-6);
        }
        if (!kind.randomCollisions) continue;
        RecordingMessages msgs;
        const TCSection cs = Item(kind, msgs);
        std::visit(
            [&](const auto& model) {
                const StepGas unit = TestGas(1.0);
                const double c = ThermalSpeedOfGas(unit.kT, unit.M); // km/s
                const double p1 = model.StepProbability({0, 0, 1.6 * c}, unit, kIonSigma * 1e-20);
                ASSERT_GT(p1, 0);
                const StepGas gas = TestGas(0.1 / p1); // N·Δt per step
                // A pull per step for a drift near the ion's own thermal speed, √(kT/m).
                const double omega0 = CollisionIntegral(model, kTJ, mu, msgs);
                const double target = std::sqrt(kTJ / m); // m/s
                // q·E·Δt = m·Δv per step, so vd = m·Δv·F/(n·Δt) with F the drift factor.
                const double pull =
                    0.001 * target * gas.N / (m * MasonSchampDriftFactor(omega0, kTJ, mu)); // km/s
                RandomStream random(23);
                const int ions = 300, warm = 1500, steps = 20000;
                std::vector<Vec3> v(ions);
                double drift = 0;
                for (int step = 0; step < warm + steps; ++step)
                    for (Vec3& g : v) {
                        if (step >= warm) drift += g.z + 0.5 * pull;
                        g.z += pull;
                        if (random.Uniform() < model.StepProbability(g, gas, kIonSigma * 1e-20))
                            model.Scatter(g, m, gas, random);
                    }
                const double vd = 1000 * drift / (static_cast<double>(ions) * steps); // m/s
                const double kTeff = kTJ + M * vd * vd / 3;
                const double expected =
                    m * pull * 1000 / gas.N *
                    MasonSchampDriftFactor(CollisionIntegral(model, kTeff, mu, msgs), kTeff, mu);
                EXPECT_NEAR(vd / expected, 1, 0.03);
            },
            EvaluatorOf(cs));
        EXPECT_TRUE(msgs.shown.empty());
    }
}
