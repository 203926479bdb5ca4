#pragma once

// Least-squares fits of harmonic polynomials to stencils of node potentials. A fit is a constant
// matrix that turns the stencil's values into the monomial coefficients of the fitted local
// polynomial, so evaluating it costs one matrix-vector product per cell.

#include <array>
#include <vector>

namespace morvik::gridfit {

// The monomials x^a y^b z^c of total degree <= degree in `dims` variables (c = 0 in 2D), in
// the order of increasing degree.
class PolySpace {
public:
    PolySpace(int dims, int degree);
    int Dims() const { return dims_; }
    int Degree() const { return degree_; }
    int Size() const { return static_cast<int>(exps_.size()); }
    const std::array<int, 3>& Exponents(int m) const { return exps_[static_cast<std::size_t>(m)]; }
    // -1 when the monomial is not in the space.
    int Index(int a, int b, int c) const;

private:
    static constexpr int kMaxExp = 8;
    int dims_, degree_;
    std::vector<std::array<int, 3>> exps_;
    std::array<int, kMaxExp * kMaxExp * kMaxExp> lookup_;
};

// Which equation the fitted polynomials satisfy.
enum class FitEquation {
    // ∇²V = 0: every fitted polynomial is harmonic.
    Laplace,
    // The axisymmetric Laplace equation in (z, r) about the radius rc > 0, multiplied by r:
    // (rc + w)(V_zz + V_ww) + V_w = 0 with r = rc + w. Only the terms of the equation up to
    // degree - 2 are imposed (the higher ones cannot vanish for a polynomial of the degree), so
    // the fitted space has 2·degree + 1 dimensions and holds every axisymmetric harmonic
    // polynomial of the degree exactly, as well as the local expansion of every smooth
    // axisymmetric potential to that order.
    Axisymmetric
};

struct FitPoint {
    std::array<double, 3> pos{}; // relative to the expansion point, grid units
    double weight = 1;
};

// Rows: monomials of the space; columns: stencil points. Empty when the stencil does not
// determine the fit.
struct FitMatrix {
    int rows = 0, cols = 0;
    int terms = 0;         // independent polynomials fitted
    std::vector<double> m; // row-major
    bool Valid() const { return rows > 0; }
    double At(int r, int c) const { return m[static_cast<std::size_t>(r * cols + c)]; }
    // coef = M·values
    void Apply(const double* values, double* coef) const;
};

FitMatrix BuildFit(const PolySpace& space, const std::vector<FitPoint>& points,
                   FitEquation equation, double rc = 0);

// Value and gradient of the polynomial with monomial coefficients `c` at offset d.
void EvalPoly(const PolySpace& space, const double* c, const std::array<double, 3>& d,
              double& value, std::array<double, 3>& gradient);
// The mixed partial derivative ∂x^a ∂y^b ∂z^k of the polynomial at offset d.
double PolyDerivative(const PolySpace& space, const double* c, int a, int b, int k,
                      const std::array<double, 3>& d);

// Solves the least-squares problem min Σ w_i (A x - b)_i² for every column of b at once:
// returns X (n × m) with A (p × n), b (p × m); false when A·W·A is singular.
bool SolveLeastSquares(const std::vector<long double>& A, int p, int n,
                       const std::vector<long double>& weights, const std::vector<long double>& b,
                       int m, std::vector<long double>& X);

} // namespace morvik::gridfit
