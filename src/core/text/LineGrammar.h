#pragma once

// The grammar shared by every Morvik text file (work bench, ion and group files, signal value
// files): key = value lines with ";" comments, numbers written with "." whatever the locale, and
// flags and token lists inside values.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

struct KeyValueLine {
    std::string key;
    std::string value;
};

// Removes every character up to and including the blank (all control characters count) from
// both ends, as the line grammar's "trimmed" means: a stray CR or tab never reaches a key.
std::string_view Trim(std::string_view text);

// One line of a block: trimmed, the comment from the first ";" dropped, split at the first "="
// (no "=" makes the whole line the key), the key cut at its first blank, tab or "." so the unit
// decoration in "Amplitude [Volt] = 5" and sub-keys like "X.Y" leave the bare key.
KeyValueLine SplitLine(std::string_view line);

// Equal texts but for the letter case of ASCII letters: a name edited only in its letter case
// names the same thing.
bool SameIgnoringCase(std::string_view a, std::string_view b);

// The block terminator in any letter case. Readers that must match only the exact lower-case
// "end" compare key == "end" themselves.
bool IsEnd(std::string_view key);

// Numbers. Morvik's decimal separator is "." and it has no thousands separator, independent of
// the process locale: the text is trimmed, its first "," becomes "." (files written on systems
// with a decimal comma read as intended), and the rest must be one decimal floating-point number
// with an optional sign and exponent. Trailing blanks are fine, anything else after the number
// ("12abc", "1 2") makes the text unparsable, as do "inf", "nan", hexadecimal forms and
// magnitudes outside the double range.
// TryParseDouble leaves `target` untouched when the text does not parse.
bool TryParseDouble(std::string_view text, double& target);
double ParseDouble(std::string_view text, double fallback = 0);

// Integers: plain decimal integers, and also any number text with an integral value inside the
// int range ("3.0", "1e3"), because files edited by hand or written by other tools contain such
// forms. A fractional value ("3.5") is unparsable rather than silently truncated.
bool TryParseInt(std::string_view text, int& target);
int ParseInt(std::string_view text, int fallback = 0);

// True when the first non-blank character, upper-cased, is "T" or "1"; everything else is false.
bool ParseFlag(std::string_view text);

// A value holding several numbers: split at every blank, comma, tab or "=", each token trimmed;
// runs of separators make no empty tokens.
std::vector<std::string> SplitTokens(std::string_view text);

// The lines of a text with CR LF, LF or CR line ends. The views point into `text`; a line end at
// the very end of the text makes no extra empty line. The deleted overload stops a temporary
// string from being split into dangling views.
std::vector<std::string_view> SplitLines(std::string_view text);
// The bytes SplitLines needs for `text`: the views of its lines, counted before any is made.
std::uint64_t SplitLinesBytes(std::string_view text);
std::vector<std::string_view> SplitLines(std::string&& text) = delete;
inline std::vector<std::string_view> SplitLines(const char* text) {
    return SplitLines(std::string_view(text));
}

// Reads a whole file into `out`. Files larger than `maxBytes` are refused before anything is
// allocated, so a wrong file name can never make Morvik swallow a disk image. On failure `out`
// is unchanged and `error` says why.
inline constexpr std::size_t kMaxTextFileBytes = std::size_t{1} << 30;
bool ReadTextFile(const std::filesystem::path& path, std::string& out, std::string& error,
                  std::size_t maxBytes = kMaxTextFileBytes);

} // namespace morvik
