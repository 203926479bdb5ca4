// The contract every field kind of the kind table keeps, run over the table itself: a kind added
// to it without a field that is minus the gradient of its potential in the region's frame, or
// whose block and rows do not read back as the same field, fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>

#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "fields/AxialFields.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "fields/MultipoleFields.h"
#include "fields/PATestSupport.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

using testing::TempFolder;
using testing::WriteArray;

// A field of one kind: what its header names, and points in grid units of the field's own frame
// where it is defined and smooth (away from grid nodes and from the axis).
struct KindCase {
    std::string header;
    std::vector<Vec3> points;
    // How far E may stray from −∇V relative to |E|: the arrays interpolate the potential and the
    // field by separate schemes, which differ by up to a grid unit times V''/|∇V|.
    double tolerance = 2e-3;
};

// A smooth, asymmetric potential per kind, so that a swapped axis, a lost sign or a frame applied
// to the potential but not to the field shows. Each data file is written by our own writers.
using MakeCase = std::function<KindCase(const std::filesystem::path&)>;

TReconstructionData Harmonics(int nz, double mmPerGu, const std::function<double(int)>& wave) {
    TReconstructionData d;
    d.Description = "contract";
    d.Nz = nz;
    d.Nfft = 16;
    d.MaxOrder = 3;
    d.mm_per_gu = mmPerGu;
    d.Rnorm = 1;
    d.Rcylinder = 10;
    d.Flags = {0, 0, 1, 1};
    d.A = {{2, {}}, {3, {}}};
    d.B = {{2, {}}, {3, {}}};
    for (int k = 0; k < nz; ++k) {
        d.A[0].Values.push_back(wave(k));
        d.B[0].Values.push_back(0.3 * wave(k));
        d.A[1].Values.push_back(0.2 * wave(k));
        d.B[1].Values.push_back(0.0);
    }
    return d;
}

AX5FileData Axial(int maxOrder) {
    AX5FileData d;
    d.MaxOrder = maxOrder;
    d.Npoints = 2001;
    d.Zstep = 0.01;
    d.Derivs = 4;
    d.LSym.Xmirror = true;
    d.RSym.Deriv = true;
    for (int p = 0; p < d.Npoints; ++p) {
        const double z = p * d.Zstep;
        auto& row = d.Samples.emplace_back();
        for (int n = 0; n <= maxOrder; ++n)
            row.push_back(std::cos(0.3 * z + n) / (1 + n));
    }
    return d;
}

const std::map<std::string, MakeCase, std::less<>>& Cases() {
    const std::vector<Vec3> box = {{5.37, 7.21, 9.63}, {12.4, 3.55, 6.18}, {8.82, 14.3, 11.7}};
    static const std::map<std::string, MakeCase, std::less<>> cases = {
        {"UNIFORM",
         [=](auto&) {
             return KindCase{"UNIFORM", box};
         }},
        {"QUAD",
         [=](auto&) {
             return KindCase{"QUAD", box};
         }},
        {"LN",
         [=](auto&) {
             return KindCase{"LN", box};
         }},
        {"ftPApla3D",
         [=](const std::filesystem::path& dir) {
             WriteArray(dir / "box.pa", MakePAData(1, 21, 21, 21, 0, 100, [](int i, int j, int k) {
                            return 2.0 * i - j + 0.5 * k + 0.01 * i * j;
                        }));
             return KindCase{"box.pa", box};
         }},
        {"ftPApla2D",
         [=](const std::filesystem::path& dir) {
             WriteArray(dir / "slit.pa1", MakePAData(1, 21, 21, 1, 0, 100, [](int i, int j, int) {
                            return 2.0 * i - j + 0.01 * i * j;
                        }));
             return KindCase{"slit.pa1", {{5.37, 7.21, 0.4}, {12.4, 3.55, -3.1}}};
         }},
        {"ftPAcyl",
         [=](const std::filesystem::path& dir) {
             WriteArray(dir / "lens.pa0", MakePAData(0, 21, 21, 1, 0, 100, [](int i, int j, int) {
                            return 2.0 * i - 0.02 * j * j + 0.01 * i * i;
                        }));
             // The axis is the local z; the array's radius turns about it.
             return KindCase{"lens.pa0", {{3.1, -4.2, 5.37}, {-6.6, 2.3, 12.4}}, 0.04 / 2};
         }},
        {"ftAX2D",
         [=](const std::filesystem::path& dir) {
             std::string error;
             EXPECT_TRUE(WriteAX2DTextFile(dir / "flat.ax2d",
                                           Harmonics(1, 0.5, [](int) { return 1.0; }), error));
             return KindCase{"flat.ax2d", {{0.37, -0.81, 2.0}, {1.2, 0.45, -7.0}}};
         }},
        {"ftAX3D",
         [=](const std::filesystem::path& dir) {
             std::string error;
             EXPECT_TRUE(WriteHarmonicFile(
                 dir / "deep.axx", Harmonics(201, 0.2, [](int k) { return std::cos(0.02 * k); }),
                 error));
             return KindCase{"deep.axx", {{0.37, -0.81, 30.4}, {1.2, 0.45, 72.6}}};
         }},
        {"ftAX5_CYL",
         [=](const std::filesystem::path& dir) {
             std::string error;
             EXPECT_TRUE(WriteAX5File(dir / "cyl.ax5", Axial(0), error));
             return KindCase{"cyl.ax5", {{0.37, -0.81, 3.04}, {1.2, 0.45, 7.26}}};
         }},
        {"ftAX5_3D",
         [=](const std::filesystem::path& dir) {
             std::string error;
             EXPECT_TRUE(WriteAX5File(dir / "gen.ax5", Axial(2), error));
             return KindCase{"gen.ax5", {{0.37, -0.81, 3.04}, {1.2, 0.45, 7.26}}};
         }},
    };
    return cases;
}

struct FieldKindsContract : ::testing::Test {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    TempFolder dir;
    EvalCache cache;
    FieldKindsContract() { sim.ClearModel(); }

    // The kind's field, created by its header as a loaded model creates it.
    TEField& Create(Simulation& s, const KindCase& c) {
        TEField& f = s.Fields[CreateFieldFromHeader(s, c.header, dir.path())];
        if (auto* a = dynamic_cast<TField_Analitical*>(&f)) {
            a->parA = 0.7;
            a->parB = -0.4;
            a->parC = 0.25;
        }
        return f;
    }
};

// Places a field off the region's origin, turned by all three angles, scaled by a norm voltage.
void Place(TEField& f) {
    f.Origin.x = 1.5;
    f.Origin.y = -2.25;
    f.Origin.z = 0.75;
    f.SetPhiDeg(30);
    f.SetThetDeg(-50);
    f.SetPsiDeg(115);
    f.SetNormVoltage(4);
    f.Reference = 0.5;
}

// The region-frame point of a grid point in the field's frame.
Vec3 RegionPoint(const TEField& f, const Vec3& grid) {
    return Vec3{f.Origin.x, f.Origin.y, f.Origin.z} + f.VectorToWorkBench(f.GridStep * grid);
}

void ExpectFieldIsMinusGradient(const TEField& f, const KindCase& c, EvalCache& cache) {
    // Central differences over ±h err by h²·V'''/6; the expansions interpolate their samples
    // linearly in z, which the field's own derivative samples follow to a part in 1e3.
    const double h = 1e-4 * f.GridStep;
    for (const Vec3& g : c.points) {
        const Vec3 p = RegionPoint(f, g);
        const Vec3 E = f.GetField(p, cache);
        const auto slope = [&](Vec3 d) {
            return (f.GetPotential(p + h * d, cache) - f.GetPotential(p - h * d, cache)) / (2 * h);
        };
        const Vec3 minusGrad = -1.0 * Vec3{slope({1, 0, 0}), slope({0, 1, 0}), slope({0, 0, 1})};
        const double scale = std::max(E.Norm(), minusGrad.Norm());
        EXPECT_GT(scale, 0) << "no field at " << g.x << " " << g.y << " " << g.z;
        EXPECT_LT((E - minusGrad).Norm(), c.tolerance * scale)
            << "E (" << E.x << ", " << E.y << ", " << E.z << ") −∇V (" << minusGrad.x << ", "
            << minusGrad.y << ", " << minusGrad.z << ") at grid point " << g.x << " " << g.y << " "
            << g.z;
    }
}

std::string BlockOf(const TEField& f) {
    TextWriter out;
    f.SaveBlock(out, "Field", "");
    return out.TakeText();
}

TEST_F(FieldKindsContract, EveryKindHasACase) {
    for (const FieldKindInfo& kind : FieldKinds())
        EXPECT_TRUE(Cases().contains(kind.word)) << kind.word << ": no contract case";
}

// E = −∇V where the field sits at the region's origin, and again shifted, turned and scaled:
// the frame must be applied alike to the potential and to the field.
TEST_F(FieldKindsContract, FieldIsMinusTheGradientOfThePotential) {
    for (const FieldKindInfo& kind : FieldKinds()) {
        SCOPED_TRACE(std::string(kind.word));
        const auto make = Cases().find(kind.word);
        ASSERT_NE(make, Cases().end());
        const KindCase c = make->second(dir.path());
        TEField& f = Create(sim, c);
        ASSERT_NE(f.TypeCaption(), TEField().TypeCaption())
            << "the header made no field of its kind";
        ExpectFieldIsMinusGradient(f, c, cache);
        Place(f);
        ExpectFieldIsMinusGradient(f, c, cache);
    }
    EXPECT_TRUE(msgs.shown.empty()) << msgs.shown.front().text;
}

// The block written by a placed field reads back, through the header and the kind's own lines,
// as the same field: the same block, the same rows, the same potential and field. The rows
// handed one by one to a new field of the kind make the same field too.
TEST_F(FieldKindsContract, BlockAndRowsRoundTrip) {
    for (const FieldKindInfo& kind : FieldKinds()) {
        SCOPED_TRACE(std::string(kind.word));
        const auto make = Cases().find(kind.word);
        ASSERT_NE(make, Cases().end());
        const KindCase c = make->second(dir.path());
        TEField& a = Create(sim, c);
        a.Title = "contract field";
        Place(a);
        const std::string block = BlockOf(a);
        ParameterList rowsA;
        a.ListParameters(rowsA);

        RecordingMessages m2;
        Simulation other(m2, 2);
        other.ClearModel();
        const std::vector<std::string_view> lines = SplitLines(std::string_view(block));
        ASSERT_GE(lines.size(), 2u);
        const KeyValueLine header = SplitLine(lines[0]);
        ASSERT_EQ(header.key, "Field");
        TEField& b = other.Fields[CreateFieldFromHeader(other, header.value, dir.path())];
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (IsEnd(b.LoadKey(lines[i], 8.0))) break;
        b.BuildRotation();
        EXPECT_EQ(BlockOf(b), block);

        TEField& fromRows = other.Fields[CreateFieldFromHeader(other, c.header, dir.path())];
        for (const ParameterRow& row : rowsA.Rows())
            fromRows.SetParameter(row.name, row.ValueText());
        for (const TEField* read : {&b, &fromRows}) {
            ParameterList rows;
            read->ListParameters(rows);
            ASSERT_EQ(rows.size(), rowsA.size());
            for (std::size_t i = 0; i < rows.size(); ++i) {
                EXPECT_EQ(rows.Rows()[i].name, rowsA.Rows()[i].name);
                EXPECT_EQ(rows.Rows()[i].ValueText(), rowsA.Rows()[i].ValueText())
                    << rows.Rows()[i].name;
            }
            for (const Vec3& g : c.points) {
                const Vec3 p = RegionPoint(a, g);
                EXPECT_DOUBLE_EQ(read->GetPotential(p, cache), a.GetPotential(p, cache));
                EXPECT_LT((read->GetField(p, cache) - a.GetField(p, cache)).Norm(),
                          1e-12 * (1 + a.GetField(p, cache).Norm()));
            }
        }
        EXPECT_TRUE(m2.shown.empty()) << m2.shown.front().text;
    }
    EXPECT_TRUE(msgs.shown.empty()) << msgs.shown.front().text;
}

} // namespace
} // namespace morvik
