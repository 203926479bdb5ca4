/*
 * Checks how the grid classes interpolate potentials and fields between array nodes. Node values
 * come from known polynomials or from pseudo-random noise, and grid results are compared with the
 * exact values, with the order at which errors fall, with edge and mirror behaviour, and with a
 * rewrite of the bilinear and spline rules in the test itself. MakeGrid fills the node array with
 * x varying fastest, then y, then z, and sets the mirror flags from a bit mask before SetData.
 * SamplePoints gives fixed points that reach into the last cell's extrapolated strip. Fields are
 * compared as minus the gradient, so a match shows as E + grad ≈ 0. Other tests cover the per-grid
 * evaluation cache, derivative coefficients, and the node-field table built by a thread pool.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/WorkPool.h"
#include "fields/grids/Grid.h"

namespace morvik {
namespace {

using Fn = std::function<double(double, double, double)>;

// A potential and its gradient, both in grid units.
struct Harmonic {
    const char* name;
    // This is the polynomial degree; a scheme must be exact for this case only when its exact
    // degree is at least this.
    int degree;
    Fn V;
    // The gradient, not the field; the test negates it when comparing.
    std::function<Vec3(double, double, double)> grad;
};

// Harmonic polynomials of rising degree, shifted off the grid's symmetry points.
const Harmonic kHarmonics3D[] = {
    {"linear", 1, [](double x, double y, double z) { return 0.3 * x - 0.7 * y + 1.1 * z + 2; },
     [](double, double, double) {
         return Vec3{0.3, -0.7, 1.1};
     }},
    {"quadratic", 2,
     [](double x, double y, double z) {
         // The shift moves the polynomial's centre off the nodes and off the grid's symmetry
         // points, so no term vanishes there by accident.
         x -= 3.3, y -= 1.7, z -= 2.1;
         return x * x + y * y - 2 * z * z;
     },
     [](double x, double y, double z) {
         x -= 3.3, y -= 1.7, z -= 2.1;
         return Vec3{2 * x, 2 * y, -4 * z};
     }},
    {"cubic", 3,
     [](double x, double y, double z) {
         x -= 3.3, y -= 1.7, z -= 2.1;
         // This cubic is harmonic: x³ − 3xy² has Laplacian 6x − 6x = 0, and xyz and xy are each
         // harmonic.
         return x * x * x - 3 * x * y * y + x * y * z + 0.5 * x * y;
     },
     [](double x, double y, double z) {
         x -= 3.3, y -= 1.7, z -= 2.1;
         return Vec3{3 * x * x - 3 * y * y + y * z + 0.5 * y, -6 * x * y + x * z + 0.5 * x, x * y};
     }},
    {"quartic", 4,
     [](double x, double y, double z) {
         x -= 3.3, y -= 1.7, z -= 2.1;
         return x * x * x * x - 6 * x * x * y * y + y * y * y * y + x * y * z * z -
                x * y * y * y / 3 - x * x * x * y / 3;
     },
     [](double x, double y, double z) {
         x -= 3.3, y -= 1.7, z -= 2.1;
         return Vec3{4 * x * x * x - 12 * x * y * y + y * z * z - y * y * y / 3 - x * x * y,
                     -12 * x * x * y + 4 * y * y * y + x * z * z - x * y * y - x * x * x / 3,
                     2 * x * y * z};
     }},
};

// The mirror mask uses bit 1 for x, bit 2 for y and bit 4 for z, so 5 mirrors x and z. A SetData
// failure is recorded by EXPECT_TRUE and the grid is still returned.
template <class G> G MakeGrid(int nx, int ny, int nz, const Fn& V, int mirror = 0) {
    G g;
    TPAdataArray values;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
                values.push_back(V(i, j, k));
    std::string error;
    g.Xmirror = mirror & 1;
    g.Ymirror = (mirror >> 1) & 1;
    g.Zmirror = (mirror >> 2) & 1;
    EXPECT_TRUE(g.SetData(nx, ny, nz, std::move(values), error)) << error;
    return g;
}

// Points spread over the whole array, the last cell and its extrapolated strip included.
std::vector<Vec3> SamplePoints(int nx, int ny, int nz) {
    std::vector<Vec3> p;
    // The 40 points come from additive steps taken modulo 1, which spread them over the unit cube
    // without a random generator, so every run samples the same points.
    for (int s = 0; s < 40; ++s) {
        const double a = std::fmod(0.37 + s * 0.6180339887, 1.0);
        const double b = std::fmod(0.11 + s * 0.7548776662, 1.0);
        const double c = std::fmod(0.53 + s * 0.5698402910, 1.0);
        // Scaling by n − 0.01 reaches past the last node n − 1 into the one-unit strip the last
        // cell extrapolates over. Single-layer grids keep z at 0.
        p.push_back({a * (nx - 0.01), b * (ny - 0.01), nz > 1 ? c * (nz - 0.01) : 0});
    }
    return p;
}

struct SchemeCase {
    int code;
    bool field; // field scheme, else potential scheme
    // This is the highest polynomial degree the scheme must reproduce to within the test's
    // tolerance.
    int exactDegree;
};

// The degree of harmonic polynomial each 3D scheme reproduces from potentials alone (node
// fields by finite differences are exact up to quadratics; the spline has no mixed terms, so
// of the quadratics it takes only sums of squares). The full High Order-1 set adds only the
// quartics its stencil determines, so it is exact to degree 3 and closer than the truncated
// set beyond.
const SchemeCase kSchemes3D[] = {
    {VBiLinear, false, 1},      {VCubicSpline, false, 2},    {VThirdOrder, false, 2},
    {VHighOrder1, false, 3},    {VHighOrder2, false, 3},     {EBiLinear, true, 2},
    {EThirdOrder, true, 2},     {EHighOrder1Trunc, true, 3}, {EHighOrder2Trunc, true, 2},
    {EHighOrder1Full, true, 3}, {EHighOrder2Full, true, 3},
};

TEST(GridSchemes, Planar3DReproducesHarmonicsUpToTheSchemeOrder) {
    for (const Harmonic& h : kHarmonics3D) {
        // A 9×8×7 array is large enough for every 3D stencil.
        const T3Dgrid g = MakeGrid<T3Dgrid>(9, 8, 7, h.V);
        for (const SchemeCase& s : kSchemes3D) {
            EvalCache cache;
            double worst = 0;
            for (const Vec3& p : SamplePoints(9, 8, 7)) {
                if (s.field) {
                    const Vec3 e = g.GridField(s.code, p.x, p.y, p.z, cache);
                    const Vec3 want = h.grad(p.x, p.y, p.z);
                    // The field is minus the gradient, so each component of E + grad is the error.
                    worst = std::max({worst, std::fabs(e.x + want.x), std::fabs(e.y + want.y),
                                      std::fabs(e.z + want.z)});
                } else {
                    worst =
                        std::max(worst, std::fabs(g.GridPotential(s.code, p.x, p.y, p.z, cache) -
                                                  h.V(p.x, p.y, p.z)));
                }
            }
            // Below the exact degree the error must be at round-off level. Above it, the error
            // must exceed 1e-6, which shows the stated degree is not set too low.
            if (h.degree <= s.exactDegree)
                EXPECT_LT(worst, 1e-9) << h.name << " code " << s.code << " field " << s.field;
            else
                EXPECT_GT(worst, 1e-6) << h.name << " code " << s.code << " field " << s.field;
        }
    }
}

TEST(GridSchemes, Planar2DReproducesHarmonicsUpToTheSchemeOrder) {
    struct H2 {
        int degree;
        Fn V;
    };
    const H2 hs[] = {{1, [](double x, double y, double) { return 2 * x - y + 3; }},
                     {2, [](double x, double y,
                            double) { return (x - 2.2) * (x - 2.2) - (y - 1.4) * (y - 1.4); }},
                     {3,
                      [](double x, double y, double) {
                          x -= 2.2, y -= 1.4;
                          return x * x * x - 3 * x * y * y + x * y;
                      }},
                     {4, [](double x, double y, double) {
                          x -= 2.2, y -= 1.4;
                          return x * x * x * y - x * y * y * y;
                      }}};
    const SchemeCase schemes[] = {{VBiLinear, false, 1},
                                  {VCubicSpline, false, 2},
                                  {VThirdOrder, false, 2},
                                  {14, false, 4},
                                  {15, false, 3},
                                  {EBiLinear, true, 2},
                                  {EThirdOrder, true, 2},
                                  {EHighOrder1Full, true, 4},
                                  {EHighOrder2Full, true, 3}};
    for (const H2& h : hs) {
        // A single layer in z: T2Dgrid takes nz = 1.
        const T2Dgrid g = MakeGrid<T2Dgrid>(10, 9, 1, h.V);
        for (const SchemeCase& s : schemes) {
            EvalCache cache;
            double worst = 0;
            for (const Vec3& p : SamplePoints(10, 9, 1)) {
                // These cases have no analytic gradient, so it is taken by central differences
                // with step 1e-5. Their error is about d² times a third derivative, which is why
                // the bounds here are looser than in the 3D test.
                const double d = 1e-5;
                if (s.field) {
                    const Vec3 e = g.GridField(s.code, p.x, p.y, 0, cache);
                    const double gx = (h.V(p.x + d, p.y, 0) - h.V(p.x - d, p.y, 0)) / (2 * d);
                    const double gy = (h.V(p.x, p.y + d, 0) - h.V(p.x, p.y - d, 0)) / (2 * d);
                    worst = std::max({worst, std::fabs(e.x + gx), std::fabs(e.y + gy)});
                } else {
                    worst = std::max(worst, std::fabs(g.GridPotential(s.code, p.x, p.y, 0, cache) -
                                                      h.V(p.x, p.y, 0)));
                }
            }
            // The bounds are 1e-6 for exact and 1e-4 for inexact, wider than in 3D to allow for
            // the finite-difference gradient.
            if (h.degree <= s.exactDegree)
                EXPECT_LT(worst, 1e-6) << "degree " << h.degree << " code " << s.code;
            else
                EXPECT_GT(worst, 1e-4) << "degree " << h.degree << " code " << s.code;
        }
    }
}

// The error of a scheme that is exact to degree p falls as h^(p+1) for a smooth potential.
TEST(GridSchemes, ErrorShrinksAtTheSchemeOrder) {
    // exp(x)·cos(y) is harmonic; sampled with node spacing h over a fixed physical box.
    auto errorAt = [](double h, int code, bool field) {
        // Nodes span the unit box with spacing h; h = 1/16 gives 17 nodes on each axis.
        const int n = static_cast<int>(std::lround(1.0 / h)) + 1;
        const T2Dgrid g = MakeGrid<T2Dgrid>(
            n, n, 1, [h](double i, double j, double) { return std::exp(i * h) * std::cos(j * h); });
        EvalCache cache;
        double worst = 0;
        // Points stay in 0.2..0.8, away from the edges, and are turned into grid units by dividing
        // by h.
        for (double x = 0.2; x < 0.8; x += 0.0713)
            for (double y = 0.2; y < 0.8; y += 0.0671) {
                if (field) {
                    const Vec3 e = g.GridField(code, x / h, y / h, 0, cache);
                    // A grid field is per node spacing, so −e.x / h is the physical ∂V/∂x, which
                    // for exp(x)·cos(y) equals V itself.
                    worst = std::max(worst, std::fabs(-e.x / h - std::exp(x) * std::cos(y)));
                } else {
                    worst =
                        std::max(worst, std::fabs(g.GridPotential(code, x / h, y / h, 0, cache) -
                                                  std::exp(x) * std::cos(y)));
                }
            }
        return worst;
    };
    struct Order {
        int code;
        bool field;
        double order;
    };
    // Potential schemes use their exact degree plus one (VThirdOrder 2 → 3). Field schemes use the
    // exact degree itself, since a field is one derivative down (EBiLinear 2 → 2).
    const Order orders[] = {{VBiLinear, false, 2},
                            {VThirdOrder, false, 3},
                            {14, false, 5},
                            {15, false, 4},
                            {EBiLinear, true, 2},
                            {EHighOrder1Full, true, 4},
                            {EHighOrder2Full, true, 3}};
    for (const Order& o : orders) {
        const double coarse = errorAt(1.0 / 16, o.code, o.field);
        const double fine = errorAt(1.0 / 32, o.code, o.field);
        // Error ∝ h^order, so halving h divides it by 2^order. For example, a coarse error of 4e-4
        // against a fine one of 1e-4 gives log2 4 = 2. The order may fall short by up to 0.6.
        const double observed = std::log2(coarse / fine);
        EXPECT_GT(observed, o.order - 0.6) << "code " << o.code << " field " << o.field;
    }
}

TEST(GridEdges, OutsidePointsGiveZeroAndTheLastCellExtrapolates) {
    const auto lin = [](double x, double y, double z) { return 2 * x + y - z; };
    // The last nodes are x = 4, y = 3 and z = 2, so the extrapolated strips end at 5, 4 and 3.
    const T3Dgrid g = MakeGrid<T3Dgrid>(5, 4, 3, lin);
    EvalCache cache;
    // x = 5, y = 4.0 and z = 3.5 lie at or past the strip ends. NaN and 1e300 must also count as
    // outside.
    for (const Vec3 p : {Vec3{5, 1, 1}, Vec3{-0.1, 1, 1}, Vec3{1, 4.0, 1}, Vec3{1, 1, 3.5},
                         Vec3{NAN, 1, 1}, Vec3{1e300, 1, 1}}) {
        EXPECT_EQ(g.GridPotential(VBiLinear, p.x, p.y, p.z, cache), 0);
        EXPECT_EQ(g.GridField(EBiLinear, p.x, p.y, p.z, cache), Vec3{});
    }
    // Between the last node and one grid unit beyond it the last cell extrapolates.
    EXPECT_NEAR(g.GridPotential(VBiLinear, 4.7, 3.5, 2.9, cache), lin(4.7, 3.5, 2.9), 1e-12);
    // "No Interpolation" at the last node layer reads the layer before it.
    EXPECT_EQ(g.GridPotential(VNoInterpolation, 4, 1, 1, cache), lin(3, 1, 1));
    // The point is rounded to the nearest node: 1.4 → 1, 1.6 → 2, 0.2 → 0.
    EXPECT_EQ(g.GridPotential(VNoInterpolation, 1.4, 1.6, 0.2, cache), lin(1, 2, 0));
}

TEST(GridEdges, MirroredAxisHasNoNormalFieldAtItsPlane) {
    // Even in x about index 0: x² − y² is a potential of a mirrored array.
    const T3Dgrid g = MakeGrid<T3Dgrid>(
        6, 6, 4, [](double x, double y, double) { return x * x - y * y; }, 1);
    EvalCache cache;
    for (int code : {0, 1, 2, 3, 12, 13}) {
        // On the plane x = 0 the normal field must be exactly zero. e.y = −∂V/∂y = 2y, which is
        // 4.6 at y = 2.3.
        const Vec3 e = g.GridField(code, 0, 2.3, 1.2, cache);
        EXPECT_EQ(e.x, 0) << code;
        EXPECT_NEAR(e.y, 2 * 2.3, 1e-9) << code;
    }
    // The High Order stencils read across the mirror plane and stay exact there.
    EXPECT_NEAR(g.GridPotential(VHighOrder1, 0.3, 2.5, 1.5, cache), 0.09 - 6.25, 1e-9);
    EXPECT_NEAR(g.GridPotential(VHighOrder2, 0.3, 2.5, 1.5, cache), 0.09 - 6.25, 1e-9);
}

TEST(GridEdges, ThinArraysFallBackAndTwoNodeAxesStayInside) {
    // Two nodes along z: the three-point differences do not exist, the high-order stencils do
    // not fit, and nothing may be read outside the array.
    const auto lin = [](double x, double y, double z) { return x - 2 * y + 3 * z; };
    const T3Dgrid g = MakeGrid<T3Dgrid>(5, 5, 2, lin);
    EvalCache cache;
    for (int code : {0, 1, 2, 3, 12, 13}) {
        const Vec3 e = g.GridField(code, 2.2, 1.7, 1.5, cache);
        // V rises by 3 per unit z, so every scheme must give e.z = −3 from the two layers.
        EXPECT_NEAR(e.z, -3, 1e-12) << code;
    }
    EXPECT_NEAR(g.GridPotential(VHighOrder1, 2.2, 1.7, 0.5, cache), lin(2.2, 1.7, 0.5), 1e-12);
    std::string error;
    T3Dgrid flat;
    // A 3D grid rejects a single layer. The second call passes 10 values where 5·5·3 = 75 are
    // needed, and is rejected.
    EXPECT_FALSE(flat.SetData(5, 5, 1, TPAdataArray(25, 0.0), error));
    EXPECT_FALSE(flat.SetData(5, 5, 3, TPAdataArray(10, 0.0), error));
}

// The node-field rule on one axis of n >= 3 nodes: central differences inside, one-sided
// second-order differences at the ends, zero at index 0 of a mirrored axis.
double RuleAxisField(const std::function<double(int)>& V, int i, int n, bool mirrored) {
    // The field is minus the central difference, −(V(i+1) − V(i−1)) / 2.
    if (i > 0 && i < n - 1) return (V(i - 1) - V(i + 1)) / 2;
    // This is a backward second-order difference, negated. For V(i) = i it gives (4(n−2) − (n−3) −
    // 3(n−1)) / 2 = −1, the exact field.
    if (i == n - 1) return (4 * V(i - 1) - V(i - 2) - 3 * V(i)) / 2;
    // At index 0 it is the forward counterpart, negated; a mirrored axis gives 0 instead.
    return mirrored ? 0 : -(4 * V(1) - V(2) - 3 * V(0)) / 2;
}

// The bilinear field and the cubic-spline potential follow the corner rules for node values
// without any structure, on every kind and symmetry, with node fields from differences or from
// field blocks; a grid sharing the node arrays under other symmetries keeps its own rule.
TEST(GridSchemes, BilinearFieldAndSplineFollowTheCornerRules) {
    const int nx = 6, ny = 5, nz = 7;
    // A deterministic hash into [−0.5, 0.5). Values with no structure mean that agreement can only
    // come from following the same rule, not from a polynomial being reproduced.
    const auto noise = [](int i, int j, int k) {
        const double h = std::sin(12.9898 * i + 78.233 * j + 37.719 * k) * 43758.5453;
        return h - std::floor(h) - 0.5;
    };
    struct Case {
        int kind; // 3: planar 3D, 2: planar 2D, 1: cylindrical
        int mirror;
        bool blocks;
    };
    for (const Case c :
         {Case{3, 0, false}, Case{3, 7, false}, Case{3, 5, false}, Case{3, 2, true},
          Case{2, 1, false}, Case{2, 3, true}, Case{1, 0, false}, Case{1, 1, false}}) {
        std::unique_ptr<TGrid> g;
        if (c.kind == 3) g = std::make_unique<T3Dgrid>();
        if (c.kind == 2) g = std::make_unique<T2Dgrid>();
        if (c.kind == 1) g = std::make_unique<TCYLgrid>();
        const int layers = c.kind == 3 ? nz : 1;
        TPAdataArray V, Ex, Ey, Ez;
        for (int k = 0; k < layers; ++k)
            for (int j = 0; j < ny; ++j)
                for (int i = 0; i < nx; ++i) {
                    V.push_back(noise(i, j, k));
                    // The offsets of 50 in i, j and k give each field block its own noise,
                    // distinct from V.
                    Ex.push_back(noise(i + 50, j, k)), Ey.push_back(noise(i, j + 50, k));
                    Ez.push_back(noise(i, j, k + 50));
                }
        g->Xmirror = c.mirror & 1, g->Ymirror = (c.mirror >> 1) & 1, g->Zmirror = c.mirror >> 2;
        std::string error;
        ASSERT_TRUE(g->SetData(nx, ny, layers, V, error)) << error;
        if (c.blocks) {
            ASSERT_TRUE(g->SetFieldData(Ex, Ey, Ez, error)) << error;
        }
        const auto at = [&](int i, int j, int k) {
            return static_cast<std::size_t>(i + nx * (j + ny * k));
        };
        const auto nodeField = [&](const TGrid& grid, int i, int j, int k) {
            // With blocks, node fields are read straight from them instead of being differenced.
            if (c.blocks) return Vec3{Ex[at(i, j, k)], Ey[at(i, j, k)], Ez[at(i, j, k)]};
            return Vec3{
                RuleAxisField([&](int a) { return V[at(a, j, k)]; }, i, nx, grid.Xmirror != 0),
                RuleAxisField([&](int a) { return V[at(i, a, k)]; }, j, ny,
                              c.kind == 1 || grid.Ymirror != 0),
                c.kind == 3
                    ? RuleAxisField([&](int a) { return V[at(i, j, a)]; }, k, nz, grid.Zmirror != 0)
                    : 0.0};
        };
        // This rewrites the bilinear field and the Hermite spline potential from the node rules,
        // to compare with the grid's own evaluation.
        const auto check = [&](const TGrid& grid) {
            EvalCache cache;
            for (const Vec3& p : SamplePoints(nx, ny, layers)) {
                int cell[3];
                double u[3];
                const double P[3] = {p.x, p.y, p.z};
                const int n[3] = {nx, ny, layers};
                for (int a = 0; a < 3; ++a) {
                    // The cell is the floor of the coordinate, clamped to n − 2, so the last strip
                    // reuses the last cell with u above 1. For example, nx = 6 and x = 5.5 give
                    // cell 4 and u = 1.5. The max with 0 keeps single-layer axes at cell 0.
                    cell[a] = std::min(static_cast<int>(P[a]), std::max(n[a] - 2, 0));
                    u[a] = P[a] - cell[a];
                }
                Vec3 E{};
                double spline = 0;
                for (int corner = 0; corner < (c.kind == 3 ? 8 : 4); ++corner) {
                    const int d[3] = {corner & 1, (corner >> 1) & 1, (corner >> 2) & 1};
                    const int ci = cell[0] + d[0], cj = cell[1] + d[1], ck = cell[2] + d[2];
                    const Vec3 e = nodeField(grid, ci, cj, ck);
                    double w = 1, h = 1, gw[3];
                    for (int a = 0; a < (c.kind == 3 ? 3 : 2); ++a) {
                        const double t = u[a];
                        // hv is the cubic Hermite value weight of this corner on one axis, and gw
                        // the slope weight, negated because node fields are minus gradients.
                        // Dividing gw by hv lets the product h restore it with only the other
                        // axes' value weights, giving a tensor spline without mixed terms.
                        const double hv =
                            d[a] ? 3 * t * t - 2 * t * t * t : 1 - 3 * t * t + 2 * t * t * t;
                        gw[a] = d[a] ? t * t - t * t * t : -(t - 2 * t * t + t * t * t);
                        // w is the plain bilinear (or trilinear) weight of this corner.
                        w *= d[a] ? t : 1 - t;
                        h *= hv;
                        gw[a] /= hv;
                    }
                    E = E + w * e;
                    spline += h * (V[at(ci, cj, ck)] + e.x * gw[0] + e.y * gw[1] +
                                   (c.kind == 3 ? e.z * gw[2] : 0.0));
                }
                const Vec3 got = grid.GridField(EBiLinear, p.x, p.y, p.z, cache);
                EXPECT_NEAR(got.x, E.x, 1e-13) << c.kind << " " << c.mirror << " " << p.x;
                EXPECT_NEAR(got.y, E.y, 1e-13) << c.kind << " " << c.mirror << " " << p.y;
                // A z field is expected only in 3D or when a field block supplies Ez; otherwise it
                // must be zero.
                EXPECT_NEAR(got.z, c.kind == 3 || c.blocks ? E.z : 0.0, 1e-13) << c.kind;
                // The spline potential is checked only for the planar 3D grid.
                if (c.kind == 3) {
                    EXPECT_NEAR(grid.GridPotential(VCubicSpline, p.x, p.y, p.z, cache), spline,
                                1e-12)
                        << c.mirror << " " << p.x << " " << p.y << " " << p.z;
                }
            }
        };
        check(*g);
        // The clone gets the opposite x mirror and must follow its own rule. Checking g again
        // afterwards shows the clone did not change g's results.
        std::unique_ptr<TGrid> other = g->Clone();
        other->Xmirror = 1 - other->Xmirror;
        check(*other);
        check(*g);
    }
}

TEST(GridCache, RepeatedCellIsAnsweredFromTheCache) {
    const T3Dgrid g = MakeGrid<T3Dgrid>(5, 5, 5, [](double x, double, double) { return x; });
    EvalCache cache;
    // The first call in a cell counts as a call, and the second in the same cell is answered from
    // the cache.
    g.GridField(EBiLinear, 1.2, 1.2, 1.2, cache);
    g.GridField(EBiLinear, 1.7, 1.3, 1.9, cache); // same cell
    EXPECT_EQ(cache.TotalCalls, 2);
    EXPECT_EQ(cache.SavedCalls, 1);
    // x = 2.2 falls in cell 2, a new cell, so nothing is saved.
    g.GridField(EBiLinear, 2.2, 1.3, 1.9, cache); // next cell
    EXPECT_EQ(cache.SavedCalls, 1);
    // Two grids sharing one cache never answer for each other, even in the same cell.
    const T3Dgrid other =
        MakeGrid<T3Dgrid>(5, 5, 5, [](double x, double, double) { return 3 * x; });
    // other holds V = 3x, so its field is −3; an answer taken from g's cached cell would be −1.
    EXPECT_NEAR(other.GridField(EBiLinear, 2.2, 1.3, 1.9, cache).x, -3, 1e-12);
    EXPECT_NEAR(g.GridField(EBiLinear, 2.2, 1.3, 1.9, cache).x, -1, 1e-12);
    // The per-grid call counts must add up to the cache's total.
    const auto counts = cache.GridCalls();
    std::int64_t total = 0;
    for (const auto& c : counts)
        total += c.TotalCalls;
    EXPECT_EQ(total, cache.TotalCalls);
}

// Axisymmetric harmonics in (z, r): z, z² − r²/2, z³ − 1.5zr², z⁴ − 3z²r² + 3r⁴/8.
TEST(GridSchemes, CylindricalReproducesAxisymmetricHarmonics) {
    struct HC {
        int degree;
        Fn V; // (z, r)
        std::function<std::pair<double, double>(double, double)> grad;
    };
    const double z0 = 3.4;
    // Each case pairs V(z, r) with its (∂z, ∂r). For example, z² − r²/2 has axisymmetric Laplacian
    // ∂zz + ∂rr + ∂r/r = 2 − 1 − 1 = 0.
    const HC hs[] = {
        {1, [](double z, double, double) { return 0.5 * z + 1; },
         [](double, double) {
             return std::pair{0.5, 0.0};
         }},
        {2,
         [=](double z, double r, double) {
             z -= z0;
             return z * z - r * r / 2;
         },
         [=](double z, double r) {
             z -= z0;
             return std::pair{2 * z, -r};
         }},
        {3,
         [=](double z, double r, double) {
             z -= z0;
             return z * z * z - 1.5 * z * r * r;
         },
         [=](double z, double r) {
             z -= z0;
             return std::pair{3 * z * z - 1.5 * r * r, -3 * z * r};
         }},
        {4,
         [=](double z, double r, double) {
             z -= z0;
             return z * z * z * z - 3 * z * z * r * r + 0.375 * r * r * r * r;
         },
         [=](double z, double r) {
             z -= z0;
             return std::pair{4 * z * z * z - 6 * z * r * r, -6 * z * z * r + 1.5 * r * r * r};
         }},
    };
    const SchemeCase schemes[] = {{VBiLinear, false, 1},      {VCubicSpline, false, 2},
                                  {VThirdOrder, false, 2},    {VHighOrder1, false, 4},
                                  {EBiLinear, true, 2},       {EThirdOrder, true, 2},
                                  {EHighOrder1Trunc, true, 4}};
    for (const HC& h : hs) {
        // The grid's x index is z and its y index is r, counted from the axis at 0.
        const TCYLgrid g = MakeGrid<TCYLgrid>(12, 9, 1, h.V);
        for (const SchemeCase& s : schemes) {
            EvalCache cache;
            double worst = 0;
            for (const Vec3& p : SamplePoints(12, 9, 1)) {
                if (s.field) {
                    const Vec3 e = g.GridField(s.code, p.x, p.y, 0, cache);
                    const auto [gz, gr] = h.grad(p.x, p.y);
                    // e.y is the radial field, compared with −∂V/∂r.
                    worst = std::max({worst, std::fabs(e.x + gz), std::fabs(e.y + gr)});
                } else {
                    worst = std::max(worst, std::fabs(g.GridPotential(s.code, p.x, p.y, 0, cache) -
                                                      h.V(p.x, p.y, 0)));
                }
            }
            if (h.degree <= s.exactDegree)
                EXPECT_LT(worst, 1e-8)
                    << "degree " << h.degree << " code " << s.code << " field " << s.field;
            else
                EXPECT_GT(worst, 1e-6)
                    << "degree " << h.degree << " code " << s.code << " field " << s.field;
        }
    }
    // On the axis the radial field vanishes for every scheme.
    const TCYLgrid g = MakeGrid<TCYLgrid>(12, 9, 1, hs[3].V);
    EvalCache cache;
    // At r = 0 the radial field must vanish.
    for (int code : {0, 1, 2})
        EXPECT_NEAR(g.GridField(code, 4.3, 0, 0, cache).y, 0, 1e-12) << code;
}

TEST(GridDerivatives, Planar2DGivesThePolynomialDerivatives) {
    // V = x⁴ − 6x²y² + y⁴ (shifted): its derivatives up to fourth order at the point.
    const double x0 = 4.1, y0 = 3.3;
    const T2Dgrid g = MakeGrid<T2Dgrid>(10, 9, 1, [=](double x, double y, double) {
        x -= x0, y -= y0;
        return x * x * x * x - 6 * x * x * y * y + y * y * y * y;
    });
    EvalCache cache;
    DerivativeCoefficients d;
    // The point is X = 5.3, Y = 4.6, that is x = 1.2 and y = 1.3 from the shifted centre.
    const double X = 5.3, Y = 4.6, x = X - x0, y = Y - y0;
    g.GridDerivatives(EHighOrder1Full, X, Y, d, cache);
    EXPECT_EQ(d[0], 0);
    EXPECT_NEAR(d[1], 4 * x * x * x - 12 * x * y * y, 1e-8);
    EXPECT_NEAR(d[2], -12 * x * x * y + 4 * y * y * y, 1e-8);
    // The expected values are the quartic's partials: 12x² − 12y² is its second x derivative, and
    // further on −24 is its x²y² fourth derivative.
    EXPECT_NEAR(d[4], 12 * x * x - 12 * y * y, 1e-8);
    EXPECT_NEAR(d[5], -12 * x * x + 12 * y * y, 1e-8);
    EXPECT_NEAR(d[7], -24 * x * y, 1e-8);
    EXPECT_NEAR(d[10], 24 * x, 1e-8);
    EXPECT_NEAR(d[11], 24 * y, 1e-8);
    EXPECT_NEAR(d[13], -24 * y, 1e-8);
    EXPECT_NEAR(d[15], -24 * x, 1e-8);
    EXPECT_NEAR(d[19], 24, 1e-8);
    EXPECT_NEAR(d[20], 24, 1e-8);
    EXPECT_NEAR(d[22], 0, 1e-8);
    EXPECT_NEAR(d[28], -24, 1e-8);
    EXPECT_EQ(d[3], 0);
    EXPECT_EQ(d[6], 0);
}

// A run makes the node-field table with its threads, row by row; the table must be the one a
// single thread makes (the arrays are made twice: a table is made once per arrays), and every
// entry the node's field by the rule (the interior is written out apart from the rule).
TEST(GridNodeFields, TableMadeByThreadsIsTheOneThreadTable) {
    const Fn V = [](double x, double y, double z) { return x * x * y - 0.3 * z * y + std::sin(x); };
    WorkPool three(3);
    const auto same = [&](const TGrid& a, const TGrid& b) {
        // The first table is built on one thread and the second with the three-thread pool.
        // Separate but identical grids are used, since each node array builds its table only once.
        const double* one = a.NodeFieldTable();
        const double* shared = b.NodeFieldTable(&three, 3);
        ASSERT_TRUE(one && shared);
        // The table holds three components per node.
        const std::size_t n = 3 * static_cast<std::size_t>(a.nx) * a.ny * a.nz;
        // memcmp demands bit-for-bit equality, not closeness, so threaded rows must compute
        // exactly as the single thread does.
        EXPECT_EQ(std::memcmp(one, shared, n * sizeof(double)), 0);
        // Every entry is the node's field by the finite-difference rule, faces and ends too.
        for (int k = 0, at = 0; k < a.nz; ++k)
            for (int j = 0; j < a.ny; ++j)
                for (int i = 0; i < a.nx; ++i, at += 3) {
                    const Vec3 e = a.NodeField(i, j, k);
                    const double want[3] = {e.x, e.y, e.z};
                    // Every entry must also match NodeField bit for bit, including at faces and
                    // ends.
                    ASSERT_EQ(std::memcmp(one + at, want, sizeof want), 0)
                        << i << " " << j << " " << k;
                }
    };
    // Mirror masks 5, 2 and 1 cover x and z, y, and x, so mirrored ends are exercised on each grid
    // kind.
    same(MakeGrid<T3Dgrid>(13, 7, 5, V, 5), MakeGrid<T3Dgrid>(13, 7, 5, V, 5));
    same(MakeGrid<T2Dgrid>(11, 9, 1, V, 2), MakeGrid<T2Dgrid>(11, 9, 1, V, 2));
    same(MakeGrid<TCYLgrid>(12, 6, 1, V, 1), MakeGrid<TCYLgrid>(12, 6, 1, V, 1));
}

} // namespace
} // namespace morvik
