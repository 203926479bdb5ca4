#pragma once

#include "core/EvalCache.h"
#include "core/Rotation.h"
#include "core/Simd.h"

namespace morvik {

class TEField;
class WorkPool;

// Points or vectors of one batch, lane by lane.
struct LaneVec3 {
    alignas(64) double x[kBatchLanes];
    alignas(64) double y[kBatchLanes];
    alignas(64) double z[kBatchLanes];
};

// Rotation::ToLocal and ToWorkBench of every lane, in their order of products and sums (for the
// batch kernels, which inline them into their vector loops).
[[gnu::always_inline]] inline void RotateLanesToLocal(const Rotation& r, LaneVec3& v) {
    if (!r.Rotated) return;
    const double(*R)[3] = r.R;
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        const double x = v.x[l], y = v.y[l], z = v.z[l];
        v.x[l] = R[0][0] * x + R[0][1] * y + R[0][2] * z;
        v.y[l] = R[1][0] * x + R[1][1] * y + R[1][2] * z;
        v.z[l] = R[2][0] * x + R[2][1] * y + R[2][2] * z;
    }
}

[[gnu::always_inline]] inline void RotateLanesToWorkBench(const Rotation& r, LaneVec3& v) {
    if (!r.Rotated) return;
    const double(*R)[3] = r.R;
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        const double x = v.x[l], y = v.y[l], z = v.z[l];
        v.x[l] = R[0][0] * x + R[1][0] * y + R[2][0] * z;
        v.y[l] = R[0][1] * x + R[1][1] * y + R[2][1] * z;
        v.z[l] = R[0][2] * x + R[1][2] * y + R[2][2] * z;
    }
}

// The batch form of a field: the analytic quadrupole, uniform and line fields, planar 2D,
// planar 3D and cylindrical potential arrays with the bilinear scheme and their node-field
// tables, planar 2D, planar 3D and cylindrical arrays under the polynomial schemes ("3-d Order",
// High Order), the plane and 3D multipole expansions and the axial expansions. The run evaluates
// any other field one ion at a time.
enum class FieldBatchKind {
    None,
    Quad,
    Uniform,
    Line,
    Array2D,
    ArrayCyl,
    Array3D,
    AX2D,
    AX3D,
    AX5,
    Array2DPoly,
    Array3DPoly,
    ArrayCylPoly
};
FieldBatchKind BatchKindOf(const TEField& f);

// Makes the node-field table that the bilinear blend of `f` reads (an array field's), its rows
// shared by the first `use` threads of `pool`; nothing for other fields or a table already made.
// Made on a run's first evaluation instead, it held the other threads up.
void PrepareNodeFieldTable(const TEField& f, WorkPool& pool, int use);

// The field at each of the points `p` (the region's frame), lane for lane the bits GetField
// gives, with the vectors of `level`; `kind` is BatchKindOf(f), not None. The polynomial schemes
// keep each lane's cell coefficients in `cache` (EvalCache::BatchLane).
void GetFieldBatch(const TEField& f, FieldBatchKind kind, SimdLevel level, const LaneVec3& p,
                   LaneVec3& out, EvalCache& cache);

} // namespace morvik
