/*
 * Turns numbers into text with std::to_chars only, so neither the locale nor printf is involved.
 * ToDecimal reduces a magnitude to its rounded significant digits and decimal exponent.
 * FormatGeneral and FormatExponent lay those digits out, while FormatFixed formats directly. Each
 * real formatter first turns NaN and infinities into NAN, INF or -INF, and digit counts are
 * clamped so the fixed-size stack buffers always hold the result.
 */
#include "core/text/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace morvik {

namespace {

// Seventeen significant digits are enough to tell any two doubles apart.
constexpr int kMaxGeneralDigits = 17;
constexpr int kMaxExponentDigits = 400;
constexpr int kMaxDecimals = 400;

std::string NonFinite(double value) {
    if (std::isnan(value)) return "NAN";
    return value < 0 ? "-INF" : "INF";
}

// The rounded decimal digits of |value| and its exponent e in d.ddd x 10^e, produced by
// std::to_chars so that neither the locale nor the C library's printf is involved.
struct Decimal {
    std::string digits; // at least one digit, the first non-zero unless the value is zero
    int exponent = 0;
};

Decimal ToDecimal(double magnitude, int significantDigits) {
    // Enough for 1 + (kMaxExponentDigits - 1) digits, the point and "e-324".
    std::array<char, kMaxExponentDigits + 16> buffer;
    // A precision of significantDigits - 1 gives that many digits in all: 123.456 with 5 gives
    // "1.2346e+02", so the digits are "12346" and the exponent is 2.
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude,
                                std::chars_format::scientific, significantDigits - 1);
    std::string_view text(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const auto e = text.find('e');
    Decimal decimal;
    for (char c : text.substr(0, e)) {
        if (c != '.') decimal.digits.push_back(c);
    }
    std::string_view exponent = text.substr(e + 1);
    // from_chars for integers takes no "+"; "-05" still parses as -5.
    if (!exponent.empty() && exponent.front() == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), decimal.exponent);
    return decimal;
}

} // namespace

std::string FormatGeneral(double value, int precision) {
    if (!std::isfinite(value)) return NonFinite(value);
    // Negative zero also gives "0".
    if (value == 0) return "0";
    precision = std::clamp(precision, 1, kMaxGeneralDigits);
    Decimal decimal = ToDecimal(std::fabs(value), precision);
    std::string& digits = decimal.digits;
    // Trailing zeros are dropped: 1200 gives the digits "12" with exponent 3.
    while (digits.size() > 1 && digits.back() == '0')
        digits.pop_back();
    const int e = decimal.exponent;
    const int count = static_cast<int>(digits.size());

    std::string text = value < 0 ? "-" : "";
    // Plain notation is used for exponents from -4 up to precision - 1: 0.00012 gives "0.00012",
    // 1200 gives "1200" and 123.456 gives "123.456". Otherwise the exponent form has no "+" and no
    // padding: 1200 at precision 2 gives "1.2E3".
    if (e >= -4 && e < precision) {
        if (e < 0) {
            text += "0.";
            text.append(static_cast<std::size_t>(-e - 1), '0');
            text += digits;
        } else if (count <= e + 1) {
            text += digits;
            text.append(static_cast<std::size_t>(e + 1 - count), '0');
        } else {
            text.append(digits, 0, static_cast<std::size_t>(e + 1));
            text += '.';
            text.append(digits, static_cast<std::size_t>(e + 1));
        }
        return text;
    }
    text += digits.front();
    if (count > 1) {
        text += '.';
        text.append(digits, 1);
    }
    text += 'E';
    text += FormatInt(e);
    return text;
}

std::string FormatInt(long long value) {
    // This has room for the 20 characters of the lowest long long.
    std::array<char, 24> buffer;
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return std::string(buffer.data(), result.ptr);
}

std::string FormatFixed(double value, int decimals) {
    if (!std::isfinite(value)) return NonFinite(value);
    decimals = std::clamp(decimals, 0, kMaxDecimals);
    // 309 integer digits at most, the sign, the point and the decimals.
    std::array<char, 320 + kMaxDecimals> buffer;
    auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                std::chars_format::fixed, decimals);
    std::string text(buffer.data(), result.ptr);
    // A negative value that rounds to all zeros, such as -0.001 with 2 decimals, would read
    // "-0.00", so the sign is dropped.
    if (text.front() == '-' && text.find_first_not_of("-0.") == std::string::npos) {
        text.erase(0, 1);
    }
    return text;
}

std::string FormatExponent(double value, int digits, int minExponentDigits) {
    if (!std::isfinite(value)) return NonFinite(value);
    digits = std::clamp(digits, 1, kMaxExponentDigits);
    minExponentDigits = std::clamp(minExponentDigits, 1, 4);
    Decimal decimal = ToDecimal(std::fabs(value), digits);
    if (value == 0) decimal.exponent = 0;

    // Zero of either sign is written without "-".
    std::string text = std::signbit(value) && value != 0 ? "-" : "";
    text += decimal.digits.front();
    if (decimal.digits.size() > 1) {
        text += '.';
        text.append(decimal.digits, 1);
    }
    text += 'E';
    text += decimal.exponent < 0 ? '-' : '+';
    std::string exponent = FormatInt(std::abs(decimal.exponent));
    // The exponent is padded with zeros after its sign: 0.05 with 2 digits and 3 exponent digits
    // gives "5.0E-002".
    if (static_cast<int>(exponent.size()) < minExponentDigits) {
        text.append(static_cast<std::size_t>(minExponentDigits) - exponent.size(), '0');
    }
    text += exponent;
    return text;
}

} // namespace morvik
