/*
 * Implements the routines declared in the header with private helpers. Both spline forms share one
 * tridiagonal solver and one cubic evaluator. GammaP chooses between a series and a continued
 * fraction, which share one iteration limit and one tolerance. FourierTransform and
 * AmplitudeSpectrum share one length check and one error report. No routine keeps state between
 * calls, and Spline or SplineUniform must fill y2 before SPLINT or SplintUniform reads it.
 */
#include "core/Numerics.h"

#include "core/Messages.h"
#include "core/text/Format.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace morvik {

namespace {

// Spans must reach index n, so n points need n + 1 elements; for n = 2 every span needs at least
// 3.
bool SplineArgumentsFit(int n, std::size_t smallestSpan) {
    return n >= 2 && smallestSpan >= static_cast<std::size_t>(n) + 1;
}

// The tridiagonal sweep shared by both spline forms. `spacing(i)` is x[i+1] - x[i];
// `naturalBound` is the slope above which an end counts as natural.
template <typename Spacing>
void SolveSpline(std::span<const double> y, int n, double yp1, double ypn, double naturalBound,
                 Spacing spacing, std::span<double> y2) {
    // u holds the right-hand sides of the forward elimination while y2 holds its multipliers for
    // now; index 0 of both is never touched, which keeps y2[0] free for the uniform grid's
    // spacing.
    std::vector<double> u(static_cast<std::size_t>(n) + 1, 0.0);
    // A natural start gives zero curvature at point 1; otherwise the first row encodes the given
    // end slope yp1.
    if (yp1 > naturalBound) {
        y2[1] = 0;
        u[1] = 0;
    } else {
        const double h = spacing(1);
        y2[1] = -0.5;
        u[1] = (3.0 / h) * ((y[2] - y[1]) / h - yp1);
    }
    // Forward sweep over the interior points; with n = 2 it does not run and only the two end rows
    // apply.
    for (int i = 2; i <= n - 1; ++i) {
        const double hLow = spacing(i - 1);
        const double hHigh = spacing(i);
        const double sig = hLow / (hLow + hHigh);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        // jump is the change of slope across point i, the source term of the curvature equation.
        const double jump = (y[i + 1] - y[i]) / hHigh - (y[i] - y[i - 1]) / hLow;
        u[i] = (6.0 * jump / (hLow + hHigh) - sig * u[i - 1]) / p;
    }
    double qn = 0;
    double un = 0;
    // Mirrors the start test: any ypn not above the bound, NaN included, takes the clamped branch.
    if (!(ypn > naturalBound)) {
        const double h = spacing(n - 1);
        qn = 0.5;
        un = (3.0 / h) * (ypn - (y[n] - y[n - 1]) / h);
    }
    // Solves the last row; the back substitution then runs from n - 1 down to 1, turning each
    // multiplier left in y2[k] into that point's second derivative.
    y2[n] = (un - qn * u[n - 1]) / (qn * y2[n - 1] + 1.0);
    for (int k = n - 1; k >= 1; --k)
        y2[k] = y2[k] * y2[k + 1] + u[k];
}

// a and b are the weights of the left and right ends (a + b = 1); at b = 0 the result is yLow, at
// b = 1 it is yHigh, and the curvature term vanishes at both ends.
double CubicBetween(double a, double b, double yLow, double yHigh, double y2Low, double y2High,
                    double h) {
    return a * yLow + b * yHigh +
           ((a * a * a - a) * y2Low + (b * b * b - b) * y2High) * h * h / 6.0;
}

constexpr int kGammaIterations = 100;
constexpr double kGammaTolerance = 3.0e-7;

// P(a, x) by its series, for x < a + 1.
double GammaSeries(double a, double x, Messages& msgs) {
    const double gln = GammaLn(a);
    // x = 0 gives 0 without a report; a negative x is reported and also gives 0.
    if (x <= 0) {
        if (x < 0) msgs.ShowError("pause in GSER - x less than 0");
        return 0;
    }
    // Each term multiplies the previous one by x / (a + n), so the sum is 1/a + x/(a(a+1)) + ...;
    // it stops once a term falls below 3e-7 of the sum, after at most 100 terms.
    double ap = a;
    double del = 1.0 / a;
    double sum = del;
    bool converged = false;
    for (int n = 1; n <= kGammaIterations; ++n) {
        ap += 1;
        del *= x / ap;
        sum += del;
        if (std::fabs(del) < std::fabs(sum) * kGammaTolerance) {
            converged = true;
            break;
        }
    }
    if (!converged) msgs.ShowError("pause in GSER - a too large, itmax too small");
    // An unconverged sum is still scaled and returned after the report.
    return sum * std::exp(-x + a * std::log(x) - gln);
}

// Q(a, x) = 1 - P(a, x) by its continued fraction, for x >= a + 1.
double GammaContinuedFraction(double a, double x, Messages& msgs) {
    const double gln = GammaLn(a);
    // a0/a1 and b0/b1 carry the continued fraction's recurrences; fac rescales them by 1/a1 each
    // step so they stay bounded, and g = b1/a1 is the current convergent.
    double a0 = 1, a1 = x, b0 = 0, b1 = 1, fac = 1, gold = 0, g = 0;
    bool converged = false;
    for (int n = 1; n <= kGammaIterations; ++n) {
        const double an = n;
        const double ana = an - a;
        a0 = (a1 + a0 * ana) * fac;
        b0 = (b1 + b0 * ana) * fac;
        const double anf = an * fac;
        a1 = x * a0 + anf * a1;
        b1 = x * b0 + anf * b1;
        // A zero a1 skips the rescaling and the convergence test for this step, so fac and gold
        // keep their previous values.
        if (a1 != 0) {
            fac = 1.0 / a1;
            g = b1 * fac;
            if (std::fabs((g - gold) / g) < kGammaTolerance) {
                converged = true;
                break;
            }
            gold = g;
        }
    }
    if (!converged) msgs.ShowError("pause in GCF - a too large, itmax too small");
    return std::exp(-x + a * std::log(x) - gln) * g;
}

constexpr int kLongestTransform = 1 << 21;

// n & (n - 1) clears the lowest set bit, so it is zero only for powers of two: 8 & 7 = 0 but 6 & 5
// = 4; n >= 2 excludes 1.
bool IsTransformLength(int n) {
    return n >= 2 && n <= kLongestTransform && (n & (n - 1)) == 0;
}

void ReportTransformLength(int n, Messages& msgs) {
    msgs.ShowError("STOP in procedure FourierTransform ():\r\n" +
                   FormatText("%d is not a positive integer power of 2.", n));
}

} // namespace

void Spline(std::span<const double> x, std::span<const double> y, int n, double yp1, double ypn,
            std::span<double> y2) {
    // Returns with y2 untouched when a span is too short or n < 2.
    if (!SplineArgumentsFit(n, std::min({x.size(), y.size(), y2.size()}))) return;
    SolveSpline(
        y, n, yp1, ypn, 0.99e30, [&](int i) { return x[i + 1] - x[i]; }, y2);
}

void SplineUniform(std::span<const double> y, int n, double h, double yp1, double ypn,
                   std::span<double> y2) {
    if (!SplineArgumentsFit(n, std::min(y.size(), y2.size()))) return;
    SolveSpline(
        y, n, yp1, ypn, 1.7e308, [h](int) { return h; }, y2);
    // Stored after the solve, which writes only indices 1..n, so SplintUniform can read the
    // spacing back from the same table.
    y2[0] = h;
}

double SPLINT(std::span<const double> x, std::span<const double> y, std::span<const double> y2,
              int n, double u, Messages& msgs) {
    if (n < 1 || std::min({x.size(), y.size(), y2.size()}) < static_cast<std::size_t>(n) + 1) {
        return 0;
    }
    // Bisection keeps x[klo] <= u < x[khi] for ascending x. For n = 5 with u between x[3] and
    // x[4], k = 3 moves klo to 3, k = 4 moves khi to 4, and the loop ends. A u outside the table
    // ends on the first or last interval, whose cubic is then extended.
    int klo = 1;
    int khi = n;
    while (khi - klo > 1) {
        const int k = (khi + klo) / 2;
        if (x[k] > u) {
            khi = k;
        } else {
            klo = k;
        }
    }
    const double h = x[khi] - x[klo];
    // Also reached with n = 1, where klo and khi are both 1.
    if (h == 0) {
        msgs.ShowError("STOP in routine SPLINT: bad XA input");
        return 0;
    }
    const double a = (x[khi] - u) / h;
    const double b = (u - x[klo]) / h;
    return CubicBetween(a, b, y[klo], y[khi], y2[klo], y2[khi], h);
}

double SplintUniform(std::span<const double> y, std::span<const double> y2, int k, double t) {
    // Both tables need element k + 1; otherwise the result is 0.
    if (k < 0 || std::min(y.size(), y2.size()) < static_cast<std::size_t>(k) + 2) return 0;
    const double h = y2[0];
    return CubicBetween(1.0 - t, t, y[k], y[k + 1], y2[k], y2[k + 1], h);
}

double GammaLn(double x) {
    static constexpr std::array<double, 6> kCoefficients = {
        76.18009173, -86.50532033, 24.01409822, -1.231739516, 0.00120858003, -5.36382e-06};
    // With xx = x - 1, tmp becomes (x - 0.5) ln(x + 4.5) - (x + 4.5); the loop then adds each
    // coefficient divided by x, x + 1, ..., x + 5.
    double xx = x - 1.0;
    double tmp = xx + 5.5;
    tmp = (xx + 0.5) * std::log(tmp) - tmp;
    double ser = 1.0;
    for (double c : kCoefficients) {
        xx += 1.0;
        ser += c / xx;
    }
    return tmp + std::log(2.50662827465 * ser);
}

double GammaP(double a, double x, Messages& msgs) {
    // As with the other "pause" reports, the user is told and the computation goes on with what
    // it has; a caller passing a <= 0 gets whatever the formulas give.
    if (x < 0 || a <= 0) msgs.ShowError("pause in GAMMP - invalid arguments");
    // For example, a = 0.5 and x = 1 take the series since 1 < 1.5, while x = 2 takes 1 minus the
    // continued fraction.
    if (x < a + 1) return GammaSeries(a, x, msgs);
    return 1.0 - GammaContinuedFraction(a, x, msgs);
}

double Erf(double x, Messages& msgs) {
    // erf(x) = P(1/2, x^2) for x >= 0; the function is odd, so negative x only flips the sign.
    const double p = GammaP(0.5, x * x, msgs);
    return x < 0 ? -p : p;
}

double QTRAP(const std::function<double(double)>& f, double a, double b, double eps, int jmax,
             Messages& msgs) {
    // Beyond 40 stages a single estimate would take 2^38 evaluations; nobody waits for that.
    jmax = std::clamp(jmax, 1, 40);
    const double width = b - a;
    double old = -1e30;
    double estimate = 0;
    for (int j = 1; j <= jmax; ++j) {
        if (j == 1) {
            // Twice the trapezoid sum: this estimate only seeds the convergence test, which it
            // cannot pass against the initial -1e30.
            estimate = width * (f(a) + f(b));
        } else {
            // Stage j >= 2 samples the midpoints of m = 2^(j-2) panels: j = 2 uses the centre
            // alone, and j = 3 uses a + w/4 and a + 3w/4 with panel w/2.
            const std::uint64_t m = std::uint64_t{1} << (j - 2);
            const double panel = width / static_cast<double>(m);
            double sum = 0;
            for (std::uint64_t i = 1; i <= m; ++i) {
                sum += f(a + (static_cast<double>(i) - 0.5) * panel);
            }
            estimate = panel * sum;
        }
        // The test is relative to the previous estimate, so a previous estimate of exactly zero
        // never passes it.
        if (std::fabs(estimate - old) < eps * std::fabs(old)) return estimate;
        old = estimate;
    }
    msgs.ShowError("pause in QTRAP - too many steps");
    return estimate;
}

bool FourierTransform(int n, std::span<const double> reIn, std::span<const double> imIn,
                      std::span<double> reOut, std::span<double> imOut, Messages& msgs) {
    if (!IsTransformLength(n)) {
        ReportTransformLength(n, msgs);
        return false;
    }
    const auto size = static_cast<std::size_t>(n);
    if (std::min({reIn.size(), imIn.size(), reOut.size(), imOut.size()}) < size) return false;

    // bits = log2(n): n = 8 gives 3.
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    for (std::size_t i = 0; i < size; ++i) {
        std::size_t reversed = 0;
        for (int b = 0; b < bits; ++b)
            reversed |= ((i >> b) & 1u) << (bits - 1 - b);
        reOut[reversed] = reIn[i];
        imOut[reversed] = imIn[i];
    }

    // Each pass merges pairs of blocks of length s into blocks of length d. Within a block the
    // twiddle w = e^(+i 2 pi k / d) advances by w += w (wpr + i wpi), so sin and cos are not
    // called for each k. Here wpr = cos theta - 1, written as -2 sin^2(theta/2), which loses less
    // precision for small theta.
    for (std::size_t d = 2; d <= size; d *= 2) {
        const std::size_t s = d / 2;
        const double theta = 2.0 * std::numbers::pi / static_cast<double>(d);
        const double halfSine = std::sin(0.5 * theta);
        const double wpr = -2.0 * halfSine * halfSine;
        const double wpi = std::sin(theta);
        for (std::size_t j0 = 0; j0 < size; j0 += d) {
            double wr = 1.0;
            double wi = 0.0;
            for (std::size_t k = 0; k < s; ++k) {
                const std::size_t p = j0 + k;
                const std::size_t q = p + s;
                const double tr = wr * reOut[q] - wi * imOut[q];
                const double ti = wr * imOut[q] + wi * reOut[q];
                // In-place butterfly: element q gets x[p] - w x[q] and element p gets x[p] + w
                // x[q].
                reOut[q] = reOut[p] - tr;
                imOut[q] = imOut[p] - ti;
                reOut[p] += tr;
                imOut[p] += ti;
                const double wrOld = wr;
                wr = wr + (wr * wpr - wi * wpi);
                wi = wi + (wi * wpr + wrOld * wpi);
            }
        }
    }
    return true;
}

std::vector<double> AmplitudeSpectrum(std::span<const double> samples, Messages& msgs) {
    const std::size_t size = samples.size();
    std::vector<double> amplitudes(size, 0.0);
    // Lengths above 2^21 are reported here, clamped to INT32_MAX so the conversion to int cannot
    // overflow. Shorter lengths that are not powers of two, 0 and 1 included, are rejected by
    // FourierTransform.
    if (size > static_cast<std::size_t>(kLongestTransform)) {
        ReportTransformLength(static_cast<int>(std::min<std::size_t>(size, INT32_MAX)), msgs);
        return amplitudes;
    }
    const int n = static_cast<int>(size);
    // The samples are real, so the imaginary input is all zeros.
    std::vector<double> zeros(size, 0.0);
    std::vector<double> re(size, 0.0);
    std::vector<double> im(size, 0.0);
    if (!FourierTransform(n, samples, zeros, re, im, msgs)) return amplitudes;
    for (std::size_t k = 0; k < size; ++k) {
        // Dividing by n turns the unnormalised sum into an amplitude; a constant signal of value c
        // gives c in bin 0 and 0 in every other bin.
        amplitudes[k] = std::sqrt(re[k] * re[k] + im[k] * im[k]) / static_cast<double>(n);
    }
    return amplitudes;
}

} // namespace morvik
