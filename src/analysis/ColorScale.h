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
    int totalWidth = 40;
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

} // namespace morvik
