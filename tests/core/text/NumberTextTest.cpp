// Expected texts follow the general format with 15 significant digits: fixed notation for
// decimal exponents -4..14, otherwise d.dddE<exponent> without "+" or leading zeros.

#include "core/text/NumberText.h"

#include "core/text/LineGrammar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace morvik {
namespace {

struct Case {
    double value;
    std::string text;
};

TEST(NumberText, GeneralFormChoosesFixedOrExponentByDecimalExponent) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Case> cases = {
        {0.1, "0.1"},
        {1e-5, "1E-5"},
        {1e15, "1E15"},
        {123456.7, "123456.7"},
        {0.0, "0"},
        {-0.0, "0"},
        {100.0, "100"},
        {-2.5, "-2.5"},
        {1.5e-7, "1.5E-7"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {999999999999999.0, "999999999999999"},
        {1234567890123456.0, "1.23456789012346E15"},
        // Rounding to 15 digits carries into the next decade and so into exponent form.
        {999999999999999.9, "1E15"},
        {1.0 / 3.0, "0.333333333333333"},
        {-2.0 / 3.0, "-0.666666666666667"},
        {0.1 + 0.2, "0.3"},
        {1e100, "1E100"},
        {-1.25e-300, "-1.25E-300"},
        {5e-324, "4.94065645841247E-324"},
        {std::nan(""), "NAN"},
        {inf, "INF"},
        {-inf, "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGeneral(c.value), c.text) << c.text;
}

TEST(NumberText, GeneralFormWithFewerDigits) {
    EXPECT_EQ(FormatGeneral(1234.5, 3), "1.23E3");
    EXPECT_EQ(FormatGeneral(123.45, 3), "123");
    EXPECT_EQ(FormatGeneral(0.000123456, 2), "0.00012");
}

TEST(NumberText, GeneralFormRoundTripsAtFifteenDigits) {
    // A double carries up to 17 significant digits, so reading the 15-digit text back need not
    // give the same double; it must give one within half a unit of the 15th digit whose text is
    // the same.
    std::mt19937_64 random(20240601);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int i = 0; i < 20000; ++i) {
        const double value = mantissa(random) * std::pow(10.0, exponent(random));
        const std::string text = FormatGeneral(value);
        double back = 0;
        ASSERT_TRUE(TryParseDouble(text, back)) << text;
        EXPECT_EQ(FormatGeneral(back), text);
        EXPECT_LE(std::fabs(back - value), 5.0000001e-15 * std::fabs(value)) << text;
    }
}

TEST(NumberText, ExponentFormAlwaysSignsAndPadsTheExponent) {
    struct ExponentCase {
        double value;
        int digits;
        std::string text;
    };
    const std::vector<ExponentCase> cases = {
        {100.0, 15, "1.00000000000000E+002"},     {1e-300, 15, "1.00000000000000E-300"},
        {-1.5e200, 15, "-1.50000000000000E+200"}, {0.0, 15, "0.00000000000000E+000"},
        {1234.5678, 6, "1.23457E+003"},           {999999.0, 3, "1.00E+006"},
        {-0.000123456789, 8, "-1.2345679E-004"},  {7.0, 1, "7E+000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatExponent(c.value, c.digits), c.text) << c.text;
}

TEST(NumberText, FixedFormAndIntegers) {
    EXPECT_EQ(FormatFixed(3.14159, 2), "3.14");
    EXPECT_EQ(FormatFixed(-1234.5678, 3), "-1234.568");
    EXPECT_EQ(FormatFixed(12.0, 0), "12");
    EXPECT_EQ(FormatFixed(-0.001, 2), "0.00");
    EXPECT_EQ(FormatFixed(1e20, 1), "100000000000000000000.0");
    EXPECT_EQ(FormatInt(0), "0");
    EXPECT_EQ(FormatInt(-12), "-12");
    EXPECT_EQ(FormatInt(LLONG_MIN), "-9223372036854775808");
}

} // namespace
} // namespace morvik
