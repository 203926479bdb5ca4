/*
 * Turns a view window into a picture of the section. Each pixel is mapped back to a model point,
 * looked up among the regions, and coloured either by its region or by the colour scale of its
 * preview value. Region outlines, the colour scale strip and the ions are then painted over it.
 * The scale's seen range is reset before the pixel pass and widened as values are coloured, so the
 * strip painted afterwards spans what the frame actually showed. Drawing the ions and building the
 * statistics overlay share one walk over the ion store, which can collect the axis values while it
 * draws.
 */
#include "analysis/SectionRender.h"

#include <array>
#include <cmath>
#include <utility>

#include "core/text/Format.h"
#include "regions/RegionList.h"
#include "run/IonParameters.h"
#include "run/PreviewValue.h"
#include "run/Simulation.h"
#include "run/Statistics.h"

namespace morvik {

BenchBox BenchBoxOf(const Simulation& sim) {
    // Region 0 is taken as the bench; its stored X, Y and Z limits become the low and high corners
    // of the box.
    const TARegion& b = sim.Regions[0];
    return {{b.Xmin, b.Ymin, b.Zmin}, {b.Xmax, b.Ymax, b.Zmax}};
}

namespace {

// Picture pixel of a window pixel.
struct Origin {
    // Window pixel coordinates of the picture's pixel (0, 0); subtracting them turns a projected
    // window pixel into a picture pixel.
    int x0, y0;
};

void DrawOutline(const TARegion& r, const ViewWindow& w, RgbImage& pic, Origin o, Colour c) {
    // The twelve box edges, projected: a rotated box shows its true outline on the plane.
    const auto& k = r.Corners;
    // Each edge joins two corners whose indices differ in exactly one bit (1, 2 or 4), so Corners
    // must list the box corners in that binary order.
    static constexpr int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                         {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& e : edges) {
        int c0, r0, c1, r1;
        w.Project(k[e[0]], c0, r0);
        w.Project(k[e[1]], c1, r1);
        pic.Line(c0 - o.x0, r0 - o.y0, c1 - o.x0, r1 - o.y0, c);
    }
}

} // namespace

void PaintColorScaleBar(Simulation& sim, T_ColorScale& scale, RgbImage& pic, const ViewWindow& w) {
    // Written as !(x > 0) so a NaN step is rejected together with zero and negative ones.
    if (!(w.hStep > 0) || !(w.vStep > 0)) {
        sim.messages.ShowError("STOP in Paint_ColorScale()\r\nzero or negative window scales");
        return;
    }
    // The strip takes the rightmost totalWidth columns, the width RenderSection added to the
    // picture for it.
    const int xs = pic.Width() - scale.totalWidth;
    const int Hb = pic.Height();
    const int th = scale.textHeight;
    pic.FillRect(xs, 0, pic.Width() - 1, Hb - 1, 0xC0DCC0); // money green
    pic.Rectangle(xs, 0, pic.Width() - 1, Hb - 1, RGB(255, 255, 0));
    // Two text heights stay free above and below for captions: a picture 100 high with textHeight
    // 12 gives a bar from row 24 to 76, L = 52. A shorter picture gets only the background and
    // frame.
    const int top = 2 * th, bottom = Hb - 2 * th;
    const int L = bottom - top;
    if (L <= 0) return;
    const int right = xs + 10 + scale.barWidth;
    // Painting the bar must not widen the range it shows.
    const double keepMax = scale.maxSeen, keepMin = scale.minSeen;
    for (int y = top; y <= bottom; ++y) {
        // Linear from keepMax on the top row to keepMin on the bottom row; with max 10, min 0 and
        // L = 52, row top + 26 gets 5.
        const double v = keepMax + (y - top) * (keepMin - keepMax) / L;
        pic.FillRect(xs + 10, y, right, y, scale.ColourOf(v));
    }
    scale.maxSeen = keepMax;
    scale.minSeen = keepMin;
    pic.Rectangle(xs + 10, top, right, bottom, kBlack);
    // Each tick is a short stroke across both the left and the right edge of the bar.
    for (const ScaleTick& t : ColorScaleTicks(scale, Hb, th)) {
        pic.Line(xs + 7, t.row, xs + 13, t.row, kBlack);
        pic.Line(right - 3, t.row, right + 3, t.row, kBlack);
    }
}

RgbImage RenderSection(Simulation& sim, const ViewWindow& w, T_ColorScale& scale,
                       const SectionOptions& options) {
    // The strip columns are added only when the scale is shown; the + 1 covers pixels 0..width and
    // 0..height inclusive, as the loops below do.
    const int strip = scale.shown ? scale.totalWidth : 0;
    RgbImage pic(w.width + 1 + strip, w.height + 1, kButtonFace);
    // The seen range restarts each frame, so it holds only the values coloured in this picture.
    scale.ResetSeen();
    scale.Level = w.Level;
    // The 256-entry palette is built once and kept in the scale for later frames.
    if (scale.palette.empty()) scale.palette = BuildPalette(ViewPaletteColours(), 256);
    const Origin o{w.x0, w.y0};
    // One cache and one probe serve every pixel of the frame.
    EvalCache cache;
    RegionProbe probe;
    const TARegion& bench = sim.Regions[0];
    for (int row = 0; row <= w.height; ++row) {
        for (int col = 0; col <= w.width; ++col) {
            const Vec3 p = w.ModelPoint(col + o.x0, row + o.y0);
            Colour c = kWhite;
            int slot = 0;
            // The && skips FindRegion for points outside the bench box; those points, and points
            // in no region, stay white.
            if (bench.InBox(bench.ToLocal(p)) && FindRegion(sim.Regions, 0, p, probe, slot)) {
                const TARegion& r = sim.Regions[slot];
                // Electrode hits and points off the region's grid take the region colour; grid
                // points get a value colour only when Level is nonzero, otherwise white.
                if (probe.HitElectrode || !probe.GridPoint)
                    c = r.Color;
                else if (w.Level != 0)
                    c = scale.ColourOf(PreviewValue(sim, r, options.variable, sim.run.SimTime,
                                                    probe.Local, cache, options.view));
            }
            pic.Set(col, row, c);
        }
    }
    // Max still below min means no pixel fed the scale; both become 0 so the strip gets a defined
    // range.
    if (scale.maxSeen < scale.minSeen) scale.maxSeen = scale.minSeen = 0;
    if (options.outlines) {
        // Regions 1..Count are outlined in their own colours if enabled; the selected one is then
        // drawn again in red on top, and a negative selection outlines the bench.
        for (int i = 1; i <= sim.Regions.Count(); ++i)
            if (sim.Regions[i].Enabled)
                DrawOutline(sim.Regions[i], w, pic, o, sim.Regions[i].Color);
        const int sel = options.selectedRegion;
        DrawOutline(sim.Regions.Resolve(sel < 0 ? 0 : sel), w, pic, o, RGB(255, 0, 0));
    }
    if (scale.shown) PaintColorScaleBar(sim, scale, pic, w);
    // Ions come last, so they are drawn over the field, the outlines and the strip.
    if (options.ions) DrawIons(sim, w, pic, options.boxes);
    return pic;
}

namespace {

// A window's axis parameters: 100 added to one means relative to the reference ion.
struct Axes {
    // A code of 100 or more is relative to the reference ion: hParam 103 gives code 3 with refIon,
    // while 3 gives code 3 with reference 0.
    std::array<int, 2> codes, units, references;
    explicit Axes(const ViewWindow& w)
        : codes{w.hParam % 100, w.vParam % 100}, units{w.hUnits, w.vUnits},
          references{w.hParam >= 100 ? w.refIon : 0, w.vParam >= 100 ? w.refIon : 0} {}
};

// Calls shown(ion, column, row) for every ion of the store born by now that projects into the
// window, and counts it in `seen` when given; returns how many.
template <class Shown>
int EachIonInView(const Simulation& sim, const ViewWindow& w, IonsInView* seen, Shown&& shown) {
    int count = 0;
    const auto& store = sim.IonStore();
    const Axes axes(w);
    // With a shared reference, one IonParameters call fills both axes; otherwise each axis is
    // computed with its own reference.
    const bool together = axes.references[0] == axes.references[1];
    for (int i = 0; i < sim.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        // The flying count is taken before the birth and window tests, so it counts the flying
        // ions among all TotalIons records.
        if (seen) seen->flying += ion.Flying();
        // State[0] holds the birth time and State[1..3] the position.
        if (ion.State[0] > sim.run.SimTime) continue; // not yet born
        int col, row;
        if (!w.Project({ion.State[1], ion.State[2], ion.State[3]}, col, row)) continue;
        ++count;
        if (seen) {
            ++seen->selected;
            seen->selectedFlying += ion.Flying();
            double v[2];
            if (together) {
                IonParameters(sim, ion, axes.codes.data(), axes.units.data(), 2, w.refRegion,
                              axes.references[0], v);
            } else {
                for (int a = 0; a < 2; ++a)
                    v[a] = IonParameter(sim, ion, axes.codes[a], axes.units[a], w.refRegion,
                                        axes.references[a]);
            }
            seen->axis[0].push_back(v[0]);
            seen->axis[1].push_back(v[1]);
        }
        shown(ion, col, row);
    }
    return count;
}

} // namespace

int DrawIons(const Simulation& sim, const ViewWindow& w, RgbImage& pic, bool boxes,
             IonsInView* seen) {
    return EachIonInView(sim, w, seen, [&](const TIon& ion, int col, int row) {
        const int x = col - w.x0, y = row - w.y0;
        // The top byte of the stored colour is masked off.
        const Colour c = static_cast<Colour>(ion.Color) & 0xFFFFFF;
        if (!ion.Flying())
            pic.Disc(x, y, 2, c, kBlack);
        else if (boxes)
            pic.FillRect(x - 1, y - 1, x + 1, y + 1, c);
        else
            pic.Set(x, y, c);
    });
}

SectionStatistics SectionIonStatistics(const Simulation& sim, const ViewWindow& w) {
    IonsInView seen;
    // The callback draws nothing; the walk only fills `seen`.
    EachIonInView(sim, w, &seen, [](const TIon&, int, int) {});
    return SectionIonStatistics(sim, w, seen);
}

SectionStatistics SectionIonStatistics(const Simulation& sim, const ViewWindow& w,
                                       const IonsInView& seen) {
    SectionStatistics out;
    out.total = sim.run.TotalIons;
    out.flying = seen.flying;
    out.selectedFlying = seen.selectedFlying;
    out.selected = seen.selected;
    // With fewer than two selected ions, the counts are returned without mean and deviation lines.
    if (out.selected < 2) return out;
    const Axes axes(w);
    for (int a = 0; a < 2; ++a) {
        const RmsStatistics st = RmsOf(seen.axis[a]);
        out.axisLines.push_back(FormatText("<%s> =%8.3f //%8.3f  %s", ParameterName(axes.codes[a]),
                                           st.Mean, st.Deviation,
                                           ParameterUnit(axes.codes[a], axes.units[a])));
    }
    return out;
}

} // namespace morvik
