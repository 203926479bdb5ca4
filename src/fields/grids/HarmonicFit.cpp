/*
 * Builds constant matrices that turn a stencil's node values into the monomial coefficients of a
 * fitted polynomial obeying Laplace's equation or its axisymmetric form, and evaluates such
 * polynomials. PolySpace lists the monomials by increasing degree, with a flat lookup from
 * exponents to position. BuildFit turns the equation's action on each monomial into constraint
 * rows and takes their null space as a basis of admissible polynomials. It drops the basis
 * polynomials the stencil cannot tell apart, then solves weighted normal equations against an
 * identity right-hand side, so one solve covers every node value at once.
 */
#include "fields/grids/HarmonicFit.h"

#include <algorithm>
#include <cmath>

namespace morvik::gridfit {

// Within a degree, a counts down and then b counts down. Degree 2 in 3D therefore follows the
// constant and the three linear monomials as x², xy, xz, y², yz, z² at positions 4 to 9. In 2D the
// c != 0 filter leaves d + 1 monomials of degree d.
PolySpace::PolySpace(int dims, int degree) : dims_(dims), degree_(degree) {
    lookup_.fill(-1);
    for (int d = 0; d <= degree; ++d)
        for (int a = d; a >= 0; --a)
            for (int b = d - a; b >= 0; --b) {
                const int c = d - a - b;
                if (dims == 2 && c != 0) continue;
                // The lookup key is base 8, so (1,1,0) maps to (1·8 + 1)·8 = 72. Exponents of 8 or
                // more still get a position in exps_ but no lookup entry, so Index reports them as
                // -1.
                if (a < kMaxExp && b < kMaxExp && c < kMaxExp)
                    lookup_[static_cast<std::size_t>((a * kMaxExp + b) * kMaxExp + c)] =
                        static_cast<int>(exps_.size());
                exps_.push_back({a, b, c});
            }
}

int PolySpace::Index(int a, int b, int c) const {
    if (a < 0 || b < 0 || c < 0 || a >= kMaxExp || b >= kMaxExp || c >= kMaxExp) return -1;
    return lookup_[static_cast<std::size_t>((a * kMaxExp + b) * kMaxExp + c)];
}

void FitMatrix::Apply(const double* values, double* coef) const {
    for (int r = 0; r < rows; ++r) {
        const double* row = &m[static_cast<std::size_t>(r * cols)];
        double s = 0;
        for (int c = 0; c < cols; ++c)
            s += row[c] * values[c];
        coef[r] = s;
    }
}

namespace {

using Matrix = std::vector<long double>; // row-major

// Basis of the null space of C (rows × n) as the columns of an n × k matrix.
Matrix NullSpace(Matrix C, int rows, int n, int& k) {
    // Reduces C to reduced row echelon form by Gauss-Jordan with partial pivoting. Each column
    // without a pivot is free and yields one basis vector: 1 in that column and minus the reduced
    // row entries at the pivot columns. For the single row [1, 0, -1] the basis is (0,1,0) and
    // (1,0,1), so k = n - rank.
    std::vector<int> pivotCol;
    long double scale = 0;
    for (long double v : C)
        scale = std::max(scale, std::fabs(v));
    // The pivot threshold is relative to the largest entry, so scaling all of C leaves the rank
    // unchanged. An all-zero C uses 1 as its scale and makes every column free.
    const long double tol = 1e-14L * (scale > 0 ? scale : 1);
    int r = 0;
    for (int col = 0; col < n && r < rows; ++col) {
        int best = r;
        for (int i = r + 1; i < rows; ++i)
            if (std::fabs(C[i * n + col]) > std::fabs(C[best * n + col])) best = i;
        if (std::fabs(C[best * n + col]) <= tol) continue;
        for (int j = 0; j < n; ++j)
            std::swap(C[r * n + j], C[best * n + j]);
        const long double p = C[r * n + col];
        for (int j = 0; j < n; ++j)
            C[r * n + j] /= p;
        // Eliminating above the pivot as well as below leaves each pivot column zero outside its
        // own row. The basis construction below relies on that to read the free-column
        // coefficients directly.
        for (int i = 0; i < rows; ++i) {
            if (i == r) continue;
            const long double f = C[i * n + col];
            if (f == 0) continue;
            for (int j = 0; j < n; ++j)
                C[i * n + j] -= f * C[r * n + j];
        }
        pivotCol.push_back(col);
        ++r;
    }
    std::vector<bool> isPivot(static_cast<std::size_t>(n), false);
    for (int c : pivotCol)
        isPivot[static_cast<std::size_t>(c)] = true;
    std::vector<int> freeCols;
    for (int c = 0; c < n; ++c)
        if (!isPivot[static_cast<std::size_t>(c)]) freeCols.push_back(c);
    k = static_cast<int>(freeCols.size());
    Matrix N(static_cast<std::size_t>(n * k), 0);
    for (int f = 0; f < k; ++f) {
        const int fc = freeCols[static_cast<std::size_t>(f)];
        N[fc * k + f] = 1;
        for (std::size_t pr = 0; pr < pivotCol.size(); ++pr)
            N[pivotCol[pr] * k + f] = -C[static_cast<int>(pr) * n + fc];
    }
    return N;
}

// e = 0 yields 1 even for x = 0, so the constant monomial is 1 at the expansion point itself.
long double Power(long double x, int e) {
    long double r = 1;
    for (int i = 0; i < e; ++i)
        r *= x;
    return r;
}

} // namespace

// Forms G = AᵀWA (n × n) and R = AᵀWb (n × m), then runs Gauss-Jordan with partial pivoting on G
// while applying the same row operations to R. G ends diagonal, so each X row is its R row divided
// by the diagonal entry.
bool SolveLeastSquares(const std::vector<long double>& A, int p, int n,
                       const std::vector<long double>& weights, const std::vector<long double>& b,
                       int m, std::vector<long double>& X) {
    Matrix G(static_cast<std::size_t>(n * n), 0), R(static_cast<std::size_t>(n * m), 0);
    for (int i = 0; i < p; ++i) {
        const long double w = weights[static_cast<std::size_t>(i)];
        for (int r = 0; r < n; ++r) {
            const long double ar = w * A[i * n + r];
            if (ar == 0) continue;
            for (int c = 0; c < n; ++c)
                G[r * n + c] += ar * A[i * n + c];
            for (int c = 0; c < m; ++c)
                R[r * m + c] += ar * b[i * m + c];
        }
    }
    long double diag = 0;
    for (int r = 0; r < n; ++r)
        diag = std::max(diag, std::fabs(G[r * n + r]));
    if (diag == 0) return false;
    for (int col = 0; col < n; ++col) {
        int best = col;
        for (int i = col + 1; i < n; ++i)
            if (std::fabs(G[i * n + col]) > std::fabs(G[best * n + col])) best = i;
        // A pivot below 1e-13 of the largest diagonal entry is treated as singular rather than
        // divided by.
        if (std::fabs(G[best * n + col]) <= 1e-13L * diag) return false;
        for (int j = 0; j < n; ++j)
            std::swap(G[col * n + j], G[best * n + j]);
        for (int j = 0; j < m; ++j)
            std::swap(R[col * m + j], R[best * m + j]);
        for (int i = 0; i < n; ++i) {
            if (i == col) continue;
            const long double f = G[i * n + col] / G[col * n + col];
            if (f == 0) continue;
            for (int j = col; j < n; ++j)
                G[i * n + j] -= f * G[col * n + j];
            for (int j = 0; j < m; ++j)
                R[i * m + j] -= f * R[col * m + j];
        }
    }
    X.assign(static_cast<std::size_t>(n * m), 0);
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < m; ++c)
            X[r * m + c] = R[r * m + c] / G[r * n + r];
    return true;
}

FitMatrix BuildFit(const PolySpace& space, const std::vector<FitPoint>& points,
                   FitEquation equation, double rc) {
    const int n = space.Size();
    const int p = static_cast<int>(points.size());
    const int D = space.Degree();
    // The equation, one row per monomial of degree <= D - 2 of its result.
    const PolySpace out(space.Dims(), std::max(D - 2, 0));
    const int rows = D >= 2 ? out.Size() : 0;
    Matrix C(static_cast<std::size_t>(std::max(rows, 1) * n), 0);
    auto add = [&](int a, int b, int c, int col, long double v) {
        // Terms with a negative exponent come from differentiating a lower power and vanish. Terms
        // above degree D - 2, reachable only through the w/rc factor raising b, are dropped.
        if (v == 0 || a < 0 || b < 0 || c < 0 || a + b + c > D - 2) return;
        C[out.Index(a, b, c) * n + col] += v;
    };
    for (int col = 0; col < n && rows > 0; ++col) {
        const auto [a, b, c] = space.Exponents(col);
        if (equation == FitEquation::Laplace) {
            // Every monomial of degree 2 contributes 2 to the constant row through x², y² or z².
            // That row therefore forces the x², y² and z² coefficients to sum to zero.
            add(a - 2, b, c, col, a * (a - 1));
            add(a, b - 2, c, col, b * (b - 1));
            add(a, b, c - 2, col, c * (c - 1));
        } else {
            // Divided by rc: (1 + w/rc)(∂uu + ∂ww) + ∂w/rc, u = first, w = second variable.
            const long double inv = 1.0L / rc;
            // ∂uu of u^a w^b gives a(a-1) at u^(a-2) w^b, and its w/rc multiple gives the same
            // over rc at w^(b+1). ∂ww gives b(b-1) at w^(b-2), and its w/rc multiple adds
            // b(b-1)/rc at w^(b-1), where ∂w/rc adds b/rc.
            add(a - 2, b, 0, col, a * (a - 1));
            add(a - 2, b + 1, 0, col, a * (a - 1) * inv);
            add(a, b - 2, 0, col, b * (b - 1));
            add(a, b - 1, 0, col, b * (b - 1) * inv + b * inv);
        }
    }
    int k = n;
    Matrix N;
    if (rows > 0) {
        N = NullSpace(C, rows, n, k);
    } else {
        N.assign(static_cast<std::size_t>(n * n), 0);
        for (int i = 0; i < n; ++i)
            N[i * n + i] = 1;
    }
    if (k == 0) return {};
    // Basis values at the stencil points.
    Matrix Ball(static_cast<std::size_t>(p * k), 0), W(static_cast<std::size_t>(p)),
        I(static_cast<std::size_t>(p * p), 0);
    for (int i = 0; i < p; ++i) {
        const FitPoint& pt = points[static_cast<std::size_t>(i)];
        W[i] = pt.weight;
        I[i * p + i] = 1;
        for (int col = 0; col < n; ++col) {
            const auto [a, b, c] = space.Exponents(col);
            const long double mono =
                Power(pt.pos[0], a) * Power(pt.pos[1], b) * Power(pt.pos[2], c);
            if (mono == 0) continue;
            for (int f = 0; f < k; ++f)
                Ball[i * k + f] += mono * N[col * k + f];
        }
    }
    // Keep the basis polynomials, lowest degree first, that the stencil tells apart from the
    // ones kept before: a polynomial that coincides on every stencil node with a combination of
    // the others cannot be fitted. Lower degrees are thereby always complete when the stencil
    // determines them.
    std::vector<int> kept;
    std::vector<std::vector<long double>> ortho; // weighted, orthonormalised columns kept
    for (int f = 0; f < k; ++f) {
        std::vector<long double> v(static_cast<std::size_t>(p));
        long double norm0 = 0;
        for (int i = 0; i < p; ++i) {
            v[static_cast<std::size_t>(i)] = std::sqrt(W[i]) * Ball[i * k + f];
            norm0 += v[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
        }
        if (norm0 == 0) continue;
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& q : ortho) {
                long double dot = 0;
                for (int i = 0; i < p; ++i)
                    dot += q[static_cast<std::size_t>(i)] * v[static_cast<std::size_t>(i)];
                for (int i = 0; i < p; ++i)
                    v[static_cast<std::size_t>(i)] -= dot * q[static_cast<std::size_t>(i)];
            }
        long double norm = 0;
        for (long double x : v)
            norm += x * x;
        // Both norms are squared, so a column is dropped when less than 1e-9 of its length
        // survives the projections.
        if (norm <= 1e-18L * norm0) continue;
        for (long double& x : v)
            x /= std::sqrt(norm);
        ortho.push_back(std::move(v));
        kept.push_back(f);
    }
    const int kk = static_cast<int>(kept.size());
    Matrix B(static_cast<std::size_t>(p * kk)), Nk(static_cast<std::size_t>(n * kk));
    for (int f = 0; f < kk; ++f) {
        for (int i = 0; i < p; ++i)
            B[i * kk + f] = Ball[i * k + kept[static_cast<std::size_t>(f)]];
        for (int r = 0; r < n; ++r)
            Nk[r * kk + f] = N[r * k + kept[static_cast<std::size_t>(f)]];
    }
    N = std::move(Nk);
    k = kk;
    Matrix X;
    if (!SolveLeastSquares(B, p, k, W, I, p, X)) return {};
    FitMatrix fit;
    fit.rows = n;
    fit.cols = p;
    fit.terms = k;
    fit.m.assign(static_cast<std::size_t>(n * p), 0);
    // fit.m = N·X maps node values straight to monomial coefficients; sums are accumulated in long
    // double and rounded once to double.
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < p; ++c) {
            long double s = 0;
            for (int f = 0; f < k; ++f)
                s += N[r * k + f] * X[f * p + c];
            fit.m[static_cast<std::size_t>(r * p + c)] = static_cast<double>(s);
        }
    return fit;
}

void EvalPoly(const PolySpace& space, const double* c, const std::array<double, 3>& d,
              double& value, std::array<double, 3>& gradient) {
    // pw[axis][e + 1] = d^e, with d^-1 read as 0 so that e·d^(e-1) needs no test.
    double pw[3][8];
    // pw has 8 slots per axis and uses D + 2 of them, so the table holds degrees up to 6. For a =
    // 2 and d = 3, pw[0][3] = 9 feeds the value and pw[0][2] = 3 gives the x-derivative term
    // 2·3·t.
    const int D = space.Degree();
    for (int axis = 0; axis < 3; ++axis) {
        pw[axis][0] = 0;
        pw[axis][1] = 1;
        for (int e = 1; e <= D; ++e)
            pw[axis][e + 1] = pw[axis][e] * d[static_cast<std::size_t>(axis)];
    }
    double v = 0, gx = 0, gy = 0, gz = 0;
    for (int m = 0; m < space.Size(); ++m) {
        const auto [a, b, k] = space.Exponents(m);
        const double t = c[m];
        const double px = pw[0][a + 1], py = pw[1][b + 1], pz = pw[2][k + 1];
        v += t * px * py * pz;
        gx += t * a * pw[0][a] * py * pz;
        gy += t * b * px * pw[1][b] * pz;
        gz += t * k * px * py * pw[2][k];
    }
    value = v;
    gradient = {gx, gy, gz};
}

// Each monomial contributes c times the falling factorials of its exponents times the remaining
// powers; std::pow(x, 0) is 1 even at x = 0. Monomials with an exponent below the derivative order
// vanish and are skipped. For 3x² and da = 2 the term is 3·2·1·1 = 6.
double PolyDerivative(const PolySpace& space, const double* c, int da, int db, int dk,
                      const std::array<double, 3>& d) {
    auto falling = [](int e, int n) {
        double f = 1;
        for (int i = 0; i < n; ++i)
            f *= e - i;
        return f;
    };
    double s = 0;
    for (int m = 0; m < space.Size(); ++m) {
        const auto [a, b, k] = space.Exponents(m);
        if (a < da || b < db || k < dk || c[m] == 0) continue;
        s += c[m] * falling(a, da) * falling(b, db) * falling(k, dk) * std::pow(d[0], a - da) *
             std::pow(d[1], b - db) * std::pow(d[2], k - dk);
    }
    return s;
}

} // namespace morvik::gridfit
