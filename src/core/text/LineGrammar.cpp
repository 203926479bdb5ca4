/*
 * Parses the key = value text format. Whole-file text is cut into lines, each line is split into a
 * trimmed key and value, and values become numbers, flags or token lists. All number parsing goes
 * through std::from_chars, so the locale never affects it. TryParseInt and TryParseDouble share
 * the trimming and single-sign rules, and the int parser falls back on the double parser for forms
 * like "1e3". SplitLines and SplitLinesBytes use the same line count, so a caller can size a split
 * before making it.
 */
#include "core/text/LineGrammar.h"

#include "core/text/ReadWholeFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace morvik {

namespace {

// Every byte up to the space counts as blank, control characters and NUL included. The unsigned
// cast keeps bytes of 0x80 and above, such as UTF-8 text, from counting as blank.
bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= ' ';
}

bool IsTokenSeparator(char c) {
    return c == ' ' || c == ',' || c == '\t' || c == '=';
}

// Parses `text` (already trimmed, "," already replaced) as one finite number.
bool ParseNormalisedDouble(std::string_view text, double& value) {
    // from_chars takes no leading "+", though people write one.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // Only one sign is allowed, so "+-1" and "++1" fail.
        if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    }
    if (text.empty()) return false;
    double parsed = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, parsed, std::chars_format::general);
    // This refuses trailing characters, range errors, and the "inf" and "nan" forms that
    // from_chars accepts. `value` is written only on success.
    if (ec != std::errc{} || ptr != end || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

} // namespace

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

KeyValueLine SplitLine(std::string_view line) {
    line = Trim(line);
    // The comment is cut before the "=" is looked for, so a ";" inside the value also ends it:
    // "Name = a;b" has the value "a".
    if (auto comment = line.find(';'); comment != std::string_view::npos) {
        line = line.substr(0, comment);
    }
    std::string_view key = line;
    std::string_view value;
    if (auto equals = line.find('='); equals != std::string_view::npos) {
        key = line.substr(0, equals);
        value = line.substr(equals + 1);
    }
    key = Trim(key);
    if (auto cut = key.find_first_of(" \t."); cut != std::string_view::npos) {
        key = Trim(key.substr(0, cut));
    }
    return {std::string(key), std::string(Trim(value))};
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    // The four-iterator std::equal also requires equal lengths. Only a-z are folded.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](char x, char y) { return upper(x) == upper(y); });
}

bool IsEnd(std::string_view key) {
    return SameIgnoringCase(key, "END");
}

bool TryParseDouble(std::string_view text, double& target) {
    text = Trim(text);
    // Number texts are short; anything long enough to need the heap is not a number anyway.
    constexpr std::size_t kLongestNumber = 400;
    if (text.empty() || text.size() > kLongestNumber) return false;
    // The text is copied to a stack buffer so that the comma can be changed in the copy only. The
    // view is already trimmed, as ParseNormalisedDouble requires.
    char buffer[kLongestNumber];
    text.copy(buffer, text.size());
    std::string_view normalised(buffer, text.size());
    // Only the first comma changes, so "1,2,3" becomes "1.2,3" and fails on its trailing text.
    if (auto comma = normalised.find(','); comma != std::string_view::npos) buffer[comma] = '.';
    return ParseNormalisedDouble(normalised, target);
}

double ParseDouble(std::string_view text, double fallback) {
    double value = fallback;
    // On failure `value` keeps the fallback.
    TryParseDouble(text, value);
    return value;
}

bool TryParseInt(std::string_view text, int& target) {
    std::string_view digits = Trim(text);
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    // This is the same single-sign rule as for doubles.
    if (!digits.empty() && !(plus && (digits.front() == '-' || digits.front() == '+'))) {
        int parsed = 0;
        const char* end = digits.data() + digits.size();
        auto [ptr, ec] = std::from_chars(digits.data(), end, parsed);
        if (ec == std::errc{} && ptr == end) {
            target = parsed;
            return true;
        }
    }
    // The plain form failed (a point, an exponent, a comma or a value beyond int), so the text is
    // retried as a double. "1e3" parses as 1000.0 and passes; "3.5" fails the floor test and
    // "3000000000" fails the range test.
    double real = 0;
    if (!TryParseDouble(text, real)) return false;
    if (real != std::floor(real) || real < std::numeric_limits<int>::min() ||
        real > std::numeric_limits<int>::max()) {
        return false;
    }
    target = static_cast<int>(real);
    return true;
}

int ParseInt(std::string_view text, int fallback) {
    int value = fallback;
    TryParseInt(text, value);
    return value;
}

bool ParseFlag(std::string_view text) {
    text = Trim(text);
    if (text.empty()) return false;
    const char first = text.front();
    // So "True", "t" and "1" are true, and "yes", "0" and "F" are false.
    return first == 'T' || first == 't' || first == '1';
}

std::vector<std::string> SplitTokens(std::string_view text) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    // The "<=" lets a final token end at the text's end. Stepping past a trailing separator to
    // size() + 1 ends the loop, and the empty slice at size() is dropped.
    while (start <= text.size()) {
        std::size_t stop = start;
        while (stop < text.size() && !IsTokenSeparator(text[stop]))
            ++stop;
        // Trimming here also drops CRs and other control characters around a token.
        std::string_view token = Trim(text.substr(start, stop - start));
        if (!token.empty()) tokens.emplace_back(token);
        start = stop + 1;
    }
    return tokens;
}

namespace {

std::size_t LineCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR counts only when no LF follows it, so CR LF is a single line end. "a\r\nb" has one
        // line end plus the unterminated last line, 2 lines in all.
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++count;
    }
    // An empty text counts as 0 lines, which matches SplitLines.
    const char last = text.empty() ? '\n' : text.back();
    return count + (last != '\n' && last != '\r' ? 1 : 0);
}

} // namespace

std::uint64_t SplitLinesBytes(std::string_view text) {
    // This equals the room SplitLines reserves, since both use LineCount.
    return static_cast<std::uint64_t>(LineCount(text)) * sizeof(std::string_view);
}

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    // Counted first: growing by doubling would take up to twice the room.
    lines.reserve(LineCount(text));
    std::size_t start = 0;
    // Ending at start == size keeps a final line end from making an empty line. Empty lines inside
    // the text are kept: "a\n\nb" gives "a", "" and "b".
    while (start < text.size()) {
        std::size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, stop - start));
        start = stop + 1;
        // A CR followed by an LF is skipped as one line end, matching LineCount.
        if (text[stop] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
    return lines;
}

bool ReadTextFile(const std::filesystem::path& path, std::string& out, std::string& error,
                  std::size_t maxBytes) {
    return detail::ReadWholeFile(path, out, error, maxBytes);
}

} // namespace morvik
