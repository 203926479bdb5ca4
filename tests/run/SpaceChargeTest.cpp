#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>

#include "FlightFixture.h"
#include "run/FlyLoop.h"
#include "run/PreviewValue.h"
#include "run/SpaceCharge.h"
#include "run/SpaceChargeLanes.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

constexpr double kK = 8.987551788e12; // V·mm/C
constexpr double kE = units::ElementaryCharge;

Vec3 FieldOf(const TIon& ion) {
    return {ion.SCField[0], ion.SCField[1], ion.SCField[2]};
}

std::vector<TIon> GaussianCloud(int n, double sigma, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    std::vector<TIon> ions;
    for (int i = 0; i < n; ++i)
        ions.push_back(Bench::MakeIon(100, 1, {normal(gen), normal(gen), normal(gen)}, {}));
    return ions;
}

// Direct and tree fields of every ion of the bench, for the same ion positions.
struct BothFields {
    std::vector<Vec3> direct, tree;
};
BothFields ComputeBoth(Bench& b, double theta) {
    BothFields out;
    b.sim.settings.BarnsAndHutTheta = theta;
    CoulombDirect(b.sim, 0.0);
    for (int i = 0; i < b.sim.run.TotalIons; ++i)
        out.direct.push_back(FieldOf(b.Ion(i)));
    CoulombTree(b.sim, 0.0);
    for (int i = 0; i < b.sim.run.TotalIons; ++i)
        out.tree.push_back(FieldOf(b.Ion(i)));
    return out;
}

} // namespace

// Two ions: the Coulomb field k·w_i·w_j·q/d² along the line joining them, by both models, and
// the potential of the pair at a region point (the view's space-charge value).
TEST(SpaceCharge, TwoIonsAndPotentialMatchCoulombLaw) {
    for (int model : {1, 2}) {
        Bench b;
        const int region = b.AddCube(10);
        std::vector<TIon> ions = {Bench::MakeIon(100, 1, {0, 0, 0}, {}),
                                  Bench::MakeIon(100, 1, {0.5, 0, 0}, {})};
        ions[0].ChargeFactor = 2;
        ions[1].ChargeFactor = 3;
        b.Place(ions);
        b.sim.settings.SpaceChargeModel = model;
        UpdateSpaceCharge(b.sim, 0.0);
        // Asking again for the same time gives the same field, not twice the field.
        if (model == 1) CoulombDirect(b.sim, 0.0);
        if (model == 2) CoulombTree(b.sim, 0.0);
        const double e = kK * 2 * 3 * kE / (0.5 * 0.5);
        EXPECT_NEAR(b.Ion(0).SCField[0], -e, 1e-12 * e) << model;
        EXPECT_NEAR(b.Ion(1).SCField[0], e, 1e-12 * e) << model;
        EXPECT_EQ(b.Ion(0).SCField[1], 0);
        EXPECT_EQ(b.Ion(1).SCField[2], 0);

        // The step moves both ions by 0.1 along z; the view then asks at the step's end time.
        b.Ion(0).State[3] = b.Ion(1).State[3] = 0.1;
        UpdateSpaceCharge(b.sim, 0.0);
        b.Ion(0).State[3] = b.Ion(1).State[3] = 0.2;
        // The region's frame is shifted and turned: its local point maps back to (0.25, 0.4, 0.2)
        // of the work bench, 0.25 from each ion sideways, distance √(0.25² + 0.4²).
        TARegion& r = b.sim.Regions[region];
        r.SetOrigin(0.25, 0, 0);
        r.SetAnglesDeg(90, 0, 0);
        const Vec3 local = r.ToLocal({0.25, 0.4, 0.2});
        EvalCache cache;
        const double v = PreviewValue(b.sim, r, 9, 0.0, local, cache);
        const double expected = kK * (2 + 3) * kE / std::hypot(0.25, 0.4);
        EXPECT_NEAR(v, expected, 1e-12 * expected) << model;
    }
    Bench off;
    off.AddCube(10);
    off.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {})});
    EvalCache cache;
    EXPECT_EQ(PreviewValue(off.sim, off.sim.Regions[1], 9, 0.0, {1, 0, 0}, cache), 0.0);
}

// Coincident ions skip each other, unborn ions neither act nor feel, a lone ion feels nothing.
// The unborn ion comes first among the flying ones: which ions take part depends on their
// times, not on their places in the active list.
TEST(SpaceCharge, EdgeCasesOfTakingPart) {
    for (int model : {1, 2}) {
        SCOPED_TRACE(model);
        Bench b;
        b.AddCube(10);
        b.Place({Bench::MakeIon(100, 1, {0, 0, 2}, {}, 5.0), Bench::MakeIon(100, 1, {0, 0, 0}, {}),
                 Bench::MakeIon(100, 1, {0, 0, 0}, {}), Bench::MakeIon(100, 1, {0, 0, 1}, {})});
        ASSERT_EQ(b.sim.ActiveList[0], 0);
        b.Ion(0).SCField = {7, 7, 7};
        b.sim.settings.SpaceChargeModel = model;
        UpdateSpaceCharge(b.sim, 1.0);
        const double one = kK * kE; // one charge at 1 mm
        for (int i : {1, 2}) {
            EXPECT_NEAR(b.Ion(i).SCField[2], -one, 1e-12 * one);
            EXPECT_EQ(b.Ion(i).SCField[0], 0);
        }
        EXPECT_NEAR(b.Ion(3).SCField[2], 2 * one, 1e-12 * one);
        EXPECT_EQ(FieldOf(b.Ion(0)), Vec3{});

        // A lone flying ion feels nothing.
        b.Ion(3).SCField = {7, 7, 7};
        b.sim.run.FlyingIons = 1;
        b.sim.ActiveList = {3, 0, 1, 2};
        UpdateSpaceCharge(b.sim, 1.0);
        EXPECT_EQ(FieldOf(b.Ion(3)), Vec3{});
    }
}

// Many ions at one point must neither hang the tree nor create a field between them.
TEST(SpaceCharge, TreeHoldsManyCoincidentIons) {
    std::vector<Vec3> pos(300, Vec3{1, 2, 3});
    pos.push_back({1, 2, 4});
    std::vector<double> q(pos.size(), kE);
    ChargeTree tree;
    tree.Build(pos, q);
    EXPECT_LT(tree.NodeCount(), 200u);
    const Vec3 e = tree.Field(pos[0], 0, 0.16);
    EXPECT_NEAR(e.z, -kE, 1e-12 * kE);
    const Vec3 top = tree.Field(pos.back(), 300, 0.0);
    EXPECT_NEAR(top.z, 300 * kE, 1e-9 * kE);
}

TEST(SpaceCharge, ResetRestoresMinimumDistanceAndBuildTime) {
    Bench b;
    b.sim.spaceCharge.MinDistance = 0.5;
    b.sim.spaceCharge.BuildTime = 3;
    b.sim.spaceCharge.TreeTime = 3;
    ResetSimulation(b.sim);
    EXPECT_EQ(b.sim.spaceCharge.MinDistance, 1e-18);
    EXPECT_EQ(b.sim.spaceCharge.BuildTime, -1);
    EXPECT_EQ(b.sim.spaceCharge.TreeTime, -1);
}

// θ = 0 opens every node: the tree sums the same pairs as the direct sum.
TEST(SpaceCharge, TreeAtThetaZeroEqualsDirectSum) {
    Bench b;
    b.AddCube(100);
    std::vector<TIon> ions = GaussianCloud(2000, 1.0, 3);
    ions[1] = ions[0]; // a coincident pair
    for (std::size_t i = 0; i < ions.size(); i += 7)
        ions[i].ChargeFactor = 2.5;
    b.Place(ions);
    const BothFields f = ComputeBoth(b, 0.0);
    double scale = 0;
    for (const Vec3& e : f.direct)
        scale = std::max(scale, e.Norm());
    for (std::size_t i = 0; i < f.direct.size(); ++i)
        EXPECT_LE((f.tree[i] - f.direct[i]).Norm(), 1e-11 * scale) << i;
}

// The accuracy of the default opening parameter on a Gaussian cloud of 10^4 ions.
TEST(SpaceCharge, TreeErrorAtDefaultThetaOnGaussianCloud) {
    Bench b;
    b.AddCube(100);
    b.Place(GaussianCloud(10000, 1.0, 11));
    const BothFields f = ComputeBoth(b, 0.4);
    // The one-ion-at-a-time walk of the same tree, which the run's group pass must not be less
    // accurate than.
    const SpaceChargeState& sc = b.sim.spaceCharge;
    std::vector<Vec3> single(f.direct.size());
    for (std::size_t k = 0; k < sc.Participants.size(); ++k)
        single[static_cast<std::size_t>(sc.Participants[k])] =
            (kK * sc.Weights[k]) * sc.Tree.Field(sc.Positions[k], static_cast<int>(k), 0.16);
    std::vector<double> rel;
    double sum = 0, errors = 0, fields = 0, singleSum = 0;
    for (std::size_t i = 0; i < f.direct.size(); ++i) {
        rel.push_back((f.tree[i] - f.direct[i]).Norm() / f.direct[i].Norm());
        sum += rel.back();
        singleSum += (single[i] - f.direct[i]).Norm() / f.direct[i].Norm();
        errors += (f.tree[i] - f.direct[i]).Norm();
        fields += f.direct[i].Norm();
    }
    std::sort(rel.begin(), rel.end());
    const double mean = sum / static_cast<double>(f.direct.size());
    std::cout << "[ measured ] tree theta=0.4, 10^4 Gaussian ions: relative field error mean "
              << mean * 100 << " %, median " << rel[rel.size() / 2] * 100 << " %, 99th "
              << rel[rel.size() * 99 / 100] * 100 << " %; sum|dE|/sum|E| " << errors / fields * 100
              << " %; one ion at a time: mean " << singleSum / 100 << " %\n";
    EXPECT_LE(sum, singleSum);
    // The node size in the opening test is half the cell width below the first level, so
    // θ = 0.4 opens like the textbook criterion at 0.8, where monopole Barnes–Hut errors are
    // about a per cent.
    EXPECT_LT(mean, 0.02);
    EXPECT_LT(errors / fields, 0.01);

    // The test window's comparison reports the magnitude difference and leaves the ions alone.
    for (int i = 0; i < b.sim.run.TotalIons; ++i)
        b.Ion(i).SCField = {1, 2, 3};
    b.sim.run.SimTime = 0;
    const SpaceChargeComparison c = CompareSpaceChargeMethods(b.sim);
    EXPECT_EQ(c.Ions, 10000);
    ASSERT_EQ(c.DirectField.size(), 10000u);
    EXPECT_NEAR(c.DirectField[5], f.direct[5].Norm(), 1e-9 * f.direct[5].Norm());
    EXPECT_LT(c.MeanDifferencePercent, 1.0);
    EXPECT_EQ(c.CpuText.rfind("CPU_Coulomb = ", 0), 0u);
    EXPECT_TRUE(c.CpuText.ends_with("10000 ions"));
    EXPECT_EQ(c.TitleText.rfind("Difference(%) Aver=", 0), 0u);
    EXPECT_EQ(FieldOf(b.Ion(17)), (Vec3{1, 2, 3}));
}

// The group pass sums far nodes in single precision: clouds far from the origin, of a
// nanometre or of metres, and heavily weighted ions must keep the method's accuracy and stay
// finite.
TEST(SpaceCharge, TreeKeepsItsAccuracyAtExtremeScales) {
    struct Case {
        double sigma, offset, weight;
    };
    for (const Case c :
         {Case{1e-9, 0, 1}, Case{1e-3, 5000, 1}, Case{1e3, 0, 1}, Case{1, -40, 1e9}}) {
        Bench b;
        b.AddCube(1e5);
        std::vector<TIon> ions = GaussianCloud(3000, c.sigma, 5);
        for (TIon& ion : ions) {
            ion.State[1] += c.offset;
            ion.ChargeFactor = c.weight;
        }
        b.Place(ions);
        const BothFields f = ComputeBoth(b, 0.4);
        double sum = 0;
        for (std::size_t i = 0; i < f.direct.size(); ++i) {
            ASSERT_TRUE(std::isfinite(f.tree[i].Norm())) << c.sigma << " " << i;
            sum += (f.tree[i] - f.direct[i]).Norm() / f.direct[i].Norm();
        }
        EXPECT_LT(sum / static_cast<double>(f.direct.size()), 0.02) << c.sigma << " " << c.offset;
    }
}

// A cold, uniformly charged sphere expands self-similarly: every radius scales by ξ(t) with
// ξ'' = Ω²/ξ², Ω² = K·k·Q/R0³, so t(ξ) = (√(ξ(ξ−1)) + ln(√ξ + √(ξ−1)))/(√2·Ω); the radii
// double at t* = (√2 + ln(1 + √2))/(√2·Ω).
TEST(SpaceCharge, CoulombExplosionOfUniformSphere) {
    const int n = 1000;
    const double R0 = 0.2;
    std::vector<TIon> ions;
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int k = 0; k < n; ++k) {
        // Radii follow the uniform-sphere distribution exactly; directions are random.
        const double r = R0 * std::cbrt((k + 0.5) / n);
        const double z = 2 * u(gen) - 1, phi = 2 * units::Pi * u(gen);
        const double s = std::sqrt(1 - z * z);
        ions.push_back(
            Bench::MakeIon(100, 1, {r * s * std::cos(phi), r * s * std::sin(phi), r * z}, {}));
    }
    const auto rmsRadius = [&](Bench& b) {
        Vec3 c{};
        for (int i = 0; i < n; ++i)
            c += Vec3{b.Ion(i).State[1], b.Ion(i).State[2], b.Ion(i).State[3]};
        c = (1.0 / n) * c;
        double s = 0;
        for (int i = 0; i < n; ++i) {
            const Vec3 d = Vec3{b.Ion(i).State[1], b.Ion(i).State[2], b.Ion(i).State[3]} - c;
            s += d.x * d.x + d.y * d.y + d.z * d.z;
        }
        return std::sqrt(s / n);
    };
    for (int model : {1, 2}) {
        Bench b;
        b.AddCube(50);
        b.Place(ions);
        b.sim.settings.SpaceChargeModel = model;
        const double omega = std::sqrt(b.Ion(0).AccelFactor * kK * (n - 1) * kE / (R0 * R0 * R0));
        const double tStar = (std::sqrt(2.0) + std::asinh(1.0)) / (std::sqrt(2.0) * omega);

        IonAdvanceContext ctx(b.sim);
        RunControls controls;
        FlyObserver observer;
        b.sim.run.IntegrationStep = b.sim.run.ClockPeriod / b.sim.run.StepsPerPeriod;
        b.sim.run.StopTime = 1e9;
        const double r0 = rmsRadius(b);
        double tPrev = 0, xiPrev = 1, tCross = 0;
        for (int step = 0; step < 5000 && tCross == 0; ++step) {
            FlyStep(b.sim, ctx, controls, observer);
            const double xi = rmsRadius(b) / r0, t = b.sim.run.SimTime;
            if (xi >= 2) tCross = tPrev + (2 - xiPrev) / (xi - xiPrev) * (t - tPrev);
            tPrev = t;
            xiPrev = xi;
        }
        EXPECT_EQ(b.sim.run.FlyingIons, n);
        std::cout << "[ measured ] Coulomb explosion, model " << model
                  << ": t(2 R0) / analytic = " << tCross / tStar << "\n";
        EXPECT_NEAR(tCross / tStar, 1.0, 0.02) << "model " << model;
    }
}

// The sums across vector lanes give the same bits at every width the processor has, and the
// field of Coulomb's law summed pair by pair. The cloud has a coincident pair (skipped), pairs
// nearer than r_min (softened) and sizes that fill no whole vector.
TEST(SpaceCharge, SumsAgreeAcrossVectorWidths) {
    std::mt19937 gen(7);
    std::normal_distribution<double> normal(0.0, 1.0);
    const int n = 203;
    std::vector<Vec3> pos;
    std::vector<double> q;
    for (int i = 0; i < n; ++i) {
        pos.push_back({normal(gen), normal(gen), normal(gen)});
        q.push_back(i % 5 == 0 ? -2.0 : 1.0);
    }
    pos[17] = pos[3];
    pos[18] = pos[4] + Vec3{1e-3, 0, 0};
    const double rmin = 2e-3;

    // The direct sum, at every width.
    std::vector<std::vector<Vec3>> byWidth;
    std::vector<double> smallest;
    for (const char* width : {"off", "sse2", "avx2", "avx512"}) {
        ::setenv("MORVIK_SIMD", width, 1);
        byWidth.emplace_back();
        smallest.push_back(DirectPairSums(pos, q, rmin, byWidth.back()));
    }
    ::unsetenv("MORVIK_SIMD");
    EXPECT_NEAR(smallest[0], 1e-3, 1e-15);
    for (std::size_t w = 1; w < byWidth.size(); ++w) {
        EXPECT_EQ(smallest[w], smallest[0]);
        EXPECT_EQ(0, std::memcmp(byWidth[w].data(), byWidth[0].data(), n * sizeof(Vec3))) << w;
    }
    for (int i = 0; i < n; ++i) {
        Vec3 e{};
        for (int j = 0; j < n; ++j) {
            const Vec3 d = pos[static_cast<std::size_t>(i)] - pos[static_cast<std::size_t>(j)];
            const double r = d.Norm();
            if (r == 0) continue;
            e += (q[static_cast<std::size_t>(j)] / (r >= rmin ? r * r * r : r * rmin * rmin)) * d;
        }
        EXPECT_LE((byWidth[0][static_cast<std::size_t>(i)] - e).Norm(), 1e-12 * e.Norm()) << i;
    }

    // The source sums of a group: 19 targets, 45 sources (padded to whole lanes by the caller).
    const auto padded = [](std::size_t k, std::size_t lanes) {
        return (k + lanes - 1) / lanes * lanes;
    };
    const std::size_t targets = 19, sources = 45;
    std::vector<double> tx, ty, tz, X, Y, Z, Q;
    for (std::size_t t = 0; t < targets; ++t)
        tx.push_back(pos[t].x), ty.push_back(pos[t].y), tz.push_back(pos[t].z);
    for (std::size_t j = 0; j < padded(sources, spacecharge::kFarLanes); ++j) {
        const bool real = j < sources;
        X.push_back(real ? pos[j + 10].x : 1e150), Y.push_back(real ? pos[j + 10].y : 1e150);
        Z.push_back(real ? pos[j + 10].z : 1e150), Q.push_back(real ? q[j + 10] : 0.0);
    }
    const auto asFloat = [](const std::vector<double>& v) {
        return std::vector<float>(v.begin(), v.end());
    };
    const std::vector<float> ftx = asFloat(tx), fty = asFloat(ty), ftz = asFloat(tz);
    std::vector<float> fX = asFloat(X), fY = asFloat(Y), fZ = asFloat(Z), fQ = asFloat(Q);
    // Single precision pads far away but finite, as the tree does.
    for (std::size_t j = sources; j < fX.size(); ++j)
        fX[j] = fY[j] = fZ[j] = 1e18f;
    std::vector<std::vector<double>> near;
    std::vector<std::vector<float>> far;
    // Every width, and the fused multiply-adds done in software as on a processor without them.
    std::vector<spacecharge::SourceSums> kernels{
        spacecharge::SourceSumsFor(SimdLevel::Sse2, false)};
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512})
        if (static_cast<int>(level) <= static_cast<int>(BestSimdLevel()))
            kernels.push_back(spacecharge::SourceSumsFor(level));
    for (const spacecharge::SourceSums& sums : kernels) {
        std::vector<double> e(3 * targets);
        sums.near(tx.data(), ty.data(), tz.data(), static_cast<int>(targets), X.data(), Y.data(),
                  Z.data(), Q.data(), static_cast<std::ptrdiff_t>(padded(sources, 8)), e.data(),
                  e.data() + targets, e.data() + 2 * targets);
        near.push_back(e);
        std::vector<float> f(3 * targets);
        sums.far(ftx.data(), fty.data(), ftz.data(), static_cast<int>(targets), fX.data(),
                 fY.data(), fZ.data(), fQ.data(), static_cast<std::ptrdiff_t>(fX.size()), f.data(),
                 f.data() + targets, f.data() + 2 * targets);
        far.push_back(f);
    }
    for (std::size_t w = 1; w < near.size(); ++w) {
        EXPECT_EQ(near[w], near[0]) << w;
        EXPECT_EQ(0, std::memcmp(far[w].data(), far[0].data(), far[0].size() * sizeof(float)));
    }
    for (std::size_t t = 0; t < targets; ++t) {
        Vec3 e{};
        for (std::size_t j = 0; j < sources; ++j) {
            const Vec3 d = pos[t] - pos[j + 10];
            const double r = d.Norm();
            if (r > 0) e += (q[j + 10] / (r * r * r)) * d;
        }
        const Vec3 got{near[0][t], near[0][targets + t], near[0][2 * targets + t]};
        const Vec3 single{far[0][t], far[0][targets + t], far[0][2 * targets + t]};
        EXPECT_LE((got - e).Norm(), 1e-12 * e.Norm()) << t;
        // Single precision places: good to 6e-8 of the cloud, here 1e-4 of the nearest pair.
        EXPECT_LE((single - e).Norm(), 1e-3 * e.Norm()) << t;
    }
}
