#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "core/text/BinaryIO.h"
#include "core/text/Format.h"
#include "core/text/SafeFile.h"
#include "fields/FieldRegistry.h"
#include "fields/MultipoleFields.h"
#include "fields/PATestSupport.h"
#include "run/FlightFixture.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

using testing::Bench;
using testing::TempFolder;

// One harmonic of a file: its order and the A and B parts as functions of the plane index.
struct Part {
    int n;
    std::function<double(int)> A, B;
};

TReconstructionData MakeData(int nz, int maxOrder, double mmPerGu, double rnorm,
                             const std::vector<Part>& parts) {
    TReconstructionData d;
    d.Description = "made by the test";
    d.Nz = nz;
    d.Nfft = 16;
    d.MaxOrder = maxOrder;
    d.mm_per_gu = mmPerGu;
    d.Rnorm = rnorm;
    d.Rcylinder = 10;
    d.Flags.assign(static_cast<std::size_t>(maxOrder) + 1, 0);
    for (const Part& p : parts) {
        d.Flags[static_cast<std::size_t>(p.n)] = 1;
        auto& a = d.A.emplace_back();
        auto& b = d.B.emplace_back();
        a.Order = b.Order = p.n;
        for (int k = 0; k < nz; ++k) {
            a.Values.push_back(p.A ? p.A(k) : 0.0);
            b.Values.push_back(p.B ? p.B(k) : 0.0);
        }
    }
    return d;
}

std::function<double(int)> Constant(double v) {
    return [v](int) { return v; };
}

struct MultipoleTest : ::testing::Test {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    TempFolder dir;
    EvalCache cache;
    MultipoleTest() { sim.ClearModel(); }

    std::filesystem::path Binary(const std::string& name, const TReconstructionData& d) {
        std::string error;
        EXPECT_TRUE(WriteHarmonicFile(dir / name, d, error)) << error;
        return dir / name;
    }
    std::filesystem::path Text(const std::string& name, const TReconstructionData& d) {
        std::string error;
        EXPECT_TRUE(WriteAX2DTextFile(dir / name, d, error)) << error;
        return dir / name;
    }
    template <class F> F& Create(const std::filesystem::path& file) {
        const int slot = CreateFieldFromHeader(sim, file.filename().string(), file.parent_path());
        F* f = dynamic_cast<F*>(&sim.Fields[slot]);
        EXPECT_NE(f, nullptr) << file;
        return *f;
    }
    bool LogHas(std::string_view line) const {
        for (const auto& l : msgs.LogLines())
            if (l == line) return true;
        return false;
    }
};

using AX2DTest = MultipoleTest;
using AXXTest = MultipoleTest;

// Only A_2 = 1 at a normalisation radius equal to the grid step: V = X² − Y² and the field
// −(2X, −2Y, 0)/GridStep, from the binary file and from the text variant alike.
TEST_F(AX2DTest, OnlyA2GivesXSquaredMinusYSquared) {
    const auto data = MakeData(1, 2, 0.5, 0.5, {{2, Constant(1), Constant(0)}});
    for (const auto& file : {Binary("quad.AXX", data), Text("quad.ax2d", data)}) {
        TField_AX2D& f = Create<TField_AX2D>(file);
        EXPECT_TRUE(f.Loaded);
        EXPECT_EQ(f.GridStep, 0.5);
        for (const Vec3 mm : {Vec3{0.3, -0.7, 5}, Vec3{-1.2, 0.4, -80}, Vec3{0, 0, 0}}) {
            const double X = mm.x / 0.5, Y = mm.y / 0.5;
            EXPECT_NEAR(f.GetPotential(mm, cache), X * X - Y * Y, 1e-13) << file;
            const Vec3 F = f.GetField(mm, cache);
            EXPECT_NEAR(F.x, -2 * X / 0.5, 1e-13);
            EXPECT_NEAR(F.y, 2 * Y / 0.5, 1e-13);
            EXPECT_EQ(F.z, 0);
        }
    }
    EXPECT_TRUE(msgs.shown.empty());
}

// Plane hexapole and octupole, cosine and sine parts, with coefficients given at a
// normalisation radius of twice the grid step (q = 1/2): V = q^n r^n (A cos nφ − B sin nφ)
// exactly, whatever the radius.
TEST_F(AX2DTest, PlaneMultipolesMatchTheirAnalyticForms) {
    struct Case {
        int n;
        double A, B;
    };
    for (const Case c : {Case{3, 2.0, 0.0}, Case{4, 0.0, 1.5}, Case{3, -0.5, 0.8}}) {
        const double gridStep = 0.25, q = 0.5;
        const auto data =
            MakeData(1, c.n, gridStep, gridStep / q, {{c.n, Constant(c.A), Constant(c.B)}});
        TField_AX2D& f = Create<TField_AX2D>(Binary("plane.AXX", data));
        f.SetNormVoltage(4);
        f.Reference = 1;
        for (const double r : {0.1, 1.0, 3.0}) {
            for (const double phi : {0.0, 0.7, 2.5, -2.0}) {
                const Vec3 mm{gridStep * r * std::cos(phi), gridStep * r * std::sin(phi), 17};
                const double qr = std::pow(q * r, c.n);
                const double V = qr * (c.A * std::cos(c.n * phi) - c.B * std::sin(c.n * phi));
                EXPECT_NEAR(f.GetPotential(mm, cache), V / 4 + 1, 1e-12 * (1 + std::fabs(V)));
                // −∇V from ∂V/∂r = nV/r and ∂V/∂φ.
                const double dr = c.n * V / r;
                const double dphi =
                    qr * c.n * (-c.A * std::sin(c.n * phi) - c.B * std::cos(c.n * phi));
                const Vec3 F = f.GetField(mm, cache);
                const double s = -1 / (gridStep * 4);
                EXPECT_NEAR(F.x, s * (dr * std::cos(phi) - dphi * std::sin(phi) / r), 1e-11);
                EXPECT_NEAR(F.y, s * (dr * std::sin(phi) + dphi * std::cos(phi) / r), 1e-11);
            }
        }
    }
}

// The text variant: a long header is cut to 100 characters, lines after "end" are not read,
// orders outside 0..M are skipped, unlisted orders are absent.
TEST_F(AX2DTest, TextVariantReaderLogsRowsAndBlock) {
    std::ofstream(dir / "hand.AX2D") << std::string(120, 'h') << "\r\n"
                                     << "ignored\r\n3 Xo\r\n-2 Yo\r\n0.5\r\n1.0\r\n4\r\n"
                                     << "2 1 0\r\n7 5 5\r\n3 0.25 -1\r\nend\r\n4 9 9\r\n";
    TReconstructionData d;
    std::string error;
    ASSERT_TRUE(ReadAX2DTextFile(dir / "hand.AX2D", d, error)) << error;
    EXPECT_EQ(d.Description, std::string(100, 'h'));
    EXPECT_EQ(d.Xo, 3);
    EXPECT_EQ(d.Yo, -2);
    EXPECT_EQ(d.Flags, (std::vector<std::uint8_t>{0, 0, 1, 1, 0}));

    TField_AX2D& f = Create<TField_AX2D>(dir / "hand.AX2D");
    EXPECT_EQ(f.Origin.x, 3);
    EXPECT_EQ(f.Origin.y, -2);
    EXPECT_EQ(f.q, 0.5);
    EXPECT_TRUE(LogHas("2D Multipole Field"));
    EXPECT_TRUE(LogHas("     A2 Harmonic: 1.0000000E+000 "));
    EXPECT_TRUE(LogHas("     B3 Harmonic: -1.0000000E+000 "));
    ParameterList rows;
    f.ListParameters(rows);
    EXPECT_EQ(rows.Find("Type")->ValueText(), "2D Multipole Expansion");
    EXPECT_EQ(rows.Find("Harmonics")->ValueText(), "2");
    EXPECT_EQ(rows.Find("Harm. Map")->ValueText(), "2,3");
    EXPECT_EQ(rows.Find("Rnorm [mm]")->ValueText(), "1");
    EXPECT_EQ(rows.Find("Rcylinder [gu]")->ValueText(), "2");
    EXPECT_EQ(rows.Find("Nz"), nullptr);
    TextWriter out;
    f.SaveBlock(out, "Field", "");
    EXPECT_EQ(out.Text().rfind("Field = hand.AX2D\r\n", 0), 0u);
}

// An ion in a plane quadrupole made of one harmonic follows the analytic quadrupole: simple
// harmonic motion in x at ω² = AccelFactor·k, the same steps as the analytic field kind.
TEST(AX2DFlight, QuadrupoleHarmonicFliesLikeTheAnalyticQuadrupole) {
    TempFolder dir;
    const double c = 1.0; // V per grid unit², at a normalisation radius of one grid step
    std::string error;
    ASSERT_TRUE(WriteHarmonicFile(
        dir / "quad.axx", MakeData(1, 2, 0.5, 0.5, {{2, Constant(c), Constant(0)}}), error));
    const auto fly = [&](bool expansion) {
        auto b = std::make_unique<Bench>();
        const int r = b->AddCube(20);
        const int s = b->AddConstSignal(3.0);
        if (expansion) {
            auto& f = b->AddField<TField_AX2D>(r, s);
            EXPECT_TRUE(f.LoadDATA(dir / "quad.axx", b->msgs));
            f.SetNormVoltage(10);
        } else {
            auto& q = b->AddField<TField_Quad>(r, s);
            q.SetGridStep(0.5);
            q.SetNormVoltage(10);
            q.parA = c;
            q.parB = -c;
        }
        b->Place({Bench::MakeIon(100, 1, {1.2, 0, 0.3}, {0, 0, 0.01})});
        return b;
    };
    auto ref = fly(false);
    auto ax = fly(true);
    const double k = 2 * c / 10 / 0.25 * 3.0; // V/mm² per mm of x
    const double omega = std::sqrt(ax->Ion(0).AccelFactor * k);
    const double period = 2 * M_PI / omega;
    IonAdvanceContext refCtx(ref->sim), axCtx(ax->sim);
    ref->Advance(0, period / 64, 2.25 * period, refCtx);
    ax->Advance(0, period / 64, 2.25 * period, axCtx);
    ASSERT_EQ(ax->Ion(0).IonState, IonFlying);
    // Two and a quarter periods: through the axis at full speed.
    EXPECT_NEAR(ax->Ion(0).State[1], 0, 1e-4);
    EXPECT_NEAR(ax->Ion(0).State[4], -1.2 * omega, 1e-4 * omega);
    EXPECT_NEAR(ax->Ion(0).State[3], 0.3 + 0.01 * 2.25 * period, 1e-12);
    for (int i = 1; i <= 6; ++i)
        EXPECT_NEAR(ax->Ion(0).State[i], ref->Ion(0).State[i], 1e-10);
}

// A hexapole (cosine part) and an octupole (sine part) varying along z as cos(kz), from a
// binary file of 201 planes one grid unit apart, coefficients at Rnorm = 2 grid steps. The
// analytic potentials are I_n(kr)·cos(nφ)·cos(kz) and −I_n(kr)·sin(nφ)·cos(kz); the series
// to the fourth derivative leaves a truncation far below the central differences' relative
// (2k)²/6 on each correction term, and between planes the linear interpolation adds k²/8 of
// the potential.
TEST_F(AXXTest, ThreeDimensionalHexapoleAndOctupoleMatchBesselSolutions) {
    const double k = 0.05, gridStep = 0.2, q = 0.5;
    for (const int n : {3, 4}) {
        const bool sine = n == 4;
        // Per grid unit the harmonic is (k/2)^n/n!·cos(kz); the file holds it at Rnorm.
        const double amp = std::pow(k / 2, n) / std::tgamma(n + 1.0) / std::pow(q, n);
        const std::function<double(int)> wave = [=](int p) { return amp * std::cos(k * p); };
        const auto zero = Constant(0);
        const auto data =
            MakeData(201, n, gridStep, gridStep / q, {{n, sine ? zero : wave, sine ? wave : zero}});
        TField_AX3D& f = Create<TField_AX3D>(Binary("wave.axx", data));
        ASSERT_TRUE(f.Loaded);
        EXPECT_EQ(f.Nz, 201);
        for (const double r : {0.5, 2.0, 3.0}) {
            const double lead = std::pow(k * r / 2, n) / std::tgamma(n + 1.0);
            for (const double phi : {0.4, -2.2}) {
                for (const double z : {0.0, 3.0, -41.0, 150.0, 7.5, -99.5}) {
                    const bool onPlane = z == std::round(z);
                    const double eps = 2 * std::pow(2 * k, 2) / 12;
                    const double tol =
                        (onPlane ? 0 : k * k / 8 * lead) + eps * lead * std::pow(k * r, 2) / 4;
                    const Vec3 mm = gridStep * Vec3{r * std::cos(phi), r * std::sin(phi), z};
                    const double angular = sine ? -std::sin(n * phi) : std::cos(n * phi);
                    const double dAngular = sine ? -n * std::cos(n * phi) : -n * std::sin(n * phi);
                    const double In = std::cyl_bessel_i(n, k * r);
                    const double dIn =
                        0.5 * (std::cyl_bessel_i(n - 1, k * r) + std::cyl_bessel_i(n + 1, k * r));
                    EXPECT_NEAR(f.GetPotential(mm, cache), In * angular * std::cos(k * z), tol)
                        << "n " << n << " r " << r << " z " << z;
                    const double dr = k * dIn * angular * std::cos(k * z);
                    const double dphi = In * dAngular * std::cos(k * z);
                    const double dz = -k * In * angular * std::sin(k * z);
                    const Vec3 F = f.GetField(mm, cache);
                    const double tolF = ((n + 2) / r + k) * tol / gridStep + 1e-13;
                    EXPECT_NEAR(F.x, -(dr * std::cos(phi) - dphi * std::sin(phi) / r) / gridStep,
                                tolF);
                    EXPECT_NEAR(F.y, -(dr * std::sin(phi) + dphi * std::cos(phi) / r) / gridStep,
                                tolF);
                    EXPECT_NEAR(F.z, -dz / gridStep, tolF + k * k / 6 * lead * k / gridStep);
                }
            }
        }
    }
    EXPECT_TRUE(LogHas("AXIAL Distribution DATA"));
    EXPECT_TRUE(msgs.shown.empty());
}

TEST_F(AXXTest, ThreeDimensionalRowsAndLogLines) {
    const auto data =
        MakeData(5, 3, 1, 1,
                 {{1, [](int k) { return 2.0 * k; }, Constant(0)}, {3, Constant(1), Constant(0)}});
    TField_AX3D& f = Create<TField_AX3D>(Binary("five.AXX", data));
    EXPECT_TRUE(LogHas("     dA1 /dz_1: AMax=  2.00000000"));
    EXPECT_TRUE(LogHas("     dA3 /dz_4: AMax=  0.00000000"));
    ParameterList rows;
    f.ListParameters(rows);
    EXPECT_EQ(rows.Find("Type")->ValueText(), "3D Multipole Expansion");
    EXPECT_EQ(rows.Find("Harm. Map")->ValueText(), "1,3");
    EXPECT_EQ(rows.Find("Nz")->ValueText(), "5");
    EXPECT_EQ(rows.Find("Zstep [gu]")->ValueText(), "1");
    EXPECT_EQ(rows.Find("Nfft")->ValueText(), "16");
    // Beyond the last plane by one spacing the field ends; a Reference is added neither
    // inside nor beyond the planes.
    const double inside = f.GetPotential({0.5, 0, 4.5}, cache);
    EXPECT_NE(inside, 0);
    f.Reference = 3;
    EXPECT_EQ(f.GetPotential({0.5, 0, 4.5}, cache), inside);
    EXPECT_EQ(f.GetPotential({0.5, 0, 5.0}, cache), 0);
}

void PatchInt32(std::vector<std::byte>& bytes, std::size_t offset, std::int32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] =
            static_cast<std::byte>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
}

// Bad binary files: each is refused with a clear error before anything is sized by its counts,
// and the field answers zero.
TEST_F(AXXTest, BadBinaryFilesAreRefused) {
    std::string error;
    ASSERT_TRUE(WriteHarmonicFile(dir / "good.axx",
                                  MakeData(5, 2, 1, 1, {{2, Constant(1), Constant(0)}}), error));
    std::vector<std::byte> good;
    ASSERT_TRUE(ReadBinaryFile(dir / "good.axx", good, error, 1 << 20));
    // Nfft = 16: blocks of 64 values, the first 5 of them planes.
    ASSERT_EQ(good.size(), 151u + 3 + 2 * 64 * 10);
    constexpr std::size_t kNz = 109, kWord = 113, kOrder = 117, kRnorm = 131, kFlags = 151;
    struct Case {
        const char* name;
        std::function<void(std::vector<std::byte>&)> spoil;
        const char* reason;
    };
    const Case cases[] = {
        {"cut in the description", [](auto& b) { b.resize(60); }, "description"},
        {"cut in the scales", [](auto& b) { b.resize(135); }, "Rnorm"},
        {"cut in the flags", [](auto& b) { b.resize(152); }, "flags"},
        {"cut in the data", [](auto& b) { b.resize(b.size() - 1); }, "disagrees with the file"},
        {"a byte too many", [](auto& b) { b.push_back(std::byte{0}); }, "disagrees with the file"},
        {"huge Nz", [](auto& b) { PatchInt32(b, kNz, 2000000000); },
         "cannot hold the 2000000000 z planes"},
        {"word of other blocks", [](auto& b) { PatchInt32(b, kWord, 68); },
         "4*Nfft = 68 disagrees with the file: 1 harmonics take 1360 bytes of data, the file "
         "holds 1280"},
        {"word below Nz", [](auto& b) { PatchInt32(b, kWord, 4); }, "cannot hold the 5 z planes"},
        {"huge order", [](auto& b) { PatchInt32(b, kOrder, 2000000000); },
         "too short for the flags"},
        {"negative order", [](auto& b) { PatchInt32(b, kOrder, -1); }, "negative"},
        {"no planes", [](auto& b) { PatchInt32(b, kNz, 0); }, "no z planes"},
        {"zero Rnorm",
         [](auto& b) {
             const auto zero = DoubleToExtended(0.0);
             std::copy(zero.begin(), zero.end(), b.begin() + kRnorm);
         },
         "not a positive radius"},
        {"no harmonic",
         [](auto& b) {
             b[kFlags + 2] = std::byte{0};
             b.resize(kFlags + 3);
         },
         "STOP in TField_AXX.PrepareData()\r\nNo harmonics for reconstruction is chosen!"},
    };
    for (const Case& c : cases) {
        msgs.shown.clear();
        auto bytes = good;
        c.spoil(bytes);
        ASSERT_TRUE(WriteFileAtomically(dir / "bad.axx", bytes, error));
        TField_AX3D f;
        EXPECT_FALSE(f.LoadDATA(dir / "bad.axx", msgs)) << c.name;
        EXPECT_TRUE(msgs.AnyShownContaining(c.reason)) << c.name;
        EXPECT_FALSE(f.Loaded) << c.name;
        EXPECT_EQ(f.GetPotential({0.5, 0.5, 1}, cache), 0) << c.name;
        EXPECT_EQ(f.GetField({0.5, 0.5, 1}, cache), Vec3{}) << c.name;
    }
}

// A file written byte by byte from the layout, not by our writer (tests/data/quadrupole_axx.py):
// A_2 = 1 and B_2 = 0.5 on three planes, each part in a block of 4·Nfft = 4 values, at a
// normalisation radius of one grid step of 0.5 mm: V = X² − Y² − XY.
TEST_F(AXXTest, HandMadeFileIsReadByItsBlockSizeWord) {
    std::vector<std::byte> bytes;
    std::string error;
    ASSERT_TRUE(ReadBinaryFile(MORVIK_TEST_DATA "/quadrupole.axx", bytes, error, 1 << 20));
    ASSERT_TRUE(WriteFileAtomically(dir / "quadrupole.axx", bytes, error));
    TField_AX3D& f = Create<TField_AX3D>(dir / "quadrupole.axx");
    ASSERT_TRUE(f.Loaded);
    EXPECT_EQ(f.Nz, 3);
    EXPECT_EQ(f.Nfft, 1);
    EXPECT_EQ(f.GridStep, 0.5);
    const double X = 0.6, Y = -0.4;
    for (const double z : {0.0, 0.3, 0.7, -1.2}) {
        const Vec3 p{0.5 * X, 0.5 * Y, z};
        EXPECT_NEAR(f.GetPotential(p, cache), X * X - Y * Y - X * Y, 1e-15) << z;
        const Vec3 E = f.GetField(p, cache);
        EXPECT_NEAR(E.x, -(2 * X - Y) / 0.5, 1e-14) << z;
        EXPECT_NEAR(E.y, -(-2 * Y - X) / 0.5, 1e-14) << z;
        EXPECT_NEAR(E.z, 0, 1e-14) << z;
    }
    EXPECT_EQ(f.GetPotential({0.3, -0.2, 1.5}, cache), 0);
    EXPECT_TRUE(msgs.shown.empty());

    // The same file with a word that names blocks of another length is refused.
    for (const std::int32_t word : {8, 2}) {
        auto spoilt = bytes;
        PatchInt32(spoilt, 113, word);
        ASSERT_TRUE(WriteFileAtomically(dir / "spoilt.axx", spoilt, error));
        TField_AX3D g;
        msgs.shown.clear();
        EXPECT_FALSE(g.LoadDATA(dir / "spoilt.axx", msgs)) << word;
        EXPECT_TRUE(msgs.AnyShownContaining(FormatText("4*Nfft = %d", word))) << word;
        EXPECT_FALSE(g.Loaded);
    }
}

TEST_F(AX2DTest, BadTextFilesAreRefused) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    const std::string head = "header\r\n\r\n0\r\n0\r\n";
    const Case cases[] = {
        {"short", "header\r\n\r\n0\r\n", "fewer than the 7 header lines"},
        {"bad number", head + "abc\r\n1\r\n2\r\n2 1 0\r\nEND\r\n", "Lines 3 to 7"},
        {"huge order", head + "1\r\n1\r\n2000000000\r\n2 1 0\r\nEND\r\n", "does not fit"},
        {"zero Rnorm", head + "1\r\n0\r\n2\r\n2 1 0\r\nEND\r\n", "not a positive radius"},
        {"nothing listed", head + "1\r\n1\r\n2\r\nEND\r\n2 1 0\r\n",
         "No harmonics for reconstruction is chosen!"},
    };
    for (const Case& c : cases) {
        msgs.shown.clear();
        std::string error;
        ASSERT_TRUE(WriteFileAtomically(dir / "bad.ax2d", c.text, error));
        TField_AX2D f;
        EXPECT_FALSE(f.LoadDATA(dir / "bad.ax2d", msgs)) << c.name;
        EXPECT_TRUE(msgs.AnyShownContaining(c.reason)) << c.name;
        EXPECT_EQ(f.GetPotential({0.5, 0.5, 1}, cache), 0) << c.name;
    }
    // A failed reload leaves nothing of the previous file.
    TField_AX2D f;
    ASSERT_TRUE(
        f.LoadDATA(Binary("ok.axx", MakeData(1, 2, 1, 1, {{2, Constant(1), Constant(0)}})), msgs));
    EXPECT_NE(f.GetPotential({1, 0, 0}, cache), 0);
    EXPECT_FALSE(f.LoadDATA(dir / "bad.ax2d", msgs));
    EXPECT_EQ(f.GetPotential({1, 0, 0}, cache), 0);
}

} // namespace
} // namespace morvik
