#pragma once

// The numerical routines shared by the engine and the analyses: cubic splines, the gamma-function
// family behind the error function, a refining quadrature and a radix-2 Fourier transform.
// Trouble is reported through Messages; every routine still returns a value.
//
// Spline tables are 1-based to match the collision and multipole tables that use them: elements
// 1..n hold the data and element 0 is unused, except in a uniform spline's second-derivative
// table, where it holds the grid spacing h. Every span must have at least n + 1 elements; a
// routine given shorter spans or fewer than two points leaves its output alone (a caller's bug,
// but not a crash).

#include <functional>
#include <span>
#include <vector>

namespace morvik {

class Messages;

// Second derivatives of the cubic spline through (x[i], y[i]), i = 1..n, with first derivatives
// yp1 and ypn at the ends; a slope above 0.99e30 makes that end natural (zero curvature).
void Spline(std::span<const double> x, std::span<const double> y, int n, double yp1, double ypn,
            std::span<double> y2);

// The same on a uniform grid of spacing h; y2[0] receives h. Here an end is natural only for a
// slope above 1.7e308, so a slope of 1e31 is taken literally.
void SplineUniform(std::span<const double> y, int n, double h, double yp1, double ypn,
                   std::span<double> y2);

// The spline value at u (outside [x[1], x[n]] the end cubics are extended). Coinciding abscissae
// around u report "STOP in routine SPLINT: bad XA input" and give 0.
double SPLINT(std::span<const double> x, std::span<const double> y, std::span<const double> y2,
              int n, double u, Messages& msgs);

// The uniform spline between samples k and k + 1 at fraction t in [0, 1]; h comes from y2[0].
double SplintUniform(std::span<const double> y, std::span<const double> y2, int k, double t);

// ln Gamma(x) for x > 0 by the Lanczos series (absolute error about 2e-10).
double GammaLn(double x);

// The regularised lower incomplete gamma function P(a, x), converged to a relative 3e-7.
double GammaP(double a, double x, Messages& msgs);

double Erf(double x, Messages& msgs);

// Integral of f over [a, b] by successive estimates (see the definition), stopping when two
// consecutive ones agree to eps relative; after jmax estimates (at least 1, at most 40) it reports
// "pause in QTRAP - too many steps" and returns the last one.
double QTRAP(const std::function<double(double)>& f, double a, double b, double eps, int jmax,
             Messages& msgs);

// X_k = sum over n of x_n e^(+2 pi i n k / N), unnormalised, from reIn/imIn into reOut/imOut
// (all of length >= N). N must be a power of two from 2 to 2^21; otherwise the error is reported,
// the outputs are left unchanged and the result is false. The inputs are copied in bit-reversed
// order before the butterflies run, so outputs must not overlap the inputs.
bool FourierTransform(int n, std::span<const double> reIn, std::span<const double> imIn,
                      std::span<double> reOut, std::span<double> imOut, Messages& msgs);

// |X_k| / N for the N real samples, k = 0..N-1; bin k lies at frequency k / (N dt). When N is not
// a valid transform length the error is reported and N zeros are returned, so a caller that reads
// the bins of its own length never reads past the end.
std::vector<double> AmplitudeSpectrum(std::span<const double> samples, Messages& msgs);

} // namespace morvik
