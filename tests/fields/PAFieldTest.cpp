/*
 * Tests that potential-array fields loaded from arrays written with WriteArray attach to shared
 * grid slots, evaluate through mirrors, rotations and the cylindrical axis mapping, save and
 * reload their parameter blocks, and fly an ion the same way an analytic quadrupole does. The
 * fixture holds a Simulation reporting to RecordingMessages, a TempFolder for the written arrays
 * and one EvalCache passed to every evaluation. Load builds a field from a file header and
 * downcasts the slot it lands in. Each test loads first, then sets norm voltage, step, schemes or
 * mirrors, and only then evaluates.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "fields/FieldRegistry.h"
#include "fields/PAFields.h"
#include "fields/PATestSupport.h"
#include "run/FlightFixture.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

using testing::Bench;
using testing::TempFolder;
using testing::WriteArray;

struct PAFieldTest : ::testing::Test {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    TempFolder dir;
    EvalCache cache;
    // ClearModel starts every test from an empty model, so the first array loaded takes grid slot
    // 1 and the grid counts checked below start from zero.
    PAFieldTest() { sim.ClearModel(); }

    // CreateFieldFromHeader gets the file name and its folder separately and returns a slot in
    // sim.Fields; the EXPECT records a failure when that slot holds a field type other than F.
    template <class F> F& Load(const std::filesystem::path& file) {
        const int slot = CreateFieldFromHeader(sim, file.filename().string(), file.parent_path());
        F* f = dynamic_cast<F*>(&sim.Fields[slot]);
        EXPECT_NE(f, nullptr);
        return *f;
    }
};

// x + 2y + 3z + x·y: even in no axis, so each mirror sign shows.
PAFileData Ramp3D(int mirror) {
    // The arguments are symmetry, node counts nx, ny, nz, mirror bits, maximum voltage and the
    // node function; bit 0 mirrors x, bit 1 y and bit 2 z, so 0b011 gives Xmirror = Ymirror = 1
    // and Zmirror = 0 as checked below.
    return MakePAData(1, 6, 6, 6, mirror, 100000,
                      [](int i, int j, int k) { return i + 2.0 * j + 3.0 * k + i * j; });
}

TEST_F(PAFieldTest, AttachTakesTheArraysSettings) {
    auto& f = Load<TField_PA3D>(WriteArray(dir / "ramp.pa", Ramp3D(0b011)));
    EXPECT_EQ(f.GridSlot, 1);
    EXPECT_TRUE(f.Loaded);
    EXPECT_TRUE(f.Enabled);
    EXPECT_EQ(f.Title, "ramp.pa");
    EXPECT_EQ(f.FileName, "ramp.pa");
    EXPECT_EQ(f.NormVoltage, 10000);
    EXPECT_EQ(f.Nx, 6);
    EXPECT_EQ(f.Xmirror, 1);
    EXPECT_EQ(f.Ymirror, 1);
    EXPECT_EQ(f.Zmirror, 0);
    EXPECT_EQ(f.TypeCaption(), "3D Planar SIMION.PA");
    // Two fields of the same file share the cached array.
    auto& g = Load<TField_PA3D>(dir / "ramp.pa");
    // The second load returns slot 1 again and the grid count stays at one, so both fields read
    // one array.
    EXPECT_EQ(g.GridSlot, 1);
    EXPECT_EQ(sim.Grids.Count(), 1);
    EXPECT_EQ(g.Grid()->Arrays(), sim.Grids[1].Arrays());
}

// A file holding plain text is refused: LoadDATA returns false and resets the field, so the title
// set before is cleared, the step of 3 falls back to 1, evaluation gives zero potential and field,
// and no grid slot is taken.
TEST_F(PAFieldTest, MissingOrRefusedFilesLeaveAnEmptyField) {
    std::ofstream(dir / "plain.pa7") << "not an array";
    TField_PA3D f;
    f.Title = "keep?";
    f.SetGridStep(3);
    EXPECT_FALSE(f.LoadDATA(sim, dir / "plain.pa7"));
    EXPECT_EQ(f.GridSlot, 0);
    EXPECT_FALSE(f.Enabled);
    EXPECT_TRUE(f.Title.empty());
    EXPECT_EQ(f.GridStep, 1);
    EXPECT_EQ(f.GetPotential({1, 1, 1}, cache), 0);
    EXPECT_EQ(f.GetField({1, 1, 1}, cache), Vec3{});
    EXPECT_EQ(sim.Grids.Count(), 0);
}

TEST_F(PAFieldTest, MirrorSignsRestoreTheOtherOctants) {
    auto& f = Load<TField_PA3D>(WriteArray(dir / "ramp.pa", Ramp3D(0)));
    f.SetNormVoltage(1);
    f.Vinterpolation = VBiLinear;
    const Vec3 p{1.5, 2.25, 1.75}, q{-1.5, 2.25, 1.75};
    // Without a mirror, bilinear interpolation reproduces the ramp exactly because each term is
    // linear in every axis: 1.5 + 2·2.25 + 3·1.75 + 1.5·2.25 = 14.625 with norm voltage 1. q is p
    // reflected in x, outside the stored half.
    const double v = f.GetPotential(p, cache);
    const Vec3 e = f.GetField(p, cache);
    EXPECT_NEAR(v, 1.5 + 4.5 + 5.25 + 1.5 * 2.25, 1e-12);
    // An even x mirror gives V(q) = V(p) and flips only Ex; the odd mirror at −1 negates V, so Ex
    // keeps its sign while Ey and Ez flip.
    f.SetXmirror(1);
    EXPECT_EQ(f.GetPotential(q, cache), v);
    EXPECT_EQ(f.GetField(q, cache), (Vec3{-e.x, e.y, e.z}));
    f.SetXmirror(-1);
    EXPECT_EQ(f.GetPotential(q, cache), -v);
    EXPECT_EQ(f.GetField(q, cache), (Vec3{e.x, -e.y, -e.z}));
    // With the x mirror off, q lies outside the array, where the potential is the field's
    // Reference and the field is zero.
    f.SetXmirror(0);
    f.Reference = 7;
    EXPECT_EQ(f.GetPotential(q, cache), 7);
    EXPECT_EQ(f.GetField(q, cache), Vec3{});
}

TEST_F(PAFieldTest, RotatedAndScaledFieldUsesTheFullLocalFrame) {
    auto& f = Load<TField_PA3D>(WriteArray(dir / "ramp.pa", Ramp3D(0)));
    f.SetGridStep(0.5);
    f.Origin.x = 0.25;
    f.SetPsiDeg(30);
    f.SetThetDeg(10);
    const Vec3 p{0.9, 1.1, 0.8};
    const Vec3 l = f.ToLocal(p);
    // plain shares grid slot 1 and the 0.5 step but has no origin or rotation, so equal potentials
    // at l show that ToLocal applies only the origin shift and the angles, the step being applied
    // inside evaluation for both fields.
    TField_PA3D plain;
    plain.Attach(sim.Grids, 1);
    plain.SetGridStep(0.5);
    EXPECT_DOUBLE_EQ(f.GetPotential(p, cache), plain.GetPotential(l, cache));
    const Vec3 e = f.GetField(p, cache), el = plain.GetField(l, cache);
    // The field found in the local frame, turned back with VectorToWorkBench, must match the
    // work-bench field in each component.
    const Vec3 back = f.VectorToWorkBench(el);
    EXPECT_NEAR(e.x, back.x, 1e-12);
    EXPECT_NEAR(e.y, back.y, 1e-12);
    EXPECT_NEAR(e.z, back.z, 1e-12);
}

TEST_F(PAFieldTest, CylindricalFieldMapsAxisToZAndIsFiniteOnTheAxis) {
    // V = z² − r²/2 in grid units, mirrored across z = 0.
    auto& f = Load<TField_PACyl>(WriteArray(
        dir / "lens.pa",
        MakePAData(0, 12, 8, 1, 1, 1000, [](int i, int j, int) { return i * i - j * j / 2.0; })));
    f.SetNormVoltage(1);
    // Node i runs along the axis and j along the radius; with a 2 mm step the point (3, 4, −6)
    // sits at r = 5 mm = 2.5 and z = −3 in grid units.
    f.SetGridStep(2);
    f.Vinterpolation = VCubicSpline;
    // Schemes 0 to 2 must give the same values, as node differences are exact for this quadratic
    // potential.
    for (int code : {0, 1, 2}) {
        f.Einterpolation = code;
        // On the axis at z = 5 mm, 2.5 grid units, x and y are exactly zero and Ez = −2·2.5 per
        // grid unit over the 2 mm step = −2.5, a finite value at r = 0.
        const Vec3 onAxis = f.GetField({0, 0, 5}, cache);
        EXPECT_EQ(onAxis.x, 0);
        EXPECT_EQ(onAxis.y, 0);
        EXPECT_NEAR(onAxis.z, -2 * 2.5 / 2, 1e-9);
        // Off the axis at z < 0: radial field outwards, axial field mirrored.
        const Vec3 e = f.GetField({3, 4, -6}, cache);
        // −dV/dr = r = 2.5 over the 2 mm step is 1.25, split by the direction (3, 4)/5; the axial
        // −dV/dz at |z| = 3 is −6, halved by the step to −3 and turned to +3 by the z mirror.
        EXPECT_NEAR(e.x, 2.5 * 0.6 / 2, 1e-9) << code;
        EXPECT_NEAR(e.y, 2.5 * 0.8 / 2, 1e-9) << code;
        EXPECT_NEAR(e.z, 2 * 3.0 / 2, 1e-9) << code;
    }
    // The mirror reads the potential at z = +3: 9 − 2.5²/2 = 5.875.
    EXPECT_NEAR(f.GetPotential({3, 4, -6}, cache), 9 - 2.5 * 2.5 / 2, 1e-9);
}

TEST_F(PAFieldTest, Planar2DDerivativesCarryGridStepAndMirrorSigns) {
    // V = x³ − 3xy² (grid units), exact for the High Order-1 scheme.
    auto& f = Load<TField_PA2D>(
        WriteArray(dir / "plane.pa", MakePAData(1, 12, 12, 1, 0, 1000, [](int i, int j, int) {
                       return double(i) * i * i - 3.0 * i * j * j;
                   })));
    f.SetNormVoltage(2);
    f.SetGridStep(0.5);
    f.Einterpolation = EHighOrder1Full;
    DerivativeCoefficients d;
    f.GetDerivatives({2, 1.5, 9}, d, cache); // X = 4, Y = 3
    // Each expected value is the grid-unit derivative times 1/0.5 per order, then halved: ∂xU =
    // 3·16 − 27 = 21 gives 21·2/2, ∂x∂yU = −18 gives −18·4/2 = −36, and ∂xxxU = 6 gives 6·8/2 =
    // 24.
    EXPECT_NEAR(d[1], (3 * 16 - 27) * 2 / 2.0, 1e-8);
    EXPECT_NEAR(d[7], -6 * 3 * 4 / 2.0, 1e-8);
    EXPECT_NEAR(d[10], 6 * 8 / 2.0, 1e-7);
    f.SetXmirror(-1); // odd continuation: V(−x) = −V(x)
    DerivativeCoefficients m;
    // The reflected point (−2, 1.5) reads the stored array at (2, 1.5), so each derivative can be
    // compared with the one in d.
    f.GetDerivatives({-2, 1.5, 9}, m, cache);
    EXPECT_NEAR(m[1], d[1], 1e-8);   // V(x) = −U(−x): ∂x V = U_x
    EXPECT_NEAR(m[2], -d[2], 1e-8);  // ∂y V = −U_y
    EXPECT_NEAR(m[7], d[7], 1e-8);   // ∂x∂y V = U_xy
    EXPECT_NEAR(m[10], d[10], 1e-7); // ∂xxx V = U_xxx
}

TEST_F(PAFieldTest, BlockRoundTripAndSchemeCaptions) {
    auto& f = Load<TField_PA3D>(WriteArray(dir / "ramp.pa", Ramp3D(1)));
    // Captions map to codes: "High Order-2 full" sets Vinterpolation 5 and "High Order-1 full"
    // sets Einterpolation 12; a repeat reports Unchanged, and an unknown caption falls back to 0
    // yet reports Changed.
    EXPECT_EQ(f.SetParameter("Vinterpolation", "High Order-2 full"), EditResult::Changed);
    EXPECT_EQ(f.Vinterpolation, 5);
    EXPECT_EQ(f.SetParameter("Einterpolation", "High Order-1 full"), EditResult::Changed);
    EXPECT_EQ(f.Einterpolation, 12);
    EXPECT_EQ(f.SetParameter("Einterpolation", "High Order-1 full"), EditResult::Unchanged);
    EXPECT_EQ(f.SetParameter("Vinterpolation", "whatever"), EditResult::Changed);
    EXPECT_EQ(f.Vinterpolation, 0);
    f.Vinterpolation = 3;
    TextWriter out;
    // The block is CRLF text: the key line names the file, parameters are indented by three
    // spaces, and the mirrors come last before end; Ramp3D(1) sets only bit 0, so Xmirror = 1 and
    // the other two are 0.
    f.SaveBlock(out, "Field", "");
    const std::string text = out.Text();
    EXPECT_NE(text.find("Field = ramp.pa\r\n"), std::string::npos);
    EXPECT_NE(text.find("   Vinterpolation  = 3\r\n"), std::string::npos);
    EXPECT_NE(text.find("   Einterpolation  = 12\r\n"), std::string::npos);
    EXPECT_NE(text.find("   Xmirror = 1\r\n   Ymirror = 0\r\n   Zmirror = 0\r\nend"),
              std::string::npos);
    auto& g = Load<TField_PA3D>(dir / "ramp.pa");
    // Feeding each saved line through LoadKey to a fresh field of the same file restores both
    // schemes.
    for (std::string_view line : SplitLines(text))
        g.LoadKey(line, 8.0);
    EXPECT_EQ(g.Vinterpolation, 3);
    EXPECT_EQ(g.Einterpolation, 12);
    ParameterList rows;
    g.ListParameters(rows);
    ASSERT_NE(rows.Find("Vinterpolation"), nullptr);
    // Parameter rows show codes as captions: Vinterpolation 3 reads "3-d Order" and Xmirror 1
    // reads "Positive".
    EXPECT_EQ(rows.Find("Vinterpolation")->ValueText(), "3-d Order");
    EXPECT_EQ(rows.Find("Xmirror")->ValueText(), "Positive");
    EXPECT_EQ(rows.Find("Type")->ValueText(), "3D Planar SIMION.PA");
}

// An ion in an ideal quadrupole array follows the analytic quadrupole. Every field scheme
// reproduces the fields of quadratic potentials exactly (node differences are exact for them),
// so the two trajectories agree to the integrator's rounding.
TEST(PAFieldFlight, QuadrupoleArrayMatchesTheAnalyticQuadrupole) {
    TempFolder dir;
    const double r0 = 10; // grid units; 5 mm with the 0.5 mm step
    // A 25×25 planar 2D array mirrored in x and y holds 100(i² − j²)/r0² clamped to ±100, and the
    // second function marks nodes with |i² − j²| ≥ r0² as electrodes.
    const auto file = WriteArray(
        dir / "quad.pa",
        MakePAData(
            1, 25, 25, 1, 0b011, 100,
            [=](int i, int j, int) {
                return std::clamp(100 * (i * i - j * j) / (r0 * r0), -100.0, 100.0);
            },
            [=](int i, int j, int) { return std::fabs(double(i * i - j * j)) >= r0 * r0; }));
    Bench ref;
    {
        const int r = ref.AddCube(20);
        auto& q = ref.AddField<TField_Quad>(r, ref.AddConstSignal(3.0));
        q.SetGridStep(0.5);
        q.SetNormVoltage(10);
        // Both coefficients are ±100/r0² = ±1, the scale of the array potential.
        q.parA = 100 / (r0 * r0);
        q.parB = -100 / (r0 * r0);
        ref.Place({Bench::MakeIon(100, 1, {1.2, 0, 0.3}, {0, 0, 0.01})});
    }
    // 2·100/100 = 2 per grid unit², over the norm voltage 10, over the squared 0.5 mm step, times
    // the 3 V signal gives k = 2.4.
    const double k = 2 * 100 / (r0 * r0) / 10 / 0.25 * 3.0; // V/mm² per mm of x
    // x oscillates harmonically at angular frequency √(AccelFactor·k), so after three whole
    // periods of 64 steps each it is back at 1.2 to within 1e-4.
    const double period = 2 * M_PI / std::sqrt(ref.Ion(0).AccelFactor * k);
    IonAdvanceContext refCtx(ref.sim);
    ref.Advance(0, period / 64, 3 * period, refCtx);
    ASSERT_EQ(ref.Ion(0).IonState, IonFlying);
    EXPECT_NEAR(ref.Ion(0).State[1], 1.2, 1e-4); // three full periods
    // Each E scheme code, including 12 and 13, must reproduce the reference positions and
    // velocities, State[1] to State[6], to within 1e-9.
    for (int code : {0, 1, 2, 3, 12, 13}) {
        Bench b;
        b.sim.workbench.Folder = dir.path();
        const int r = b.AddCube(20);
        auto& f = b.AddField<TField_PA2D>(r, b.AddConstSignal(3.0));
        ASSERT_TRUE(f.LoadDATA(b.sim, file));
        f.SetGridStep(0.5);
        f.Einterpolation = code;
        b.Place({Bench::MakeIon(100, 1, {1.2, 0, 0.3}, {0, 0, 0.01})});
        IonAdvanceContext ctx(b.sim);
        b.Advance(0, period / 64, 3 * period, ctx);
        for (int c = 1; c <= 6; ++c)
            EXPECT_NEAR(b.Ion(0).State[c], ref.Ion(0).State[c], 1e-9) << "code " << code;
    }
}

} // namespace
} // namespace morvik
