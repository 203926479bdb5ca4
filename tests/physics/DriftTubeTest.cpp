// The drift-tube example: ions of two cross sections drift through 50 mm of nitrogen at 760 Torr
// under 2000 V. A packet that starts as a point reaches the end with the arrival-time spread of
// diffusion alone, so its resolving power t/Δt(FWHM) is the diffusion limit
//   R = √(qV/(16·kT·ln 2))
// (G. A. Eiceman, Z. Karpas, H. H. Hill, "Ion Mobility Spectrometry", 3rd ed., ch. 2; Revercomb
// and Mason, Anal. Chem. 47 (1975) 970), and its drift time is L/(K·E) with the Mason–Schamp
// mobility of its cross section.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <vector>

#include "analysis/StudyObserver.h"
#include "core/Units.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

TEST(Physics, DriftTubeReachesTheDiffusionLimitOfResolvingPower) {
    RecordingMessages msgs;
    Simulation sim(msgs, 1);
    ASSERT_TRUE(LoadWorkBench(sim, MORVIK_EXAMPLES "/drift-tube/drift-tube.wb8"));
    ResetSimulation(sim);
    FlyObserver observer;
    RunControls controls = RunControlsFromStore(sim);
    Fly(sim, controls, observer);
    EXPECT_TRUE(msgs.shown.empty()) << msgs.shown.front().text;

    struct Peak {
        double sum = 0, sum2 = 0;
        int n = 0;
    };
    std::map<double, Peak> peaks; // by cross section, Å²
    for (const TIon& ion : sim.IonStore()) {
        ASSERT_EQ(ion.IonState, IonLost);
        EXPECT_NEAR(ion.State[3], 50, 0.05); // within a few diffusion jumps
        Peak& p = peaks[std::round(ion.CrossSection * 1e20)];
        p.sum += ion.State[0];
        p.sum2 += ion.State[0] * ion.State[0];
        ++p.n;
    }
    ASSERT_EQ(peaks.size(), 2u);

    const double kT = units::Boltzmann * 300, q = units::ElementaryCharge, V = 2000, L = 0.05;
    const double limit = std::sqrt(q * V / (16 * kT * std::numbers::ln2));
    const double n = 760 * 101325.0 / 760 / kT;
    const double mu = units::DaToMass(100) * units::DaToMass(28) / units::DaToMass(128);
    std::vector<double> times, widths;
    for (const auto& [sigma, p] : peaks) {
        SCOPED_TRACE(sigma);
        const double mean = p.sum / p.n;
        const double sd = std::sqrt((p.sum2 - p.n * mean * mean) / (p.n - 1));
        const double K =
            3 * q / (16 * n) * std::sqrt(2 * std::numbers::pi / (mu * kT)) / (sigma * 1e-20);
        // 500 ions: the mean within a fraction of the spread, the width within 3.2 % per σ.
        EXPECT_NEAR(mean / (1e6 * L / (K * V / L)), 1, 0.002);
        EXPECT_NEAR(mean / (2 * std::sqrt(2 * std::numbers::ln2) * sd) / limit, 1, 0.1);
        times.push_back(mean);
        widths.push_back(2.3548 * sd);
    }
    // The two species are separated by many peak widths.
    EXPECT_GT(times[1] - times[0], 10 * (widths[0] + widths[1]));
}
