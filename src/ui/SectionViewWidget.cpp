/*
 * Shows the bench section picture. Repaint renders the field map without ions into map_, and
 * ComposeIons draws the ions over a copy and turns it into shown_, which paintEvent draws with the
 * texts on top. While a fly runs, RedrawIonsLive limits these redraws by what each frame costs.
 * After a fly, with live off and a trajectory path set, Repaint starts a replay that the timer
 * drives and that draws each frame over a copy of the map. With keep on, ion marks build up in
 * map_ or the replay's base until the next Repaint. Mouse gestures go to the view navigator, and a
 * release that changes the window re-renders the map.
 */
#include "ui/SectionViewWidget.h"

#include <QElapsedTimer>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "regions/RegionList.h"
#include "run/PreviewValue.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik::ui {

namespace {

// The view texts use this font, and the colour scale's range labels use its bold variant.
QFont ViewFont(bool bold = false) {
    QFont font("Arial", 9);
    font.setBold(bold);
    return font;
}

// A mark of the replay: a pixel, or the 3 × 3 block around it.
void Mark(RgbImage& pic, int x, int y, Colour c, bool boxes) {
    if (boxes)
        pic.FillRect(x - 1, y - 1, x + 1, y + 1, c);
    else
        pic.Set(x, y, c);
}

} // namespace

// Copies pixel by pixel through the channel accessors, so RgbImage's packing never has to match
// RGB32.
QImage ToQImage(const RgbImage& image) {
    QImage q(image.Width(), image.Height(), QImage::Format_RGB32);
    for (int y = 0; y < image.Height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(q.scanLine(y));
        for (int x = 0; x < image.Width(); ++x) {
            const Colour c = image.At(x, y);
            line[x] = qRgb(RedOf(c), GreenOf(c), BlueOf(c));
        }
    }
    return q;
}

// One replay's state. Each state holds the ion's birth time first, then x, y and z. The frames are
// composed from base.
struct SectionViewWidget::Replay {
    TrajectoryReader reader;
    std::vector<std::array<double, 7>> states;
    RgbImage base; // the map, with the trails when keep is on
    RgbImage frame;
    double time = 0;
};

SectionViewWidget::SectionViewWidget(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("PBcut");
    setMouseTracking(true);
    setMinimumSize(200, 150);
    setFocusPolicy(Qt::ClickFocus);
    scale_.palette = BuildPalette(ViewPaletteColours(), 256);
    const QFontMetrics metrics(ViewFont(true));
    scale_.textHeight = metrics.height();
    // The strip width comes from this sample text once, not from the values later shown.
    scale_.textWidth = metrics.horizontalAdvance("0000000 Volts");
    // Room for the bar, the ticks across its edges and the labels right of it.
    scale_.totalWidth = scale_.textWidth + scale_.barWidth + 20;
    // With interval 0 the timer fires whenever the event loop is idle, and ReplayFrames limits its
    // own work per firing.
    replayTimer_.setInterval(0);
    connect(&replayTimer_, &QTimer::timeout, this, [this] { ReplayFrames(); });
}

SectionViewWidget::~SectionViewWidget() = default;

void SectionViewWidget::Repaint() {
    // A running replay drew over the old map, so it ends before the map is replaced. It restarts
    // at the end when a fly has left a trajectory file.
    StopReplay();
    // While the view is suspended or has no size, nothing is rendered: update only repaints the
    // background.
    if (suspended || width() <= 0 || height() <= 0) {
        update();
        return;
    }
    const int strip = scale_.shown ? scale_.totalWidth : 0;
    // The navigator is told only when the strip width changes, for example when turning the scale
    // on adds totalWidth on the right.
    if (strip != stripShown_) nav_.MakeRoomForScale(width(), height(), strip);
    stripShown_ = strip;
    // A failed refit keeps the previous map and picture and skips the update.
    if (!nav_.Refit(width(), height(), BenchBoxOf(sim_), strip, sim_.messages)) return;
    // The variable index is clamped to 0..12 before it indexes the preview variable table.
    scale_.units = kPreviewVariables[std::clamp(options_.variable, 0, 12)].units;
    // The map is rendered without ions so that every sample can draw its ions afresh on a copy.
    SectionOptions noIons = options_;
    noIons.ions = false;
    map_ = RenderSection(sim_, nav_.Current(), scale_, noIons);
    ComposeIons();
    update();
    // Each new map restarts the recorded replay from its first frame.
    if (!live && !trajectoryPath.empty()) StartReplay(trajectoryPath);
}

void SectionViewWidget::ComposeIons() {
    // Ions are drawn on a copy. With keep on, the copy becomes the map, so each composition adds
    // to the trails.
    RgbImage withIons = map_;
    IonsInView seen;
    DrawIons(sim_, nav_.Current(), withIons, options_.boxes, &seen);
    if (keep) map_ = withIons;
    shown_ = ToQImage(withIons);
    labelTime_ = sim_.run.SimTime;
    stats_ = SectionIonStatistics(sim_, nav_.Current(), seen);
    emit ionsCounted(stats_.selected, stats_.total, stats_.flying);
}

void SectionViewWidget::RedrawIons() {
    // Before the first successful Repaint map_ is empty, and there is nothing to draw over.
    if (suspended || map_.Width() == 0) return;
    ComposeIons();
    // repaint paints at once instead of queueing, so each call shows its frame even if the caller
    // does not return to the event loop in between.
    repaint();
}

void SectionViewWidget::RedrawIonsLive() {
    if (suspended || map_.Width() == 0) return;
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    // The flight waits while a frame is drawn. After a frame it runs at least 24 times the
    // frame's time before the next, so the frames add at most a 25th to a run, which also pays
    // for its samples' other work and the last frame within its tenth; a hidden view spends
    // nothing on frames nobody sees. (Twelve times took a 13th when a frame cost twice as
    // much; the live view then drew as often as it does now.)
    if (started < nextLiveFrame_ || !isVisible()) {
        // A skipped sample still leaves its trace in map_ when keep is on.
        if (keep) DrawIons(sim_, nav_.Current(), map_, options_.boxes);
        // Only a hidden view marks the ions stale; showEvent composes them when the view appears.
        staleIons_ = staleIons_ || !isVisible();
        return;
    }
    RedrawIons();
    const Clock::duration spent = Clock::now() - started;
    // A frame that took 5 ms puts the next one 120 ms later. A 1 ms frame gives 24 ms, which is
    // raised to the 40 ms floor.
    nextLiveFrame_ =
        Clock::now() + std::max<Clock::duration>(24 * spent, std::chrono::milliseconds(40));
}

void SectionViewWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Only the skipped samples need a new composition; the map itself is still current.
    if (!staleIons_) return;
    staleIons_ = false;
    if (!suspended && map_.Width() != 0) {
        ComposeIons();
        update();
    }
}

void SectionViewWidget::ShowSection(int kind) {
    // Choosing a section is what lifts the suspension the widget starts with.
    nav_.ShowSection(kind);
    suspended = false;
    Repaint();
}

void SectionViewWidget::SetLevel(double level) {
    nav_.Current().Level = level;
    Repaint();
}

bool SectionViewWidget::StartReplay(const std::filesystem::path& path) {
    // Any earlier replay ends first and emits replayFinished. A new one needs a rendered map to
    // start from.
    StopReplay();
    if (suspended || map_.Width() == 0) return false;
    auto replay = std::make_unique<Replay>();
    std::string error;
    // An open failure drops the new replay, and the error text is not reported.
    if (!replay->reader.Open(path, error)) return false;
    // Frames start from a copy of the map, so keep trails go into this copy and map_ stays as
    // rendered.
    replay->base = map_;
    replay_ = std::move(replay);
    replayedFrames_ = 0;
    replayTimer_.start();
    return true;
}

void SectionViewWidget::StopReplay() {
    // Without a running replay this returns without emitting, so replayFinished fires once per
    // replay.
    if (!replay_) return;
    replayTimer_.stop();
    replay_.reset();
    emit replayFinished();
}

void SectionViewWidget::ReplayFrames() {
    if (!replay_) return;
    Replay& r = *replay_;
    const ViewWindow& w = nav_.Current();
    const auto& colours = r.reader.Colours();
    // Frames are drawn for a few milliseconds per turn so the window stays responsive; only
    // the last frame of a turn reaches the screen.
    QElapsedTimer clock;
    clock.start();
    bool any = false, ended = false;
    // A turn ends after 30 ms of drawing or at the end of the file, and at least one frame is read
    // per turn.
    while (clock.elapsed() < 30) {
        double t = 0;
        if (!r.reader.NextFrame(t, r.states)) {
            ended = true;
            break;
        }
        any = true;
        ++replayedFrames_;
        r.time = t;
        // Each frame starts from base, so without keep only the current positions appear.
        r.frame = r.base;
        for (std::size_t i = 0; i < r.states.size(); ++i) {
            const auto& s = r.states[i];
            // An ion born after the frame time is skipped; the tiny margin lets an ion born
            // exactly at t appear.
            if (t + 1e-100 < s[0]) continue; // not born yet
            int col, row;
            // Points outside the window are dropped. col and row are widget coordinates, hence the
            // shift by the window origin.
            if (!w.Project({s[1], s[2], s[3]}, col, row)) continue;
            // Only the low 24 bits of the stored colour are used.
            const Colour c = static_cast<Colour>(colours[i]) & 0xFFFFFF;
            if (keep) Mark(r.base, col - w.x0, row - w.y0, c, options_.boxes);
            Mark(r.frame, col - w.x0, row - w.y0, c, options_.boxes);
        }
    }
    if (any) {
        shown_ = ToQImage(r.frame);
        labelTime_ = r.time;
        update();
    }
    // The replay stops after the last frame reached shown_, so the final positions stay on screen.
    if (ended) StopReplay();
}

void SectionViewWidget::DrawTexts(QPainter& p, int x0, int y0) const {
    p.setFont(ViewFont());
    const QFontMetrics fm(p.font());
    const int lh = fm.height();
    // The time label and, with a reference signal, its step in the cycle and its value.
    QStringList lines{QString::asprintf("t=%10.6f us", labelTime_)};
    std::vector<QColor> colours{Qt::darkGreen};
    const int ref = sim_.settings.ReferenceSignal;
    // Signals are numbered from 1; 0 or an index past the count means no reference signal.
    if (ref >= 1 && ref <= sim_.Signals.Count()) {
        const TASignal& signal = sim_.Signals[ref];
        const double v = signal.ValueAt(labelTime_, sim_);
        lines << QString::asprintf("RF%4d: %8.2fV", sim_.clock.DDSstep, v);
        // Dark red for positive values, dark blue for negative ones, black at zero.
        colours.push_back(v > 0 ? QColor(128, 0, 0) : v < 0 ? QColor(0, 0, 128) : Qt::black);
        if (signal.SignalType == SignalDigitalSQW || signal.SignalType == SignalDigitalWF) {
            // Times 1000 printed as ns, which takes ClockPeriod in microseconds.
            lines << QString::asprintf("Trf=%8.3f ns", sim_.run.ClockPeriod * 1000.0);
            colours.push_back(Qt::black);
        }
    }
    for (int i = 0; i < lines.size(); ++i) {
        // Each line gets a white box 4 pixels wider than its text so it reads over the map.
        const QRect box(x0, y0 + i * lh, fm.horizontalAdvance(lines[i]) + 4, lh);
        p.fillRect(box, Qt::white);
        p.setPen(colours[static_cast<std::size_t>(i)]);
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, lines[i]);
    }
    // The statistics overlay, 20 digit widths to the right.
    const int digit = fm.horizontalAdvance('0');
    QStringList counts{QString::asprintf("%d of %d Ions", stats_.selected, stats_.total),
                       QString::asprintf("%d Ions Flying", stats_.selectedFlying)};
    p.setPen(Qt::black);
    auto column = [&](int x, const QStringList& texts) {
        for (int i = 0; i < texts.size(); ++i) {
            const QRect box(x, y0 + i * lh, fm.horizontalAdvance(texts[i]) + 4, lh);
            p.fillRect(box, Qt::white);
            p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
        }
    };
    column(x0 + 20 * digit, counts);
    QStringList axisLines;
    for (const std::string& line : stats_.axisLines)
        axisLines << QString::fromStdString(line);
    column(x0 + 40 * digit, axisLines);

    // The colour scale's range and tick labels.
    if (scale_.shown && !shown_.isNull()) {
        // The formats follow the span of the values seen, not their size.
        const ScaleFormats f = ScaleFormatsFor(std::fabs(scale_.maxSeen - scale_.minSeen));
        const QString units = QString::fromStdString(scale_.units);
        // The strip is the rightmost totalWidth pixels of the picture; the range labels sit at its
        // top and bottom.
        const int xs = x0 + shown_.width() - scale_.totalWidth;
        const int th = scale_.textHeight;
        const int Hb = shown_.height();
        p.setFont(ViewFont(true));
        p.setPen(Qt::black);
        p.drawText(QRect(xs + 2, y0 + 2, scale_.totalWidth, th), Qt::AlignLeft,
                   QString::asprintf(f.label, scale_.maxSeen) + units);
        p.drawText(QRect(xs + 2, y0 + Hb - th - 2, scale_.totalWidth, th), Qt::AlignLeft,
                   QString::asprintf(f.label, scale_.minSeen) + units);
        p.setFont(ViewFont());
        // Tick labels start 5 pixels right of the bar, which begins 10 pixels into the strip;
        // unlabelled ticks get no text.
        const int right = xs + 10 + scale_.barWidth;
        for (const ScaleTick& t : ColorScaleTicks(scale_, Hb, th))
            if (t.labelled)
                p.drawText(QRect(right + 5, y0 + t.row - th / 2, scale_.totalWidth, th),
                           Qt::AlignLeft, QString::asprintf(f.tick, t.value));
    }
}

void SectionViewWidget::DrawGuide(QPainter& p) const {
    const ViewWindow& w = nav_.Current();
    p.setPen(Qt::red);
    p.setFont(ViewFont());
    const Vec3 m = w.ModelPoint(current_.x(), current_.y());
    // The named coordinate follows the section: vertically ZX shows x and the others y;
    // horizontally XY shows x and the others z.
    const bool zx = w.kind == SectionZX, xy = w.kind == SectionXY;
    if (button_ == Qt::LeftButton) {
        // A horizontal line: the left button cuts along the vertical coordinate.
        p.drawLine(w.x0, current_.y(), w.x0 + w.width, current_.y());
        const QString text =
            zx ? QString::asprintf("x:%6.2f", m.x) : QString::asprintf("y:%6.2f", m.y);
        p.drawText(w.x0 + w.width - p.fontMetrics().horizontalAdvance(text), current_.y() - 2,
                   text);
    } else {
        p.drawLine(current_.x(), w.y0, current_.x(), w.y0 + w.height);
        const QString text =
            xy ? QString::asprintf("x:%6.2f", m.x) : QString::asprintf("z:%6.2f", m.z);
        p.drawText(current_.x() + 2, w.y0 + p.fontMetrics().height(), text);
    }
}

QImage SectionViewWidget::Snapshot() const {
    // The copy takes the texts, leaving shown_ untouched; a null picture is returned as it is.
    QImage image = shown_.copy();
    if (image.isNull()) return image;
    QPainter p(&image);
    DrawTexts(p, 0, 0);
    return image;
}

void SectionViewWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    if (suspended || shown_.isNull()) return;
    const ViewWindow& w = nav_.Current();
    // A plain right drag pans. The picture follows the cursor, and a red frame marks where the
    // window stays until release.
    const bool panning = dragging_ && button_ == Qt::RightButton && !ctrl_;
    const QPoint shift = panning ? current_ - press_ : QPoint(0, 0);
    p.drawImage(w.x0 + shift.x(), w.y0 + shift.y(), shown_);
    if (panning) {
        p.setPen(Qt::red);
        p.drawRect(QRect(w.x0, w.y0, w.width, w.height));
    }
    if (axes) {
        // The model's axes through the origin, where they cross the picture.
        int col, row;
        // The axes are drawn only when the origin projects into the window.
        if (w.Project({0, 0, 0}, col, row)) {
            p.setPen(QPen(Qt::gray, 1, Qt::DashLine));
            p.drawLine(w.x0, row, w.x0 + w.width, row);
            p.drawLine(col, w.y0, col, w.y0 + w.height);
        }
    }
    DrawTexts(p, w.x0 + shift.x(), w.y0 + shift.y());
    // A Ctrl drag shows the cut guide. A plain left drag shows the selection rectangle once the
    // navigator accepts it.
    if (dragging_ && ctrl_)
        DrawGuide(p);
    else if (dragging_ && button_ == Qt::LeftButton && nav_.SelectionValid()) {
        p.setPen(Qt::black);
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(press_, current_));
    }
}

void SectionViewWidget::mousePressEvent(QMouseEvent* e) {
    press_ = current_ = e->pos();
    button_ = e->button();
    ctrl_ = e->modifiers() & Qt::ControlModifier;
    dragging_ = true;
    // Any button other than the right one counts as left for the navigator.
    nav_.Press(button_ == Qt::RightButton ? ViewNavigator::Button::Right
                                          : ViewNavigator::Button::Left,
               e->pos().x(), e->pos().y());
}

void SectionViewWidget::mouseMoveEvent(QMouseEvent* e) {
    current_ = e->pos();
    // Ctrl is read again on each move, so pressing or releasing it mid-drag switches between guide
    // and rectangle.
    ctrl_ = e->modifiers() & Qt::ControlModifier;
    if (dragging_) {
        nav_.Move(e->pos().x(), e->pos().y());
        update();
    }
    const ViewWindow& w = nav_.Current();
    const Vec3 p = w.ModelPoint(e->pos().x(), e->pos().y());
    double value = 0;
    RegionProbe probe;
    int slot = 0;
    const TARegion& bench = sim_.Regions[0];
    // A value is looked up only inside the bench box where a region is found; anywhere else
    // reports 0.
    if (bench.InBox(bench.ToLocal(p)) && FindRegion(sim_.Regions, 0, p, probe, slot)) {
        EvalCache cache;
        value = PreviewValue(sim_, sim_.Regions[slot], options_.variable, sim_.run.SimTime,
                             probe.Local, cache, options_.view);
    }
    emit cursorMoved(p.x, p.y, p.z, value);
}

void SectionViewWidget::mouseReleaseEvent(QMouseEvent* e) {
    dragging_ = false;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const auto b =
        e->button() == Qt::RightButton ? ViewNavigator::Button::Right : ViewNavigator::Button::Left;
    const int strip = scale_.shown ? scale_.totalWidth : 0;
    // Release reports whether the window changed. Only then is the map re-rendered; otherwise
    // update just clears the drag overlay.
    if (nav_.Release(b, e->pos().x(), e->pos().y(), ctrl, width(), height(), BenchBoxOf(sim_),
                     strip, sim_.messages))
        Repaint();
    else
        update();
}

void SectionViewWidget::resizeEvent(QResizeEvent*) {
    // Every resize re-renders the map for the new size, which also ends a running replay.
    Repaint();
}

} // namespace morvik::ui
