// A run whose ions take several clock steps at a time between samples must be the run that
// takes one step after another: every ion's bits, fate and region, the collisions, the clock,
// the samples and the order of the active list (the order of the statistics' sums).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "FlightFixture.h"
#include "core/Random.h"
#include "core/Simd.h"
#include "run/CrossSection.h"
#include "run/FlyLoop.h"
#include "signals/AnalogSignals.h"
#include "signals/DigitalSignals.h"

namespace morvik {
namespace {

using testing::Bench;
using testing::ExpectSameEnds;

struct SampleLog : FlyObserver {
    std::vector<double> times;
    std::vector<int> flying;
    std::vector<std::int64_t> steps;
    void Sample(Simulation& sim) override {
        times.push_back(sim.run.SimTime);
        flying.push_back(sim.run.FlyingIons);
        steps.push_back(sim.run.StepCounter);
    }
};

struct Outcome {
    std::vector<TIon> ions;
    std::vector<std::int32_t> active;
    SampleLog log;
    RunState run;
    std::int64_t batched = 0;
};

// An RF quadrupole in a turned box with a nested box of its own field, hard-sphere helium and a
// linear drag for some of the ions, ions born within the run, and enough velocity that many
// leave the box, some within the first steps. `lost` sends every ion out of the box early (and
// without the gas, which would hold some back), so the run ends when the last is lost, between
// two samples. `digital` drives the quadrupole with a digital square wave (the clock's
// reference: samples are counted in clock steps) and the nested box with a digital sine, which
// read the synthesiser clock of each step. Unturned, the quadrupole's box takes whole steps in
// one loop, several at a time where no gas acts between them or where every ion of a batch is a
// hard sphere, whose collision test the loop makes itself.
enum class Gas { None, Mixed, Spheres };

void BuildModel(Bench& b, bool lost, bool digital, bool turned, Gas gas) {
    const int outer = b.AddCube(4);
    if (turned) b.sim.Regions[outer].SetAnglesDeg(25, 0, 10);
    const int inner = b.AddBox(1, 2.5, -1, 1, -1, 1);
    for (int r : {0, outer, inner}) {
        b.sim.Regions[r].BufferPressure = 400;
        b.sim.Regions[r].BufferTempreture = 300;
        b.sim.Regions[r].BufferMass = units::DaToMass(4);
    }
    std::unique_ptr<TASignal> rf;
    if (digital)
        rf = std::make_unique<TDigitalSQW>();
    else
        rf = std::make_unique<TsignalCOS>();
    rf->Amplitude = 60;
    rf->SetPeriod(1.0);
    const int rfSlot = b.sim.Signals.Add(std::move(rf));
    b.sim.settings.ReferenceSignal = rfSlot;
    auto& quad = b.AddField<TField_Quad>(outer, rfSlot);
    quad.parA = quad.parB = 0.02;
    quad.parC = -0.04;
    int innerSignal = 0;
    if (digital) {
        auto sine = std::make_unique<TDigitalSINE>();
        sine->Amplitude = 2;
        sine->Fac_Frf = 3;
        innerSignal = b.sim.Signals.Add(std::move(sine));
    } else {
        innerSignal = b.AddConstSignal(2);
    }
    b.AddField<TField_Uniform>(inner, innerSignal).parA = 0.05;
    int sphere = 0, drag = 0;
    for (int model : {ModelHardSphere, ModelLinearDrag}) {
        auto cs = std::make_unique<TCSection>();
        cs->Model = model;
        (model == ModelHardSphere ? sphere : drag) = b.sim.CSections.Add(std::move(cs));
    }
    CheckTables(b.sim);
    std::vector<TIon> ions;
    RandomStream rng(11);
    const double speed = lost ? 40 : 3;
    for (int i = 0; i < 150; ++i) {
        const Vec3 p{3.4 * (2 * rng.Uniform() - 1), 3.4 * (2 * rng.Uniform() - 1),
                     3.4 * (2 * rng.Uniform() - 1)};
        const Vec3 v{speed * rng.Normal(), speed * rng.Normal(), speed * rng.Normal()};
        const double born = i % 13 == 0 ? 0.05 * (i % 5) : 0.0;
        TIon ion = Bench::MakeIon(i % 2 ? 100 : 40, 1, p, v, born);
        ion.CrossSection = 100e-20;
        if (!lost && gas == Gas::Mixed) ion.CSIndex = i % 3 == 0 ? sphere : (i % 7 == 0 ? drag : 0);
        if (!lost && gas == Gas::Spheres) ion.CSIndex = sphere;
        ions.push_back(ion);
    }
    // An ion at rest at the field's centre: its field and derivative are exact zeros, whose signs
    // the batch must take from the whole formula.
    if (!lost) ions[1] = Bench::MakeIon(100, 1, {0, 0, 0}, {0, 0, 0});
    b.Place(ions);
}

Outcome FlyModel(bool lost, bool digital, bool turned, Gas gas, const char* simd) {
    ::setenv("MORVIK_SIMD", simd, 1);
    Bench b;
    BuildModel(b, lost, digital, turned, gas);
    b.sim.settings.Threads = 1;
    RunControls controls;
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.Tstop_ms = 0.0012345; // not a multiple of the step
    // A sample every 9 or 10 steps; with a digital reference, every 11 clock steps.
    controls.SamplingStep = digital ? 11 : 9 * 1000.0 / 128 + 1;
    controls.SampleStart = digital ? 3 : 20;
    Outcome out;
    Fly(b.sim, controls, out.log);
    ::unsetenv("MORVIK_SIMD");
    out.ions = b.sim.IonStore();
    out.active = b.sim.ActiveList;
    out.run = b.sim.run;
    return out;
}

TEST(StepBlock, SeveralStepsAtATimeGiveTheRunOfSingleSteps) {
    struct Case {
        bool lost, digital, turned;
        Gas gas;
    };
    for (const auto& [lost, digital, turned, gas] :
         {Case{false, false, true, Gas::Mixed}, Case{true, false, true, Gas::Mixed},
          Case{false, true, true, Gas::Mixed}, Case{true, true, true, Gas::Mixed},
          Case{false, true, false, Gas::None}, Case{true, true, false, Gas::None},
          Case{false, false, false, Gas::Spheres}}) {
        const std::string label = std::string(lost ? "all lost early" : "trapped") +
                                  (digital ? ", digital" : "") + (turned ? "" : ", unturned") +
                                  (lost                  ? ""
                                   : gas == Gas::None    ? ", no gas"
                                   : gas == Gas::Spheres ? ", spheres"
                                                         : "");
        // Without vector lanes the run takes one step after another.
        const Outcome single = FlyModel(lost, digital, turned, gas, "off");
        int stopped = 0;
        for (const TIon& ion : single.ions)
            stopped += ion.IonState != IonFlying;
        ASSERT_GT(stopped, 10) << label;
        if (lost) {
            ASSERT_EQ(single.run.FlyingIons, 0) << label;
            ASSERT_LT(single.run.SimTime, 1.2) << label << ": the run must end before its stop";
        } else {
            ASSERT_GT(single.run.FlyingIons, gas == Gas::None ? 20 : 50) << label;
            if (gas != Gas::None) {
                ASSERT_GT(single.run.CollisionCount, 50) << label;
            }
        }
        for (const char* width : {"sse2", "avx2", "avx512"}) {
            const Outcome blocks = FlyModel(lost, digital, turned, gas, width);
            const std::string at = label + " " + width;
            ExpectSameEnds(blocks.ions, single.ions, at);
            EXPECT_EQ(blocks.active, single.active) << at;
            EXPECT_EQ(blocks.run.CollisionCount, single.run.CollisionCount) << at;
            EXPECT_EQ(blocks.run.CollisionWarnings, single.run.CollisionWarnings) << at;
            EXPECT_EQ(blocks.run.FlyingIons, single.run.FlyingIons) << at;
            EXPECT_EQ(blocks.run.SimTime, single.run.SimTime) << at;
            EXPECT_EQ(blocks.run.StepCounter, single.run.StepCounter) << at;
            EXPECT_EQ(blocks.run.IntegrationStep, single.run.IntegrationStep) << at;
            EXPECT_EQ(blocks.log.times, single.log.times) << at;
            EXPECT_EQ(blocks.log.flying, single.log.flying) << at;
            EXPECT_EQ(blocks.log.steps, single.log.steps) << at;
        }
    }
}

} // namespace
} // namespace morvik
