/*
 * Tests Rotation::Build and the analytic fields Uniform, LN and Quad. For known points it checks
 * potential and field against the formulas, and checks that the field equals minus the numerical
 * gradient once origin shift, grid step, norm voltage, reference and rotation are all set. It also
 * checks that SaveBlock text read back through LoadKey saves identically, including the old angle
 * key of early file versions. Finally it checks SetParameter's three outcomes: Changed, Unchanged
 * for text it cannot use, and Rejected for out-of-range numbers.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/Rotation.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"

using namespace morvik;

TEST(Rotation, RightAnglesGiveExactPermutations) {
    const Rotation r = Rotation::Build(0, DegToRad(90), 0);
    EXPECT_TRUE(r.Rotated);
    // cos(90°) in long double is far below 1e-18 in the entries it enters alone.
    EXPECT_EQ(r.R[0][0], 0.0);
    // A 90° middle angle must give exact 0 and 1 entries, so the round trip below compares with
    // exact equality.
    EXPECT_EQ(r.R[2][0], 1.0);
    EXPECT_EQ(r.R[2][2], 0.0);
    const Vec3 v{1, 2, 3};
    EXPECT_EQ(r.ToWorkBench(r.ToLocal(v)), v);
    // All-zero angles leave Rotated false.
    EXPECT_FALSE(Rotation::Build(0, 0, 0).Rotated);
}

TEST(Rotation, MatrixIsOrthonormalForGeneralAngles) {
    const Rotation r = Rotation::Build(DegToRad(30), DegToRad(-40), DegToRad(75));
    // Each pair of rows has a dot product of 1 with itself and 0 with the others, to within 1e-15.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k)
                dot += r.R[i][k] * r.R[j][k];
            EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-15);
        }
}

TEST(AnalyticFields, UniformWithGridStepTwo) {
    EvalCache cache;
    TField_Uniform f;
    f.parA = 1;
    f.SetGridStep(2);
    // With parA 1 and grid step 2, x = 3 gives 3/2 = 1.5, and the field along x is −0.5.
    EXPECT_DOUBLE_EQ(f.GetPotential({3, 0, 0}, cache), 1.5);
    const Vec3 e = f.GetField({3, 0, 0}, cache);
    EXPECT_DOUBLE_EQ(e.x, -0.5);
    EXPECT_EQ(e.y, 0);
    // A zero or negative grid step is ignored, so the earlier step of 2 stays.
    f.SetGridStep(0);
    f.SetGridStep(-1);
    EXPECT_EQ(f.GridStep, 2);
    f.SetNormVoltage(0);
    EXPECT_EQ(f.NormVoltage, 1);
}

TEST(AnalyticFields, LnOnItsAxisGivesReferenceAndNoField) {
    EvalCache cache;
    TField_LN f;
    f.Reference = 7;
    // On the axis r = 0 and ln r has no value, so the field gives back Reference and a zero field.
    EXPECT_EQ(f.GetPotential({0, 0, 5}, cache), 7);
    EXPECT_EQ(f.GetField({0, 0, 5}, cache), Vec3{});
    // Off the axis the field is minus the gradient of ln r.
    const Vec3 p{3, 4, 0};
    // At (3, 4), r = 5, so V = ln 5 + 7, and the field is −x/r² = −3/25 and −4/25.
    EXPECT_DOUBLE_EQ(f.GetPotential(p, cache), std::log(5.0) + 7);
    const Vec3 e = f.GetField(p, cache);
    EXPECT_DOUBLE_EQ(e.x, -3.0 / 25);
    EXPECT_DOUBLE_EQ(e.y, -4.0 / 25);
}

TEST(AnalyticFields, FieldIsMinusGradientOfPotentialUnderShiftAndRotation) {
    EvalCache cache;
    TField_Quad f;
    f.parA = 1.5;
    f.parB = -0.5;
    f.parC = -1;
    f.Origin.x = 0.3;
    f.Origin.y = -0.2;
    f.Origin.z = 1.1;
    f.SetGridStep(0.5);
    f.SetNormVoltage(4);
    f.Reference = 2;
    f.Phi = DegToRad(20);
    f.Thet = DegToRad(35);
    f.Psi = DegToRad(-50);
    f.BuildRotation();
    const Vec3 p{0.7, -1.3, 0.4};
    // A central difference over ±1e-5 has an error of order h², well below the 1e-8 tolerance.
    const double h = 1e-5;
    const Vec3 e = f.GetField(p, cache);
    auto v = [&](double dx, double dy, double dz) {
        return f.GetPotential({p.x + dx, p.y + dy, p.z + dz}, cache);
    };
    EXPECT_NEAR(e.x, -(v(h, 0, 0) - v(-h, 0, 0)) / (2 * h), 1e-8);
    EXPECT_NEAR(e.y, -(v(0, h, 0) - v(0, -h, 0)) / (2 * h), 1e-8);
    EXPECT_NEAR(e.z, -(v(0, 0, h) - v(0, 0, -h)) / (2 * h), 1e-8);
}

TEST(AnalyticFields, BlockRoundTripAndOldAngleOrder) {
    TField_Quad f;
    f.Title = "Trap";
    f.parA = 0.5;
    f.parB = 0.5;
    f.parC = -1;
    f.SignalIndex = 2;
    f.Origin.x = 1.25;
    f.SetThetDeg(30);
    f.MAGNETIC = true;
    TextWriter w;
    // The block indents its keys three blanks past the given prefix and closes with "end" at the
    // prefix.
    f.SaveBlock(w, "Field", "   ");
    EXPECT_EQ(w.Text(), "   Field = QUAD\r\n"
                        "      Description = Trap\r\n"
                        "      MAGNETIC  = True\r\n"
                        "      SignalIndex = 2\r\n"
                        "      NormVoltage = 1\r\n"
                        "      GridStep [mm] = 1\r\n"
                        "      Xrel [mm] = 1.25\r\n"
                        "      Thet [deg]= 30\r\n"
                        "      parA = 0.5\r\n"
                        "      parB = 0.5\r\n"
                        "      parC = -1\r\n"
                        "   end\r\n");
    TField_Quad g;
    for (const char* line :
         {"Description = Trap", "MAGNETIC  = True", "SignalIndex = 2", "Xrel [mm] = 1.25",
          "Thet [deg]= 30", "parA = 0.5", "parB = 0.5", "parC = -1"})
        g.LoadKey(line, 2017.05);
    // The rotation is rebuilt after the angles are loaded, before saving again.
    g.BuildRotation();
    TextWriter w2;
    g.SaveBlock(w2, "Field", "   ");
    EXPECT_EQ(w2.Text(), w.Text());

    TField_LN old;
    // For version 5.08 the "Phi" key lands in Psi, and Phi stays 0.
    old.LoadKey("Phi = 30", 5.08);
    EXPECT_NEAR(old.PsiDeg(), 30, 1e-12);
    EXPECT_EQ(old.Phi, 0);
}

TEST(AnalyticFields, SetParameterRules) {
    TField_Uniform f;
    struct Case {
        const char* name;
        const char* text;
        EditResult expected;
    };
    // "2,5" is read with a decimal comma as 2.5. Xmirror takes "Positive" and then "sideways",
    // which ends at 0, while "whatever" leaves it unchanged. Numbers out of range are Rejected,
    // text that is no number is Unchanged.
    for (const Case c :
         {Case{"Enabled", "False", EditResult::Changed},
          Case{"Enabled", "maybe", EditResult::Unchanged},
          Case{"NormFactor", "0", EditResult::Rejected},
          Case{"NormFactor", "2,5", EditResult::Changed},
          Case{"GridStep [mm]", "-1", EditResult::Rejected},
          Case{"Xmirror", "Positive", EditResult::Changed},
          Case{"Xmirror", "sideways", EditResult::Changed},
          Case{"Xmirror", "whatever", EditResult::Unchanged},
          Case{"parA", "abc", EditResult::Unchanged}, Case{"parA", "3", EditResult::Changed},
          Case{"Nonsense", "1", EditResult::Unchanged}})
        EXPECT_EQ(f.SetParameter(c.name, c.text), c.expected) << c.name << "=" << c.text;
    EXPECT_EQ(f.NormVoltage, 2.5);
    EXPECT_EQ(f.Xmirror, 0);
    EXPECT_EQ(f.parA, 3);
    // The signal name is looked up in the given list; "RF" stands at index 2.
    EXPECT_EQ(f.SetAssignedSignal("RF", {"No signal assigned", "DC", "RF"}), EditResult::Changed);
    EXPECT_EQ(f.SignalIndex, 2);
}
