// The contract every collision model of the kind table keeps, run over the table itself: a model
// added to it without its file word, its tables, its rate or its thermal behaviour fails here.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "GasFixture.h"
#include "analysis/CrossSectionCurves.h"
#include "engine/CollisionModels.h"
#include "engine/Random.h"
#include "engine/text/LineGrammar.h"
#include "engine/text/SafeFile.h"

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
