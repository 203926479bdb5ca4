#include "fields/FieldBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "core/EvalCache.h"
#include "core/Random.h"
#include "core/Simd.h"
#include "fields/AxialFields.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "fields/MultipoleFields.h"
#include "fields/PAFields.h"
#include "fields/PATestSupport.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

// Each lane of the batch form at `points`, on every vector width this processor has, against
// GetField's bits at the same point; the count of points where GetField gave a zero field.
int ExpectLanesGiveGetFieldsBits(const TEField& field, const LaneVec3& points,
                                 const std::string& name, EvalCache* keep = nullptr) {
    EvalCache cache, own;
    EvalCache& batchCache = keep ? *keep : own;
    int zero = 0;
    for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
        if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
        LaneVec3 out;
        GetFieldBatch(field, BatchKindOf(field), level, points, out, batchCache);
        for (int l = 0; l < kBatchLanes; ++l) {
            const Vec3 e = field.GetField({points.x[l], points.y[l], points.z[l]}, cache);
            const double lane[3] = {out.x[l], out.y[l], out.z[l]};
            const double one[3] = {e.x, e.y, e.z};
            zero += e.x == 0 && e.y == 0 && e.z == 0;
            EXPECT_EQ(0, std::memcmp(lane, one, sizeof lane))
                << name << " " << SimdLevelName(level) << " lane " << l << ": " << lane[0] << " "
                << lane[1] << " " << lane[2] << " against " << e.x << " " << e.y << " " << e.z;
        }
    }
    return zero;
}

// Every analytic kind with a batch form, turned and shifted, evaluated at points that include
// the origin, the local z axis (where the line field is zero) and points far out: each lane must
// give GetField's bits on every vector width this processor has, and the kind must ask for its
// batch form (a kind that silently fell back would pass the bit test and lose the speed).
TEST(FieldBatch, EveryLaneGivesGetFieldsBitsOnEveryWidth) {
    struct Case {
        std::string name;
        std::function<std::unique_ptr<TEField>()> make;
        FieldBatchKind kind;
    };
    const auto placed = [](auto field) {
        field->Origin = {0.4, -0.3, 1.1};
        field->Phi = 0.7L;
        field->Thet = -0.4L;
        field->Psi = 0.2L;
        field->BuildRotation();
        field->SetGridStep(0.5);
        field->SetNormVoltage(3);
        return field;
    };
    const std::vector<Case> cases = {
        {"quad",
         [&] {
             auto f = std::make_unique<TField_Quad>();
             f->parA = 0.7, f->parB = -0.3, f->parC = -0.4;
             return placed(std::move(f));
         },
         FieldBatchKind::Quad},
        {"uniform",
         [&] {
             auto f = std::make_unique<TField_Uniform>();
             f->parA = 2, f->parB = -1, f->parC = 0.25;
             return placed(std::move(f));
         },
         FieldBatchKind::Uniform},
        {"line", [&] { return placed(std::make_unique<TField_LN>()); }, FieldBatchKind::Line},
    };
    RandomStream rng(11);
    LaneVec3 points;
    for (int l = 0; l < kBatchLanes; ++l) {
        const double scale = l < 8 ? 2.0 : 1e4;
        points.x[l] = scale * (rng.Uniform() - 0.5);
        points.y[l] = scale * (rng.Uniform() - 0.5);
        points.z[l] = scale * (rng.Uniform() - 0.5);
    }
    // The origin itself, and a point on the local z axis two units out.
    points.x[0] = 0.4, points.y[0] = -0.3, points.z[0] = 1.1;
    for (const Case& c : cases) {
        const std::unique_ptr<TEField> field = c.make();
        {
            // A point on the field's own z axis: its origin plus the axis turned out.
            const Vec3 onAxis = field->Origin + field->VectorToWorkBench({0, 0, 2});
            points.x[1] = onAxis.x, points.y[1] = onAxis.y, points.z[1] = onAxis.z;
        }
        ASSERT_EQ(BatchKindOf(*field), c.kind) << c.name;
        ExpectLanesGiveGetFieldsBits(*field, points, c.name);
    }
}

// Planar 2D and 3D and cylindrical arrays under the bilinear scheme, mirrored on some axes, turned
// and shifted: lanes inside, outside, on the mirror planes and in the mirrored halves, against
// GetField's bits on every width.
TEST(FieldBatch, ArrayLanesGiveGetFieldsBitsOnEveryWidth) {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    sim.ClearModel();
    testing::TempFolder dir;
    // Even in no axis, so each mirror's sign shows.
    const auto ramp = [](int i, int j, int k) {
        return i + 2.0 * j + 3.0 * k + i * j - 0.5 * j * k;
    };
    std::string error;
    ASSERT_TRUE(WritePA(dir / "cube.pa", MakePAData(1, 7, 6, 5, 0b011, 1000, ramp), error))
        << error;
    ASSERT_TRUE(WritePA(dir / "plane.pa", MakePAData(1, 9, 7, 1, 0b001, 1000, ramp), error))
        << error;
    ASSERT_TRUE(WritePA(dir / "lens.pa", MakePAData(0, 9, 7, 1, 0b001, 1000, ramp), error))
        << error;
    for (const char* name : {"cube.pa", "plane.pa", "lens.pa"}) {
        const int slot = CreateFieldFromHeader(sim, name, dir.path());
        ASSERT_GT(slot, 0) << name;
        TEField& field = sim.Fields[slot];
        field.Origin = {0.25, -0.5, 0.75};
        field.Phi = 0.3L, field.Thet = 0.2L, field.Psi = -0.6L;
        field.BuildRotation();
        field.SetGridStep(0.5);
        ASSERT_NE(BatchKindOf(field), FieldBatchKind::None) << name;
        RandomStream rng(5);
        LaneVec3 points;
        for (int l = 0; l < kBatchLanes; ++l) {
            // Local points from -4 to 4 mm: both halves, inside and beyond the arrays' 3 mm.
            Vec3 local{8 * (rng.Uniform() - 0.5), 8 * (rng.Uniform() - 0.5),
                       8 * (rng.Uniform() - 0.5)};
            if (l == 0) local.x = 0;              // on the x mirror plane
            if (l == 1) local.y = 0;              // on the y mirror plane
            if (l == 2) local = {0.5, 1.0, 0.75}; // on nodes
            if (l == 3) local.x = 0, local.y = 0; // on the cylinder's axis
            const Vec3 p = field.Origin + field.VectorToWorkBench(local);
            points.x[l] = p.x, points.y[l] = p.y, points.z[l] = p.z;
        }
        ExpectLanesGiveGetFieldsBits(field, points, name);
    }
}

// Planar 3D and 2D and cylindrical arrays under each polynomial scheme, among them one too thin
// for the High Order stencils (which then take the cell's own cubic): lanes inside, outside, on
// mirror planes, nodes and the axis, against GetField's bits on every width. One cache serves every
// array, scheme and point set in turn, and the lanes' points are then moved by a fraction of a cell
// or swapped between lanes, so a lane that kept coefficients of another cell, scheme or array
// shows.
TEST(FieldBatch, PolynomialSchemesGiveGetFieldsBitsOnEveryWidth) {
    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    sim.ClearModel();
    testing::TempFolder dir;
    // No polynomial of low degree, so that every coefficient of every fit is in play.
    const auto wave = [](int i, int j, int k) {
        return i + 2.0 * j - 1.5 * k + 40 * std::sin(0.7 * i + 0.4 * j) * std::cos(0.5 * k + 0.2);
    };
    std::string error;
    ASSERT_TRUE(WritePA(dir / "cube.pa", MakePAData(1, 7, 6, 5, 0b011, 1000, wave), error))
        << error;
    ASSERT_TRUE(WritePA(dir / "thin.pa", MakePAData(1, 6, 5, 3, 0b000, 1000, wave), error))
        << error;
    ASSERT_TRUE(WritePA(dir / "plane.pa", MakePAData(1, 9, 7, 1, 0b001, 1000, wave), error))
        << error;
    ASSERT_TRUE(WritePA(dir / "lens.pa", MakePAData(0, 9, 7, 1, 0b001, 1000, wave), error))
        << error;
    const std::vector<int> planarSchemes = {EThirdOrder, EHighOrder1Trunc, EHighOrder2Trunc,
                                            EHighOrder1Full, EHighOrder2Full};
    // High Order-2 and the full sets are the bilinear blend on a cylindrical array.
    const std::vector<int> cylindricalSchemes = {EThirdOrder, EHighOrder1Trunc, EHighOrder2Full};
    EvalCache batchCache;
    for (const char* name : {"cube.pa", "thin.pa", "plane.pa", "lens.pa"}) {
        const int slot = CreateFieldFromHeader(sim, name, dir.path());
        ASSERT_GT(slot, 0) << name;
        auto& field = dynamic_cast<TField_PA&>(sim.Fields[slot]);
        field.SetGridStep(0.5);
        const std::string file = name;
        const bool planar3D = file == "cube.pa" || file == "thin.pa";
        const FieldBatchKind kind = planar3D            ? FieldBatchKind::Array3DPoly
                                    : file == "lens.pa" ? FieldBatchKind::ArrayCylPoly
                                                        : FieldBatchKind::Array2DPoly;
        RandomStream rng(5);
        Vec3 local[kBatchLanes];
        for (int l = 0; l < kBatchLanes; ++l) {
            // Local points from -4 to 4 mm: both halves, inside and beyond the arrays.
            local[l] = {8 * (rng.Uniform() - 0.5), 8 * (rng.Uniform() - 0.5),
                        8 * (rng.Uniform() - 0.5)};
            if (l < 8) local[l] = 0.3 * local[l]; // most lanes inside
        }
        local[0].x = 0;                              // on the x mirror plane
        local[1].y = 0;                              // on the y mirror plane
        local[2] = {0.5, 1.0, 0.5};                  // on a node
        local[3] = {2.9, 2.4, planar3D ? 1.9 : 0.3}; // in the last cells
        local[4] = {0, 0, 1.3};                      // on the cylinder's axis
        // Turned, and only shifted, where the lanes on the mirror planes sit exactly on them.
        for (const bool turned : {true, false})
            for (const int scheme :
                 kind == FieldBatchKind::ArrayCylPoly ? cylindricalSchemes : planarSchemes) {
                field.Origin = {0.25, -0.5, 0.75};
                field.Phi = turned ? 0.3L : 0.0L;
                field.Thet = turned ? 0.2L : 0.0L;
                field.Psi = turned ? -0.6L : 0.0L;
                field.BuildRotation();
                field.Einterpolation = scheme;
                ASSERT_EQ(BatchKindOf(field),
                          kind == FieldBatchKind::ArrayCylPoly && scheme == EHighOrder2Full
                              ? FieldBatchKind::ArrayCyl
                              : kind)
                    << name << " " << scheme;
                for (int round = 0; round < 3; ++round) {
                    LaneVec3 points;
                    for (int l = 0; l < kBatchLanes; ++l) {
                        // Round 1: the same points a little moved; round 2: the lanes' points
                        // swapped.
                        Vec3 q = round == 2 ? local[kBatchLanes - 1 - l] : local[l];
                        if (round == 1 && l > 3) q = q + Vec3{0.07, -0.05, 0.11};
                        const Vec3 p = field.Origin + field.VectorToWorkBench(q);
                        points.x[l] = p.x, points.y[l] = p.y, points.z[l] = p.z;
                    }
                    ExpectLanesGiveGetFieldsBits(field, points,
                                                 std::string(name) + (turned ? " turned" : "") +
                                                     " scheme " + std::to_string(scheme) +
                                                     " round " + std::to_string(round),
                                                 &batchCache);
                }
            }
    }
    // The batch lanes answered from their cells as the rounds came back to them, and counted
    // every request.
    std::int64_t total = 0, saved = 0;
    for (const GridCallCount& c : batchCache.GridCalls())
        total += c.TotalCalls, saved += c.SavedCalls;
    EXPECT_GT(saved, 0);
    EXPECT_LT(saved, total);
}

// Harmonics of orders 0, 1, 2, 3 and 5 with cosine and sine parts; on `nz` planes each part
// oscillates along z, so that the 3D kind's highest derivative blocks carry terms as large as the
// samples' and a step taken in another order shows in the bits.
TReconstructionData ExpansionData(int nz) {
    TReconstructionData d;
    d.Nz = nz;
    d.Nfft = 16;
    d.MaxOrder = 5;
    d.mm_per_gu = 0.5;
    d.Rnorm = 2;
    d.Rcylinder = 4;
    d.Flags = {1, 1, 1, 1, 0, 1};
    for (int n : {0, 1, 2, 3, 5}) {
        THarmonicData a{n, {}}, b{n, {}};
        for (int k = 0; k < nz; ++k) {
            a.Values.push_back(1.0 / (n + 1) + 0.3 * k - 0.04 * k * k + std::cos(1.3 * k + n));
            b.Values.push_back(0.5 - 0.2 * n + std::sin(0.7 * k + n));
        }
        d.A.push_back(a);
        d.B.push_back(b);
    }
    return d;
}

// The plane and 3D multipoles and both axial kinds, each turned and shifted and also only shifted
// (so that lanes sit exactly on the axis and on the plane z = 0): lanes inside, on the axis, on
// z = 0, at z < 0 (the mirror of the kinds read at |z|), on the last plane, within and at the end
// of the spacing the last interval extends over, and beyond, against GetField's bits on every
// width.
TEST(FieldBatch, ExpansionLanesGiveGetFieldsBitsOnEveryWidth) {
    RecordingMessages msgs;
    testing::TempFolder dir;
    constexpr int kPlanes = 9;
    TField_AX2D plane;
    TField_AX3D multipole;
    ASSERT_TRUE(plane.PrepareData(ExpansionData(1), msgs));
    ASSERT_TRUE(multipole.PrepareData(ExpansionData(kPlanes), msgs));
    // The axial kinds on the same planes, one grid unit apart: the cylindrical kind with its one
    // harmonic, the general one with four; the far end point-symmetric, as a file may ask.
    TField_AX5_Cyl cyl;
    TField_AX5_3D general;
    for (TField_AX5* f : {static_cast<TField_AX5*>(&cyl), static_cast<TField_AX5*>(&general)}) {
        AX5FileData d;
        d.MaxOrder = f == &cyl ? 0 : 3;
        d.Npoints = kPlanes;
        d.Derivs = 4;
        d.LSym.Xmirror = true;
        d.RSym.Ymirror = true;
        for (int k = 0; k < kPlanes; ++k) {
            auto& row = d.Samples.emplace_back();
            for (int n = 0; n <= d.MaxOrder; ++n)
                row.push_back(1.0 / (n + 1) + 0.2 * k + std::cos(1.3 * k + n));
        }
        std::string error;
        ASSERT_TRUE(WriteAX5File(dir / "axial.ax5", d, error)) << error;
        ASSERT_TRUE(f->LoadDATA(dir / "axial.ax5", msgs));
        f->SetGridStep(multipole.GridStep);
    }
    const double end = kPlanes * multipole.GridStep; // mm: where the samples' last spacing ends
    struct Case {
        const char* name;
        TEField* field;
        FieldBatchKind kind;
        bool ranged; // zero beyond its samples
    };
    const Case cases[] = {{"AX2D", &plane, FieldBatchKind::AX2D, false},
                          {"AX3D", &multipole, FieldBatchKind::AX3D, true},
                          {"AX5_Cyl", &cyl, FieldBatchKind::AX5, true},
                          {"AX5_3D", &general, FieldBatchKind::AX5, true}};
    for (const bool turned : {true, false}) {
        for (const Case& c : cases) {
            TEField& field = *c.field;
            const std::string name = std::string(c.name) + (turned ? " turned" : "");
            field.Origin = {0.25, -0.5, 0.75};
            field.Phi = turned ? 0.3L : 0.0L;
            field.Thet = turned ? 0.2L : 0.0L;
            field.Psi = turned ? -0.6L : 0.0L;
            field.BuildRotation();
            field.SetNormVoltage(3);
            ASSERT_EQ(BatchKindOf(field), c.kind) << name;
            RandomStream rng(9);
            const Vec3 special[] = {
                {0, 0, 1.3},              // on the axis
                {0, 0, -2.1},             // on the axis, mirrored half
                {0.7, -0.4, 0},           // on the plane z = 0
                {0, 0, 0},                // both
                {-0.6, 0.9, -1.7},        // mirrored half
                {0.3, 0.2, end - 0.5},    // on the last plane
                {0.3, 0.2, -(end - 0.1)}, // in the spacing after the last plane
                {-0.2, 0.5, end},         // at the end of it: outside
                {0.1, 0.1, -(end + 3)},   // beyond
                {1e3, -2e3, 0.5},         // far off the axis
            };
            LaneVec3 points;
            for (int l = 0; l < kBatchLanes; ++l) {
                Vec3 local{8 * (rng.Uniform() - 0.5), 8 * (rng.Uniform() - 0.5),
                           2.4 * end * (rng.Uniform() - 0.5)};
                if (l < static_cast<int>(std::size(special))) local = special[l];
                const Vec3 p = field.Origin + field.VectorToWorkBench(local);
                points.x[l] = p.x, points.y[l] = p.y, points.z[l] = p.z;
            }
            const int zero = ExpectLanesGiveGetFieldsBits(field, points, name);
            // The points beyond a ranged kind's samples are there and get its zeros.
            if (c.ranged) {
                EXPECT_GT(zero, 0) << name;
            }
        }
    }
}

} // namespace
} // namespace morvik
