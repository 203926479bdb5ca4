// The cross-section dialog's curves against closed forms: a constant cross section is a hard
// sphere, σ ∝ 1/v is the Langevin capture model, and the molecules met by a slow or a fast ion
// follow known speed distributions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/CrossSectionCurves.h"
#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "run/CrossSection.h"

using namespace morvik;

namespace {

constexpr double kSqrtTwoOverPi = 0.7978845608028654;
constexpr double kT = 300, kM = 28; // nitrogen at room temperature

// An equation item (form 1: C0 + C1/v) valid far beyond the speeds of the tables.
TCSection EquationItem(double c0, double c1, RecordingMessages& msgs) {
    TCSection cs;
    cs.Model = ModelEquation;
    cs.CSequation = 1;
    cs.CScoeffs.fill(0);
    cs.CScoeffs[0] = c0;
    cs.CScoeffs[1] = c1;
    cs.Vmin = 1e-5;
    cs.Vmax = 1e3;
    cs.TBuffer = kT;
    cs.Mbuffer = kM;
    EXPECT_TRUE(cs.PrepareTables(kT, kM, msgs));
    return cs;
}

double Relative(double a, double b) {
    return std::fabs(a - b) / std::fabs(b);
}

} // namespace

TEST(CrossSectionCurves, StandardCrossSectionAndThermalSpeed) {
    EXPECT_DOUBLE_EQ(StandardCrossSection(609), 280);
    EXPECT_NEAR(StandardCrossSection(609 * 8), 280 * 4, 1e-9); // (8)^(2/3) = 4
    EXPECT_EQ(StandardCrossSection(0), 0);
    // sqrt(kT/M) of N2 at 300 K: 298.3 m/s.
    EXPECT_NEAR(ThermalSpeedKmS(300, 28), 0.29839, 1e-4);
    EXPECT_EQ(ThermalSpeedKmS(-1, 28), 0);
}

TEST(CrossSectionCurves, MeanRelativeSpeedOfAMaxwellGas) {
    // At rest the ion sees the mean molecule speed √(8/π); fast, its own speed plus 1/s.
    EXPECT_NEAR(MaxwellMeanRelativeSpeed(0), std::sqrt(8 / 3.141592653589793), 1e-12);
    EXPECT_NEAR(MaxwellMeanRelativeSpeed(1e-6), std::sqrt(8 / 3.141592653589793), 1e-10);
    EXPECT_NEAR(MaxwellMeanRelativeSpeed(12), 12 + 1.0 / 12, 1e-12);
    // The cubic fits the collision step uses for the hard-sphere rate (s ≤ 3 and 3 < s ≤ 8).
    struct Case {
        double s, fit;
    };
    for (Case c : {Case{0.5, ((-0.032801 * 0.5 + 0.293231) * 0.5 - 0.006229) * 0.5 + 1.595677},
                   Case{2.0, ((-0.032801 * 2 + 0.293231) * 2 - 0.006229) * 2 + 1.595677},
                   Case{5.0, ((-0.001408 * 5 + 0.030555) * 5 + 0.759081) * 5 + 0.815972}})
        EXPECT_NEAR(MaxwellMeanRelativeSpeed(c.s), c.fit, 2e-3 * c.fit) << c.s;
}

TEST(CrossSectionCurves, CrossSectionCurveByModel) {
    RecordingMessages msgs;
    TCSection cs;
    cs.Model = ModelHardSphere;
    Curve hs = CrossSectionCurve(cs, 150, 0.1, 3, 30, msgs);
    ASSERT_EQ(hs.size(), 30u);
    EXPECT_DOUBLE_EQ(hs.front().x, 0.1);
    EXPECT_DOUBLE_EQ(hs.back().x, 3);
    for (const CurvePoint& p : hs)
        EXPECT_EQ(p.y, 150);

    cs.Model = ModelLangevin;
    cs.RefCS = 280;
    cs.Vref = 0.1;
    for (const CurvePoint& p : CrossSectionCurve(cs, 150, 0.05, 3, 25, msgs))
        EXPECT_NEAR(p.y * p.x, 28, 1e-9);

    cs.Model = ModelNoCollisions;
    for (const CurvePoint& p : CrossSectionCurve(cs, 150, 0.05, 3, 5, msgs))
        EXPECT_EQ(p.y, 0);

    // A range the user typed the wrong way round, or not at all, draws nothing.
    EXPECT_TRUE(CrossSectionCurve(cs, 150, 3, 1, 10, msgs).empty());
    EXPECT_TRUE(CrossSectionCurve(cs, 150, std::nan(""), 1, 10, msgs).empty());
}

// A constant cross section in the tables gives the hard-sphere integrals:
// S(w) = 2/3·σ·w³ and a rate σ·<|g|> with the Maxwell mean relative speed.
TEST(CrossSectionCurves, ConstantCrossSectionIsAHardSphere) {
    RecordingMessages msgs;
    const double sigma = 100;
    const TCSection table = EquationItem(sigma, 0, msgs);
    TCSection sphere;
    sphere.Model = ModelHardSphere;
    for (double w : {0.5, 1.0, 3.0, 10.0, 24.0}) {
        const double exact = 2.0 / 3.0 * sigma * w * w * w;
        EXPECT_LT(Relative(SigmaIntegral(table, 0, w), exact), 1e-4) << w;
        EXPECT_LT(Relative(SigmaIntegral(sphere, sigma, w), exact), 1e-12) << w;
        EXPECT_NEAR(RelativeSpeedOfIntegral(table, 0, exact), w, 1e-3 * w) << w;
    }
    for (double s : {0.0, 0.5, 1.0, 3.0, 10.0, 19.0}) {
        const double exact = sigma * MaxwellMeanRelativeSpeed(s) * 4 / kSqrtTwoOverPi;
        EXPECT_LT(Relative(CollisionRateIntegral(table, 0, s), exact), 1e-3) << s;
        EXPECT_LT(Relative(CollisionRateIntegral(sphere, sigma, s), exact), 1e-12) << s;
    }
}

// σ = K/v: S(w) = (K/c)·w² and a rate that does not depend on the ion speed.
TEST(CrossSectionCurves, InverseSpeedCrossSectionIsLangevin) {
    RecordingMessages msgs;
    const double k = 28; // Å²·km/s
    const TCSection table = EquationItem(0, k, msgs);
    TCSection langevin;
    langevin.Model = ModelLangevin;
    langevin.RefCS = 280;
    langevin.Vref = 0.1;
    langevin.TBuffer = kT;
    langevin.Mbuffer = kM;
    const double c = ThermalSpeedKmS(kT, kM);
    for (double w : {0.3, 1.0, 5.0, 20.0}) {
        const double exact = k / c * w * w;
        EXPECT_LT(Relative(SigmaIntegral(table, 0, w), exact), 1e-4) << w;
        EXPECT_LT(Relative(SigmaIntegral(langevin, 0, w), exact), 1e-12) << w;
        EXPECT_NEAR(RelativeSpeedOfIntegral(langevin, 0, exact), w, 1e-12 * w);
    }
    const double rate = 4 / kSqrtTwoOverPi * k / c;
    for (double s : {0.0, 1.0, 7.0, 19.0}) {
        EXPECT_LT(Relative(CollisionRateIntegral(table, 0, s), rate), 1e-3) << s;
        EXPECT_LT(Relative(CollisionRateIntegral(langevin, 0, s), rate), 1e-12) << s;
    }
}

TEST(CrossSectionCurves, IntegralPlotsFollowTheirNodes) {
    RecordingMessages msgs;
    TCSection sphere;
    sphere.Model = ModelHardSphere;
    const SigmaIntegralCurves s = SigmaIntegralPlot(sphere, 60, 5, 11);
    ASSERT_EQ(s.sigma.size(), 11u);
    ASSERT_EQ(s.spline.size(), 10u);
    ASSERT_EQ(s.inverse.size(), 11u);
    EXPECT_DOUBLE_EQ(s.sigma.back().x, 25);
    EXPECT_DOUBLE_EQ(s.spline.front().x, 0.25 * 0.25);
    // The inverse walks equal steps of S and lands back on the curve.
    for (const CurvePoint& p : s.inverse)
        EXPECT_NEAR(p.y, 40 * std::pow(p.x, 1.5), 1e-9 * (1 + p.y));
    EXPECT_DOUBLE_EQ(s.inverse.back().x, 25);

    const RateCurves r = RateIntegralPlot(sphere, 60, 20, 21);
    ASSERT_EQ(r.prob.size(), 21u);
    ASSERT_EQ(r.spline.size(), 20u);
    EXPECT_DOUBLE_EQ(r.spline[3].x, 3.5);

    // Tables not built yet, or nothing to integrate: no curves.
    TCSection equation;
    equation.Model = ModelEquation;
    EXPECT_TRUE(SigmaIntegralPlot(equation, 0, 5, 11).sigma.empty());
    EXPECT_TRUE(RateIntegralPlot(equation, 0, 5, 11).prob.empty());
    TCSection none;
    EXPECT_TRUE(SigmaIntegralPlot(none, 60, 5, 11).sigma.empty());
}

// The molecules a hard-sphere ion hits are weighted by their relative speed: an ion at rest
// meets them with density ∝ f³·exp(−f²/2), a fast ion with the plain Maxwell density f²·exp(−f²/2).
TEST(CrossSectionCurves, MoleculeSpeedsMetByAHardSphereIon) {
    RecordingMessages msgs;
    TCSection sphere;
    sphere.Model = ModelHardSphere;
    EXPECT_TRUE(GasSpeedCumulativeCurve(sphere, 0, 50).empty()); // no table yet
    sphere.PrepareTables(kT, kM, msgs);

    const Curve slow = GasSpeedCumulativeCurve(sphere, 0, 101);
    ASSERT_EQ(slow.size(), 101u);
    EXPECT_EQ(slow.front().y, 0);
    EXPECT_EQ(slow.back().y, 1);
    for (std::size_t k = 1; k + 1 < slow.size(); ++k) {
        const double f = slow[k].x;
        EXPECT_NEAR(slow[k].y, 1 - (1 + f * f / 2) * std::exp(-f * f / 2), 5e-3) << f;
    }
    const Curve fast = GasSpeedCumulativeCurve(sphere, 19.9, 101);
    for (std::size_t k = 1; k + 1 < fast.size(); ++k) {
        const double f = fast[k].x;
        const double maxwell =
            std::erf(f / std::sqrt(2.0)) - kSqrtTwoOverPi * f * std::exp(-f * f / 2);
        EXPECT_NEAR(fast[k].y, maxwell, 1e-2) << f;
    }
    TCSection langevin;
    langevin.Model = ModelLangevin;
    EXPECT_TRUE(GasSpeedCumulativeCurve(langevin, 1, 50).empty());
}

TEST(CrossSectionCurves, ExportTextAndItsReadingAsADataFile) {
    const Curve one{{1.0, 280.0}};
    EXPECT_EQ(CrossSectionExportText("N2 on reserpine", "no file", one),
              "% CS data title: N2 on reserpine\r\n"
              "% From File: no file\r\n"
              "%-----------------------------------------------\r\n"
              "% Vr,[m/s]\t CS,[sqA]\r\n"
              " 1.00000000000000E+003  2.80000000000000E+002 \r\n"
              "end\r\n");
    EXPECT_EQ(
        CrossSectionExportText("t", "f", {}),
        "% CS data title: t\r\n% From File: f\r\n"
        "%-----------------------------------------------\r\n% Vr,[m/s]\t CS,[sqA]\r\nend\r\n");

    // A Langevin curve written out and read back as a data table keeps σ·v.
    RecordingMessages msgs;
    TCSection langevin;
    langevin.Model = ModelLangevin;
    langevin.RefCS = 280;
    langevin.Vref = 0.1;
    const std::string text =
        CrossSectionExportText("L", "no file", CrossSectionCurve(langevin, 0, 0.1, 3, 200, msgs));
    TCSection table;
    table.Model = ModelDataFile;
    table.LoadFromStrings(msgs, SplitLines(text));
    EXPECT_EQ(table.DataCount(), 200);
    EXPECT_EQ(msgs.CountShown(MessageLevel::Warning), 0u);
    // Exact at the written speeds (15 digits), and beyond the table's ends by its rules.
    for (int k : {0, 1, 57, 198, 199}) {
        const double v = 0.1 + 2.9 * k / 199;
        EXPECT_LT(Relative(table.CrossSection(v, msgs), 28 / v), 1e-13) << v;
    }
    EXPECT_LT(Relative(table.CrossSection(0.05, msgs), 28 / 0.05), 1e-13);
    EXPECT_LT(Relative(table.CrossSection(5.0, msgs), 28 / 3.0), 1e-13);
    // In between, the spline through the samples follows the curve.
    for (double v : {0.1234, 0.7, 2.95})
        EXPECT_LT(Relative(table.CrossSection(v, msgs), 28 / v), 2e-3) << v;
}
