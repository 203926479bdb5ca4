#include "fields/FieldBatch.h"

#include <cmath>
#include <cstdint>
#include <typeinfo>

#include "fields/Field.h"
#include "fields/PAFields.h"
#include "fields/grids/Grid.h"

// This file is compiled without contraction into fused multiply-adds (see src/CMakeLists.txt):
// each lane must round as GetField does.

namespace morvik {

namespace {

// TField_Quad::GetField: the grid point InvGridStep·ToLocal(p), the field −2/(step·norm) times
// the coefficients, turned back into the region's frame.
[[gnu::always_inline]] inline void QuadField(const TField_Quad& f, const LaneVec3& p,
                                             LaneVec3& out) {
    LaneVec3 g;
    const double xr = f.Origin.x, yr = f.Origin.y, zr = f.Origin.z;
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

// TField_LN::GetField: the field of a charged line along the local z axis, −g/|g|² in the
// local xy plane times InvGridStep·InvNormVoltage; a point on the line gets zero, unturned.
[[gnu::always_inline]] inline void LineField(const TField_LN& f, const LaneVec3& p, LaneVec3& out) {
    LaneVec3 g;
    const double xr = f.Origin.x, yr = f.Origin.y, zr = f.Origin.z;
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        g.x[l] = p.x[l] - xr;
        g.y[l] = p.y[l] - yr;
        g.z[l] = p.z[l] - zr;
    }
    RotateLanesToLocal(f.Rot, g);
    const double inv = f.InvGridStep, s = f.InvGridStep * f.InvNormVoltage;
    alignas(64) double r2[kBatchLanes];
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        const double gx = inv * g.x[l], gy = inv * g.y[l];
        r2[l] = gx * gx + gy * gy;
        // A lane on the line divides by 1 and is set to zero below.
        const double d = r2[l] == 0 ? 1.0 : r2[l];
        out.x[l] = -gx / d * s;
        out.y[l] = -gy / d * s;
        out.z[l] = 0.0;
    }
    RotateLanesToWorkBench(f.Rot, out);
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l)
        if (r2[l] == 0) out.x[l] = 0.0, out.y[l] = 0.0, out.z[l] = 0.0;
}

// TField_PA3D::GetField with the bilinear scheme on a planar 3D array with its node-field table:
// the point mirrored into the array, T3Dgrid::GridField's cell rule and trilinear blend of the
// eight corner fields (gathered), zero outside the array, and the mirror signs restored.
[[gnu::always_inline]] inline void ArrayField(const TField_PA3D& f, const LaneVec3& p,
                                              LaneVec3& out) {
    const TGrid& g = *f.Grid();
    const double* table = g.NodeFieldTable();
    LaneVec3 l;
    const double xr = f.Origin.x, yr = f.Origin.y, zr = f.Origin.z;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        l.x[k] = p.x[k] - xr;
        l.y[k] = p.y[k] - yr;
        l.z[k] = p.z[k] - zr;
    }
    RotateLanesToLocal(f.Rot, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const int nx = g.nx, ny = g.ny, nz = g.nz;
    const std::int64_t sy = nx, sz = static_cast<std::int64_t>(nx) * ny;
    const bool mx = g.Xmirror != 0, my = g.Ymirror != 0, mz = g.Zmirror != 0;
    const double fx = f.Xmirror, fy = f.Ymirror, fz = f.Zmirror;
    // Three passes over the lanes, each a plain loop the compiler turns into vector code: the
    // cells and weights, the corner sums (gathers), the zeros and mirror signs. Each lane still
    // sums its corners in the per-ion order, from zero.
    alignas(64) std::int64_t base[kBatchLanes];
    alignas(64) double wt[8][kBatchLanes];
    alignas(64) double X[kBatchLanes], Y[kBatchLanes], Z[kBatchLanes];
    alignas(64) bool inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        X[k] = std::fabs(l.x[k]) * inv, Y[k] = std::fabs(l.y[k]) * inv,
        Z[k] = std::fabs(l.z[k]) * inv;
        inside[k] = X[k] >= 0 && X[k] < nx && Y[k] >= 0 && Y[k] < ny && Z[k] >= 0 && Z[k] < nz;
        // Outside lanes read cell 0 and are set to zero below.
        const double Xs = inside[k] ? X[k] : 0.0, Ys = inside[k] ? Y[k] : 0.0,
                     Zs = inside[k] ? Z[k] : 0.0;
        int i = static_cast<int>(Xs), j = static_cast<int>(Ys), m = static_cast<int>(Zs);
        i = i > nx - 2 ? nx - 2 : i;
        j = j > ny - 2 ? ny - 2 : j;
        m = m > nz - 2 ? nz - 2 : m;
        const double u = Xs - i, v = Ys - j, w = Zs - m;
        base[k] = 3 * (i + sy * j + sz * m);
        const double x0 = 1 - u, y0 = 1 - v, z0 = 1 - w;
        wt[0][k] = x0 * y0 * z0, wt[1][k] = u * y0 * z0, wt[2][k] = x0 * v * z0;
        wt[3][k] = x0 * y0 * w, wt[4][k] = u * v * z0, wt[5][k] = u * y0 * w;
        wt[6][k] = x0 * v * w, wt[7][k] = u * v * w;
    }
    // Corners in the order of the per-ion blend: 000, 100, 010, 001, 110, 101, 011, 111.
    const std::int64_t dx = 3, dy = 3 * sy, dz = 3 * sz;
    const std::int64_t corner[8] = {0, dx, dy, dz, dx + dy, dx + dz, dy + dz, dx + dy + dz};
    alignas(64) double ex[kBatchLanes] = {}, ey[kBatchLanes] = {}, ez[kBatchLanes] = {};
    for (int q = 0; q < 8; ++q) {
        const std::int64_t offset = corner[q];
        const double* w = wt[q];
#pragma omp simd
        for (int k = 0; k < kBatchLanes; ++k) {
            const double* node = table + base[k] + offset;
            ex[k] += w[k] * node[0];
            ey[k] += w[k] * node[1];
            ez[k] += w[k] * node[2];
        }
    }
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        double sx = ex[k], sy2 = ey[k], sz2 = ez[k];
        if (!inside[k]) sx = 0, sy2 = 0, sz2 = 0;
        if (inside[k] && mx && X[k] == 0) sx = 0;
        if (inside[k] && my && Y[k] == 0) sy2 = 0;
        if (inside[k] && mz && Z[k] == 0) sz2 = 0;
        double Fx = scale * sx, Fy = scale * sy2, Fz = scale * sz2;
        if (l.x[k] < 0) Fx = -Fx * fx, Fy = Fy * fx, Fz = Fz * fx;
        if (l.y[k] < 0) Fx = Fx * fy, Fy = -Fy * fy, Fz = Fz * fy;
        if (l.z[k] < 0) Fx = Fx * fz, Fy = Fy * fz, Fz = -Fz * fz;
        out.x[k] = Fx, out.y[k] = Fy, out.z[k] = Fz;
    }
    RotateLanesToWorkBench(f.Rot, out);
}

// TField_PA2D::GetField with the bilinear scheme on a planar 2D array with its node-field
// table: T2Dgrid::GridField's cell rule and blend of the four corner fields, zero outside the
// array, then the array's z component dropped and the mirror signs restored.
[[gnu::always_inline]] inline void Array2DField(const TField_PA2D& f, const LaneVec3& p,
                                                LaneVec3& out) {
    const TGrid& g = *f.Grid();
    const double* table = g.NodeFieldTable();
    LaneVec3 l;
    const double xr = f.Origin.x, yr = f.Origin.y, zr = f.Origin.z;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        l.x[k] = p.x[k] - xr;
        l.y[k] = p.y[k] - yr;
        l.z[k] = p.z[k] - zr;
    }
    RotateLanesToLocal(f.Rot, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const int nx = g.nx, ny = g.ny;
    const std::int64_t sy = nx;
    const bool mx = g.Xmirror != 0, my = g.Ymirror != 0;
    const double fx = f.Xmirror, fy = f.Ymirror;
    alignas(64) std::int64_t base[kBatchLanes];
    alignas(64) double wt[4][kBatchLanes];
    alignas(64) double X[kBatchLanes], Y[kBatchLanes];
    alignas(64) bool inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        X[k] = std::fabs(l.x[k]) * inv, Y[k] = std::fabs(l.y[k]) * inv;
        inside[k] = X[k] >= 0 && X[k] < nx && Y[k] >= 0 && Y[k] < ny;
        const double Xs = inside[k] ? X[k] : 0.0, Ys = inside[k] ? Y[k] : 0.0;
        int i = static_cast<int>(Xs), j = static_cast<int>(Ys);
        i = i > nx - 2 ? nx - 2 : i;
        j = j > ny - 2 ? ny - 2 : j;
        const double u = Xs - i, v = Ys - j;
        base[k] = 3 * (i + sy * j);
        // The per-ion weights carry a third factor of exactly 1.
        wt[0][k] = (1 - u) * (1 - v), wt[1][k] = u * (1 - v);
        wt[2][k] = (1 - u) * v, wt[3][k] = u * v;
    }
    // Corners 00, 10, 01, 11, as the per-ion blend takes them.
    const std::int64_t corner[4] = {0, 3, 3 * sy, 3 + 3 * sy};
    alignas(64) double ex[kBatchLanes] = {}, ey[kBatchLanes] = {};
    for (int q = 0; q < 4; ++q) {
        const std::int64_t offset = corner[q];
        const double* w = wt[q];
#pragma omp simd
        for (int k = 0; k < kBatchLanes; ++k) {
            const double* node = table + base[k] + offset;
            ex[k] += w[k] * node[0];
            ey[k] += w[k] * node[1];
        }
    }
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        double sx = ex[k], sy2 = ey[k];
        if (!inside[k]) sx = 0, sy2 = 0;
        if (inside[k] && mx && X[k] == 0) sx = 0;
        if (inside[k] && my && Y[k] == 0) sy2 = 0;
        double Fx = scale * sx, Fy = scale * sy2;
        if (l.x[k] < 0) Fx = -Fx * fx, Fy = Fy * fx;
        if (l.y[k] < 0) Fx = Fx * fy, Fy = -Fy * fy;
        out.x[k] = Fx, out.y[k] = Fy, out.z[k] = 0.0;
    }
    RotateLanesToWorkBench(f.Rot, out);
}

// TField_PACyl::GetField with the bilinear scheme on a cylindrical array with its node-field
// table: the axial coordinate |z| and the radius in grid units, TCYLgrid::GridField's cell rule
// and blend of the four corner fields (axial, radial, third), zero outside, no radial field on
// the axis and no axial one on a mirror plane, then the radial and third components turned
// about the axis and the mirror sign of the axial one restored.
[[gnu::always_inline]] inline void CylArrayField(const TField_PACyl& f, const LaneVec3& p,
                                                 LaneVec3& out) {
    const TGrid& g = *f.Grid();
    const double* table = g.NodeFieldTable();
    LaneVec3 l;
    const double xr = f.Origin.x, yr = f.Origin.y, zr = f.Origin.z;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        l.x[k] = p.x[k] - xr;
        l.y[k] = p.y[k] - yr;
        l.z[k] = p.z[k] - zr;
    }
    RotateLanesToLocal(f.Rot, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const int nx = g.nx, ny = g.ny;
    const std::int64_t sy = nx;
    const bool mx = g.Xmirror != 0;
    const double fz = f.Xmirror;
    alignas(64) std::int64_t base[kBatchLanes];
    alignas(64) double wt[4][kBatchLanes];
    alignas(64) double X[kBatchLanes], Y[kBatchLanes], rho[kBatchLanes];
    alignas(64) bool inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        rho[k] = std::sqrt(l.x[k] * l.x[k] + l.y[k] * l.y[k]);
        X[k] = std::fabs(l.z[k]) * inv, Y[k] = rho[k] * inv;
        inside[k] = X[k] >= 0 && X[k] < nx && Y[k] >= 0 && Y[k] < ny;
        const double Xs = inside[k] ? X[k] : 0.0, Ys = inside[k] ? Y[k] : 0.0;
        int i = static_cast<int>(Xs), j = static_cast<int>(Ys);
        i = i > nx - 2 ? nx - 2 : i;
        j = j > ny - 2 ? ny - 2 : j;
        const double u = Xs - i, v = Ys - j;
        base[k] = 3 * (i + sy * j);
        wt[0][k] = (1 - u) * (1 - v), wt[1][k] = u * (1 - v);
        wt[2][k] = (1 - u) * v, wt[3][k] = u * v;
    }
    const std::int64_t corner[4] = {0, 3, 3 * sy, 3 + 3 * sy};
    alignas(64) double ea[kBatchLanes] = {}, er[kBatchLanes] = {}, et[kBatchLanes] = {};
    for (int q = 0; q < 4; ++q) {
        const std::int64_t offset = corner[q];
        const double* w = wt[q];
#pragma omp simd
        for (int k = 0; k < kBatchLanes; ++k) {
            const double* node = table + base[k] + offset;
            ea[k] += w[k] * node[0];
            er[k] += w[k] * node[1];
            et[k] += w[k] * node[2];
        }
    }
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        double a = ea[k], r = er[k], t = et[k];
        if (!inside[k]) a = 0, r = 0, t = 0;
        if (inside[k] && Y[k] == 0) r = 0;
        if (inside[k] && mx && X[k] == 0) a = 0;
        const double Ea = scale * a, Er = scale * r, Et = scale * t;
        const double cx = l.x[k] / (rho[k] + 1e-18), cy = l.y[k] / (rho[k] + 1e-18);
        double Fx = Er * cx - Et * cy, Fy = Er * cy + Et * cx, Fz = Ea;
        if (l.z[k] < 0) Fx = Fx * fz, Fy = Fy * fz, Fz = -Fz * fz;
        out.x[k] = Fx, out.y[k] = Fy, out.z[k] = Fz;
    }
    RotateLanesToWorkBench(f.Rot, out);
}

void CylArraySse2(const TField_PACyl& f, const LaneVec3& p, LaneVec3& out) {
    CylArrayField(f, p, out);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void CylArrayAvx2(const TField_PACyl& f, const LaneVec3& p, LaneVec3& out) {
    CylArrayField(f, p, out);
}
MORVIK_TARGET_AVX512 void CylArrayAvx512(const TField_PACyl& f, const LaneVec3& p, LaneVec3& out) {
    CylArrayField(f, p, out);
}
#endif

void Array2DSse2(const TField_PA2D& f, const LaneVec3& p, LaneVec3& out) {
    Array2DField(f, p, out);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void Array2DAvx2(const TField_PA2D& f, const LaneVec3& p, LaneVec3& out) {
    Array2DField(f, p, out);
}
MORVIK_TARGET_AVX512 void Array2DAvx512(const TField_PA2D& f, const LaneVec3& p, LaneVec3& out) {
    Array2DField(f, p, out);
}
#endif

void ArraySse2(const TField_PA3D& f, const LaneVec3& p, LaneVec3& out) {
    ArrayField(f, p, out);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void ArrayAvx2(const TField_PA3D& f, const LaneVec3& p, LaneVec3& out) {
    ArrayField(f, p, out);
}
MORVIK_TARGET_AVX512 void ArrayAvx512(const TField_PA3D& f, const LaneVec3& p, LaneVec3& out) {
    ArrayField(f, p, out);
}
#endif

void LineSse2(const TField_LN& f, const LaneVec3& p, LaneVec3& out) {
    LineField(f, p, out);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void LineAvx2(const TField_LN& f, const LaneVec3& p, LaneVec3& out) {
    LineField(f, p, out);
}
MORVIK_TARGET_AVX512 void LineAvx512(const TField_LN& f, const LaneVec3& p, LaneVec3& out) {
    LineField(f, p, out);
}
#endif

// TField_Uniform::GetField: the same vector at every point.
void UniformField(const TField_Uniform& f, LaneVec3& out) {
    const double s = f.InvGridStep * f.InvNormVoltage;
    const Vec3 e = f.VectorToWorkBench({-f.parA * s, -f.parB * s, -f.parC * s});
    for (int l = 0; l < kBatchLanes; ++l)
        out.x[l] = e.x, out.y[l] = e.y, out.z[l] = e.z;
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

FieldBatchKind BatchKindOf(const TEField& f) {
    if (typeid(f) == typeid(TField_Quad)) return FieldBatchKind::Quad;
    if (typeid(f) == typeid(TField_Uniform)) return FieldBatchKind::Uniform;
    if (typeid(f) == typeid(TField_LN)) return FieldBatchKind::Line;
    if (typeid(f) == typeid(TField_PA2D)) {
        const auto& pa = static_cast<const TField_PA2D&>(f);
        const TGrid* g = pa.Grid();
        const bool table = pa.Einterpolation == EBiLinear && g && g->HasData() &&
                           typeid(*g) == typeid(T2Dgrid) && g->nx >= 2 && g->ny >= 2 &&
                           g->NodeFieldTable();
        return table ? FieldBatchKind::Array2D : FieldBatchKind::None;
    }
    if (typeid(f) == typeid(TField_PACyl)) {
        const auto& pa = static_cast<const TField_PACyl&>(f);
        const TGrid* g = pa.Grid();
        const bool table = pa.Einterpolation == EBiLinear && g && g->HasData() &&
                           typeid(*g) == typeid(TCYLgrid) && g->nx >= 2 && g->ny >= 2 &&
                           g->NodeFieldTable();
        return table ? FieldBatchKind::ArrayCyl : FieldBatchKind::None;
    }
    if (typeid(f) != typeid(TField_PA3D)) return FieldBatchKind::None;
    const auto& pa = static_cast<const TField_PA3D&>(f);
    const TGrid* g = pa.Grid();
    const bool table = pa.Einterpolation == EBiLinear && g && g->HasData() &&
                       typeid(*g) == typeid(T3Dgrid) && g->nx >= 2 && g->ny >= 2 && g->nz >= 2 &&
                       g->NodeFieldTable();
    return table ? FieldBatchKind::Array3D : FieldBatchKind::None;
}

void GetFieldBatch(const TEField& f, FieldBatchKind kind, SimdLevel level, const LaneVec3& p,
                   LaneVec3& out) {
    if (kind == FieldBatchKind::Quad) {
        const auto& quad = static_cast<const TField_Quad&>(f);
#if MORVIK_SIMD_X86
        if (level == SimdLevel::Avx512) return QuadAvx512(quad, p, out);
        if (level == SimdLevel::Avx2) return QuadAvx2(quad, p, out);
#endif
        return QuadSse2(quad, p, out);
    }
    if (kind == FieldBatchKind::Uniform)
        return UniformField(static_cast<const TField_Uniform&>(f), out);
    if (kind == FieldBatchKind::Line) {
        const auto& line = static_cast<const TField_LN&>(f);
#if MORVIK_SIMD_X86
        if (level == SimdLevel::Avx512) return LineAvx512(line, p, out);
        if (level == SimdLevel::Avx2) return LineAvx2(line, p, out);
#endif
        return LineSse2(line, p, out);
    }
    if (kind == FieldBatchKind::Array2D) {
        const auto& plane = static_cast<const TField_PA2D&>(f);
#if MORVIK_SIMD_X86
        if (level == SimdLevel::Avx512) return Array2DAvx512(plane, p, out);
        if (level == SimdLevel::Avx2) return Array2DAvx2(plane, p, out);
#endif
        return Array2DSse2(plane, p, out);
    }
    if (kind == FieldBatchKind::ArrayCyl) {
        const auto& cyl = static_cast<const TField_PACyl&>(f);
#if MORVIK_SIMD_X86
        if (level == SimdLevel::Avx512) return CylArrayAvx512(cyl, p, out);
        if (level == SimdLevel::Avx2) return CylArrayAvx2(cyl, p, out);
#endif
        return CylArraySse2(cyl, p, out);
    }
    const auto& pa = static_cast<const TField_PA3D&>(f);
#if MORVIK_SIMD_X86
    if (level == SimdLevel::Avx512) return ArrayAvx512(pa, p, out);
    if (level == SimdLevel::Avx2) return ArrayAvx2(pa, p, out);
#endif
    ArraySse2(pa, p, out);
}

} // namespace morvik
