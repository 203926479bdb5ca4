#include "fields/FieldBatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/EvalCache.h"
#include "core/Random.h"
#include "core/Simd.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "fields/PAFields.h"
#include "fields/PATestSupport.h"
#include "run/Simulation.h"

namespace morvik {
namespace {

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
        EvalCache cache;
        for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
            if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
            LaneVec3 out;
            GetFieldBatch(*field, c.kind, level, points, out);
            for (int l = 0; l < kBatchLanes; ++l) {
                const Vec3 e = field->GetField({points.x[l], points.y[l], points.z[l]}, cache);
                const double lane[3] = {out.x[l], out.y[l], out.z[l]};
                const double one[3] = {e.x, e.y, e.z};
                EXPECT_EQ(0, std::memcmp(lane, one, sizeof lane))
                    << c.name << " " << SimdLevelName(level) << " lane " << l << ": " << lane[0]
                    << " " << lane[1] << " " << lane[2] << " against " << e.x << " " << e.y << " "
                    << e.z;
            }
        }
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
        EvalCache cache;
        for (SimdLevel level : {SimdLevel::Sse2, SimdLevel::Avx2, SimdLevel::Avx512}) {
            if (static_cast<int>(level) > static_cast<int>(BestSimdLevel())) continue;
            LaneVec3 out;
            GetFieldBatch(field, BatchKindOf(field), level, points, out);
            for (int l = 0; l < kBatchLanes; ++l) {
                const Vec3 e = field.GetField({points.x[l], points.y[l], points.z[l]}, cache);
                const double lane[3] = {out.x[l], out.y[l], out.z[l]};
                const double one[3] = {e.x, e.y, e.z};
                EXPECT_EQ(0, std::memcmp(lane, one, sizeof lane))
                    << name << " " << SimdLevelName(level) << " lane " << l;
            }
        }
    }
}

} // namespace
} // namespace morvik
