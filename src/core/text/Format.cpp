/*
 * Expands a printf-like format left to right, taking one argument per conversion in order. Each
 * conversion's flags, width and precision are gathered into a Spec, Convert turns the argument
 * into text through the NumberText functions, and Pad fits that text into the width. Any failure
 * writes kBadConversion in the conversion's place, and the scan goes on with the next character.
 */
#include "core/text/Format.h"

#include "core/text/NumberText.h"

#include <cstdlib>

namespace morvik {

namespace {

constexpr std::string_view kBadConversion = "?";
// The largest width or precision accepted. ReadNumber stops accumulating once a number passes it,
// so a digit run of any length cannot overflow an int.
constexpr int kLimit = 1000;

// The flags and numbers between "%" and the letter. A precision of -1 makes Convert use each
// letter's own default.
struct Spec {
    bool leftJustify = false;
    bool zeroPad = false;
    int width = 0;
    int precision = -1; // none given
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a decimal number at `pos`; false when it exceeds kLimit (the digits are consumed anyway).
bool ReadNumber(std::string_view format, std::size_t& pos, int& number) {
    number = 0;
    bool sane = true;
    while (pos < format.size() && IsDigit(format[pos])) {
        // Once past the limit the number stops growing: "12345" stops at 1234 and returns false.
        if (sane) number = number * 10 + (format[pos] - '0');
        if (number > kLimit) sane = false;
        ++pos;
    }
    return sane;
}

std::string HexDigits(long long value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Negative values are shown as their two's-complement bit pattern, as for an unsigned type.
    auto bits = static_cast<unsigned long long>(value);
    std::string text;
    // The do-while makes zero still yield "0". A negative value gives 16 digits, so -1 is
    // "FFFFFFFFFFFFFFFF".
    do {
        text.insert(text.begin(), kDigits[bits & 0xF]);
        bits >>= 4;
    } while (bits != 0);
    return text;
}

// "-" pads with blanks on the right and wins over "0". "0" puts zeros after a leading "-", only
// for numbers and never for NAN or INF texts (the "N"/"I" test): "%06.2f" of -1.5 gives "-01.50".
// Otherwise blanks go on the left, and text already as wide as the width is appended unchanged.
void Pad(std::string& out, std::string text, const Spec& spec, bool numeric) {
    const auto width = static_cast<std::size_t>(spec.width);
    if (text.size() < width) {
        const std::size_t fill = width - text.size();
        if (spec.leftJustify) {
            text.append(fill, ' ');
        } else if (spec.zeroPad && numeric && text.find_first_of("NI") == std::string::npos) {
            const std::size_t signLength = (!text.empty() && text.front() == '-') ? 1 : 0;
            text.insert(signLength, fill, '0');
        } else {
            text.insert(0, fill, ' ');
        }
    }
    out += text;
}

// The text of one conversion, or false when the argument does not fit it.
bool Convert(char letter, const Spec& spec, const FormatArg& arg, std::string& text,
             bool& numeric) {
    numeric = true;
    switch (letter) {
    case 'd':
    case 'x': {
        if (arg.kind() != FormatArg::Kind::Integer) return false;
        const long long value = arg.integer();
        std::string digits = letter == 'x' ? HexDigits(value) : FormatInt(value);
        // The sign comes off before the precision padding and goes back after it, so "%.3d" of -7
        // gives "-007". "x" has no sign, so its precision pads the whole bit pattern.
        const bool negative = letter == 'd' && value < 0;
        if (negative) digits.erase(0, 1);
        if (spec.precision > static_cast<int>(digits.size())) {
            digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), '0');
        }
        text = negative ? "-" + digits : digits;
        return true;
    }
    case 'e':
        // Integers pass here too, because real() converts them.
        if (arg.kind() == FormatArg::Kind::Text) return false;
        text = FormatExponent(arg.real(), spec.precision < 0 ? 15 : spec.precision, 3);
        return true;
    case 'f':
        if (arg.kind() == FormatArg::Kind::Text) return false;
        text = FormatFixed(arg.real(), spec.precision < 0 ? 2 : spec.precision);
        return true;
    case 'g':
        if (arg.kind() == FormatArg::Kind::Text) return false;
        text = FormatGeneral(arg.real(), spec.precision < 0 ? 15 : spec.precision);
        return true;
    case 's': {
        if (arg.kind() != FormatArg::Kind::Text) return false;
        numeric = false;
        std::string_view value = arg.text();
        if (spec.precision >= 0 && static_cast<std::size_t>(spec.precision) < value.size()) {
            value = value.substr(0, static_cast<std::size_t>(spec.precision));
        }
        text = std::string(value);
        return true;
    }
    default:
        return false;
    }
}

} // namespace

std::string FormatTextArgs(std::string_view format, std::span<const FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    std::size_t nextArg = 0;
    std::size_t pos = 0;
    while (pos < format.size()) {
        const char c = format[pos++];
        if (c != '%') {
            out += c;
            continue;
        }
        if (pos < format.size() && format[pos] == '%') {
            out += '%';
            ++pos;
            continue;
        }
        Spec spec;
        while (pos < format.size() && (format[pos] == '-' || format[pos] == '0')) {
            (format[pos] == '-' ? spec.leftJustify : spec.zeroPad) = true;
            ++pos;
        }
        bool sane = ReadNumber(format, pos, spec.width);
        if (pos < format.size() && format[pos] == '.') {
            ++pos;
            sane = ReadNumber(format, pos, spec.precision) && sane;
        }
        // A "%" or spec at the very end of the format has no letter, so it writes one "?" and ends
        // the output.
        if (pos >= format.size()) {
            out += kBadConversion;
            break;
        }
        char letter = format[pos++];
        // Lower-casing makes "%E" the same as "%e"; FormatExponent writes "E" either way.
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
        const bool known = letter == 'd' || letter == 'x' || letter == 'e' || letter == 'f' ||
                           letter == 'g' || letter == 's';
        // An unknown letter or a missing argument consumes no argument, so the next conversion
        // takes the argument this one would have had.
        if (!known || nextArg >= args.size()) {
            out += kBadConversion;
            continue;
        }
        if (!sane) {
            // The argument was meant for this conversion; later ones keep their arguments.
            ++nextArg;
            out += kBadConversion;
            continue;
        }
        std::string text;
        bool numeric = true;
        // An argument of the wrong kind is still consumed, which keeps the later conversions
        // aligned with their arguments.
        if (Convert(letter, spec, args[nextArg++], text, numeric)) {
            Pad(out, std::move(text), spec, numeric);
        } else {
            out += kBadConversion;
        }
    }
    return out;
}

} // namespace morvik
