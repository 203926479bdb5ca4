#include "fields/FieldBatch.h"

#include <typeinfo>

#include "fields/Field.h"

// This file is compiled without contraction into fused multiply-adds (see src/CMakeLists.txt):
// each lane must round as GetField does.

namespace morvik {

namespace {

// TField_Quad::GetField: the grid point InvGridStep·ToLocal(p), the field −2/(step·norm) times
// the coefficients, turned back into the region's frame.
[[gnu::always_inline]] inline void QuadField(const TField_Quad& f, const LaneVec3& p,
                                             LaneVec3& out) {
    LaneVec3 g;
    const double xr = f.Xrel, yr = f.Yrel, zr = f.Zrel;
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        g.x[l] = p.x[l] - xr;
        g.y[l] = p.y[l] - yr;
        g.z[l] = p.z[l] - zr;
    }
    RotateLanesToLocal(f.Rot, g);
    const double inv = f.InvGridStep, s = -2.0 * f.InvGridStep * f.InvNormVoltage;
    const double a = f.parA, b = f.parB, c = f.parC;
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        out.x[l] = a * (inv * g.x[l]) * s;
        out.y[l] = b * (inv * g.y[l]) * s;
        out.z[l] = c * (inv * g.z[l]) * s;
    }
    RotateLanesToWorkBench(f.Rot, out);
}

void QuadSse2(const TField_Quad& f, const LaneVec3& p, LaneVec3& out) {
    QuadField(f, p, out);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void QuadAvx2(const TField_Quad& f, const LaneVec3& p, LaneVec3& out) {
    QuadField(f, p, out);
}
MORVIK_TARGET_AVX512 void QuadAvx512(const TField_Quad& f, const LaneVec3& p, LaneVec3& out) {
    QuadField(f, p, out);
}
#endif

} // namespace

bool HasFieldBatch(const TEField& f) {
    return typeid(f) == typeid(TField_Quad);
}

void GetFieldBatch(const TEField& f, SimdLevel level, const LaneVec3& p, LaneVec3& out) {
    const auto& quad = static_cast<const TField_Quad&>(f);
#if MORVIK_SIMD_X86
    if (level == SimdLevel::Avx512) return QuadAvx512(quad, p, out);
    if (level == SimdLevel::Avx2) return QuadAvx2(quad, p, out);
#endif
    QuadSse2(quad, p, out);
}

} // namespace morvik
