#pragma once

#include <array>

#include "core/Vec3.h"

namespace morvik {

class Messages;

enum SectionKind : int { SectionZY = 0, SectionZX = 1, SectionXY = 2 };

struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0; // inclusive
    bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// The mapping between model coordinates and the pixels of a picture.
struct ViewWindow {
    int kind = SectionZY;
    double vScale = 1, hScale = 1;
    double vStep = 1, hStep = 1;
    double depth = 0; // the section plane on the third axis, mm
    PixelRect pictureRect;
    int x0 = 0, y0 = 0;
    int width = 0, height = 0;
    double left = 0, top = 0; // model coordinates of pixel column x0 and row y0
    double Level = 0;
    int hParam = 3, vParam = 2;
    int hUnits = 0, vUnits = 0;
    int refIon = 0, refRegion = 0;

    double HModel(int column) const { return (column - x0) * hStep + left; }
    double VModel(int row) const { return top - (row - y0) * vStep; }
    int Column(double h) const;
    int Row(double v) const;
    // The work-bench point of a pixel on the section plane.
    Vec3 ModelPoint(int column, int row) const;
    // The pixel of a work-bench point (its projection onto the plane); true when inside
    // pictureRect.
    bool Project(const Vec3& p, int& column, int& row) const;
};

// The default window of each section kind.
ViewWindow DefaultSection(int kind);

// The axis-aligned box of the work bench.
struct BenchBox {
    Vec3 min, max;
};

// Fits the whole bench into a paint box of W × H pixels (less the colour scale's width) keeping
// the aspect ratio. False (with a message) for an empty paint box.
bool Set_DefaultWindow(ViewWindow& window, int W, int H, const BenchBox& bench,
                       int colourScaleWidth, Messages& messages);

// The zoom stack and the mouse gestures of the section view, without widgets.
class ViewNavigator {
public:
    static constexpr int kMaxDepth = 255;
    static constexpr int kDragThreshold = 10;
    static constexpr int kMargin = 2;

    ViewNavigator();

    const ViewWindow& Current() const { return current_; }
    ViewWindow& Current() { return current_; }
    int Depth() const { return depth_; }
    bool SelectionValid() const { return selectionValid_; }
    PixelRect Selection() const;

    bool proportional = true;
    bool clipped = false;

    // Refits stack entry 0 when the depth is 0 (every repaint does this).
    bool Refit(int W, int H, const BenchBox& bench, int colourScaleWidth, Messages& messages);
    // A section button: that kind's default at depth 0.
    void ShowSection(int kind);

    enum class Button { Left, Right };
    void Press(Button b, int x, int y);
    void Move(int x, int y);
    // Returns true when the view changed.
    bool Release(Button b, int x, int y, bool ctrl, int W, int H, const BenchBox& bench,
                 int colourScaleWidth, Messages& messages);

    void Zoom(int W, int H, int colourScaleWidth);
    // The colour strip was shown or hidden: a zoomed window is zoomed again onto the model area
    // it shows, so that the picture makes room for the strip (or takes the room back). It
    // replaces the current window, at the same depth. At depth 0 Refit does this.
    void MakeRoomForScale(int W, int H, int colourScaleWidth);
    void Pan(int dx, int dy);
    void Back();
    void ParallelSection(Button b, int x, int y, int W, int H, const BenchBox& bench,
                         int colourScaleWidth, Messages& messages);

private:
    void Push(const ViewWindow& w);

    std::array<ViewWindow, kMaxDepth + 1> stack_;
    std::array<ViewWindow, 3> defaults_;
    ViewWindow current_;
    int depth_ = 0;
    int pressX_ = 0, pressY_ = 0, curX_ = 0, curY_ = 0;
    bool selectionValid_ = false;
    bool leftHeld_ = false, rightHeld_ = false;
    Button pressed_ = Button::Left;
};

} // namespace morvik
