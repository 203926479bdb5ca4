/*
 * Turns values into colours for a colour scale, builds gradient palettes, and places tick marks on
 * the scale's strip. ColourOf widens the scale's seen range with every value it maps, and
 * ColorScaleTicks later reads that range with Level. Ticks therefore reflect the values coloured
 * since the last ResetSeen. BuildPalette produces the palette the default scheme indexes, while
 * the blue-red and grey schemes compute their colours directly.
 */
#include "analysis/ColorScale.h"

#include <cmath>

namespace morvik {

namespace {
// nearbyint follows the current rounding mode, round-half-to-even by default; e.g. 2.5 gives 2 and
// 3.5 gives 4.
long long RoundEven(double v) {
    return static_cast<long long>(std::nearbyint(v));
}
} // namespace

Colour T_ColorScale::ColourOf(double x) {
    if (x > maxSeen) maxSeen = x;
    if (x < minSeen) minSeen = x;
    // Only exact equality gets the button face; values a hair away take the normal path.
    if (x == offset) return kButtonFace;
    if (scheme == SchemeBlueRed || scheme == SchemeGrey) {
        const double d = (x - offset) * 255;
        // e scales each Level period to 0..255 and the modulo wraps the shade; e.g. Level 10,
        // offset 0, x 5 gives e = 127.5, rounded to 128.
        const double e = Level != 0 ? d / Level : 0;
        // Values too far out to convert to int come out black.
        if (std::fabs(e) > 2147483647.0) return kBlack;
        const int h = static_cast<int>(RoundEven(std::fabs(e)) % 256);
        if (scheme == SchemeGrey) {
            const int g = 255 - h;
            return RGB(g, g, g);
        }
        // Values above offset shade toward red and values below toward blue, with h = 0 giving
        // white.
        return e > 0 ? RGB(255, 255 - h, 255 - h) : RGB(255 - h, 255 - h, 255);
    }
    // Positive values walk down from middle index n and negative ones up from it, wrapping every
    // Level; e.g. 8 entries, Level 10, x = 5 gives e = 2 and index 2, while x = -5 gives index 6.
    const int n = static_cast<int>(palette.size()) / 2;
    if (n <= 0) return kBlack;
    const double e = Level != 0 ? (x - offset) * n / Level : 0;
    if (std::fabs(e) > 2147483647.0) return kBlack;
    const long long k = static_cast<long long>(std::trunc(std::fabs(e))) % n;
    std::size_t index;
    if (e > 0)
        index = static_cast<std::size_t>(std::fabs(e) == n ? n - k + 1 : n - k);
    else
        index = static_cast<std::size_t>(n + k);
    // The index is clamped to the last entry.
    return palette[std::min(index, palette.size() - 1)];
}

std::vector<Colour> BuildPalette(const std::vector<Colour>& colours, int length) {
    // A length below 1 still yields one entry.
    std::vector<Colour> out(static_cast<std::size_t>(std::max(length, 1)), kBlack);
    const int c = static_cast<int>(colours.size());
    const int P = length - 1;
    // Fewer than two colours, or fewer entries than the colours need, gives a flat palette of the
    // first colour, or black if there is none.
    if (c < 2 || P < c - 1) {
        if (c > 0) out.assign(out.size(), colours[0]);
        return out;
    }
    // Each adjacent colour pair gets step entries, mixed channel by channel in integers; e.g. 7
    // colours and length 61 give P = 60 and step = 10.
    const int step = P / (c - 1);
    auto mix = [&](Colour from, Colour to, int j, int steps) {
        auto ch = [&](int a, int b) { return a - j * (a - b) / steps; };
        return RGB(ch(RedOf(from), RedOf(to)), ch(GreenOf(from), GreenOf(to)),
                   ch(BlueOf(from), BlueOf(to)));
    };
    for (int i = 0; i + 1 < c; ++i)
        for (int j = 0; j <= step; ++j)
            out[static_cast<std::size_t>(i * step + j)] = mix(colours[i], colours[i + 1], j, step);
    // When P isn't a multiple of step, the tail from P - rest is re-blended to the last colour;
    // e.g. length 64 gives P = 63, step = 10, rest = 3, entries 60..63.
    const int rest = P % step;
    if (rest != 0) {
        const int start = P - rest;
        const Colour from = out[static_cast<std::size_t>(start)];
        for (int j = 0; j <= rest; ++j)
            out[static_cast<std::size_t>(start + j)] = mix(from, colours.back(), j, rest);
    }
    return out;
}

const std::vector<Colour>& ViewPaletteColours() {
    static const std::vector<Colour> colours = {128,   255,      4227327, 65535,
                                                32768, 16711680, 15780518};
    return colours;
}

ScaleFormats ScaleFormatsFor(double range) {
    // Wider ranges get fewer decimals; e.g. a range of 150 uses %6.1f labels and %4.0f ticks.
    if (range >= 999) return {"%6.0f", "%4.0f"};
    if (range >= 99) return {"%6.1f", "%4.0f"};
    if (range >= 9.9) return {"%6.2f", "%4.1f"};
    return {"%6.3f", "%4.2f"};
}

std::vector<ScaleTick> ColorScaleTicks(const T_ColorScale& scale, int Hb, int th) {
    std::vector<ScaleTick> ticks;
    const double maxSeen = scale.maxSeen, minSeen = scale.minSeen;
    const double R = std::fabs(maxSeen - minSeen);
    // L is the bar height: 2th rows are reserved at each end.
    const int L = Hb - 4 * th;
    // Gives up when the bar has no rows, Level is 0, the range is empty or NaN, or the range spans
    // 20 Levels or more.
    if (L <= 0 || scale.Level == 0 || !(R > 1e-300) || !(R / std::fabs(scale.Level) < 20))
        return ticks;
    // s is negative for a rising range, so values increase upward; e.g. seen 0..10 on L = 100 rows
    // gives s = -0.1.
    const double s = (minSeen - maxSeen) / L; // value per row, downwards
    if (s == 0) return ticks;
    // Rows between ticks, e.g. Level 2 with s = -0.1 gives 20; label spacing uses the rounded
    // value and rows use the exact one.
    const double exactDistance = std::fabs(scale.Level / s);
    if (!(std::nearbyint(exactDistance) < 2147483.647)) return ticks;
    const int distance = static_cast<int>(std::nearbyint(exactDistance));
    // e.g. maxSeen 10 and s = -0.1 put 0 at row 2th + 100, the bar's bottom.
    const double zeroRow = 2 * th - std::nearbyint(maxSeen / s);
    const double level = std::fabs(scale.Level);
    auto pass = [&](int sign) {
        // Ticks outside the seen range are skipped without stepping through them one by one.
        const double nearest = sign > 0 ? minSeen : -maxSeen;
        // The positive pass starts at 0 and the negative pass at -Level, so 0 is listed once.
        long long k = sign > 0 ? 0 : 1;
        if (nearest > 0) k = std::max(k, static_cast<long long>(std::ceil(nearest / level)));
        // accumulated counts rows since the last label; starting at 2th lets the first in-range
        // tick be labelled, and a negative pass starting next to 0 counts from the 0 tick.
        int accumulated = sign > 0 ? 2 * th : (k == 1 ? distance : 2 * th);
        // Each pass yields at most 64 ticks.
        for (int guard = 0; guard < 64; ++guard, ++k) {
            const double value = sign * static_cast<double>(k) * level;
            if (sign > 0 ? value > maxSeen : value < minSeen) break;
            ScaleTick t;
            t.value = value;
            t.row = static_cast<int>(
                std::nearbyint(zeroRow - sign * static_cast<double>(k) * exactDistance));
            if (accumulated >= 2 * th && value >= minSeen && value <= maxSeen) {
                t.labelled = true;
                accumulated = 0;
            }
            accumulated += distance;
            if (value >= minSeen && value <= maxSeen) ticks.push_back(t);
        }
    };
    pass(+1);
    pass(-1);
    return ticks;
}

} // namespace morvik
