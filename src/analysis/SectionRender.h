#pragma once

#include <string>
#include <vector>

#include "analysis/ColorScale.h"
#include "analysis/RgbImage.h"
#include "analysis/ViewWindow.h"
#include "regions/Region.h"

namespace morvik {

class Simulation;

// What the section picture shows besides the field map.
struct SectionOptions {
    int variable = 0;     // preview variable: 0 potential, 1-3 E, 4 pressure, ... 10-12 B
    PreviewSwitches view; // "DC only", "Selected"
    bool boxes = false;   // ions as 3 × 3 blocks
    bool outlines = true; // region outlines in their colours
    bool ions = true;
    int selectedRegion = -1; // outlined in red (the bench when -1 and outlines are on)
};

// The quantities the section view can map: item text and colour-scale unit suffix, by index.
struct PreviewVariable {
    const char* text;
    const char* units;
};
inline constexpr PreviewVariable kPreviewVariables[] = {
    {"Potential [V]", " Volts"},    {"Field Ex [V/mm]", " V/mm"},   {"Field Ey [V/mm]", " V/mm"},
    {"Field Ez [V/mm]", " V/mm"},   {"Pressure [mTorr]", " mTorr"}, {"Buffer Vx [m/s]", " m/s"},
    {"Buffer Vy [m/s]", " m/s"},    {"Buffer Vz [m/s]", " m/s"},    {"Temperature [K]", " K"},
    {"SC potential [V]", " Volts"}, {"Field Bx [T]", " T"},         {"Field By [T]", " T"},
    {"Field Bz [T]", " T"},
};

// The bench's axis-aligned box (region 0).
BenchBox BenchBoxOf(const Simulation& sim);

// Renders the section: every pixel of the window's picture takes the colour of the preview value
// of the region holding it (white with Level 0), electrode points the region's colour; then the
// outlines, the ions born by now, and the colour scale strip when it is shown. The picture is
// width (+ strip) × height pixels, its pixel (0, 0) being the window's (x0, y0).
RgbImage RenderSection(Simulation& sim, const ViewWindow& window, T_ColorScale& scale,
                       const SectionOptions& options);

// The colour scale strip at the right edge of a rendered picture: the bar from the largest seen
// value (top) to the smallest, its frame and the ticks at multiples of Level. The texts are
// the caller's (the image has no fonts).
void PaintColorScaleBar(Simulation& sim, T_ColorScale& scale, RgbImage& picture,
                        const ViewWindow& window);

// The ions of the store born by now that project into a window's picture, the flying ones among
// them and among all, and the selected ions' values of the window's two axis parameters.
struct IonsInView {
    int selected = 0, flying = 0, selectedFlying = 0;
    std::vector<double> axis[2];
};

// Draws the ions of the store onto a picture rendered for `window`: flying ions as points (or
// 3 × 3 blocks), ended ions as discs with a black outline. Returns the ions shown; with `seen`,
// also counts them there with their axis values, taken while each record is at hand: the
// statistics of a frame then read no ion record again (they were half of a frame's time).
int DrawIons(const Simulation& sim, const ViewWindow& window, RgbImage& picture, bool boxes,
             IonsInView* seen = nullptr);

// The statistics overlay: the ions of the store born by now that project into the picture
// ("selected"), and for more than one of them a line per axis with the mean and deviation of the
// axis parameter: "<Z> =   1.234 //   0.567  [mm]".
struct SectionStatistics {
    int selected = 0, total = 0, flying = 0, selectedFlying = 0;
    std::vector<std::string> axisLines;
};
SectionStatistics SectionIonStatistics(const Simulation& sim, const ViewWindow& window);
// The same from the ions DrawIons listed for the window.
SectionStatistics SectionIonStatistics(const Simulation& sim, const ViewWindow& window,
                                       const IonsInView& seen);

} // namespace morvik
