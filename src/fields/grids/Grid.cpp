#include "fields/grids/Grid.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/WorkPool.h"
#include "core/text/Format.h"
#include "fields/grids/HarmonicFit.h"

namespace morvik {

namespace {

using gridfit::EvalPoly;
using gridfit::FitEquation;
using gridfit::FitMatrix;
using gridfit::FitPoint;
using gridfit::PolySpace;

// Lanes of the evaluation cache, one per kind of per-cell coefficient set. The potential and the
// field schemes that use the same set share its lane.
enum LaneKind : int {
    kLaneCorners = 0, // corner potentials and corner fields
    kLaneThird = 1,   // "3-d Order" polynomial
    kLaneHO1Trunc = 2,
    kLaneHO1Full = 3,
    kLaneHO2Trunc = 4,
    kLaneHO2Full = 5,
    kLaneCylHO = 6,
    kLaneCylThird = 7
};

std::uint64_t StampOf(const GridArrays& a) {
    std::uint64_t h = 0x243F6A8885A308D3ull;
    auto mix = [&h](std::uint64_t v) {
        h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
        h ^= h >> 31;
    };
    mix(static_cast<std::uint64_t>(a.nx));
    mix(static_cast<std::uint64_t>(a.ny));
    mix(static_cast<std::uint64_t>(a.nz));
    for (const TPAdataArray* array : {&a.V, &a.Ex, &a.Ey, &a.Ez}) {
        mix(array->size());
        for (double v : *array)
            mix(std::bit_cast<std::uint64_t>(v));
    }
    return h;
}

bool Inside(double X, int n) {
    return X >= 0 && X < n; // false for NaN
}

// The cell rule on one axis: the cell's lower node and the fraction; the last cell also serves
// the last node layer and the strip up to one grid unit beyond it.
void Cell(double X, int n, int& i, double& u) {
    i = static_cast<int>(X);
    if (i > n - 2) i = n - 2;
    u = X - i;
}

// High Order-1 on one axis: the cell moved inward so that the nodes base-1 .. base+2 exist
// (base-1 = -1 is read as +1 on a mirrored axis). `d` is the offset from the cell centre.
void PlaceHO1(double X, int n, bool mirrored, int& base, double& d) {
    double u;
    Cell(X, n, base, u);
    if (base > n - 3) base = n - 3;
    if (base < 1 && !mirrored) base = 1;
    d = X - (base + 0.5);
}
bool SupportsHO1(int n, bool mirrored) {
    return n >= 4 || (mirrored && n >= 3);
}

// High Order-2 on one axis: the nearest node, kept one node away from the faces (index 0 stays
// on a mirrored axis). `d` is the offset from the node.
void PlaceHO2(double X, int n, bool mirrored, int& node, double& d) {
    node = static_cast<int>(X + 0.5);
    if (node >= n - 1) node = n - 2;
    if (node == 0 && !mirrored) node = 1;
    d = X - node;
}
bool SupportsHO2(int n, bool mirrored) {
    return n >= 3 || (mirrored && n >= 2);
}

struct HermiteWeights {
    double h[2], g[2]; // value weights and field weights at the lower and upper node
};
HermiteWeights Hermite(double t) {
    const double t2 = t * t, t3 = t2 * t;
    return {{1 - 3 * t2 + 2 * t3, 3 * t2 - 2 * t3}, {-(t - 2 * t2 + t3), t2 - t3}};
}

// Corner offsets: 3D in the order 000, 100, 010, 001, 110, 101, 011, 111; 2D 00, 10, 01, 11.
constexpr int kCx3[8] = {0, 1, 0, 0, 1, 1, 0, 1};
constexpr int kCy3[8] = {0, 0, 1, 0, 1, 0, 1, 1};
constexpr int kCz3[8] = {0, 0, 0, 1, 0, 1, 1, 1};
constexpr int kCx2[4] = {0, 1, 0, 1};
constexpr int kCy2[4] = {0, 0, 1, 1};

// A high-order stencil: node offsets from the base node and the fit that turns their values
// into monomial coefficients about the expansion point.
struct Stencil {
    PolySpace space;
    std::vector<std::array<int, 3>> offsets;
    FitMatrix fit;
};

// High Order-1 stencil: the cell's corners and, for each corner, its neighbour outside the cell
// along each axis (3D: 8 + 24 = 32 nodes, 2D: 4 + 8 = 12). The expansion point is the cell
// centre, every node has weight 1. 3D fits the harmonic polynomials up to degree 3 (16
// coefficients, truncated set) or, for the full set, those and the 7 of the 9 quartic harmonics
// that the stencil determines (23 coefficients; two quartic combinations coincide on the
// stencil with lower ones). 2D fits up to degree 4 (9 coefficients) for both sets.
std::vector<std::array<int, 3>> HO1Offsets(int dims) {
    std::vector<std::array<int, 3>> offsets;
    const int zmax = dims == 3 ? 1 : 0;
    for (int c = 0; c <= zmax; ++c)
        for (int b = 0; b <= 1; ++b)
            for (int a = 0; a <= 1; ++a)
                offsets.push_back({a, b, c});
    const std::size_t corners = offsets.size();
    for (std::size_t k = 0; k < corners; ++k) {
        const auto [a, b, c] = offsets[k];
        offsets.push_back({a == 0 ? -1 : 2, b, c});
        offsets.push_back({a, b == 0 ? -1 : 2, c});
        if (dims == 3) offsets.push_back({a, b, c == 0 ? -1 : 2});
    }
    return offsets;
}

// High Order-2 stencil: the 26 (2D: 8) neighbours of the node, without the node itself,
// expanded about the node. Weights: 3D face neighbours 14, edge neighbours 3, corner neighbours
// 1; 2D face 4, corner 1. With these weights the constant is orthogonal to every other harmonic
// up to degree 5 on the stencil, so the fitted node value is the mean-value formula
// (14·faces + 3·edges + corners)/128 (2D: (4·faces + corners)/20) whatever the degree. 3D fits
// degree 2 (9 coefficients, truncated set) or 3 (16, full set): quartic harmonics such as
// x³y − xy³ vanish on every node of a 3×3×3 block, so degree 4 is not determined. 2D fits
// degree 3 (7 coefficients) for both sets.
std::vector<FitPoint> HO2Points(int dims, std::vector<std::array<int, 3>>& offsets) {
    std::vector<FitPoint> points;
    const int zr = dims == 3 ? 1 : 0;
    for (int c = -zr; c <= zr; ++c)
        for (int b = -1; b <= 1; ++b)
            for (int a = -1; a <= 1; ++a) {
                const int nonzero = (a != 0) + (b != 0) + (c != 0);
                if (nonzero == 0) continue;
                offsets.push_back({a, b, c});
                const double w = dims == 3 ? (nonzero == 1   ? 14
                                              : nonzero == 2 ? 3
                                                             : 1)
                                           : (nonzero == 1 ? 4 : 1);
                points.push_back({{double(a), double(b), double(c)}, w});
            }
    return points;
}

Stencil MakeHO1(int dims, int degree) {
    Stencil s{PolySpace(dims, degree), HO1Offsets(dims), {}};
    std::vector<FitPoint> points;
    for (const auto& o : s.offsets)
        points.push_back({{o[0] - 0.5, o[1] - 0.5, dims == 3 ? o[2] - 0.5 : 0.0}, 1.0});
    s.fit = gridfit::BuildFit(s.space, points, FitEquation::Laplace);
    return s;
}

Stencil MakeHO2(int dims, int degree) {
    Stencil s{PolySpace(dims, degree), {}, {}};
    const auto points = HO2Points(dims, s.offsets);
    s.fit = gridfit::BuildFit(s.space, points, FitEquation::Laplace);
    return s;
}

const Stencil& HO1Stencil(int dims, bool full) {
    static const Stencil s3t = MakeHO1(3, 3), s3f = MakeHO1(3, 4), s2 = MakeHO1(2, 4);
    return dims == 2 ? s2 : full ? s3f : s3t;
}
const Stencil& HO2Stencil(int dims, bool full) {
    static const Stencil s3t = MakeHO2(3, 2), s3f = MakeHO2(3, 3), s2 = MakeHO2(2, 3);
    return dims == 2 ? s2 : full ? s3f : s3t;
}

const PolySpace& ThirdOrderSpace(int dims) {
    static const PolySpace s3(3, 3), s2(2, 3);
    return dims == 3 ? s3 : s2;
}

// The 2D "3-d Order" polynomial V0 − E0x·u − E0y·v + c1(u² − v²) + c2·uv + c3(u³ − 3uv²) +
// c4(3u²v − v³) reproduces the field at corner 00 exactly; c1..c4 are the least-squares fit of
// its field to the six field components at corners 10, 01 and 11. Rows: c1..c4; columns: the
// differences to corner 00 of Ex10, Ey10, Ex01, Ey01, Ex11, Ey11.
const std::array<double, 24>& ThirdOrder2DFit() {
    static const std::array<double, 24> fit = [] {
        const std::vector<long double> A = {-2, 0, -3, 0, 0,  -1, 0, -3, 0, -1, 3, 0,
                                            2,  0, 0,  3, -2, -1, 0, -6, 2, -1, 6, 0};
        std::vector<long double> I(36, 0), X;
        for (int i = 0; i < 6; ++i)
            I[static_cast<std::size_t>(i * 6 + i)] = 1;
        gridfit::SolveLeastSquares(A, 6, 4, std::vector<long double>(6, 1), I, 6, X);
        std::array<double, 24> out{};
        for (std::size_t i = 0; i < 24; ++i)
            out[i] = static_cast<double>(X[i]);
        return out;
    }();
    return fit;
}

// The cylindrical High Order fit of one radial row: the 12-node High Order-1 stencil in (axial,
// radial), expanded about the cell centre at radius rc = row + 0.5, fitted with local
// polynomials of degree 4 that satisfy the axisymmetric Laplace equation (9 coefficients,
// weights 1). Nodes below the axis stand at their mirror positions r < 0 with the values of
// r > 0, which is where the even continuation of the potential puts them.
const PolySpace& CylSpace() {
    static const PolySpace s(2, 4);
    return s;
}
FitMatrix CylFit(int row) {
    std::vector<FitPoint> points;
    for (const auto& o : HO1Offsets(2))
        points.push_back({{o[0] - 0.5, o[1] - 0.5, 0.0}, 1.0});
    return gridfit::BuildFit(CylSpace(), points, FitEquation::Axisymmetric, row + 0.5);
}

inline int Reflect(int i) {
    return i < 0 ? -i : i;
}

// The trilinear interpolation of eight corner vectors (corner order 000, 100, 010, 001, 110,
// 101, 011, 111, three components each) with the products and the order of sums of the general
// corner loop, so both give the same bits. Written out with scalars: the loop form made the
// compiler store the weights one by one and reload them in pairs, which stalls every call.
inline Vec3 Trilinear(const double* e, double u, double v, double w) {
    const double x0 = 1 - u, y0 = 1 - v, z0 = 1 - w;
    const double w0 = x0 * y0 * z0, w1 = u * y0 * z0, w2 = x0 * v * z0, w3 = x0 * y0 * w,
                 w4 = u * v * z0, w5 = u * y0 * w, w6 = x0 * v * w, w7 = u * v * w;
    double ex = 0, ey = 0, ez = 0;
    ex += w0 * e[0], ey += w0 * e[1], ez += w0 * e[2];
    ex += w1 * e[3], ey += w1 * e[4], ez += w1 * e[5];
    ex += w2 * e[6], ey += w2 * e[7], ez += w2 * e[8];
    ex += w3 * e[9], ey += w3 * e[10], ez += w3 * e[11];
    ex += w4 * e[12], ey += w4 * e[13], ez += w4 * e[14];
    ex += w5 * e[15], ey += w5 * e[16], ez += w5 * e[17];
    ex += w6 * e[18], ey += w6 * e[19], ez += w6 * e[20];
    ex += w7 * e[21], ey += w7 * e[22], ez += w7 * e[23];
    return {ex, ey, ez};
}

// Evaluation on a planar grid of 2 or 3 dimensions.
struct Planar {
    const TGrid& g;
    int dims;
    int n[3];
    bool mirror[3];

    Planar(const TGrid& grid, int d)
        : g(grid),
          dims(d), n{grid.nx, grid.ny, d == 3 ? grid.nz : 1}, mirror{grid.Xmirror != 0,
                                                                     grid.Ymirror != 0,
                                                                     d == 3 && grid.Zmirror != 0} {}

    bool InsidePoint(const double P[3]) const {
        for (int a = 0; a < dims; ++a)
            if (!Inside(P[a], n[a])) return false;
        return true;
    }
    std::int64_t Index(int i, int j, int k) const {
        return i + static_cast<std::int64_t>(g.nx) * (j + static_cast<std::int64_t>(g.ny) * k);
    }
    int Corners() const { return dims == 3 ? 8 : 4; }
    void CornerOffset(int c, int& dx, int& dy, int& dz) const {
        if (dims == 3) {
            dx = kCx3[c], dy = kCy3[c], dz = kCz3[c];
        } else {
            dx = kCx2[c], dy = kCy2[c], dz = 0;
        }
    }

    double Nearest(const double P[3]) const {
        int idx[3] = {0, 0, 0};
        for (int a = 0; a < dims; ++a) {
            idx[a] = static_cast<int>(P[a] + 0.5);
            if (idx[a] > n[a] - 2) idx[a] = n[a] - 2;
        }
        return g.Node(idx[0], idx[1], idx[2]);
    }

    double Linear(const double P[3]) const {
        int i[3] = {0, 0, 0};
        double u[3] = {0, 0, 0};
        for (int a = 0; a < dims; ++a)
            Cell(P[a], n[a], i[a], u[a]);
        double v = 0;
        for (int c = 0; c < Corners(); ++c) {
            int dx, dy, dz;
            CornerOffset(c, dx, dy, dz);
            const double w = (dx ? u[0] : 1 - u[0]) * (dy ? u[1] : 1 - u[1]) *
                             (dims == 3 ? (dz ? u[2] : 1 - u[2]) : 1.0);
            v += w * g.Node(i[0] + dx, i[1] + dy, i[2] + dz);
        }
        return v;
    }

    // Corner potentials in values[0..7], corner fields in values[8 + 3c + component].
    const double* CornerData(const double P[3], EvalCache& cache, double u[3]) const {
        int i[3] = {0, 0, 0};
        u[2] = 0;
        for (int a = 0; a < dims; ++a)
            Cell(P[a], n[a], i[a], u[a]);
        const GridArrays& a = *g.Arrays();
        GridLane& lane = cache.Lane(&a, a.stamp, kLaneCorners);
        const std::int64_t base = Index(i[0], i[1], i[2]);
        if (!cache.Count(lane, base)) FetchCorners(a, base, i, lane.values.data());
        return lane.values.data();
    }

    void FetchCorners(const GridArrays& a, std::int64_t base, const int i[3], double* out) const {
        const std::int64_t sy = g.nx, sz = static_cast<std::int64_t>(g.nx) * g.ny;
        const double* table = g.NodeFieldTable();
        for (int c = 0; c < Corners(); ++c) {
            int dx, dy, dz;
            CornerOffset(c, dx, dy, dz);
            const auto node = static_cast<std::size_t>(base + dx + dy * sy + dz * sz);
            out[c] = a.V[node];
            double* e = out + 8 + 3 * c;
            if (table) {
                e[0] = table[3 * node], e[1] = table[3 * node + 1], e[2] = table[3 * node + 2];
            } else if (g.Extended) {
                e[0] = a.Ex[node], e[1] = a.Ey[node], e[2] = a.Ez[node];
            } else {
                const Vec3 f = g.NodeField(i[0] + dx, i[1] + dy, i[2] + dz);
                e[0] = f.x, e[1] = f.y, e[2] = f.z;
            }
        }
    }

    double Spline(const double P[3], EvalCache& cache) const {
        double u[3];
        const double* cd = CornerData(P, cache, u);
        const HermiteWeights hx = Hermite(u[0]), hy = Hermite(u[1]), hz = Hermite(u[2]);
        double v = 0;
        for (int c = 0; c < Corners(); ++c) {
            int dx, dy, dz;
            CornerOffset(c, dx, dy, dz);
            const double Hx = hx.h[dx], Hy = hy.h[dy], Hz = dims == 3 ? hz.h[dz] : 1.0;
            const double* e = cd + 8 + 3 * c;
            v += cd[c] * Hx * Hy * Hz + e[0] * hx.g[dx] * Hy * Hz + e[1] * Hx * hy.g[dy] * Hz;
            if (dims == 3) v += e[2] * Hx * Hy * hz.g[dz];
        }
        return v;
    }

    Vec3 LinearField(const double P[3], EvalCache& cache) const {
        double u[3];
        const double* cd = CornerData(P, cache, u);
        if (dims == 3) return Trilinear(cd + 8, u[0], u[1], u[2]);
        double E[3] = {0, 0, 0};
        for (int c = 0; c < Corners(); ++c) {
            int dx, dy, dz;
            CornerOffset(c, dx, dy, dz);
            const double w = (dx ? u[0] : 1 - u[0]) * (dy ? u[1] : 1 - u[1]) *
                             (dims == 3 ? (dz ? u[2] : 1 - u[2]) : 1.0);
            for (int a = 0; a < 3; ++a)
                E[a] += w * cd[8 + 3 * c + a];
        }
        return {E[0], E[1], E[2]};
    }

    // The cache's lane of a set of coefficients: its shared one, or that of batch lane
    // `batchLane` (≥ 0).
    GridLane& LaneOf(EvalCache& cache, int kind, int batchLane) const {
        const GridArrays* a = g.Arrays();
        return batchLane < 0 ? cache.Lane(a, a->stamp, kind)
                             : cache.BatchLane(batchLane, a, a->stamp, kind);
    }

    // A polynomial scheme as this array evaluates it: High Order with its stencil, or "3-d
    // Order" (the cell's own cubic, also for arrays too thin for the stencil), the monomials of
    // its polynomials and the cache kind of their coefficients.
    struct PolyScheme {
        const Stencil* stencil; // null: "3-d Order"
        const PolySpace* space;
        bool first; // High Order-1, else -2
        int kind;
    };
    // highOrder false: "3-d Order"; otherwise High Order-1 (first) or -2, truncated or full.
    PolyScheme SchemeOf(bool highOrder, bool first, bool full) const {
        if (highOrder && SupportsHO(first)) {
            const Stencil* s = first ? &HO1Stencil(dims, full) : &HO2Stencil(dims, full);
            const int kind = first ? (full ? kLaneHO1Full : kLaneHO1Trunc)
                                   : (full ? kLaneHO2Full : kLaneHO2Trunc);
            return {s, &s->space, first, kind};
        }
        return {nullptr, &ThirdOrderSpace(dims), first, kLaneThird};
    }
    // The scheme of a field method; false for the bilinear scheme.
    bool FieldScheme(int method, PolyScheme& s) const {
        switch (method) {
        case EThirdOrder:
            s = SchemeOf(false, false, false);
            return true;
        case EHighOrder1Trunc:
            s = SchemeOf(true, true, dims == 2);
            return true;
        case EHighOrder2Trunc:
            s = SchemeOf(true, false, dims == 2);
            return true;
        case EHighOrder1Full:
            s = SchemeOf(true, true, true);
            return true;
        case EHighOrder2Full:
            s = SchemeOf(true, false, true);
            return true;
        default:
            return false;
        }
    }
    // The cell ("3-d Order": its corner 000) or node whose coefficients serve the point
    // (X, Y, Z), and the point's offsets from their expansion point. Axis by axis in scalars:
    // arrays written per axis and read back at once as a whole stalled every call on store
    // forwarding (a wide load of narrower stores).
    [[gnu::always_inline]] void Place(const PolyScheme& s, double X, double Y, double Z, int& b0,
                                      int& b1, int& b2, double& d0, double& d1, double& d2) const {
        b0 = b1 = b2 = 0;
        d0 = d1 = d2 = 0;
        if (!s.stencil) {
            Cell(X, n[0], b0, d0);
            Cell(Y, n[1], b1, d1);
            if (dims == 3) Cell(Z, n[2], b2, d2);
        } else if (s.first) {
            PlaceHO1(X, n[0], mirror[0], b0, d0);
            PlaceHO1(Y, n[1], mirror[1], b1, d1);
            if (dims == 3) PlaceHO1(Z, n[2], mirror[2], b2, d2);
        } else {
            PlaceHO2(X, n[0], mirror[0], b0, d0);
            PlaceHO2(Y, n[1], mirror[1], b1, d1);
            if (dims == 3) PlaceHO2(Z, n[2], mirror[2], b2, d2);
        }
    }
    // The coefficients of the scheme's polynomial at `base` into out.
    void Fill(const PolyScheme& s, const int base[3], double* out) const {
        if (s.stencil)
            FillHighOrder(base, *s.stencil, out);
        else
            FillThirdOrder(base, out);
    }

    // The "3-d Order" coefficients of cell i into c.
    void FillThirdOrder(const int i[3], double* c) const {
        const PolySpace& s = ThirdOrderSpace(dims);
        std::fill(c, c + s.Size(), 0.0);
        const double V0 = g.Node(i[0], i[1], i[2]);
        const Vec3 e0 = g.NodeField(i[0], i[1], i[2]);
        auto set = [&](int a, int b, int k, double v) { c[s.Index(a, b, k)] += v; };
        set(0, 0, 0, V0);
        set(1, 0, 0, -e0.x);
        set(0, 1, 0, -e0.y);
        if (dims == 3) {
            const Vec3 E100 = g.NodeField(i[0] + 1, i[1], i[2]);
            const Vec3 E010 = g.NodeField(i[0], i[1] + 1, i[2]);
            const Vec3 E001 = g.NodeField(i[0], i[1], i[2] + 1);
            const Vec3 E111 = g.NodeField(i[0] + 1, i[1] + 1, i[2] + 1);
            const double a = E100.x, b = E100.y, cc = E100.z, dd = E010.x, f = E010.y, gg = E010.z,
                         h = E001.x, m = E001.y, o = E001.z, r = E111.x, ss = E111.y, q = E111.z,
                         p = e0.x, Pp = e0.y, Q = e0.z;
            const double c1 =
                (-2 * a + 5 * b + 5 * cc - 4 * dd + f - gg - 4 * h - m + o - 2 * r + ss + q) / 12 +
                p - Pp / 2 - Q / 2;
            const double c2 =
                (a - 4 * b - cc + 5 * dd - 2 * f + 5 * gg - h - 4 * m + o + r - 2 * ss + q) / 12 -
                p / 2 + Pp - Q / 2;
            const double c3 = (-4 * a - 8 * b - 2 * cc - 8 * dd - 4 * f - 2 * gg + 4 * h + 4 * m +
                               2 * o + 2 * r + 2 * ss - 4 * q) /
                                  12 +
                              (p + Pp + Q) / 2;
            const double c4 = (2 * a + 4 * b + 4 * cc - 2 * dd - 4 * f - 8 * gg - 2 * h - 8 * m -
                               4 * o - 4 * r + 2 * ss + 2 * q) /
                                  12 +
                              (p + Pp + Q) / 2;
            const double c5 = (-4 * a - 2 * b - 8 * cc + 4 * dd + 2 * f + 4 * gg - 8 * h - 2 * m -
                               4 * o + 2 * r - 4 * ss + 2 * q) /
                                  12 +
                              (p + Pp + Q) / 2;
            const double c6 = (4 * a - 4 * b + 2 * cc + 8 * dd + 4 * f + 2 * gg - 4 * h - 4 * m -
                               2 * o - 2 * r - 2 * ss + 4 * q) /
                                  12 +
                              (Pp - p - Q) / 2;
            const double c7 = (4 * a + 2 * b - 4 * cc - 4 * dd - 2 * f - 4 * gg + 8 * h + 2 * m +
                               4 * o - 2 * r + 4 * ss - 2 * q) /
                                  12 +
                              (Q - p - Pp) / 2;
            const double c8 = (4 * a + 8 * b + 2 * cc - 4 * dd + 4 * f + 2 * gg - 4 * h - 4 * m -
                               2 * o - 2 * r - 2 * ss + 4 * q) /
                                  12 +
                              (p - Pp - Q) / 2;
            const double c9 = (-2 * a - 4 * b - 4 * cc + 2 * dd + 4 * f - 4 * gg + 2 * h + 8 * m +
                               4 * o + 4 * r - 2 * ss - 2 * q) /
                                  12 +
                              (Q - p - Pp) / 2;
            const double c10 = (4 * a + 2 * b + 8 * cc - 4 * dd - 2 * f - 4 * gg - 4 * h + 2 * m +
                                4 * o - 2 * r + 4 * ss - 2 * q) /
                                   12 +
                               (p - Pp - Q) / 2;
            const double c11 = (-2 * a - 4 * b - 4 * cc + 2 * dd + 4 * f + 8 * gg + 2 * h - 4 * m +
                                4 * o + 4 * r - 2 * ss - 2 * q) /
                                   12 +
                               (Pp - p - Q) / 2;
            const double c12 = (-4 * a + 4 * b + 4 * cc + 4 * dd - 4 * f + 4 * gg + 4 * h + 4 * m -
                                4 * o - 4 * r - 4 * ss - 4 * q) /
                               12;
            set(0, 0, 1, -e0.z);
            set(2, 0, 0, c1);
            set(0, 0, 2, -c1 - c2);
            set(0, 2, 0, c2);
            set(1, 1, 0, c3);
            set(0, 1, 1, c4);
            set(1, 0, 1, c5);
            set(2, 1, 0, c6), set(0, 3, 0, -c6 / 3);
            set(2, 0, 1, c7), set(0, 0, 3, -c7 / 3);
            set(1, 2, 0, c8), set(3, 0, 0, -c8 / 3);
            set(0, 2, 1, c9), set(0, 0, 3, -c9 / 3);
            set(1, 0, 2, c10), set(3, 0, 0, -c10 / 3);
            set(0, 1, 2, c11), set(0, 3, 0, -c11 / 3);
            set(1, 1, 1, c12);
        } else {
            const Vec3 E10 = g.NodeField(i[0] + 1, i[1], 0);
            const Vec3 E01 = g.NodeField(i[0], i[1] + 1, 0);
            const Vec3 E11 = g.NodeField(i[0] + 1, i[1] + 1, 0);
            const double r[6] = {E10.x - e0.x, E10.y - e0.y, E01.x - e0.x,
                                 E01.y - e0.y, E11.x - e0.x, E11.y - e0.y};
            const auto& fit = ThirdOrder2DFit();
            double k[4] = {0, 0, 0, 0};
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 6; ++col)
                    k[row] += fit[static_cast<std::size_t>(row * 6 + col)] * r[col];
            set(2, 0, 0, k[0]), set(0, 2, 0, -k[0]);
            set(1, 1, 0, k[1]);
            set(3, 0, 0, k[2]), set(1, 2, 0, -3 * k[2]);
            set(2, 1, 0, 3 * k[3]), set(0, 3, 0, -k[3]);
        }
    }

    bool SupportsHO(bool first) const {
        for (int a = 0; a < dims; ++a)
            if (!(first ? SupportsHO1(n[a], mirror[a]) : SupportsHO2(n[a], mirror[a])))
                return false;
        return true;
    }

    // The High Order coefficients of the stencil at `base` into out.
    void FillHighOrder(const int base[3], const Stencil& stencil, double* out) const {
        double values[32];
        std::size_t p = 0;
        for (const auto& o : stencil.offsets)
            values[p++] =
                g.Node(Reflect(base[0] + o[0]), Reflect(base[1] + o[1]), Reflect(base[2] + o[2]));
        stencil.fit.Apply(values, out);
    }

    // FieldPoly for every lane k of a batch with inside[k], at (X[k], Y[k], Z[k]): the
    // coefficients in column k of `columns` (the cache's, where a lane still in its cell finds
    // them in place) and the offsets in d[a][k]; the polynomial's space, null for a scheme
    // without one. What the scheme decides for every point (the stencil, the cache's way) is
    // decided once per batch.
    const PolySpace* FieldPolys(int method, const double* X, const double* Y, const double* Z,
                                const bool* inside, EvalCache& cache, const double*& columns,
                                double (*d)[kBatchLanes]) const {
        PolyScheme s;
        if (!FieldScheme(method, s)) return nullptr;
        const GridArrays* a = g.Arrays();
        const std::size_t way = cache.BatchWay(a, a->stamp, s.kind);
        double* c = cache.BatchColumns(way);
        columns = c;
        const int terms = std::min(s.space->Size(), static_cast<int>(GridLane::kValues));
        for (int k = 0; k < kBatchLanes; ++k) {
            if (!inside[k]) continue;
            int b0, b1, b2;
            Place(s, X[k], Y[k], Z[k], b0, b1, b2, d[0][k], d[1][k], d[2][k]);
            GridLane& lane = cache.BatchLaneIn(way, k, a, a->stamp, s.kind);
            if (!cache.Count(lane, Index(b0, b1, b2))) {
                const int base[3] = {b0, b1, b2};
                double fresh[GridLane::kValues];
                Fill(s, base, fresh);
                for (int m = 0; m < terms; ++m)
                    c[m * kBatchLanes + k] = fresh[m];
            }
        }
        return s.space;
    }

    double Potential(int method, const double P[3], EvalCache& cache) const {
        switch (method) {
        case VBiLinear:
            return Linear(P);
        case VCubicSpline:
            return Spline(P, cache);
        case VThirdOrder:
            return PolyPotential(false, false, false, P, cache);
        case VHighOrder1:
        case 14:
            if (method == 14 && dims == 3) break;
            return PolyPotential(true, true, true, P, cache);
        case VHighOrder2:
        case 15:
            if (method == 15 && dims == 3) break;
            return PolyPotential(true, false, true, P, cache);
        default:
            break;
        }
        return Nearest(P);
    }

    double PolyPotential(bool highOrder, bool first, bool full, const double P[3],
                         EvalCache& cache) const {
        const PolyScheme s = SchemeOf(highOrder, first, full);
        std::array<double, 3> d, grad;
        const double* c = Poly(s, P, cache, d);
        double v;
        EvalPoly(*s.space, c, d, v, grad);
        return v;
    }

    // The coefficients of the scheme's polynomial at P, from the cache's shared lane, and P's
    // offsets from its expansion point.
    const double* Poly(const PolyScheme& s, const double P[3], EvalCache& cache,
                       std::array<double, 3>& d) const {
        int b0, b1, b2;
        double d0, d1, d2;
        Place(s, P[0], P[1], P[2], b0, b1, b2, d0, d1, d2);
        d = {d0, d1, d2};
        GridLane& lane = cache.Lane(g.Arrays(), g.Arrays()->stamp, s.kind);
        if (!cache.Count(lane, Index(b0, b1, b2))) {
            const int base[3] = {b0, b1, b2};
            Fill(s, base, lane.values.data());
        }
        return lane.values.data();
    }

    Vec3 Field(int method, const double P[3], EvalCache& cache) const {
        Vec3 e = FieldOf(method, P, cache);
        // On a mirror plane the normal component vanishes by symmetry; fitted polynomials leave
        // rounding noise there.
        if (mirror[0] && P[0] == 0) e.x = 0;
        if (mirror[1] && P[1] == 0) e.y = 0;
        if (mirror[2] && P[2] == 0) e.z = 0;
        return e;
    }
    Vec3 FieldOf(int method, const double P[3], EvalCache& cache) const {
        PolyScheme s;
        if (!FieldScheme(method, s)) return LinearField(P, cache);
        std::array<double, 3> d, grad;
        const double* c = Poly(s, P, cache, d);
        double v;
        EvalPoly(*s.space, c, d, v, grad);
        return {-grad[0], -grad[1], dims == 3 ? -grad[2] : 0.0};
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// TGrid

bool TGrid::SetData(int nx_, int ny_, int nz_, TPAdataArray values, std::string& error) {
    if (nx_ < 1 || ny_ < 1 || nz_ < 1) {
        error = FormatText("node counts %d*%d*%d: every count must be at least 1", nx_, ny_, nz_);
        return false;
    }
    const std::int64_t points = static_cast<std::int64_t>(nx_) * ny_ * nz_;
    if (points > kMaxGridPoints) {
        error = FormatText("%d*%d*%d nodes exceed the limit of %d nodes per array", nx_, ny_, nz_,
                           static_cast<long long>(kMaxGridPoints));
        return false;
    }
    if (!CheckShape(nx_, ny_, nz_, error)) return false;
    if (static_cast<std::int64_t>(values.size()) != points) {
        error = FormatText("%d node values given for %d nodes",
                           static_cast<long long>(values.size()), static_cast<long long>(points));
        return false;
    }
    auto arrays = std::make_shared<GridArrays>();
    arrays->nx = nx_;
    arrays->ny = ny_;
    arrays->nz = nz_;
    arrays->V = std::move(values);
    arrays->stamp = StampOf(*arrays);
    arrays_ = std::move(arrays);
    nx = nx_;
    ny = ny_;
    nz = nz_;
    npoints = points;
    Extended = false;
    DataChanged();
    return true;
}

bool TGrid::SetFieldData(TPAdataArray ex, TPAdataArray ey, TPAdataArray ez, std::string& error) {
    if (!arrays_) {
        error = "field blocks given for an array without potentials";
        return false;
    }
    const auto n = static_cast<std::size_t>(npoints);
    if (ex.size() != n || ey.size() != n || ez.size() != n) {
        error = "field blocks do not match the node count";
        return false;
    }
    auto arrays = std::make_shared<GridArrays>(*arrays_);
    arrays->Ex = std::move(ex);
    arrays->Ey = std::move(ey);
    arrays->Ez = std::move(ez);
    arrays->stamp = StampOf(*arrays);
    arrays_ = std::move(arrays);
    Extended = true;
    DataChanged();
    return true;
}

void TGrid::DropData() {
    arrays_.reset();
    nx = ny = nz = 0;
    npoints = 0;
    Extended = false;
    DataChanged();
}

double TGrid::AxisField(const double* p, int i, int n, std::int64_t s, bool mirrored) {
    if (n < 2) return 0;
    if (i > 0 && i < n - 1) return (p[-s] - p[s]) / 2;
    if (i == n - 1) return n >= 3 ? (4 * p[-s] - p[-2 * s] - 3 * p[0]) / 2 : p[-s] - p[0];
    if (mirrored) return 0;
    // With two nodes only the two-point difference exists.
    return n >= 3 ? -(4 * p[s] - p[2 * s] - 3 * p[0]) / 2 : -(p[s] - p[0]);
}

const double* TGrid::NodeFieldTable(WorkPool* pool, int use) const {
    if (!arrays_ || Extended || npoints > kMaxNodeFieldTablePoints) return nullptr;
    const unsigned key = 16u | (Xmirror != 0 ? 1u : 0u) | (radialY_ || Ymirror != 0 ? 2u : 0u) |
                         (planar3D_ ? 4u : 0u) | (Zmirror != 0 ? 8u : 0u);
    const GridArrays& a = *arrays_;
    std::call_once(a.nodeFieldsOnce_, [&] {
        // One double of padding after the last node: the batch kernels read a node's three
        // components as four.
        a.nodeFields_.reset(new double[3 * a.V.size() + 1]);
        double* table = a.nodeFields_.get();
        table[3 * a.V.size()] = 0.0;
        const std::int64_t sy = nx, sz = static_cast<std::int64_t>(nx) * ny;
        // Row by row (j, k), each written by one thread. Inside the array every axis takes the
        // central difference, AxisField's first case, written out: the generic rule's branches
        // per node and axis were most of the table's time. The row's two ends, and rows on a
        // face, take the rule itself.
        auto rows = [&](int, std::int64_t first, std::int64_t last) {
            for (std::int64_t row = first; row < last; ++row) {
                const auto j = static_cast<int>(row % ny), k = static_cast<int>(row / ny);
                double* out = table + 3 * row * nx;
                const bool inner =
                    nx >= 3 && j > 0 && j < ny - 1 && (!planar3D_ || (k > 0 && k < nz - 1));
                const int step = inner ? nx - 1 : 1;
                for (int i = 0; i < nx; i += step) {
                    const Vec3 e = NodeField(i, j, k);
                    out[3 * i] = e.x, out[3 * i + 1] = e.y, out[3 * i + 2] = e.z;
                }
                if (!inner) continue;
                const double* p = a.V.data() + row * nx;
                for (int i = 1; i < nx - 1; ++i) {
                    out[3 * i] = (p[i - 1] - p[i + 1]) / 2;
                    out[3 * i + 1] = (p[i - sy] - p[i + sy]) / 2;
                    out[3 * i + 2] = planar3D_ ? (p[i - sz] - p[i + sz]) / 2 : 0.0;
                }
            }
        };
        const std::int64_t count = static_cast<std::int64_t>(ny) * nz;
        if (pool && use > 1)
            pool->For(count, 64, use, rows);
        else
            rows(0, 0, count);
        a.nodeFieldsKey_ = key;
    });
    return a.nodeFieldsKey_ == key ? a.nodeFields_.get() : nullptr;
}

Vec3 TGrid::NodeField(int i, int j, int k) const {
    const GridArrays& a = *arrays_;
    const auto idx = static_cast<std::size_t>(i + static_cast<std::int64_t>(nx) *
                                                      (j + static_cast<std::int64_t>(ny) * k));
    if (Extended) return {a.Ex[idx], a.Ey[idx], a.Ez[idx]};
    const double* p = &a.V[idx];
    return {AxisField(p, i, nx, 1, Xmirror != 0), AxisField(p, j, ny, nx, radialY_ || Ymirror != 0),
            planar3D_ ? AxisField(p, k, nz, static_cast<std::int64_t>(nx) * ny, Zmirror != 0)
                      : 0.0};
}

// ---------------------------------------------------------------------------------------------
// T3Dgrid

bool T3Dgrid::CheckShape(int nx_, int ny_, int nz_, std::string& error) const {
    if (nx_ >= 2 && ny_ >= 2 && nz_ >= 2) return true;
    error = FormatText("a planar 3D array needs at least 2 nodes on every axis, not %d*%d*%d", nx_,
                       ny_, nz_);
    return false;
}

double T3Dgrid::GridPotential(int method, double X, double Y, double Z, EvalCache& cache) const {
    if (!arrays_) return 0;
    const Planar pl(*this, 3);
    const double P[3] = {X, Y, Z};
    if (!pl.InsidePoint(P)) return 0;
    return pl.Potential(method, P, cache);
}

Vec3 T3Dgrid::GridField(int method, double X, double Y, double Z, EvalCache& cache) const {
    if (!arrays_) return {};
    const Planar pl(*this, 3);
    const double P[3] = {X, Y, Z};
    if (!pl.InsidePoint(P)) return {};
    return pl.Field(method, P, cache);
}

const PolySpace* T3Dgrid::LanePolynomials(int method, const double* X, const double* Y,
                                          const double* Z, const bool* inside, EvalCache& cache,
                                          const double*& columns, double (*d)[kBatchLanes]) const {
    if (!arrays_) return nullptr;
    return Planar(*this, 3).FieldPolys(method, X, Y, Z, inside, cache, columns, d);
}

// ---------------------------------------------------------------------------------------------
// T2Dgrid

bool T2Dgrid::CheckShape(int nx_, int ny_, int nz_, std::string& error) const {
    if (nx_ >= 2 && ny_ >= 2) return true;
    error =
        FormatText("a planar 2D array needs at least 2 nodes along x and y, not %d*%d", nx_, ny_);
    return false;
}

double T2Dgrid::GridPotential(int method, double X, double Y, double, EvalCache& cache) const {
    if (!arrays_) return 0;
    const Planar pl(*this, 2);
    const double P[3] = {X, Y, 0};
    if (!pl.InsidePoint(P)) return 0;
    return pl.Potential(method, P, cache);
}

Vec3 T2Dgrid::GridField(int method, double X, double Y, double, EvalCache& cache) const {
    if (!arrays_) return {};
    const Planar pl(*this, 2);
    const double P[3] = {X, Y, 0};
    if (!pl.InsidePoint(P)) return {};
    return pl.Field(method, P, cache);
}

const PolySpace* T2Dgrid::LanePolynomials(int method, const double* X, const double* Y,
                                          const double* Z, const bool* inside, EvalCache& cache,
                                          const double*& columns, double (*d)[kBatchLanes]) const {
    if (!arrays_) return nullptr;
    return Planar(*this, 2).FieldPolys(method, X, Y, Z, inside, cache, columns, d);
}

void T2Dgrid::GridDerivatives(int method, double X, double Y, DerivativeCoefficients& out,
                              EvalCache& cache) const {
    out.fill(0);
    if (!arrays_) return;
    const Planar pl(*this, 2);
    const double P[3] = {X, Y, 0};
    if (!pl.InsidePoint(P)) return;
    if (method == EThirdOrder || method == EHighOrder1Trunc || method == EHighOrder2Trunc ||
        method == EHighOrder1Full || method == EHighOrder2Full) {
        const bool highOrder = method != EThirdOrder;
        const bool first = method == EHighOrder1Trunc || method == EHighOrder1Full;
        std::array<double, 3> d;
        const auto scheme = pl.SchemeOf(highOrder, first, true);
        const PolySpace* space = scheme.space;
        const double* c = pl.Poly(scheme, P, cache, d);
        auto D = [&](int a, int b) { return gridfit::PolyDerivative(*space, c, a, b, 0, d); };
        out[1] = D(1, 0), out[2] = D(0, 1);
        out[4] = D(2, 0), out[5] = D(0, 2), out[7] = D(1, 1);
        out[10] = D(3, 0), out[11] = D(0, 3), out[13] = D(2, 1), out[15] = D(1, 2);
        out[19] = D(4, 0), out[20] = D(0, 4), out[22] = D(3, 1), out[24] = D(1, 3);
        out[28] = D(2, 2);
        return;
    }
    // Bilinear field: the derivatives of its four corner fields' interpolation.
    double u[3];
    const double* cd = pl.CornerData(P, cache, u);
    auto E = [&](int corner, int comp) { return cd[8 + 3 * corner + comp]; };
    const double uu = u[0], vv = u[1];
    double ex = 0, ey = 0, dExdx = 0, dExdy = 0, dEydx = 0, dEydy = 0;
    const double w[4] = {(1 - uu) * (1 - vv), uu * (1 - vv), (1 - uu) * vv, uu * vv};
    const double wx[4] = {-(1 - vv), 1 - vv, -vv, vv};
    const double wy[4] = {-(1 - uu), -uu, 1 - uu, uu};
    for (int c = 0; c < 4; ++c) {
        ex += w[c] * E(c, 0), ey += w[c] * E(c, 1);
        dExdx += wx[c] * E(c, 0), dExdy += wy[c] * E(c, 0);
        dEydx += wx[c] * E(c, 1), dEydy += wy[c] * E(c, 1);
    }
    const double mixedEx = E(0, 0) - E(1, 0) - E(2, 0) + E(3, 0);
    const double mixedEy = E(0, 1) - E(1, 1) - E(2, 1) + E(3, 1);
    out[1] = -ex, out[2] = -ey;
    out[4] = -dExdx, out[5] = -dEydy, out[7] = -(dExdy + dEydx) / 2;
    out[13] = -mixedEx, out[15] = -mixedEy;
}

// ---------------------------------------------------------------------------------------------
// TCYLgrid

bool TCYLgrid::CheckShape(int nx_, int ny_, int, std::string& error) const {
    if (nx_ >= 2 && ny_ >= 2) return true;
    error = FormatText("a cylindrical array needs at least 2 nodes along the axis and the "
                       "radius, not %d*%d",
                       nx_, ny_);
    return false;
}

namespace {

// Cylindrical evaluation: the planar 2D rules in (axial, radial) with the radial axis mirrored,
// plus the axisymmetric "3-d Order" and High Order schemes.
struct Cyl {
    const TGrid& g;
    Planar pl;
    explicit Cyl(const TGrid& grid) : g(grid), pl(grid, 2) { pl.mirror[1] = true; }

    // "3-d Order" about corner (i, j): an axisymmetric harmonic polynomial in the axial offset
    // u and the radius r (grid units), with s = r² − j²,
    //   V = V00 − A00·u + k3(s − 2u²) + k1(u³ − 1.5·u·s)
    //       + k2((8/3)u⁴ − 8u²s + 4j²u² + s² − 4j²s),
    // a combination of the Legendre-type harmonics 1, z, z² − r²/2, z³ − 1.5zr² and
    // z⁴ − 3z²r² + 3r⁴/8. It takes the potential of corner (i, j) and the axial field of the four
    // corners exactly; k1, k2, k3 are the coefficients of the cylindrical rule.
    const double* Third(double X, double Y, EvalCache& cache, double& u, int& j,
                        int batchLane) const {
        int i;
        Cell(X, g.nx, i, u);
        double v;
        Cell(Y, g.ny, j, v);
        GridLane& lane = pl.LaneOf(cache, kLaneCylThird, batchLane);
        if (cache.Count(lane, pl.Index(i, j, 0))) return lane.values.data();
        const double A00 = g.NodeField(i, j, 0).x, A01 = g.NodeField(i, j + 1, 0).x;
        const double A10 = g.NodeField(i + 1, j, 0).x, A11 = g.NodeField(i + 1, j + 1, 0).x;
        const double jj = j;
        const double k1 = (A01 - A00) / (3 * jj + 1.5);
        const double k2 = (A00 + A11 - A01 - A10) / (32 * jj + 16);
        const double k3 = (A10 - A00 + 3 * k1 + (8 * jj * jj + 10.666666666666666667) * k2) / 4;
        lane.values[0] = g.Node(i, j, 0);
        lane.values[1] = A00;
        lane.values[2] = k1;
        lane.values[3] = k2;
        lane.values[4] = k3;
        return lane.values.data();
    }
    double ThirdPotential(double X, double Y, EvalCache& cache) const {
        double u;
        int j;
        const double* c = Third(X, Y, cache, u, j, -1);
        const double j2 = double(j) * j, s = Y * Y - j2, u2 = u * u;
        return c[0] - c[1] * u + c[4] * (s - 2 * u2) + c[2] * (u2 * u - 1.5 * u * s) +
               c[3] * ((8.0 / 3.0) * u2 * u2 - 8 * u2 * s + 4 * j2 * u2 + s * s - 4 * j2 * s);
    }
    Vec3 ThirdField(double X, double Y, EvalCache& cache, int batchLane = -1) const {
        double u;
        int j;
        const double* c = Third(X, Y, cache, u, j, batchLane);
        const double j2 = double(j) * j, s = Y * Y - j2, u2 = u * u;
        const double k1 = c[2], k2 = c[3], k3 = c[4];
        const double Ez = c[1] + 4 * k3 * u - k1 * (3 * u2 - 1.5 * s) -
                          k2 * ((32.0 / 3.0) * u2 * u - 16 * u * s + 8 * j2 * u);
        const double Er = -2 * Y * (k3 - 1.5 * k1 * u + k2 * (-8 * u2 + 2 * s - 4 * j2));
        return {Ez, Er, 0};
    }

    bool SupportsHO() const { return SupportsHO1(g.nx, g.Xmirror != 0) && g.ny >= 3; }

    // High Order: the 12-node stencil fitted per radial row (see CylFit); false when the row's
    // fit is not determined.
    bool HighOrder(double X, double Y, EvalCache& cache, std::array<double, 3>& d,
                   const double*& coef, int batchLane = -1) const {
        int bi, bj;
        d = {0, 0, 0};
        PlaceHO1(X, g.nx, g.Xmirror != 0, bi, d[0]);
        PlaceHO1(Y, g.ny, true, bj, d[1]);
        GridLane& lane = pl.LaneOf(cache, kLaneCylHO, batchLane);
        coef = lane.values.data();
        if (cache.Count(lane, pl.Index(bi, bj, 0))) return lane.values[35] == 0;
        const FitMatrix fit = CylFit(bj);
        if (!fit.Valid()) {
            lane.values[35] = 1; // remembered as undetermined
            return false;
        }
        double values[12];
        std::size_t p = 0;
        for (const auto& o : HO1Offsets(2))
            values[p++] = g.Node(Reflect(bi + o[0]), Reflect(bj + o[1]), 0);
        fit.Apply(values, lane.values.data());
        lane.values[35] = 0;
        return true;
    }
};

} // namespace

double TCYLgrid::GridPotential(int method, double X, double Y, double, EvalCache& cache) const {
    if (!arrays_) return 0;
    const Cyl cyl(*this);
    const double P[3] = {X, Y, 0};
    if (!cyl.pl.InsidePoint(P)) return 0;
    switch (method) {
    case VBiLinear:
        return cyl.pl.Linear(P);
    case VCubicSpline:
        return cyl.pl.Spline(P, cache);
    case VThirdOrder:
        return cyl.ThirdPotential(X, Y, cache);
    case VHighOrder1: {
        std::array<double, 3> d, grad;
        const double* c;
        if (!cyl.SupportsHO() || !cyl.HighOrder(X, Y, cache, d, c))
            return cyl.ThirdPotential(X, Y, cache);
        double v;
        EvalPoly(CylSpace(), c, d, v, grad);
        return v;
    }
    default:
        return cyl.pl.Nearest(P);
    }
}

Vec3 TCYLgrid::GridField(int method, double X, double Y, double, EvalCache& cache) const {
    if (!arrays_) return {};
    const Cyl cyl(*this);
    const double P[3] = {X, Y, 0};
    if (!cyl.pl.InsidePoint(P)) return {};
    Vec3 e = CylField(&cyl, method, P, cache);
    if (Y == 0) e.y = 0; // no radial field on the axis
    if (Xmirror && X == 0) e.x = 0;
    return e;
}

bool TCYLgrid::LaneField(int method, const double P[3], int lane, EvalCache& cache, Vec3& e) const {
    if (!arrays_ || (method != EThirdOrder && method != EHighOrder1Trunc)) return false;
    const Cyl cyl(*this);
    if (!cyl.pl.InsidePoint(P)) {
        e = {};
        return true;
    }
    e = CylField(&cyl, method, P, cache, lane);
    if (P[1] == 0) e.y = 0;
    if (Xmirror && P[0] == 0) e.x = 0;
    return true;
}

Vec3 TCYLgrid::CylField(const void* evaluator, int method, const double* P, EvalCache& cache,
                        int batchLane) const {
    const Cyl& cyl = *static_cast<const Cyl*>(evaluator);
    const double X = P[0], Y = P[1];
    switch (method) {
    case EThirdOrder:
        return cyl.ThirdField(X, Y, cache, batchLane);
    case EHighOrder1Trunc: {
        std::array<double, 3> d, grad;
        const double* c;
        if (!cyl.SupportsHO() || !cyl.HighOrder(X, Y, cache, d, c, batchLane))
            return cyl.ThirdField(X, Y, cache, batchLane);
        double v;
        EvalPoly(CylSpace(), c, d, v, grad);
        return {-grad[0], -grad[1], 0};
    }
    default:
        return cyl.pl.LinearField(P, cache);
    }
}

} // namespace morvik
