// Independent references used here: std::lgamma and std::erf from the C++ library; the closed
// forms P(1, x) = 1 - e^-x, P(2, x) = 1 - e^-x (1 + x) and P(1/2, x) = erf(sqrt x); cubic
// polynomials, which a spline with exact end slopes reproduces, and a natural spline through
// three points solved by hand; the midpoint rule evaluated by hand; a direct O(N^2) discrete
// Fourier sum with the e^(+2 pi i n k / N) convention.

#include "core/Numerics.h"

#include "core/Messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace morvik {
namespace {

// Passed as both end slopes to Spline to ask for zero end curvature. The uniform test below shows
// that SplineUniform takes this same value as an ordinary slope, so the two routines use different
// natural thresholds.
constexpr double kNaturalSlope = 1e31;

// Horner form of x^3 - 2x^2 + 3x - 1. A clamped spline given its exact end slopes must reproduce a
// cubic, so this is the reference for the reproduction tests.
double Cubic(double x) {
    return ((x - 2.0) * x + 3.0) * x - 1.0;
}
// First derivative 3x^2 - 4x + 3, passed to the splines as the exact end slopes; at x = 0 it is 3.
double CubicSlope(double x) {
    return (3.0 * x - 4.0) * x + 3.0;
}
// Second derivative 6x - 4, which every knot's y2 entry must equal; at the knot 1.1 it is 2.6.
double CubicCurvature(double x) {
    return 6.0 * x - 4.0;
}

TEST(NumericsSpline, NaturalEndsOnUnevenGridMatchHandSolution) {
    // Through (0,0), (1,1), (3,0) with zero end curvature the middle equation reads
    // (h0 + h1)/3 * M = (0 - 1)/2 - (1 - 0)/1, so M = -1.5.
    const std::vector<double> x = {0, 0, 1, 3};
    const std::vector<double> y = {0, 0, 1, 0};
    // Prefilling with 99 shows which elements Spline writes: elements 1..3 are overwritten and
    // element 0 must survive.
    std::vector<double> y2(4, 99.0);
    // With both end slopes at the natural marker, y2[1] and y2[3] come out zero, leaving only the
    // interior equation.
    Spline(x, y, 3, kNaturalSlope, kNaturalSlope, y2);
    EXPECT_DOUBLE_EQ(y2[1], 0.0);
    EXPECT_DOUBLE_EQ(y2[2], -1.5);
    EXPECT_DOUBLE_EQ(y2[3], 0.0);
    EXPECT_EQ(y2[0], 99.0) << "element 0 of a general table is not ours";
}

// Unlike Spline, SplineUniform takes only ordinates and the spacing h, and it does write element
// 0: the test expects 1.0 there even though y2 starts at zeros.
TEST(NumericsSpline, UniformNaturalBoundIsFarAboveTheGeneralOne) {
    // Uniform (0,0), (1,1), (2,0): natural middle curvature (2h/3) M = -2, M = -3.
    const std::vector<double> y = {0, 0, 1, 0};
    std::vector<double> y2(4, 0.0);
    // 1.75e308 counts as natural for SplineUniform, so both end curvatures come out zero.
    SplineUniform(y, 3, 1.0, 1.75e308, 1.75e308, y2);
    EXPECT_DOUBLE_EQ(y2[0], 1.0);
    EXPECT_DOUBLE_EQ(y2[1], 0.0);
    EXPECT_DOUBLE_EQ(y2[2], -3.0);
    EXPECT_DOUBLE_EQ(y2[3], 0.0);

    // 1e31 is natural for the general spline but a real (enormous) slope here.
    SplineUniform(y, 3, 1.0, kNaturalSlope, kNaturalSlope, y2);
    // Only the size of the end curvatures is checked here, not a value.
    EXPECT_GT(std::fabs(y2[1]), 1e30);
    EXPECT_GT(std::fabs(y2[3]), 1e30);
}

TEST(NumericsSpline, ExactEndSlopesReproduceACubic) {
    // Uneven knot gaps (0.4, 0.7, 0.9, 0.5, 1.5) are copied into elements 1..6 of tables sized n +
    // 1.
    const std::vector<double> knots = {0.0, 0.4, 1.1, 2.0, 2.5, 4.0};
    const int n = static_cast<int>(knots.size());
    std::vector<double> x(n + 1, 0.0), y(n + 1, 0.0), y2(n + 1, 0.0);
    for (int i = 1; i <= n; ++i) {
        x[i] = knots[i - 1];
        y[i] = Cubic(x[i]);
    }
    Spline(x, y, n, CubicSlope(x[1]), CubicSlope(x[n]), y2);
    // Collects anything SPLINT reports. It must stay empty, because every gap between knots is
    // positive.
    RecordingMessages msgs;
    for (int i = 1; i <= n; ++i)
        EXPECT_NEAR(y2[i], CubicCurvature(x[i]), 1e-10) << "knot " << i;
    // Inside the table and, through the extended end cubics, slightly outside it.
    for (double u : {-0.3, 0.0, 0.17, 0.4, 0.93, 1.5, 2.2, 3.99, 4.0, 4.6}) {
        EXPECT_NEAR(SPLINT(x, y, y2, n, u, msgs), Cubic(u), 1e-10) << "u = " << u;
    }
    EXPECT_TRUE(msgs.shown.empty());
}

// The grid starts at x0 = -1 with spacing 0.7 over 7 points, so the last knot is x0 + 6h = 3.2.
// SplintUniform takes the interval k (1..n-1) and a fraction t; k = 2, t = 0.5 is x = -1 + 1.5 *
// 0.7 = 0.05.
TEST(NumericsSpline, UniformExactEndSlopesReproduceACubic) {
    const double x0 = -1.0;
    const double h = 0.7;
    const int n = 7;
    std::vector<double> y(n + 1, 0.0), y2(n + 1, 0.0);
    for (int i = 1; i <= n; ++i)
        y[i] = Cubic(x0 + (i - 1) * h);
    // The end slopes are taken at x0 and at x0 + (n - 1) h, the first and last knots.
    SplineUniform(y, n, h, CubicSlope(x0), CubicSlope(x0 + (n - 1) * h), y2);
    for (int k = 1; k < n; ++k) {
        for (double t : {0.0, 0.25, 0.5, 0.9, 1.0}) {
            EXPECT_NEAR(SplintUniform(y, y2, k, t), Cubic(x0 + (k - 1 + t) * h), 1e-10)
                << "k = " << k << ", t = " << t;
        }
    }
}

// With n = 2 only elements 1 and 2 are used, and both abscissae are 2, giving an interval of zero
// width. SPLINT must report an Error and return 0.
TEST(NumericsSpline, SplintRefusesCoincidingAbscissae) {
    const std::vector<double> x = {0, 2, 2};
    const std::vector<double> y = {0, 1, 5};
    const std::vector<double> y2 = {0, 0, 0};
    RecordingMessages msgs;
    EXPECT_EQ(SPLINT(x, y, y2, 2, 2.0, msgs), 0.0);
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(msgs.shown[0].level, MessageLevel::Error);
    // rfind(text, 0) == 0 is a prefix test, so any text after the quoted start of the message is
    // allowed.
    EXPECT_EQ(msgs.shown[0].text.rfind("STOP in routine SPLINT: bad XA input", 0), 0u);
}

// The tolerance is relative once |lgamma| exceeds 1 and absolute below that. At x = 170, lgamma is
// about 701.4, so the tolerance is about 7e-7.
TEST(NumericsGamma, GammaLnMatchesLibraryLogGamma) {
    for (double x : {0.5, 1.0, 1.5, 2.0, 3.7, 10.0, 57.3, 170.0}) {
        EXPECT_NEAR(GammaLn(x), std::lgamma(x), 1e-9 * std::max(1.0, std::fabs(std::lgamma(x))))
            << "x = " << x;
    }
}

TEST(NumericsGamma, GammaPMatchesClosedFormsOnBothBranches) {
    RecordingMessages msgs;
    // x < a + 1 takes the series, larger x the continued fraction; the values cover both.
    for (double x : {0.01, 0.3, 1.0, 1.9, 2.5, 4.0, 9.0, 25.0}) {
        EXPECT_NEAR(GammaP(1.0, x, msgs), 1.0 - std::exp(-x), 1e-6) << "x = " << x;
        EXPECT_NEAR(GammaP(2.0, x, msgs), 1.0 - std::exp(-x) * (1.0 + x), 1e-6) << "x = " << x;
        EXPECT_NEAR(GammaP(0.5, x, msgs), std::erf(std::sqrt(x)), 1e-6) << "x = " << x;
    }
    // At x = 0 the result must be exactly zero, not a small residue.
    EXPECT_EQ(GammaP(3.0, 0.0, msgs), 0.0);
    EXPECT_TRUE(msgs.shown.empty());
}

// Each case lists the Error messages GammaP must report, in order. For a = 1e4, x = 10001 equals a
// + 1 and is therefore not below it, so it takes the continued fraction. Negative x gives GammaP's
// message and then one from GSER, and the value must be exactly 0. In every case the value must
// stay finite.
TEST(NumericsGamma, ReportsInvalidArgumentsAndNonConvergence) {
    struct Case {
        double a, x;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {1.0, -2.0, {"pause in GAMMP - invalid arguments", "pause in GSER - x less than 0"}},
        // Near x = a the series terms shrink like exp(-n^2 / 2a): far more than 100 are needed.
        {1e4, 9999.0, {"pause in GSER - a too large, itmax too small"}},
        {1e4, 10001.0, {"pause in GCF - a too large, itmax too small"}},
    };
    for (const auto& c : cases) {
        // A fresh recorder per case, so the message counts of one case do not carry into the next.
        RecordingMessages msgs;
        const double value = GammaP(c.a, c.x, msgs);
        ASSERT_EQ(msgs.shown.size(), c.texts.size()) << "a = " << c.a << ", x = " << c.x;
        for (std::size_t i = 0; i < c.texts.size(); ++i) {
            EXPECT_EQ(msgs.shown[i].level, MessageLevel::Error);
            EXPECT_EQ(msgs.shown[i].text.rfind(c.texts[i], 0), 0u) << msgs.shown[i].text;
        }
        if (c.x < 0) {
            EXPECT_EQ(value, 0.0);
        }
        EXPECT_TRUE(std::isfinite(value));
    }
}

TEST(NumericsGamma, ErfIsOddAndMatchesLibraryErf) {
    RecordingMessages msgs;
    EXPECT_EQ(Erf(0.0, msgs), 0.0);
    for (double x : {0.05, 0.4, 1.0, 1.3, 2.0, 3.0, 4.5}) {
        EXPECT_NEAR(Erf(x, msgs), std::erf(x), 1e-6) << "x = " << x;
        // Oddness is checked by exact equality, not within a tolerance.
        EXPECT_EQ(Erf(-x, msgs), -Erf(x, msgs)) << "x = " << x;
    }
    // erf(3) is 0.9999779..., within 1e-5 of 0.99998.
    EXPECT_NEAR(Erf(3.0, msgs), 0.99998, 1e-5);
    EXPECT_TRUE(msgs.shown.empty());
}

TEST(NumericsQuadrature, LinearIntegrandConvergesAtTheThirdEstimate) {
    // S1 = (b - a)(f(a) + f(b)) is twice the integral; the midpoint rule is exact for a line, so
    // S2 = S3 = integral and the test passes at S3 after 2 + 1 + 2 evaluations.
    RecordingMessages msgs;
    // Counts integrand calls. Five calls show that QTRAP stops as soon as the third estimate
    // agrees, with no further refinement.
    int evaluations = 0;
    const double value = QTRAP(
        [&](double x) {
            ++evaluations;
            return 3.0 * x + 1.0;
        },
        1.0, 4.0, 1e-6, 20, msgs);
    // The integral of 3x + 1 over [1, 4] is 28 - 2.5 = 25.5.
    EXPECT_DOUBLE_EQ(value, 25.5);
    EXPECT_EQ(evaluations, 5);
    EXPECT_TRUE(msgs.shown.empty());
}

TEST(NumericsQuadrature, SmoothIntegrandMatchesAnalyticValue) {
    RecordingMessages msgs;
    // The integral of e^(-x^2) over [0, 1] equals sqrt(pi)/2 * erf(1), about 0.7468.
    const double value = QTRAP([](double x) { return std::exp(-x * x); }, 0.0, 1.0, 1e-6, 20, msgs);
    EXPECT_NEAR(value, std::sqrt(std::numbers::pi) / 2.0 * std::erf(1.0), 1e-6);
    EXPECT_TRUE(msgs.shown.empty());
}

TEST(NumericsQuadrature, GivesUpAfterJmaxEstimatesWithTheLastOne) {
    // Midpoint rule with two panels on sin over [0, pi]: (pi/2)(sin(pi/4) + sin(3pi/4)) = pi/sqrt2.
    RecordingMessages msgs;
    // With jmax = 3 only three estimates are made. The last, about 2.2214, is far from the true
    // value 2, so QTRAP must report an Error and return that estimate.
    const double value =
        QTRAP([](double x) { return std::sin(x); }, 0.0, std::numbers::pi, 1e-6, 3, msgs);
    EXPECT_NEAR(value, std::numbers::pi / std::sqrt(2.0), 1e-14);
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(msgs.shown[0].level, MessageLevel::Error);
    EXPECT_EQ(msgs.shown[0].text.rfind("pause in QTRAP - too many steps", 0), 0u);
}

// Computes out[k] = sum over j of in[j] e^(+2 pi i j k / N). Reducing j * k modulo N before
// scaling keeps the angle below 2 pi; with N = 8 and j = k = 5, 25 mod 8 = 1 gives pi/4.
std::vector<std::complex<double>> DirectTransform(const std::vector<std::complex<double>>& in) {
    const std::size_t n = in.size();
    std::vector<std::complex<double>> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        for (std::size_t j = 0; j < n; ++j) {
            const double angle =
                2.0 * std::numbers::pi * static_cast<double>(j * k % n) / static_cast<double>(n);
            out[k] += in[j] * std::polar(1.0, angle);
        }
    }
    return out;
}

TEST(NumericsFourier, MatchesDirectSumWithPositiveExponent) {
    for (int n : {2, 4, 8, 64}) {
        std::vector<std::complex<double>> samples(n);
        std::vector<double> re(n), im(n);
        for (int i = 0; i < n; ++i) {
            samples[i] = {std::sin(1.3 * i) + 0.25 * i, std::cos(0.7 * i * i) - 0.5};
            re[i] = samples[i].real();
            im[i] = samples[i].imag();
        }
        std::vector<double> reOut(n), imOut(n);
        RecordingMessages msgs;
        // FourierTransform takes the length, the real and imaginary inputs and two output vectors,
        // and returns true when the length is accepted.
        ASSERT_TRUE(FourierTransform(n, re, im, reOut, imOut, msgs));
        const auto expected = DirectTransform(samples);
        for (int k = 0; k < n; ++k) {
            // Each output sums N terms, so the tolerance grows with N.
            EXPECT_NEAR(reOut[k], expected[k].real(), 1e-10 * n) << "N = " << n << ", k = " << k;
            EXPECT_NEAR(imOut[k], expected[k].imag(), 1e-10 * n) << "N = " << n << ", k = " << k;
        }
    }
}

TEST(NumericsFourier, RejectsLengthsThatAreNotPowersOfTwoWithoutTouchingOutputs) {
    // 1 is refused because the power must be positive. 1 << 22 is refused although it is a power
    // of two, which sets an upper limit. Non-positive n gets vectors of size 1 so the call still
    // has storage.
    for (int n : {-4, 0, 1, 3, 6, 1 << 22}) {
        const std::size_t size = n > 0 ? static_cast<std::size_t>(n) : 1;
        std::vector<double> re(size, 1.0), im(size, 2.0);
        std::vector<double> reOut(size, -7.0), imOut(size, -8.0);
        RecordingMessages msgs;
        EXPECT_FALSE(FourierTransform(n, re, im, reOut, imOut, msgs));
        ASSERT_EQ(msgs.shown.size(), 1u) << "N = " << n;
        EXPECT_EQ(msgs.shown[0].level, MessageLevel::Error);
        // The expected prefix embeds n through to_string and a "\r\n" between the two parts.
        const std::string expected = "STOP in procedure FourierTransform ():\r\n" +
                                     std::to_string(n) + " is not a positive integer power of 2.";
        EXPECT_EQ(msgs.shown[0].text.rfind(expected, 0), 0u) << msgs.shown[0].text;
        // Output vectors prefilled with -7 and -8 must come back unchanged when the length is
        // refused.
        EXPECT_EQ(reOut, std::vector<double>(size, -7.0));
        EXPECT_EQ(imOut, std::vector<double>(size, -8.0));
    }
}

// 1 << 21 = 2097152 is accepted while 1 << 22 is refused above. Summing e^(2 pi i (k - k0) n / N)
// gives N only at k = k0.
TEST(NumericsFourier, LongestLengthRuns) {
    // e^(-2 pi i k0 n / N) transforms into N at bin k0 and zero elsewhere.
    const int n = 1 << 21;
    const int k0 = 12345;
    std::vector<double> re(n), im(n);
    for (int i = 0; i < n; ++i) {
        const double angle =
            -2.0 * std::numbers::pi * static_cast<double>((static_cast<long long>(i) * k0) % n) / n;
        re[i] = std::cos(angle);
        im[i] = std::sin(angle);
    }
    std::vector<double> reOut(n), imOut(n);
    RecordingMessages msgs;
    ASSERT_TRUE(FourierTransform(n, re, im, reOut, imOut, msgs));
    EXPECT_TRUE(msgs.shown.empty());
    EXPECT_NEAR(reOut[k0], n, 1e-6 * n);
    EXPECT_NEAR(imOut[k0], 0.0, 1e-6 * n);
    for (int k : {0, 1, k0 - 1, k0 + 1, n / 2, n - 1}) {
        EXPECT_NEAR(std::hypot(reOut[k], imOut[k]), 0.0, 1e-6 * n) << "k = " << k;
    }
}

// AmplitudeSpectrum returns |X_k| / N for each bin. A constant -2.5 sums to -80 at bin 0, and 80 /
// 32 = 2.5. A cosine of 3 cycles gives 16 / 32 = 0.5 at bins 3 and 29.
TEST(NumericsFourier, AmplitudeSpectrumOfConstantAndCosine) {
    const int n = 32;
    RecordingMessages msgs;

    const auto constant = AmplitudeSpectrum(std::vector<double>(n, -2.5), msgs);
    ASSERT_EQ(constant.size(), static_cast<std::size_t>(n));
    EXPECT_NEAR(constant[0], 2.5, 1e-12);
    for (int k = 1; k < n; ++k)
        EXPECT_NEAR(constant[k], 0.0, 1e-12) << "k = " << k;

    const int k0 = 3;
    std::vector<double> wave(n);
    for (int i = 0; i < n; ++i)
        wave[i] = std::cos(2.0 * std::numbers::pi * k0 * i / n);
    const auto cosine = AmplitudeSpectrum(wave, msgs);
    for (int k = 0; k < n; ++k) {
        const double expected = (k == k0 || k == n - k0) ? 0.5 : 0.0;
        EXPECT_NEAR(cosine[k], expected, 1e-12) << "k = " << k;
    }
    EXPECT_TRUE(msgs.shown.empty());

    // A length of 3 is refused: the result is three zeros and one Error. msgs was empty before
    // this call, so the single Error counted comes from this call.
    const auto refused = AmplitudeSpectrum(std::vector<double>(3, 1.0), msgs);
    EXPECT_EQ(refused, std::vector<double>(3, 0.0));
    EXPECT_EQ(msgs.CountShown(MessageLevel::Error), 1u);
}

} // namespace
} // namespace morvik
