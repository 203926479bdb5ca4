#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "fields/AxialFields.h"
#include "fields/FieldRegistry.h"
#include "fields/PATestSupport.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

using testing::TempFolder;

// Samples A_n(z_p) of the given harmonics at z_p = p·zstep.
AX5FileData Sampled(int maxOrder, int npoints, double zstep, int derivs,
                    const std::function<double(int, double)>& A) {
    AX5FileData d;
    d.MaxOrder = maxOrder;
    d.Npoints = npoints;
    d.Zstep = zstep;
    d.Derivs = derivs;
    for (int p = 0; p < npoints; ++p) {
        auto& row = d.Samples.emplace_back();
        for (int n = 0; n <= maxOrder; ++n)
            row.push_back(A(n, p * zstep));
    }
    return d;
}

struct AX5Test : ::testing::Test {
    RecordingMessages msgs;
    TempFolder dir;
    EvalCache cache;

    std::filesystem::path Write(const std::string& name, const AX5FileData& d) {
        std::string error;
        EXPECT_TRUE(WriteAX5File(dir / name, d, error)) << error;
        return dir / name;
    }
    bool LogHas(std::string_view line) const {
        for (const auto& l : msgs.LogLines())
            if (l == line) return true;
        return false;
    }
};

// A(z) = a0 + a2·z² on the axis continues off the axis as V = a0 + a2·z² − a2·r²/2, with the
// field (a2·X, a2·Y, −2·a2·Z)/GridStep. The end rules used (mirror at z = 0, smooth at the far
// end) are exact for a quadratic, so only the linear interpolation between samples, at most
// a2·Zstep²/4, separates the series from the exact potential.
TEST_F(AX5Test, QuadraticOrderZeroHarmonicGivesTheLaplaceSolution) {
    const double a0 = 3, a2 = 0.7, zstep = 0.5, gridStep = 2;
    AX5FileData d = Sampled(0, 21, zstep, 4, [&](int, double z) { return a0 + a2 * z * z; });
    d.LSym.Xmirror = true;
    d.RSym.Deriv = true;
    TField_AX5_Cyl f;
    ASSERT_TRUE(f.LoadDATA(Write("lens.ax5", d), msgs));
    f.SetGridStep(gridStep);
    for (const Vec3 gu : {Vec3{0.3, -0.2, 2.0}, Vec3{1.1, 0.4, 0.0}, Vec3{-0.5, 0.9, 9.5},
                          Vec3{0.2, 0.7, 4.25}, Vec3{0.6, 0.1, 7.9}}) {
        for (const double zs : {1.0, -1.0}) {
            const Vec3 g{gu.x, gu.y, zs * gu.z};
            const Vec3 mm = gridStep * g;
            const double r2 = g.x * g.x + g.y * g.y;
            const double exact = a0 + a2 * g.z * g.z - a2 * r2 / 2;
            const bool onSample = std::fabs(std::remainder(gu.z, zstep)) < 1e-12;
            const double tol = onSample ? 1e-12 : a2 * zstep * zstep / 4;
            EXPECT_NEAR(f.GetPotential(mm, cache), exact, tol) << g.x << " " << g.y << " " << g.z;
            const Vec3 F = f.GetField(mm, cache);
            EXPECT_NEAR(F.x, a2 * g.x / gridStep, 1e-12);
            EXPECT_NEAR(F.y, a2 * g.y / gridStep, 1e-12);
            EXPECT_NEAR(F.z, -2 * a2 * g.z / gridStep, 1e-11);
        }
    }
    EXPECT_EQ(f.TypeCaption(), "Cylindrical Multipole");
}

// The analytic multipole I_n(kr)·cos(nφ)·cos(kz) has the axial harmonic
// A_n(z) = k^n/(2^n n!)·cos(kz). With `derivs` z-derivatives the series stops after the term
// in A^(derivs) (r^(n+derivs)); the first omitted term bounds the error of the potential and,
// one order lower for the axial slope, of the field. Points sit on samples, so only the
// central differences add to the truncation.
struct BesselCase {
    int n;
    int derivs;
};

class AX5Bessel : public AX5Test, public ::testing::WithParamInterface<BesselCase> {};

// The size of the series term j of that multipole: (kr/2)^(n+2j)/(j!(n+j)!).
double Term(int n, int j, double k, double r) {
    return std::pow(k * r / 2, n + 2 * j) / (std::tgamma(j + 1.0) * std::tgamma(n + j + 1.0));
}

TEST_P(AX5Bessel, HexapoleAndOctupoleMatchTheirAnalyticPotentials) {
    const auto [order, derivs] = GetParam();
    // The lambdas take a copy: clang before 16 cannot capture a structured binding.
    const int n = order;
    const double k = 0.4, zstep = 0.01, gridStep = 0.5;
    const double amp = std::pow(k / 2, n) / std::tgamma(n + 1.0);
    AX5FileData d = Sampled(n, 1001, zstep, derivs,
                            [&](int m, double z) { return m == n ? amp * std::cos(k * z) : 0; });
    d.LSym.Xmirror = true;
    d.RSym.Deriv = true;
    TField_AX5_3D f;
    ASSERT_TRUE(f.LoadDATA(Write("multi.ax5", d), msgs));
    f.SetGridStep(gridStep);
    const auto exactV = [&](double r, double phi, double z) {
        return std::cyl_bessel_i(n, k * r) * std::cos(n * phi) * std::cos(k * z);
    };
    for (const double r : {0.4, 1.0, 1.6}) {
        const int j = derivs / 2 + 1;        // first term missing from the potential
        const int jz = (derivs - 1) / 2 + 1; // first term missing from the axial slope
        // Central differences over 2h leave a relative error of (2hk)²/12 on the derivatives.
        const double eps = 2 * std::pow(2 * zstep * k, 2) / 12;
        const double tolV = 2 * Term(n, j, k, r) + eps * Term(n, 1, k, r) + 1e-13;
        const double tolR = 2 * (n + 2.0 * j) / r * Term(n, j, k, r) +
                            eps * (n + 2.0) / r * Term(n, 1, k, r) + 1e-13;
        const double tolZ = 2 * k * Term(n, jz, k, r) + eps * k * Term(n, 0, k, r) + 1e-13;
        for (const double phi : {0.3, 2.0, -1.2}) {
            for (const double z : {-3.0, 0.5, 6.0}) {
                const Vec3 g{r * std::cos(phi), r * std::sin(phi), z};
                const Vec3 mm = gridStep * g;
                EXPECT_NEAR(f.GetPotential(mm, cache), exactV(r, phi, z), tolV)
                    << "r " << r << " phi " << phi << " z " << z;
                // −∇V per mm from the Bessel derivatives.
                const double In = std::cyl_bessel_i(n, k * r);
                const double dIn =
                    0.5 * (std::cyl_bessel_i(n - 1, k * r) + std::cyl_bessel_i(n + 1, k * r));
                const double dr = k * dIn * std::cos(n * phi) * std::cos(k * z);
                const double dphi = -n * In * std::sin(n * phi) * std::cos(k * z);
                const double dz = -k * In * std::cos(n * phi) * std::sin(k * z);
                const Vec3 exactF =
                    (-1 / gridStep) * Vec3{dr * std::cos(phi) - dphi * std::sin(phi) / r,
                                           dr * std::sin(phi) + dphi * std::cos(phi) / r, dz};
                const Vec3 F = f.GetField(mm, cache);
                EXPECT_NEAR(F.x, exactF.x, tolR / gridStep);
                EXPECT_NEAR(F.y, exactF.y, tolR / gridStep);
                EXPECT_NEAR(F.z, exactF.z, tolZ / gridStep);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AX5, AX5Bessel,
                         ::testing::Values(BesselCase{3, 2}, BesselCase{3, 4}, BesselCase{4, 2},
                                           BesselCase{4, 4}));

// The continuation rules at an end: with samples that have the symmetry a flag states, the
// end derivatives are as accurate as the interior ones; the smooth rule is second order and the
// bare end first order.
TEST(AX5Ends, ContinuationRulesGiveTheEndDerivatives) {
    const double h = 0.01, k = 1.3;
    const int count = 101;
    struct Case {
        const char* name;
        AxialEnd left;
        std::function<double(double)> f;
        double d1, d2; // exact first and second derivative at z = 0
        double tol1, tol2;
    };
    const Case cases[] = {
        {"even about the end",
         {true, false, false},
         [&](double z) { return std::cos(k * z); },
         0,
         -k * k,
         0,
         1e-4},
        {"point-symmetric about the end",
         {false, true, false},
         [&](double z) { return 1 + std::sin(k * z); },
         k,
         0,
         1e-4,
         0},
        {"smooth",
         {false, false, true},
         [&](double z) { return std::exp(k * z); },
         k,
         k * k,
         1e-4,
         5e-2},
        {"bare end", {}, [&](double z) { return std::exp(k * z); }, k, k * k, 1e-2, 1},
    };
    for (const Case& c : cases) {
        std::vector<double> blocks(3 * count);
        for (int i = 0; i < count; ++i)
            blocks[i] = c.f(i * h);
        BuildZDerivatives(blocks, count, 2, h, c.left, {false, false, true});
        EXPECT_NEAR(blocks[count], c.d1, c.tol1) << c.name;
        EXPECT_NEAR(blocks[2 * count], c.d2, c.tol2) << c.name;
        // Interior points are plain central differences whatever the ends.
        EXPECT_NEAR(blocks[count + 50], (blocks[51] - blocks[49]) / (2 * h), 1e-12);
    }
    // The bare end's first derivative is the one-sided difference, a first-order error.
    std::vector<double> e(2 * count);
    for (int i = 0; i < count; ++i)
        e[i] = std::exp(k * i * h);
    BuildZDerivatives(e, count, 1, h, {}, {});
    EXPECT_NEAR(e[count], (e[1] - e[0]) / h, 1e-12);
    EXPECT_GT(std::fabs(e[count] - k), 1e-3);
    // A single sample has no slope.
    std::vector<double> one{5.0, 7.0, 9.0};
    BuildZDerivatives(one, 1, 2, h, {}, {});
    EXPECT_EQ(one[1], 0);
    EXPECT_EQ(one[2], 0);
}

// Points up to one spacing past the last sample are extrapolated from the last interval;
// at or beyond the following sample index the field answers zero. An axial expansion adds
// no Reference, inside its samples or beyond them.
TEST_F(AX5Test, PointsPastTheLastSampleExtrapolateThenVanish) {
    for (const int order : {0, 2}) {
        AX5FileData d = Sampled(order, 5, 1.0, 2, [](int, double z) { return 1 + z; });
        const auto file = Write("ramp.ax5", d);
        TField_AX5_Cyl cyl;
        TField_AX5_3D general;
        TField_AX5& f = order == 0 ? static_cast<TField_AX5&>(cyl) : general;
        ASSERT_TRUE(f.LoadDATA(file, msgs));
        f.Reference = 0.25;
        EXPECT_NEAR(f.GetPotential({0, 0, 4.5}, cache), 5.5, 1e-12) << order;
        EXPECT_NEAR(f.GetPotential({0, 0, -4.999}, cache), 5.999, 1e-12) << order;
        EXPECT_NEAR(f.GetField({0, 0, 4.999}, cache).z, -1, 1e-12) << order;
        EXPECT_EQ(f.GetPotential({0, 0, 5.0}, cache), 0) << order;
        EXPECT_EQ(f.GetField({0, 0, 5.0}, cache), Vec3{}) << order;
        EXPECT_EQ(f.GetPotential({0, 0, 1e300}, cache), 0) << order;
    }
}

TEST_F(AX5Test, FileKeysLogLinesRowsAndBlock) {
    AX5FileData d = Sampled(2, 11, 0.25, 3, [](int n, double z) { return (n + 1) * z * z; });
    d.Version = "V2.05.0003";
    d.Field = "Entrance lens";
    d.Xo = 1.5;
    d.Yo = -2;
    d.Phi = 0.25;
    d.Vnorm = 10;
    d.Rnorm = 4;
    d.LSym = {true, false, false};
    d.RSym = {false, true, true};
    TField_AX5_3D f;
    ASSERT_TRUE(f.LoadDATA(Write("lens.AX5", d), msgs));
    EXPECT_EQ(f.MaxOrder, 2);
    EXPECT_EQ(f.Npoints, 11);
    EXPECT_EQ(f.Derivs, 3);
    EXPECT_EQ(f.Zstep, 0.25);
    EXPECT_EQ(f.Lz, 2.5);
    EXPECT_EQ(f.Rnorm, 4);
    EXPECT_EQ(f.Title, "Entrance lens");
    EXPECT_EQ(f.NormVoltage, 10);
    EXPECT_EQ(f.Origin.x, 1.5);
    EXPECT_EQ(f.Origin.y, -2);
    EXPECT_DOUBLE_EQ(static_cast<double>(f.Phi), 0.25);
    EXPECT_TRUE(f.LSym.Xmirror && !f.LSym.Ymirror && !f.LSym.Deriv);
    EXPECT_TRUE(!f.RSym.Xmirror && f.RSym.Ymirror && f.RSym.Deriv);
    EXPECT_TRUE(f.Loaded);
    EXPECT_TRUE(LogHas("Reading AX5 Data file from QOR Version 2.5.3"));
    EXPECT_TRUE(LogHas(" ***Calculating derivatives for 3 Harmonics: "));
    // The right end's point mirror continues 3·z² linearly, so the largest slope is the
    // one-sided difference at z = 2.5: (18.75 − 15.1875)/0.25.
    EXPECT_TRUE(LogHas("   dA2 /dz_1: AMax=1.42500000000000E+001"));

    ParameterList rows;
    f.ListParameters(rows);
    EXPECT_EQ(rows.Find("Type")->ValueText(), "General 3D Multipole");
    EXPECT_EQ(rows.Find("MaxOrder")->ValueText(), "2");
    EXPECT_EQ(rows.Find("MaxDerivs")->ValueText(), "3");
    EXPECT_EQ(rows.Find("Harmonics")->ValueText(), "3");
    EXPECT_EQ(rows.Find("Harm. Map")->ValueText(), "0,1,2");
    EXPECT_EQ(rows.Find("Zstep [gu]")->ValueText(), "0.25");
    EXPECT_EQ(rows.Find("Rnorm [mm]")->ValueText(), "4");
    TField_AX5_Cyl cyl;
    ParameterList cylRows;
    cyl.ListParameters(cylRows);
    for (const char* name : {"MaxDerivs", "Npoints", "Lz", "Zstep", "Rnorm"})
        EXPECT_NE(cylRows.Find(name), nullptr) << name;
    EXPECT_EQ(cylRows.Find("Harm. Map"), nullptr);

    TextWriter out;
    f.SaveBlock(out, "Field", "   ");
    const std::string text = out.Text();
    EXPECT_EQ(text.rfind("   Field = lens.AX5\r\n      Description = Entrance lens\r\n", 0), 0u);
    EXPECT_NE(text.find("      NormVoltage = 10\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n   end\r\n"), std::string::npos);
}

// A file of another version line, keys read case-sensitively, comments and an "Adata" block.
TEST_F(AX5Test, HandWrittenFileWithoutVersion) {
    std::ofstream(dir / "hand.ax5") << "QOR output\n"
                                       "MaxOrder = 0 ; axisymmetric\n"
                                       "Npoints = 3\n"
                                       "Zstep = 1\n"
                                       "Derivs = 2\n"
                                       "Rcylinder = 7\n"
                                       "Adata\n"
                                       "0 1\n"
                                       "1 2\n"
                                       "2 3\n"
                                       "end\n";
    TField_AX5_Cyl f;
    ASSERT_TRUE(f.LoadDATA(dir / "hand.ax5", msgs));
    EXPECT_TRUE(LogHas("Reading AX5 Data file from QOR Version Unknown"));
    EXPECT_EQ(f.Rnorm, 7);
    EXPECT_NEAR(f.GetPotential({0, 0, 1.5}, cache), 2.5, 1e-12);
}

// Bad files: each is refused with a clear error before anything is sized by its counts; the
// field keeps its path and answers zero.
TEST_F(AX5Test, BadFilesAreRefusedWithoutLargeAllocations) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const std::string head = "V1.0.0\r\n";
    const Case cases[] = {
        {"no data", head + "MaxOrder = 0\r\nNpoints = 2\r\nEND\r\n", "No data block"},
        {"huge order", head + "MaxOrder = 2000000000\r\nNpoints = 2\r\nData\r\n0 1 2\r\nEND\r\n",
         "ask for more samples than the file holds"},
        {"huge count", head + "Npoints = 2000000000\r\nData\r\n0 1\r\nEND\r\n",
         "ask for more samples than the file holds"},
        {"negative order", head + "MaxOrder = -3\r\nNpoints = 2\r\nData\r\nEND\r\n", "negative"},
        {"no samples", head + "Npoints = 0\r\nData\r\nEND\r\n", "no samples"},
        {"zero step", head + "Npoints = 2\r\nZstep = 0\r\nData\r\n0 1\r\n1 1\r\nEND\r\n",
         "not a positive step"},
        {"derivs", head + "Npoints = 2\r\nDerivs = 100000\r\nData\r\n0 1\r\n1 1\r\nEND\r\n",
         "Derivs = 100000 is outside"},
        {"empty", "", "Empty file"},
    };
    for (const Case& c : cases) {
        msgs.shown.clear();
        const auto path = dir / (std::string(c.name) + ".ax5");
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(path, c.text, error));
        TField_AX5_3D f;
        EXPECT_FALSE(f.LoadDATA(path, msgs)) << c.name;
        EXPECT_TRUE(msgs.AnyShownContaining("STOP in TField_AX5_3D.LoadDATA()\r\n")) << c.name;
        EXPECT_TRUE(msgs.AnyShownContaining(c.reason)) << c.name;
        EXPECT_EQ(f.FileName, path.string());
        EXPECT_FALSE(f.Loaded);
        EXPECT_EQ(f.GetPotential({0, 0, 0.5}, cache), 0) << c.name;
        EXPECT_EQ(f.GetField({0.1, 0, 0.5}, cache), Vec3{}) << c.name;
    }
    TField_AX5_3D missing;
    EXPECT_FALSE(missing.LoadDATA(dir / "nowhere.ax5", msgs));
    EXPECT_EQ(missing.GetPotential({}, cache), 0);
}

// Data lines with indices outside 0..Npoints-1, or too few numbers, are skipped.
TEST_F(AX5Test, DataIndicesOutOfRangeAreSkipped) {
    std::ofstream(dir / "idx.ax5") << "V1.0.0\nMaxOrder = 1\nNpoints = 3\nDerivs = 0\nData\n"
                                      "-1 99 99\n0 1 0\n1 2 0\n1 7\n2 3 0\n3 99 99\n"
                                      "2147483647 99 99\nx 1 1\nEND\n";
    TField_AX5_3D f;
    ASSERT_TRUE(f.LoadDATA(dir / "idx.ax5", msgs));
    EXPECT_EQ(f.harmonics[0].Data, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(f.harmonics[1].Data, (std::vector<double>{0, 0, 0}));
    EXPECT_TRUE(msgs.shown.empty());
}

TEST_F(AX5Test, NoChosenHarmonicStopsPrepareData) {
    AX5FileData d = Sampled(0, 4, 1, 2, [](int, double z) { return z; });
    TField_AX5_Cyl f;
    ASSERT_TRUE(f.LoadDATA(Write("one.ax5", d), msgs));
    f.composition[0] = 0;
    EXPECT_FALSE(f.PrepareData(msgs));
    EXPECT_TRUE(msgs.AnyShownContaining(
        "STOP in TField_AX5_Cyl.PrepareData()\r\nNo harmonics for reconstruction is chosen!"));
    EXPECT_EQ(f.GetPotential({0, 0, 1}, cache), 0);
    EXPECT_EQ(f.GetField({0, 0, 1}, cache), Vec3{});
}

} // namespace
} // namespace morvik
