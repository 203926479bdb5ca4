/*
 * Maps the pixels of a section picture to work-bench model coordinates and back, and keeps the
 * zoom stack that mouse gestures drive. Axes picks the model axes shown across, up and through the
 * plane for each section kind. Column/Row and HModel/VModel convert through left/top, x0/y0 and
 * the steps. Set_DefaultWindow fits the bench box into the paint area. ViewNavigator keeps one
 * default per kind and a window stack whose entry at depth_ is mirrored by current_; Press, Move
 * and Release turn into Zoom, Pan, Back or a perpendicular section.
 */
#include "analysis/ViewWindow.h"

#include <cmath>

#include "core/Messages.h"
#include "core/text/Format.h"

namespace morvik {

namespace {

// The model axes shown horizontally and vertically, and the one across the plane.
void Axes(int kind, int& h, int& v, int& across) {
    // Any kind but SectionZX and SectionXY, SectionZY included, shows z across and y up, with the
    // plane on x.
    switch (kind) {
    case SectionZX:
        h = 2, v = 0, across = 1;
        break;
    case SectionXY:
        h = 0, v = 1, across = 2;
        break;
    default:
        h = 2, v = 1, across = 0;
    }
}

double Coord(const Vec3& p, int axis) {
    // Axis 0 is x, 1 is y, any other value z.
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

} // namespace

// A non-positive step gives no offset; an offset whose magnitude reaches 2^30 - 1 gives pixel 0.
int ViewWindow::Column(double h) const {
    if (!(hStep > 0)) return x0;
    // Example: left 10, hStep 0.5, h 12 gives o = 4, so the column is x0 + 4.
    const double o = std::nearbyint((h - left) / hStep);
    if (!(std::fabs(o) < 1073741823.0)) return 0;
    return x0 + static_cast<int>(o);
}

int ViewWindow::Row(double v) const {
    if (!(vStep > 0)) return y0;
    const double o = std::nearbyint((v - top) / vStep);
    if (!(std::fabs(o) < 1073741823.0)) return 0;
    // Rows grow downward while v falls, so the offset is subtracted; VModel inverts this as top -
    // (row - y0) * vStep.
    return y0 - static_cast<int>(o);
}

Vec3 ViewWindow::ModelPoint(int column, int row) const {
    int h, v, across;
    Axes(kind, h, v, across);
    double c[3];
    // h, v and across are a permutation of 0..2, so each entry of c is set exactly once.
    c[h] = HModel(column);
    c[v] = VModel(row);
    c[across] = depth;
    return {c[0], c[1], c[2]};
}

bool ViewWindow::Project(const Vec3& p, int& column, int& row) const {
    int h, v, across;
    Axes(kind, h, v, across);
    column = Column(Coord(p, h));
    row = Row(Coord(p, v));
    // column and row are set even when the point falls outside the picture.
    return pictureRect.Contains(column, row);
}

ViewWindow DefaultSection(int kind) {
    ViewWindow w;
    w.kind = kind;
    switch (kind) {
    case SectionZX:
        w.hParam = 3, w.vParam = 1;
        break;
    case SectionXY:
        w.hParam = 1, w.vParam = 2;
        break;
    default:
        w.hParam = 3, w.vParam = 2;
    }
    return w;
}

bool Set_DefaultWindow(ViewWindow& w, int W, int H, const BenchBox& bench, int colourScaleWidth,
                       Messages& messages) {
    if (H <= 0 || W <= 0) {
        messages.ShowError(FormatText(
            "STOP in Set_DefaultWindow()\r\nZero window size: _MaxHeight=%d _MaxWidth=%d", H, W));
        return false;
    }
    // If the colour scale leaves less than one pixel, 10 is used instead, which makes hScale zero.
    int Wp = W - colourScaleWidth;
    if (Wp < 1) Wp = 10;
    int h, v, across;
    Axes(w.kind, h, v, across);
    const double Lh = Coord(bench.max, h) - Coord(bench.min, h);
    const double Lv = Coord(bench.max, v) - Coord(bench.min, v);
    // Example: Wp 510, H 410, Lh 100 mm, Lv 50 mm give hScale 5 and vScale 8, so s is 5. Then
    // width is 503, height 253, x0 is (510 - 503) / 2 = 3 and y0 is (410 - 253) / 2 = 78.
    double hScale = (Wp - 10) / Lh, vScale = (H - 10) / Lv;
    const double s = std::fmin(hScale, vScale);
    hScale = vScale = s;
    w.hScale = hScale;
    w.vScale = vScale;
    w.hStep = 1 / hScale;
    w.vStep = 1 / vScale;
    // One step of margin puts the bench's edge one pixel inside x0 and y0.
    w.left = Coord(bench.min, h) - w.hStep;
    w.top = Coord(bench.max, v) + w.vStep;
    w.width = static_cast<int>(std::trunc(hScale * Lh)) + 3;
    w.height = static_cast<int>(std::trunc(vScale * Lv)) + 3;
    // The picture is centred when it fits; otherwise it starts at pixel 1.
    w.x0 = w.width < Wp ? (Wp - w.width) / 2 : 1;
    w.y0 = w.height < H ? (H - w.height) / 2 : 1;
    w.pictureRect = {w.x0, w.y0, w.x0 + w.width, w.y0 + w.height};
    return true;
}

ViewNavigator::ViewNavigator() {
    // Only kind and the axis parameters are set here; the geometry keeps the struct defaults until
    // Refit or ParallelSection fits a window.
    for (int k = 0; k < 3; ++k)
        defaults_[static_cast<std::size_t>(k)] = DefaultSection(k);
    stack_[0] = defaults_[0];
    current_ = stack_[0];
}

PixelRect ViewNavigator::Selection() const {
    return {pressX_, pressY_, curX_, curY_};
}

bool ViewNavigator::Refit(int W, int H, const BenchBox& bench, int colourScaleWidth,
                          Messages& messages) {
    // While zoomed in, the stacked windows are left as they are and the call succeeds.
    if (depth_ != 0) return true;
    ViewWindow w = stack_[0];
    w.Level = current_.Level;
    if (!Set_DefaultWindow(w, W, H, bench, colourScaleWidth, messages)) return false;
    defaults_[static_cast<std::size_t>(w.kind)] = w;
    stack_[0] = w;
    current_ = w;
    // The selection becomes the whole picture, so Selection reports the full picture rectangle.
    selectionValid_ = true;
    pressX_ = w.pictureRect.left;
    pressY_ = w.pictureRect.top;
    curX_ = w.pictureRect.right;
    curY_ = w.pictureRect.bottom;
    return true;
}

void ViewNavigator::ShowSection(int kind) {
    // Drops every zoom level. The kind's stored default is reused with a plane depth of 0 and the
    // current Level, and is stored back.
    depth_ = 0;
    ViewWindow w = defaults_[static_cast<std::size_t>(kind)];
    w.depth = 0;
    w.Level = current_.Level;
    defaults_[static_cast<std::size_t>(kind)] = w;
    stack_[0] = w;
    current_ = w;
}

void ViewNavigator::Press(Button b, int x, int y) {
    pressed_ = b;
    pressX_ = curX_ = x;
    pressY_ = curY_ = y;
    (b == Button::Left ? leftHeld_ : rightHeld_) = true;
    // A left press starts a new selection, which stays invalid until Move sees a large enough
    // drag.
    if (b == Button::Left) selectionValid_ = false;
}

void ViewNavigator::Move(int x, int y) {
    curX_ = x;
    curY_ = y;
    // Only a drag right and down by more than kDragThreshold on both axes counts. For example,
    // press (100,100) and move to (120,105) leaves the selection invalid.
    if (leftHeld_) selectionValid_ = x - pressX_ > kDragThreshold && y - pressY_ > kDragThreshold;
}

void ViewNavigator::Push(const ViewWindow& w) {
    // At kMaxDepth the top entry is overwritten instead of the stack growing.
    if (depth_ < kMaxDepth) ++depth_;
    stack_[static_cast<std::size_t>(depth_)] = w;
    current_ = w;
}

void ViewNavigator::Zoom(int W, int H, int colourScaleWidth) {
    const ViewWindow& c = current_;
    // With no valid selection, or a window with a non-positive step, Zoom steps back one level
    // instead.
    if (!selectionValid_ || !(c.hStep * c.vStep > 0)) {
        Back();
        return;
    }
    const double hL = c.HModel(pressX_), vT = c.VModel(pressY_);
    const double hR = c.HModel(curX_), vB = c.VModel(curY_);
    const int Wa = W - (kMargin + colourScaleWidth), Ha = H - kMargin;
    ViewWindow w = c;
    // A selection 4 mm wide and Wa 400 gives 100 pixels per mm. Because valid selections run down
    // from pressY_, vT exceeds vB.
    w.hScale = Wa / (hR - hL);
    w.vScale = Ha / (vT - vB);
    // proportional gives both axes the smaller scale, so the selection keeps its aspect ratio
    // inside the area.
    if (proportional) w.hScale = w.vScale = std::fmin(w.hScale, w.vScale);
    w.width = static_cast<int>(std::trunc((hR - hL) * w.hScale));
    w.height = static_cast<int>(std::trunc((vT - vB) * w.vScale));
    w.x0 = w.width < Wa ? (W - (w.width + colourScaleWidth)) / 2 : 1;
    w.y0 = w.height < Ha ? (H - w.height) / 2 : 1;
    w.hStep = 1 / w.hScale;
    w.vStep = 1 / w.vScale;
    // The selection's top-left corner lands on pixel (x0, y0).
    w.left = hL;
    w.top = vT;
    // Unclipped, the picture fills the whole usable area from pixel (1,1). left and top become the
    // model point that pixel 1 had under the centred placement, so the selection stays centred and
    // its surroundings fill the rest.
    if (!clipped) {
        const double left = w.HModel(1), top = w.VModel(1);
        w.left = left;
        w.top = top;
        w.x0 = w.y0 = 1;
        w.width = Wa;
        w.height = Ha;
    }
    w.pictureRect = {w.x0, w.y0, w.x0 + w.width, w.y0 + w.height};
    Push(w);
    // The selection is used up, so the next left release without a drag steps back.
    selectionValid_ = false;
}

void ViewNavigator::MakeRoomForScale(int W, int H, int colourScaleWidth) {
    if (depth_ == 0) return;
    const PixelRect r = current_.pictureRect;
    // Zoom maps the current picture's whole model area onto the new usable width.
    pressX_ = r.left;
    pressY_ = r.top;
    curX_ = r.right;
    curY_ = r.bottom;
    selectionValid_ = true;
    --depth_; // Zoom pushes: the new window takes the current one's place
    Zoom(W, H, colourScaleWidth);
}

void ViewNavigator::Pan(int dx, int dy) {
    ViewWindow w = current_;
    // Moves the origin by the drag in model units, so the content follows the pointer. The entry
    // at the current depth is replaced and the depth stays unchanged.
    w.left -= w.HModel(pressX_ + dx) - w.HModel(pressX_);
    w.top -= w.VModel(pressY_ + dy) - w.VModel(pressY_);
    stack_[static_cast<std::size_t>(depth_)] = w;
    current_ = w;
}

void ViewNavigator::Back() {
    // Entry 0 is never popped.
    if (depth_ == 0) return;
    --depth_;
    current_ = stack_[static_cast<std::size_t>(depth_)];
}

void ViewNavigator::ParallelSection(Button b, int x, int y, int W, int H, const BenchBox& bench,
                                    int colourScaleWidth, Messages& messages) {
    static constexpr int kNext[3][2] = {{SectionZX, SectionXY},  // from ZY
                                        {SectionZY, SectionXY},  // from ZX
                                        {SectionZX, SectionZY}}; // from XY
    // % 3 keeps the row index in range. The left button cuts at the model vertical coordinate of
    // the clicked row and the right at the horizontal coordinate of the clicked column. Each table
    // entry is chosen so that coordinate lies on the new kind's across axis.
    const int kind = kNext[current_.kind % 3][b == Button::Left ? 0 : 1];
    const double depth = b == Button::Left ? current_.VModel(y) : current_.HModel(x);
    ViewWindow w = defaults_[static_cast<std::size_t>(kind)];
    w.depth = depth;
    w.Level = current_.Level;
    Set_DefaultWindow(w, W, H, bench, colourScaleWidth, messages);
    Push(w);
}

bool ViewNavigator::Release(Button b, int x, int y, bool ctrl, int W, int H, const BenchBox& bench,
                            int colourScaleWidth, Messages& messages) {
    Move(x, y);
    const bool left = b == Button::Left;
    (left ? leftHeld_ : rightHeld_) = false;
    if (ctrl) {
        // The button that was pressed decides the section, not the one released.
        ParallelSection(pressed_, x, y, W, H, bench, colourScaleWidth, messages);
        return true;
    }
    if (left) {
        // This is read before Zoom, which clears selectionValid_. A release that fell back to Back
        // reports a change only if the depth dropped.
        const bool zooming = selectionValid_ && current_.hStep * current_.vStep > 0;
        const int before = depth_;
        Zoom(W, H, colourScaleWidth);
        return zooming || depth_ != before;
    }
    // A right drag pans; a right click in place steps back one level.
    if (x != pressX_ || y != pressY_) {
        Pan(x - pressX_, y - pressY_);
        return true;
    }
    const int before = depth_;
    Back();
    return depth_ != before;
}

} // namespace morvik
