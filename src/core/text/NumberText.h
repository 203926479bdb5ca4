#pragma once

// Numbers as Morvik writes them into files and messages: "." as decimal point whatever the
// process locale, upper-case "E" for exponents. These are the building blocks of FormatText.

#include <string>

namespace morvik {

// The general form used wherever a number is written without a format string: rounded to
// `precision` significant digits (1..17, default 15), trailing zeros and a bare "." removed.
// With d.ddd x 10^e the decimal exponent after rounding, the fixed form is used for
// -4 <= e < precision ("0.0001", "123456.7", "100"); otherwise the exponent form with an
// unsigned-unless-negative exponent without leading zeros ("1E-5", "1.5E-7", "1E15").
// Because a double is recovered from any text of at least 15 significant digits that rounds to
// it, this is also the shortest text of at most 15 digits that reads back to the same value.
// Zero of either sign is "0"; non-finite values are "NAN", "INF" and "-INF".
std::string FormatGeneral(double value, int precision = 15);

// Plain decimal integer with a leading "-" when negative.
std::string FormatInt(long long value);

// Fixed notation with exactly `decimals` digits after the point (none and no point for 0).
// A value that rounds to zero is written without a minus sign ("0.00", not "-0.00"). Rounding is
// to nearest on the exact binary value, exact ties to even (2.5 with no decimals gives "2"), as
// C's printf does.
std::string FormatFixed(double value, int decimals);

// Exponent notation with `digits` significant digits: d.ddd...E, a sign that is always written,
// and at least `minExponentDigits` exponent digits ("1.00000000000000E+002" for 100 with 15).
std::string FormatExponent(double value, int digits, int minExponentDigits = 3);

} // namespace morvik
