#pragma once

#include <string>
#include <vector>

#include "analysis/RgbImage.h"

namespace morvik {

enum ColourScheme : int { SchemeVanGogh = 0, SchemeBlueRed = 1, SchemeGrey = 2 };

// The colour scale of the section view and the 2D maps. Mapping a value widens the seen range.
struct T_ColorScale {
    bool shown = false;
    int scheme = SchemeVanGogh;
    int barWidth = 20;
    int barTop = 0;
    int textWidth = 20;
    int totalWidth = 80;
    int textHeight = 12; // of the strip's labels; the bar spans rows 2th .. height - 2th
    double maxSeen = -1.7e307;
    double minSeen = 1.7e307;
    double tickStep = 0;
    double offset = 0; // maps to the middle of the palette
    double Level = 0;  // colour period
    std::string units;
    std::string format = "%6.2f";
    std::vector<Colour> palette;

    void ResetSeen() {
        maxSeen = -1.7e307;
        minSeen = 1.7e307;
    }
    // The colour of x; the offset itself gets the button face.
    Colour ColourOf(double x);
};

// A piecewise linear gradient through `colours`, `length` entries long.
std::vector<Colour> BuildPalette(const std::vector<Colour>& colours, int length);
// The seven colours of the view's palette: maroon, red, orange, yellow, green, blue, sky blue.
const std::vector<Colour>& ViewPaletteColours();

// Label and tick formats of the colour scale strip for a seen range.
struct ScaleFormats {
    const char* label;
    const char* tick;
};
ScaleFormats ScaleFormatsFor(double range);

// One tick of the colour scale strip: its row in the strip and the value it marks; labelled
// ticks carry their text (tick format and unit suffix).
struct ScaleTick {
    int row = 0;
    double value = 0;
    bool labelled = false;
};
// The ticks at 0, ±Level, ±2 Level ... within the seen range, on a bar of rows 2th .. Hb - 2th
// (th: the text height). None when Level is 0, the range is empty or would need 20 ticks or more.
// Labels are spaced at least 2th rows apart.
std::vector<ScaleTick> ColorScaleTicks(const T_ColorScale& scale, int Hb, int th);

} // namespace morvik
