#pragma once

// printf-like formatting for Morvik's messages and file lines. The conversions follow the
// conventions of the texts Morvik shows and writes, not those of C's printf:
//
//   %d %D  integer; a precision pads with leading zeros ("%.3d" of 7 is "007")
//   %x     integer in upper-case hexadecimal
//   %s     text; a precision is the maximum number of characters taken
//   %e %E  exponent form; the precision is the number of significant digits (default 15),
//          the exponent always has a sign and at least three digits: 100 -> "1.00000000000000E+002"
//   %f     fixed form; the precision is the number of decimals (default 2)
//   %g     general form as FormatGeneral; the precision is the number of significant digits
//          (default 15)
//   %%     a single "%"
//
// Between "%" and the letter: flags "-" (left-justify in the width) and "0" (pad numbers with
// zeros after the sign), a width and "." followed by a precision, e.g. "%-8s", "%10.3f",
// "%12.6E", "%5d". Widths and precisions above 1000 are refused. The conversion letter may be
// written in either case with the same result ("%D" is "%d", "%e" and "%E" both write "E").
//
// A conversion that cannot be done (unknown letter, too few arguments, a real or text where an
// integer is expected, a number where text is expected) writes "?" in its place instead of
// throwing: a wrong format in a message must never stop a run. Integers are accepted wherever a
// real is expected. Arguments left over are ignored. Nothing depends on the process locale.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace morvik {

class FormatArg {
public:
    enum class Kind { Integer, Real, Text };

    FormatArg(int value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(long value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(long long value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(unsigned value) : kind_(Kind::Integer), integer_(value) {}
    FormatArg(unsigned long value)
        : kind_(Kind::Integer), integer_(static_cast<long long>(value)) {}
    FormatArg(unsigned long long value)
        : kind_(Kind::Integer), integer_(static_cast<long long>(value)) {}
    FormatArg(double value) : kind_(Kind::Real), real_(value) {}
    FormatArg(float value) : kind_(Kind::Real), real_(value) {}
    // Texts are referenced, not copied: a FormatArg lives only for the FormatText call.
    FormatArg(std::string_view value) : kind_(Kind::Text), text_(value) {}
    FormatArg(const std::string& value) : kind_(Kind::Text), text_(value) {}
    FormatArg(const char* value) : kind_(Kind::Text), text_(value ? value : "") {}

    Kind kind() const { return kind_; }
    long long integer() const { return integer_; }
    double real() const { return kind_ == Kind::Integer ? static_cast<double>(integer_) : real_; }
    std::string_view text() const { return text_; }

private:
    Kind kind_;
    long long integer_ = 0;
    double real_ = 0;
    std::string_view text_;
};

std::string FormatTextArgs(std::string_view format, std::span<const FormatArg> args);

inline std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
    return FormatTextArgs(format, std::span<const FormatArg>(args.begin(), args.size()));
}

template <typename... Args> std::string FormatText(std::string_view format, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg(0)};
    return FormatTextArgs(format, std::span<const FormatArg>(list, sizeof...(Args)));
}

} // namespace morvik
