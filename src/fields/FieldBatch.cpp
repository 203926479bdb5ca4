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

// Placement::ToLocal of every lane: the point relative to the origin, turned into the frame.
[[gnu::always_inline]] inline void LanesToLocal(const Placement& f, const LaneVec3& p,
                                                LaneVec3& l) {
    const double xr = f.Origin.x, yr = f.Origin.y, zr = f.Origin.z;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        l.x[k] = p.x[k] - xr;
        l.y[k] = p.y[k] - yr;
        l.z[k] = p.z[k] - zr;
    }
    RotateLanesToLocal(f.Rot, l);
}

// The cell rule of a 2D array (T2Dgrid and TCYLgrid alike) and the blend of its four corners'
// node fields, all three components, for lanes at grid coordinates X, Y: each lane sums its
// corners 00, 10, 01, 11 from zero in the per-ion order; a lane outside reads cell 0 and gets
// `inside` false.
[[gnu::always_inline]] inline void Blend2D(const TGrid& g, const double* X, const double* Y,
                                           bool* inside, double (&e)[3][kBatchLanes]) {
    const double* table = g.NodeFieldTable();
    const int nx = g.nx, ny = g.ny;
    const std::int64_t sy = nx;
    alignas(64) std::int64_t base[kBatchLanes];
    alignas(64) double wt[4][kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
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
    const std::int64_t corner[4] = {0, 3, 3 * sy, 3 + 3 * sy};
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        const double* node = table + base[k];
        e[0][k] = 0.0 + wt[0][k] * node[0];
        e[1][k] = 0.0 + wt[0][k] * node[1];
        e[2][k] = 0.0 + wt[0][k] * node[2];
    }
    for (int q = 1; q < 4; ++q) {
        const std::int64_t offset = corner[q];
        const double* w = wt[q];
#pragma omp simd
        for (int k = 0; k < kBatchLanes; ++k) {
            const double* node = table + base[k] + offset;
            e[0][k] += w[k] * node[0];
            e[1][k] += w[k] * node[1];
            e[2][k] += w[k] * node[2];
        }
    }
}

// TField_Quad::GetField: the grid point InvGridStep·ToLocal(p), the field −2/(step·norm) times
// the coefficients, turned back into the region's frame.
[[gnu::always_inline]] inline void QuadField(const TField_Quad& f, const LaneVec3& p,
                                             LaneVec3& out) {
    LaneVec3 g;
    LanesToLocal(f, p, g);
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
    LanesToLocal(f, p, g);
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
    LanesToLocal(f, p, l);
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
    LaneVec3 l;
    LanesToLocal(f, p, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const bool mx = g.Xmirror != 0, my = g.Ymirror != 0;
    const double fx = f.Xmirror, fy = f.Ymirror;
    alignas(64) double X[kBatchLanes], Y[kBatchLanes], e[3][kBatchLanes];
    alignas(64) bool inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k)
        X[k] = std::fabs(l.x[k]) * inv, Y[k] = std::fabs(l.y[k]) * inv;
    Blend2D(g, X, Y, inside, e);
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        double sx = e[0][k], sy = e[1][k];
        if (!inside[k]) sx = 0, sy = 0;
        if (inside[k] && mx && X[k] == 0) sx = 0;
        if (inside[k] && my && Y[k] == 0) sy = 0;
        double Fx = scale * sx, Fy = scale * sy;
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
    LaneVec3 l;
    LanesToLocal(f, p, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const bool mx = g.Xmirror != 0;
    const double fz = f.Xmirror;
    alignas(64) double X[kBatchLanes], Y[kBatchLanes], rho[kBatchLanes], e[3][kBatchLanes];
    alignas(64) bool inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        rho[k] = std::sqrt(l.x[k] * l.x[k] + l.y[k] * l.y[k]);
        X[k] = std::fabs(l.z[k]) * inv, Y[k] = rho[k] * inv;
    }
    Blend2D(g, X, Y, inside, e);
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        double a = e[0][k], r = e[1][k], t = e[2][k];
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

// TField_Uniform::GetField: the same vector at every point.
void UniformField(const TField_Uniform& f, LaneVec3& out) {
    const double s = f.InvGridStep * f.InvNormVoltage;
    const Vec3 e = f.VectorToWorkBench({-f.parA * s, -f.parB * s, -f.parC * s});
    for (int l = 0; l < kBatchLanes; ++l)
        out.x[l] = e.x, out.y[l] = e.y, out.z[l] = e.z;
}

// A target attribute applies to a whole function, so each kernel body is compiled once per
// vector width and chosen at run time; `Name(level, field, p, out)` makes the choice.
#if MORVIK_SIMD_X86
#define MORVIK_FIELD_KERNEL(Name, Field, Body)                                                     \
    void Name##Sse2(const Field& f, const LaneVec3& p, LaneVec3& out) {                            \
        Body(f, p, out);                                                                           \
    }                                                                                              \
    MORVIK_TARGET_AVX2 void Name##Avx2(const Field& f, const LaneVec3& p, LaneVec3& out) {         \
        Body(f, p, out);                                                                           \
    }                                                                                              \
    MORVIK_TARGET_AVX512 void Name##Avx512(const Field& f, const LaneVec3& p, LaneVec3& out) {     \
        Body(f, p, out);                                                                           \
    }                                                                                              \
    void Name(SimdLevel level, const TEField& field, const LaneVec3& p, LaneVec3& out) {           \
        const auto& f = static_cast<const Field&>(field);                                          \
        if (level == SimdLevel::Avx512) return Name##Avx512(f, p, out);                            \
        if (level == SimdLevel::Avx2) return Name##Avx2(f, p, out);                                \
        Name##Sse2(f, p, out);                                                                     \
    }
#else
#define MORVIK_FIELD_KERNEL(Name, Field, Body)                                                     \
    void Name(SimdLevel, const TEField& field, const LaneVec3& p, LaneVec3& out) {                 \
        Body(static_cast<const Field&>(field), p, out);                                            \
    }
#endif

MORVIK_FIELD_KERNEL(Quad, TField_Quad, QuadField)
MORVIK_FIELD_KERNEL(Line, TField_LN, LineField)
MORVIK_FIELD_KERNEL(Array2D, TField_PA2D, Array2DField)
MORVIK_FIELD_KERNEL(CylArray, TField_PACyl, CylArrayField)
MORVIK_FIELD_KERNEL(Array3D, TField_PA3D, ArrayField)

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
    switch (kind) {
    case FieldBatchKind::Quad:
        return Quad(level, f, p, out);
    case FieldBatchKind::Uniform:
        return UniformField(static_cast<const TField_Uniform&>(f), out);
    case FieldBatchKind::Line:
        return Line(level, f, p, out);
    case FieldBatchKind::Array2D:
        return Array2D(level, f, p, out);
    case FieldBatchKind::ArrayCyl:
        return CylArray(level, f, p, out);
    case FieldBatchKind::Array3D:
        return Array3D(level, f, p, out);
    case FieldBatchKind::None:
        break;
    }
}

} // namespace morvik
