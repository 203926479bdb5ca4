#include "fields/FieldBatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <typeinfo>

#include "fields/AxialFields.h"
#include "fields/Field.h"
#include "fields/MultipoleFields.h"
#include "fields/PAFields.h"
#include "fields/grids/Grid.h"
#include "fields/grids/HarmonicFit.h"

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

// Each lane's blend of the node fields at the N corners of its cell (the node-field table from
// `base`, the corners at `corner` from it, with weights `wt`), from zero in the corners' order.
// Lane by lane, the corners in turn: GCC's generic tuning makes no vector gathers (slow where
// the processor's microcode guards them), and across the lanes its scalar loads kept the sums in
// memory, a load and a store per corner and component.
template <int N>
[[gnu::always_inline]] inline void
CornerSums(const double* table, const std::int64_t* base, const std::int64_t (&corner)[N],
           const double (&wt)[N][kBatchLanes], double* ex, double* ey, double* ez) {
    // A node's three components in one vector (the fourth lane unused): each component still
    // takes its products and sums one after another in the corners' order, so the bits are the
    // per-component sums', in a third of the instructions.
    using V4 = double __attribute__((vector_size(32)));
    for (int k = 0; k < kBatchLanes; ++k) {
        const double* cell = table + base[k];
        V4 sum{};
#pragma GCC unroll 8
        for (int q = 0; q < N; ++q) {
            // Four doubles from the node: the fourth is the next node's first component, or the
            // table's padding after the last node.
            V4 node;
            __builtin_memcpy(&node, cell + corner[q], sizeof node);
            sum += wt[q][k] * node;
        }
        ex[k] = sum[0], ey[k] = sum[1], ez[k] = sum[2];
    }
}

// The mirror signs of one axis as factors per lane: below the plane, −sign for the component
// along the axis and sign for the others; above it, 1. Multiplying by 1 changes no bit and
// (−x)·f is x·(−f) to the bit, so the field is the per-ion one. They are set in a loop of their
// own: a factor chosen in the loop that multiplies by it became a branch around the multiply,
// which GCC turns into vector code only for AVX-512.
struct MirrorFactors {
    alignas(64) double along[kBatchLanes], across[kBatchLanes];
};
[[gnu::always_inline]] inline void SetMirrorFactors(const double* coordinate, double sign,
                                                    MirrorFactors& m) {
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        const bool below = coordinate[k] < 0;
        m.along[k] = below ? -sign : 1.0;
        m.across[k] = below ? sign : 1.0;
    }
}

// The cell rule of a 2D array (T2Dgrid and TCYLgrid alike) and the blend of its four corners'
// node fields, all three components, for lanes at grid coordinates X, Y: each lane sums its
// corners 00, 10, 01, 11 from zero in the per-ion order; a lane outside reads cell 0 and gets
// `inside` false.
[[gnu::always_inline]] inline void Blend2D(const TGrid& g, const double* X, const double* Y,
                                           double* inside, double (&e)[3][kBatchLanes]) {
    const double* table = g.NodeFieldTable();
    const int nx = g.nx, ny = g.ny;
    const std::int64_t sy = nx;
    alignas(64) std::int64_t base[kBatchLanes];
    alignas(64) double wt[4][kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        // Every comparison made (no short cut), so that the loop has no branch.
        const bool in = (X[k] >= 0) & (X[k] < nx) & (Y[k] >= 0) & (Y[k] < ny);
        inside[k] = in ? 1.0 : 0.0;
        const double Xs = in ? X[k] : 0.0, Ys = in ? Y[k] : 0.0;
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
    CornerSums(table, base, corner, wt, e[0], e[1], e[2]);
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
    // Three passes over the lanes: the cells and weights (vector code), the corner sums lane by
    // lane, the zeros and mirror signs. Each lane still sums its corners in the per-ion order,
    // from zero.
    alignas(64) std::int64_t base[kBatchLanes];
    alignas(64) double wt[8][kBatchLanes];
    alignas(64) double X[kBatchLanes], Y[kBatchLanes], Z[kBatchLanes];
    // 1 or 0 per lane, in doubles: an array of bools let the loop use only the narrowest vectors.
    alignas(64) double inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        X[k] = std::fabs(l.x[k]) * inv, Y[k] = std::fabs(l.y[k]) * inv,
        Z[k] = std::fabs(l.z[k]) * inv;
        // Every test made (& rather than &&): a branch in the loop kept it from vector code.
        const bool in =
            (X[k] >= 0) & (X[k] < nx) & (Y[k] >= 0) & (Y[k] < ny) & (Z[k] >= 0) & (Z[k] < nz);
        inside[k] = in ? 1.0 : 0.0;
        // Outside lanes read cell 0 and are set to zero below.
        const double Xs = in ? X[k] : 0.0, Ys = in ? Y[k] : 0.0, Zs = in ? Z[k] : 0.0;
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
    alignas(64) double ex[kBatchLanes], ey[kBatchLanes], ez[kBatchLanes];
    CornerSums(table, base, corner, wt, ex, ey, ez);
    MirrorFactors mirror[3];
    SetMirrorFactors(l.x, fx, mirror[0]);
    SetMirrorFactors(l.y, fy, mirror[1]);
    SetMirrorFactors(l.z, fz, mirror[2]);
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        const bool in = inside[k] != 0.0;
        const double sx = in & !(mx & (X[k] == 0)) ? ex[k] : 0.0;
        const double sy2 = in & !(my & (Y[k] == 0)) ? ey[k] : 0.0;
        const double sz2 = in & !(mz & (Z[k] == 0)) ? ez[k] : 0.0;
        // The signs of x, then y, then z, as the per-ion path applies them.
        out.x[k] = scale * sx * mirror[0].along[k] * mirror[1].across[k] * mirror[2].across[k];
        out.y[k] = scale * sy2 * mirror[0].across[k] * mirror[1].along[k] * mirror[2].across[k];
        out.z[k] = scale * sz2 * mirror[0].across[k] * mirror[1].across[k] * mirror[2].along[k];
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
    alignas(64) double X[kBatchLanes], Y[kBatchLanes], e[3][kBatchLanes], inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k)
        X[k] = std::fabs(l.x[k]) * inv, Y[k] = std::fabs(l.y[k]) * inv;
    Blend2D(g, X, Y, inside, e);
    MirrorFactors mirror[2];
    SetMirrorFactors(l.x, fx, mirror[0]);
    SetMirrorFactors(l.y, fy, mirror[1]);
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        const bool in = inside[k] != 0.0;
        const double sx = in & !(mx & (X[k] == 0)) ? e[0][k] : 0.0;
        const double sy = in & !(my & (Y[k] == 0)) ? e[1][k] : 0.0;
        out.x[k] = scale * sx * mirror[0].along[k] * mirror[1].across[k];
        out.y[k] = scale * sy * mirror[0].across[k] * mirror[1].along[k];
        out.z[k] = 0.0;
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
    alignas(64) double inside[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        rho[k] = std::sqrt(l.x[k] * l.x[k] + l.y[k] * l.y[k]);
        X[k] = std::fabs(l.z[k]) * inv, Y[k] = rho[k] * inv;
    }
    Blend2D(g, X, Y, inside, e);
    MirrorFactors mirror;
    SetMirrorFactors(l.z, fz, mirror);
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        const bool in = inside[k] != 0.0;
        const double a = in & !(mx & (X[k] == 0)) ? e[0][k] : 0.0;
        const double r = in & (Y[k] != 0) ? e[1][k] : 0.0;
        const double t = in ? e[2][k] : 0.0;
        const double Ea = scale * a, Er = scale * r, Et = scale * t;
        const double cx = l.x[k] / (rho[k] + 1e-18), cy = l.y[k] / (rho[k] + 1e-18);
        out.x[k] = (Er * cx - Et * cy) * mirror.across[k];
        out.y[k] = (Er * cy + Et * cx) * mirror.across[k];
        out.z[k] = Ea * mirror.along[k];
    }
    RotateLanesToWorkBench(f.Rot, out);
}

// TField_PA3D::GetField (Dims 3) or TField_PA2D::GetField (Dims 2) under a polynomial scheme
// ("3-d Order", High Order): each lane's cell polynomial from its own lane of the cache (made
// there when the lane's ion entered the cell), gathered into one column per monomial; then
// minus its gradient across the lanes, each lane in EvalPoly's order of products and sums;
// zero outside the array, the normal component zero on a mirror plane, and the field's scale,
// mirror signs and turn.
template <int Dims, class Field>
[[gnu::always_inline]] inline void ArrayPolyField(const Field& f, const LaneVec3& p, LaneVec3& out,
                                                  EvalCache& cache) {
    constexpr int L = kBatchLanes;

    const TGrid& g = *f.Grid();
    LaneVec3 l;
    LanesToLocal(f, p, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const int nx = g.nx, ny = g.ny, nz = Dims == 3 ? g.nz : 1;
    const bool mx = g.Xmirror != 0, my = g.Ymirror != 0, mz = Dims == 3 && g.Zmirror != 0;
    alignas(64) double X[L], Y[L], Z[L];
    alignas(64) bool inside[L];
#pragma omp simd
    for (int k = 0; k < L; ++k) {
        X[k] = std::fabs(l.x[k]) * inv, Y[k] = std::fabs(l.y[k]) * inv;
        Z[k] = Dims == 3 ? std::fabs(l.z[k]) * inv : 0.0;
        // Every comparison made (no short cut), so that the loop has no branch.
        inside[k] =
            (X[k] >= 0) & (X[k] < nx) & (Y[k] >= 0) & (Y[k] < ny) & (Z[k] >= 0) & (Z[k] < nz);
    }
    alignas(64) double d[3][L] = {};
    bool any = false;
    for (int k = 0; k < L; ++k)
        any = any || inside[k];
    // The lanes outside sum finite coefficients of some earlier cell at offset 0, and are set
    // to zero below.
    const double* columns = nullptr;
    const gridfit::PolySpace* space =
        any ? g.LanePolynomials(f.Einterpolation, X, Y, Z, inside, cache, columns, d) : nullptr;
    alignas(64) double gx[L] = {}, gy[L] = {}, gz[L] = {};
    if (space) {
        // pw[axis][e + 1] = d^e, d^-1 read as 0, as EvalPoly has them.
        const int D = space->Degree();
        alignas(64) double pw[3][9][L];
        for (int a = 0; a < 3; ++a) {
#pragma omp simd
            for (int k = 0; k < L; ++k)
                pw[a][0][k] = 0, pw[a][1][k] = 1;
            for (int e = 1; e <= D; ++e)
#pragma omp simd
                for (int k = 0; k < L; ++k)
                    pw[a][e + 1][k] = pw[a][e][k] * d[a][k];
        }
        for (int m = 0; m < space->Size(); ++m) {
            const auto [a, b, n] = space->Exponents(m);
            const double da = a, db = b, dn = n;
            const double *px = pw[0][a + 1], *py = pw[1][b + 1], *pz = pw[2][n + 1];
            const double *qx = pw[0][a], *qy = pw[1][b], *qz = pw[2][n];
            const double* t = columns + static_cast<std::ptrdiff_t>(m) * L;
#pragma omp simd
            for (int k = 0; k < L; ++k) {
                gx[k] += t[k] * da * qx[k] * py[k] * pz[k];
                gy[k] += t[k] * db * px[k] * qy[k] * pz[k];
                // A planar 2D array's field has no z component.
                if constexpr (Dims == 3) gz[k] += t[k] * dn * px[k] * py[k] * qz[k];
            }
        }
    }
    MirrorFactors mirror[3];
    SetMirrorFactors(l.x, f.Xmirror, mirror[0]);
    SetMirrorFactors(l.y, f.Ymirror, mirror[1]);
    if constexpr (Dims == 3) SetMirrorFactors(l.z, f.Zmirror, mirror[2]);
#pragma omp simd
    for (int k = 0; k < L; ++k) {
        const double nx0 = -gx[k], ny0 = -gy[k], nz0 = Dims == 3 ? -gz[k] : 0.0;
        const double ex = inside[k] & !(mx & (X[k] == 0)) ? nx0 : 0.0;
        const double ey = inside[k] & !(my & (Y[k] == 0)) ? ny0 : 0.0;
        if constexpr (Dims == 3) {
            const double ez = inside[k] & !(mz & (Z[k] == 0)) ? nz0 : 0.0;
            out.x[k] = scale * ex * mirror[0].along[k] * mirror[1].across[k] * mirror[2].across[k];
            out.y[k] = scale * ey * mirror[0].across[k] * mirror[1].along[k] * mirror[2].across[k];
            out.z[k] = scale * ez * mirror[0].across[k] * mirror[1].across[k] * mirror[2].along[k];
        } else {
            out.x[k] = scale * ex * mirror[0].along[k] * mirror[1].across[k];
            out.y[k] = scale * ey * mirror[0].across[k] * mirror[1].along[k];
            out.z[k] = 0.0;
        }
    }
    RotateLanesToWorkBench(f.Rot, out);
}

// TField_PACyl::GetField under the cylindrical "3-d Order" and High Order schemes: each lane's
// field in the array from TCYLgrid::LaneField, its cell's coefficients in its own lane of the
// cache (the High Order fit falls back to the cell's cubic row by row, so the lanes need not
// share one polynomial), then as CylArrayField: scaled, turned about the axis, mirrored.
[[gnu::always_inline]] inline void CylPolyField(const TField_PACyl& f, const LaneVec3& p,
                                                LaneVec3& out, EvalCache& cache) {
    constexpr int L = kBatchLanes;
    const TGrid& g = *f.Grid();
    LaneVec3 l;
    LanesToLocal(f, p, l);
    const double inv = f.InvGridStep, scale = f.InvGridStep * f.InvNormVoltage;
    const double fz = f.Xmirror;
    alignas(64) double rho[L], e[3][L];
#pragma omp simd
    for (int k = 0; k < L; ++k)
        rho[k] = std::sqrt(l.x[k] * l.x[k] + l.y[k] * l.y[k]);
    for (int k = 0; k < L; ++k) {
        const double P[3] = {std::fabs(l.z[k]) * inv, rho[k] * inv, 0};
        Vec3 ek;
        g.LaneField(f.Einterpolation, P, k, cache, ek);
        e[0][k] = ek.x, e[1][k] = ek.y, e[2][k] = ek.z;
    }
#pragma omp simd
    for (int k = 0; k < L; ++k) {
        const double Ea = scale * e[0][k], Er = scale * e[1][k], Et = scale * e[2][k];
        const double cx = l.x[k] / (rho[k] + 1e-18), cy = l.y[k] / (rho[k] + 1e-18);
        double Fx = Er * cx - Et * cy, Fy = Er * cy + Et * cx, Fz = Ea;
        if (l.z[k] < 0) Fx = Fx * fz, Fy = Fy * fz, Fz = -Fz * fz;
        out.x[k] = Fx, out.y[k] = Fy, out.z[k] = Fz;
    }
    RotateLanesToWorkBench(f.Rot, out);
}

// The harmonic expansions, lane by lane in the per-ion order of LocateOnAxis,
// EvaluateAxialSeries, ComplexPowers and the cosine and sine terms. The batch keeps its powers
// of X + iY in registers, so unlike the per-ion path it never touches the ion's EvalCache.

// A harmonic's derivative blocks as EvaluateAxialSeries reads them, its derivative count clamped
// as it clamps it; no data for a harmonic whose series is zero.
struct AxialBlocks {
    const double* data = nullptr;
    int stride = 0;
    int derivs = 0;
};

[[gnu::always_inline]] inline AxialBlocks BlocksOf(std::span<const double> blocks, int stride,
                                                   int derivs) {
    if (stride < 1 || blocks.size() < static_cast<std::size_t>(stride)) return {};
    const int available = static_cast<int>(blocks.size() / static_cast<std::size_t>(stride)) - 1;
    return {blocks.data(), stride, std::clamp(derivs, 0, available)};
}

// LocateOnAxis of every lane; a lane with no position reads sample 0 and gets `inside` false.
struct LaneAxis {
    int kMax = 0; // the highest interval of any lane
    alignas(64) int k[kBatchLanes];
    alignas(64) double w0[kBatchLanes], w1[kBatchLanes];
    alignas(64) bool inside[kBatchLanes];
};

[[gnu::always_inline]] inline void LocateLanes(const double* zeta, int samples, LaneAxis& at) {
    for (int l = 0; l < kBatchLanes; ++l) {
        const double z = zeta[l];
        at.k[l] = 0, at.w0[l] = 1, at.w1[l] = 0;
        at.inside[l] = samples >= 1 && std::isfinite(z) && z >= 0;
        if (!at.inside[l]) continue;
        const double floorZeta = std::floor(z);
        if (floorZeta > samples - 1) {
            at.inside[l] = false;
            continue;
        }
        if (samples == 1) continue;
        int k = static_cast<int>(floorZeta);
        if (k == samples - 1) k = samples - 2;
        const double w1 = z - k;
        at.k[l] = k, at.w0[l] = 1 - w1, at.w1[l] = w1;
    }
    at.kMax = 0;
    for (int l = 0; l < kBatchLanes; ++l)
        at.kMax = std::max(at.kMax, at.k[l]);
}

struct LaneSeries {
    alignas(64) double S[kBatchLanes], dSdz[kBatchLanes], dSds[kBatchLanes];
};

// Block d of `b` at each lane's axial position.
[[gnu::always_inline]] inline void AxialValueLanes(const AxialBlocks& b, int d, const LaneAxis& at,
                                                   double* v) {
    const double* block = b.data + static_cast<std::size_t>(d) * b.stride;
    const int stride = b.stride;
    if (at.kMax + 1 < stride) {
        // Every lane has its next sample: the same sum with no choice per lane, which vectorises.
#pragma omp simd
        for (int l = 0; l < kBatchLanes; ++l) {
            const int k = at.k[l];
            v[l] = at.w0[l] * block[k] + at.w1[l] * block[k + 1];
        }
        return;
    }
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        const int k = at.k[l];
        const double next = k + 1 < stride ? block[k + 1] : 0.0;
        v[l] = at.w0[l] * block[k] + at.w1[l] * next;
    }
}

// The series' coefficients of an order at each lane's s, as EvaluateAxialSeries makes them:
// c[k] = −c[k−1]·s / ((k + n)·k) and d[k] = −c[k−1] / (k + n), the factor of block 2k in ∂S/∂s.
// They depend on the order and s only, so the cosine and sine parts share them (and their
// divisions, which bound the kernel).
struct LaneCoefficients {
    int count = 0; // k = 1..count are made
    alignas(64) double c[kMaxAxialDerivs / 2 + 1][kBatchLanes];
    alignas(64) double d[kMaxAxialDerivs / 2 + 1][kBatchLanes];
};

[[gnu::always_inline]] inline void SeriesCoefficientLanes(int order, const double* s, int derivs,
                                                          LaneCoefficients& q) {
    q.count = std::clamp(derivs, 0, kMaxAxialDerivs) / 2;
    for (int l = 0; l < kBatchLanes; ++l)
        q.c[0][l] = 1;
    for (int k = 1; k <= q.count; ++k) {
        const double ko = k + order, kk = ko * static_cast<double>(k);
        const double* previous = q.c[k - 1];
#pragma omp simd
        for (int l = 0; l < kBatchLanes; ++l) {
            q.c[k][l] = -previous[l] * s[l] / kk;
            q.d[k][l] = -previous[l] / ko;
        }
    }
}

// EvaluateAxialSeries of every lane, with the coefficients of its order (made for at least
// b.derivs).
[[gnu::always_inline]] inline void AxialSeriesLanes(const LaneCoefficients& q, const AxialBlocks& b,
                                                    const LaneAxis& at, LaneSeries& r) {
    if (!b.data) {
        for (int l = 0; l < kBatchLanes; ++l)
            r.S[l] = 0, r.dSdz[l] = 0, r.dSds[l] = 0;
        return;
    }
    AxialValueLanes(b, 0, at, r.S);
    if (b.derivs >= 1)
        AxialValueLanes(b, 1, at, r.dSdz);
    else
        for (int l = 0; l < kBatchLanes; ++l)
            r.dSdz[l] = 0;
    alignas(64) double even[kBatchLanes], odd[kBatchLanes];
    for (int l = 0; l < kBatchLanes; ++l)
        r.dSds[l] = 0;
    for (int k = 1; 2 * k <= b.derivs; ++k) {
        AxialValueLanes(b, 2 * k, at, even);
        const double *c = q.c[k], *d = q.d[k];
#pragma omp simd
        for (int l = 0; l < kBatchLanes; ++l) {
            r.S[l] += c[l] * even[l];
            r.dSds[l] += d[l] * even[l];
        }
        if (2 * k + 1 <= b.derivs) {
            AxialValueLanes(b, 2 * k + 1, at, odd);
#pragma omp simd
            for (int l = 0; l < kBatchLanes; ++l)
                r.dSdz[l] += c[l] * odd[l];
        }
    }
}

// The gradient sums of ExpansionSum (the potential is not needed for the field), and the powers
// P_n = (X + iY)^n walked up to the current order with P_(n-1) beside it.
struct LaneExpansion {
    alignas(64) double X[kBatchLanes], Y[kBatchLanes];
    alignas(64) double re[kBatchLanes], im[kBatchLanes], reBelow[kBatchLanes], imBelow[kBatchLanes];
    alignas(64) double dX[kBatchLanes], dY[kBatchLanes], dZ[kBatchLanes];
    int order = 0;

    [[gnu::always_inline]] void Start() {
        order = 0;
        for (int l = 0; l < kBatchLanes; ++l)
            re[l] = 1, im[l] = 0, reBelow[l] = 0, imBelow[l] = 0, dX[l] = 0, dY[l] = 0, dZ[l] = 0;
    }
};

[[gnu::always_inline]] inline void PowersUpTo(LaneExpansion& e, int n) {
    for (; e.order < n; ++e.order) {
#pragma omp simd
        for (int l = 0; l < kBatchLanes; ++l) {
            const double re = e.re[l], im = e.im[l];
            e.reBelow[l] = re, e.imBelow[l] = im;
            e.re[l] = re * e.X[l] - im * e.Y[l];
            e.im[l] = re * e.Y[l] + im * e.X[l];
        }
    }
}

// AddCosineTerm and AddSineTerm of every lane at order e.order.
[[gnu::always_inline]] inline void CosineTermLanes(LaneExpansion& e, const LaneSeries& a) {
    // Two passes, so that neither has a branch; each lane still takes its terms in order.
    const int n = e.order;
    if (n > 0) {
#pragma omp simd
        for (int l = 0; l < kBatchLanes; ++l) {
            e.dX[l] += n * e.reBelow[l] * a.S[l];
            e.dY[l] -= n * e.imBelow[l] * a.S[l];
        }
    }
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        e.dX[l] += e.re[l] * a.dSds[l] * 0.5 * e.X[l];
        e.dY[l] += e.re[l] * a.dSds[l] * 0.5 * e.Y[l];
        e.dZ[l] += e.re[l] * a.dSdz[l];
    }
}

[[gnu::always_inline]] inline void SineTermLanes(LaneExpansion& e, const LaneSeries& b) {
    const int n = e.order;
    if (n > 0) {
#pragma omp simd
        for (int l = 0; l < kBatchLanes; ++l) {
            e.dX[l] -= n * e.imBelow[l] * b.S[l];
            e.dY[l] -= n * e.reBelow[l] * b.S[l];
        }
    }
#pragma omp simd
    for (int l = 0; l < kBatchLanes; ++l) {
        e.dX[l] -= e.im[l] * b.dSds[l] * 0.5 * e.X[l];
        e.dY[l] -= e.im[l] * b.dSds[l] * 0.5 * e.Y[l];
        e.dZ[l] -= e.im[l] * b.dSdz[l];
    }
}

[[gnu::always_inline]] inline void ZeroLanes(LaneVec3& out) {
    for (int l = 0; l < kBatchLanes; ++l)
        out.x[l] = 0.0, out.y[l] = 0.0, out.z[l] = 0.0;
}

// TField_AX2D::GetField: the plane multipole's constant harmonics at X, Y in grid units, the
// gradient scaled and turned back; no z component.
[[gnu::always_inline]] inline void PlaneMultipoleField(const TField_AX2D& f, const LaneVec3& p,
                                                       LaneVec3& out) {
    if (!f.Loaded || f.a.empty()) return ZeroLanes(out);
    LaneVec3 l;
    LanesToLocal(f, p, l);
    LaneExpansion e;
    const double inv = f.InvGridStep;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k)
        e.X[k] = l.x[k] * inv, e.Y[k] = l.y[k] * inv;
    e.Start();
    LaneSeries series;
    for (int k = 0; k < kBatchLanes; ++k)
        series.dSdz[k] = 0, series.dSds[k] = 0;
    for (std::size_t i = 0; i < f.ChosenOrders.size(); ++i) {
        PowersUpTo(e, f.ChosenOrders[i]);
        const double a = f.a[i], b = f.b[i];
        for (int k = 0; k < kBatchLanes; ++k)
            series.S[k] = a;
        CosineTermLanes(e, series);
        for (int k = 0; k < kBatchLanes; ++k)
            series.S[k] = b;
        SineTermLanes(e, series);
    }
    const double scale = -f.InvGridStep * f.InvNormVoltage;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k)
        out.x[k] = e.dX[k] * scale, out.y[k] = e.dY[k] * scale, out.z[k] = 0.0;
    RotateLanesToWorkBench(f.Rot, out);
}

// The GetField of the kinds read at |z| along an axis (TField_AX3D, TField_AX5), in two halves
// around the kind's own sum of harmonics: each lane located on the axis, then the axial slope
// signed by z, and zero for a lane beyond the samples. (The sum is written out in each kernel, not
// passed in as a callable: a lambda would be compiled without its caller's target.)
struct AxialLanes {
    LaneVec3 local;
    alignas(64) double s[kBatchLanes];
    LaneAxis at;
    LaneExpansion e;
};

[[gnu::always_inline]] inline void StartAxialLanes(const TEField& f, int samples, double zstep,
                                                   const LaneVec3& p, AxialLanes& a) {
    const LaneVec3& l = a.local;
    LanesToLocal(f, p, a.local);
    const double g = f.InvGridStep;
    alignas(64) double zeta[kBatchLanes];
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        zeta[k] = std::fabs(l.z[k] * g) / zstep;
        a.e.X[k] = l.x[k] * g, a.e.Y[k] = l.y[k] * g;
        a.s[k] = 0.25 * (a.e.X[k] * a.e.X[k] + a.e.Y[k] * a.e.Y[k]);
    }
    LocateLanes(zeta, samples, a.at);
    a.e.Start();
}

[[gnu::always_inline]] inline void FinishAxialLanes(const TEField& f, const AxialLanes& a,
                                                    LaneVec3& out) {
    const double scale = -f.InvGridStep * f.InvNormVoltage;
#pragma omp simd
    for (int k = 0; k < kBatchLanes; ++k) {
        const double zSign = a.local.z[k] > 0 ? 1.0 : -1.0;
        out.x[k] = a.e.dX[k] * scale, out.y[k] = a.e.dY[k] * scale;
        out.z[k] = zSign * a.e.dZ[k] * scale;
    }
    RotateLanesToWorkBench(f.Rot, out);
    for (int k = 0; k < kBatchLanes; ++k)
        if (!a.at.inside[k]) out.x[k] = 0.0, out.y[k] = 0.0, out.z[k] = 0.0;
}

[[gnu::always_inline]] inline void MultipoleField(const TField_AX3D& f, const LaneVec3& p,
                                                  LaneVec3& out) {
    if (f.ChosenOrders.empty() || !f.Loaded) return ZeroLanes(out);
    AxialLanes a;
    StartAxialLanes(f, f.Nz, f.Zstep, p, a);
    LaneSeries series;
    LaneCoefficients q;
    for (std::size_t i = 0; i < f.ChosenOrders.size(); ++i) {
        const int n = f.ChosenOrders[i];
        const auto& A = f.HarmonicsA[i].Data;
        const auto& B = f.HarmonicsB[i].Data;
        const AxialBlocks cosine = BlocksOf(A.Values, A.Cols, f.Derivs);
        const AxialBlocks sine = BlocksOf(B.Values, B.Cols, f.Derivs);
        PowersUpTo(a.e, n);
        SeriesCoefficientLanes(n, a.s, std::max(cosine.derivs, sine.derivs), q);
        AxialSeriesLanes(q, cosine, a.at, series);
        CosineTermLanes(a.e, series);
        AxialSeriesLanes(q, sine, a.at, series);
        SineTermLanes(a.e, series);
    }
    FinishAxialLanes(f, a, out);
}

// TField_AX5::GetField (the axial expansions of both kinds): the cosine parts of the ready orders.
[[gnu::always_inline]] inline void AxialField(const TField_AX5& f, const LaneVec3& p,
                                              LaneVec3& out) {
    const std::vector<int>& orders = f.ReadyOrders();
    if (orders.empty()) return ZeroLanes(out);
    AxialLanes a;
    StartAxialLanes(f, f.Npoints, f.Zstep, p, a);
    LaneSeries series;
    LaneCoefficients q;
    for (const int n : orders) {
        const T_AX5_Harmonic& h = f.harmonics[static_cast<std::size_t>(n)];
        const AxialBlocks cosine = BlocksOf(h.Data, h.Stride, f.Derivs);
        PowersUpTo(a.e, n);
        SeriesCoefficientLanes(n, a.s, cosine.derivs, q);
        AxialSeriesLanes(q, cosine, a.at, series);
        CosineTermLanes(a.e, series);
    }
    FinishAxialLanes(f, a, out);
}

// TField_Uniform::GetField: the same vector at every point.
void UniformField(const TField_Uniform& f, LaneVec3& out) {
    const double s = f.InvGridStep * f.InvNormVoltage;
    const Vec3 e = f.VectorToWorkBench({-f.parA * s, -f.parB * s, -f.parC * s});
    for (int l = 0; l < kBatchLanes; ++l)
        out.x[l] = e.x, out.y[l] = e.y, out.z[l] = e.z;
}

// A target attribute applies to a whole function, so each kernel body is compiled once per
// vector width and chosen at run time; `Name(level, field, p, out, cache)` makes the choice.
#if MORVIK_SIMD_X86
#define MORVIK_FIELD_KERNEL_CALL(Name, Field, Call)                                                \
    void Name##Sse2(const Field& f, const LaneVec3& p, LaneVec3& out, EvalCache& cache) {          \
        Call;                                                                                      \
    }                                                                                              \
    MORVIK_TARGET_AVX2 void Name##Avx2(const Field& f, const LaneVec3& p, LaneVec3& out,           \
                                       EvalCache& cache) {                                         \
        Call;                                                                                      \
    }                                                                                              \
    MORVIK_TARGET_AVX512 void Name##Avx512(const Field& f, const LaneVec3& p, LaneVec3& out,       \
                                           EvalCache& cache) {                                     \
        Call;                                                                                      \
    }                                                                                              \
    void Name(SimdLevel level, const TEField& field, const LaneVec3& p, LaneVec3& out,             \
              EvalCache& cache) {                                                                  \
        const auto& f = static_cast<const Field&>(field);                                          \
        if (level == SimdLevel::Avx512) return Name##Avx512(f, p, out, cache);                     \
        if (level == SimdLevel::Avx2) return Name##Avx2(f, p, out, cache);                         \
        Name##Sse2(f, p, out, cache);                                                              \
    }
#else
#define MORVIK_FIELD_KERNEL_CALL(Name, Field, Call)                                                \
    void Name(SimdLevel, const TEField& field, const LaneVec3& p, LaneVec3& out,                   \
              EvalCache& cache) {                                                                  \
        const auto& f = static_cast<const Field&>(field);                                          \
        Call;                                                                                      \
    }
#endif
#define MORVIK_FIELD_KERNEL(Name, Field, Body)                                                     \
    MORVIK_FIELD_KERNEL_CALL(Name, Field, Body(f, p, out))

MORVIK_FIELD_KERNEL(Quad, TField_Quad, QuadField)
MORVIK_FIELD_KERNEL(Line, TField_LN, LineField)
MORVIK_FIELD_KERNEL(Array2D, TField_PA2D, Array2DField)
MORVIK_FIELD_KERNEL(CylArray, TField_PACyl, CylArrayField)
MORVIK_FIELD_KERNEL(Array3D, TField_PA3D, ArrayField)
MORVIK_FIELD_KERNEL(PlaneMultipole, TField_AX2D, PlaneMultipoleField)
MORVIK_FIELD_KERNEL(Multipole3D, TField_AX3D, MultipoleField)
MORVIK_FIELD_KERNEL(Axial, TField_AX5, AxialField)
MORVIK_FIELD_KERNEL_CALL(Array3DPoly, TField_PA3D, (ArrayPolyField<3>(f, p, out, cache)))
MORVIK_FIELD_KERNEL_CALL(Array2DPoly, TField_PA2D, (ArrayPolyField<2>(f, p, out, cache)))
MORVIK_FIELD_KERNEL_CALL(CylArrayPoly, TField_PACyl, (CylPolyField(f, p, out, cache)))

// The expansion kernels walk the powers up through the orders, so they take them ascending.
bool Ascending(const std::vector<int>& orders) {
    for (std::size_t i = 0; i < orders.size(); ++i)
        if (orders[i] < 0 || (i > 0 && orders[i] <= orders[i - 1])) return false;
    return true;
}

bool PolynomialScheme(int method) {
    return method == EThirdOrder || method == EHighOrder1Trunc || method == EHighOrder2Trunc ||
           method == EHighOrder1Full || method == EHighOrder2Full;
}

// The grid whose node-field table the bilinear blend of `f` reads, or null: a planar 2D or 3D
// array under the bilinear scheme, or a cylindrical one under any scheme but the polynomial ones
// of its own, of at least two nodes on each axis.
const TGrid* TableGrid(const TEField& f) {
    const bool planar2D = typeid(f) == typeid(TField_PA2D);
    const bool cylinder = typeid(f) == typeid(TField_PACyl);
    const bool planar3D = typeid(f) == typeid(TField_PA3D);
    if (!planar2D && !cylinder && !planar3D) return nullptr;
    const auto& pa = static_cast<const TField_PA&>(f);
    const TGrid* g = pa.Grid();
    if (!g || !g->HasData() || g->nx < 2 || g->ny < 2) return nullptr;
    const int scheme = pa.Einterpolation;
    const bool table =
        planar2D ? scheme == EBiLinear && typeid(*g) == typeid(T2Dgrid)
        : cylinder
            ? scheme != EThirdOrder && scheme != EHighOrder1Trunc && typeid(*g) == typeid(TCYLgrid)
            : scheme == EBiLinear && typeid(*g) == typeid(T3Dgrid) && g->nz >= 2;
    return table ? g : nullptr;
}

} // namespace

void PrepareNodeFieldTable(const TEField& f, WorkPool& pool, int use) {
    if (const TGrid* g = TableGrid(f)) g->NodeFieldTable(&pool, use);
}

FieldBatchKind BatchKindOf(const TEField& f) {
    if (typeid(f) == typeid(TField_Quad)) return FieldBatchKind::Quad;
    if (typeid(f) == typeid(TField_Uniform)) return FieldBatchKind::Uniform;
    if (typeid(f) == typeid(TField_LN)) return FieldBatchKind::Line;
    if (typeid(f) == typeid(TField_PA2D)) {
        const auto& pa = static_cast<const TField_PA2D&>(f);
        const TGrid* g = pa.Grid();
        if (PolynomialScheme(pa.Einterpolation) && g && g->HasData() &&
            typeid(*g) == typeid(T2Dgrid))
            return FieldBatchKind::Array2DPoly;
        const TGrid* t = TableGrid(f);
        return t && t->NodeFieldTable() ? FieldBatchKind::Array2D : FieldBatchKind::None;
    }
    if (typeid(f) == typeid(TField_PACyl)) {
        const auto& pa = static_cast<const TField_PACyl&>(f);
        const TGrid* g = pa.Grid();
        if ((pa.Einterpolation == EThirdOrder || pa.Einterpolation == EHighOrder1Trunc) && g &&
            g->HasData() && typeid(*g) == typeid(TCYLgrid))
            return FieldBatchKind::ArrayCylPoly;
        // Every other scheme code is the bilinear blend on a cylindrical array.
        const TGrid* t = TableGrid(f);
        return t && t->NodeFieldTable() ? FieldBatchKind::ArrayCyl : FieldBatchKind::None;
    }
    if (typeid(f) == typeid(TField_AX2D)) {
        const auto& ax = static_cast<const TField_AX2D&>(f);
        const bool ready = Ascending(ax.ChosenOrders) && ax.a.size() == ax.ChosenOrders.size() &&
                           ax.b.size() == ax.ChosenOrders.size();
        return ready ? FieldBatchKind::AX2D : FieldBatchKind::None;
    }
    if (typeid(f) == typeid(TField_AX3D)) {
        const auto& ax = static_cast<const TField_AX3D&>(f);
        const bool ready = Ascending(ax.ChosenOrders) &&
                           ax.HarmonicsA.size() == ax.ChosenOrders.size() &&
                           ax.HarmonicsB.size() == ax.ChosenOrders.size();
        return ready ? FieldBatchKind::AX3D : FieldBatchKind::None;
    }
    if (typeid(f) == typeid(TField_AX5_3D) || typeid(f) == typeid(TField_AX5_Cyl)) {
        const auto& ax = static_cast<const TField_AX5&>(f);
        const std::vector<int>& orders = ax.ReadyOrders();
        const bool ready =
            Ascending(orders) &&
            (orders.empty() || static_cast<std::size_t>(orders.back()) < ax.harmonics.size());
        return ready ? FieldBatchKind::AX5 : FieldBatchKind::None;
    }
    if (typeid(f) != typeid(TField_PA3D)) return FieldBatchKind::None;
    const auto& pa = static_cast<const TField_PA3D&>(f);
    const TGrid* g = pa.Grid();
    if (PolynomialScheme(pa.Einterpolation) && g && g->HasData() && typeid(*g) == typeid(T3Dgrid))
        return FieldBatchKind::Array3DPoly;
    const TGrid* t = TableGrid(f);
    return t && t->NodeFieldTable() ? FieldBatchKind::Array3D : FieldBatchKind::None;
}

void GetFieldBatch(const TEField& f, FieldBatchKind kind, SimdLevel level, const LaneVec3& p,
                   LaneVec3& out, EvalCache& cache) {
    switch (kind) {
    case FieldBatchKind::Quad:
        return Quad(level, f, p, out, cache);
    case FieldBatchKind::Uniform:
        return UniformField(static_cast<const TField_Uniform&>(f), out);
    case FieldBatchKind::Line:
        return Line(level, f, p, out, cache);
    case FieldBatchKind::Array2D:
        return Array2D(level, f, p, out, cache);
    case FieldBatchKind::ArrayCyl:
        return CylArray(level, f, p, out, cache);
    case FieldBatchKind::Array3D:
        return Array3D(level, f, p, out, cache);
    case FieldBatchKind::AX2D:
        return PlaneMultipole(level, f, p, out, cache);
    case FieldBatchKind::AX3D:
        return Multipole3D(level, f, p, out, cache);
    case FieldBatchKind::AX5:
        return Axial(level, f, p, out, cache);
    case FieldBatchKind::Array3DPoly:
        return Array3DPoly(level, f, p, out, cache);
    case FieldBatchKind::Array2DPoly:
        return Array2DPoly(level, f, p, out, cache);
    case FieldBatchKind::ArrayCylPoly:
        return CylArrayPoly(level, f, p, out, cache);
    case FieldBatchKind::None:
        break;
    }
}

} // namespace morvik
