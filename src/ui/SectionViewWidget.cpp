#include "ui/SectionViewWidget.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

#include "engine/Simulation.h"
#include "regions/RegionList.h"

namespace morvik::ui {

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

SectionViewWidget::SectionViewWidget(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("PBcut");
    setMouseTracking(true);
    setMinimumSize(200, 150);
    scale_.palette = BuildPalette(ViewPaletteColours(), 256);
}

void SectionViewWidget::Repaint() {
    if (suspended || width() <= 0 || height() <= 0) {
        update();
        return;
    }
    const int strip = scale_.shown ? scale_.totalWidth : 0;
    if (!nav_.Refit(width(), height(), BenchBoxOf(sim_), strip, sim_.messages)) return;
    SectionOptions noIons = options_;
    noIons.ions = false;
    map_ = RenderSection(sim_, nav_.Current(), scale_, noIons);
    ComposeIons();
    update();
}

void SectionViewWidget::ComposeIons() {
    RgbImage withIons = map_;
    const int shown = DrawIons(sim_, nav_.Current(), withIons, options_.boxes);
    if (keep) map_ = withIons;
    shown_ = ToQImage(withIons);
    int flying = 0;
    for (int i = 0; i < sim_.run.TotalIons; ++i)
        flying += sim_.IonStore()[i].Flying();
    emit ionsCounted(shown, sim_.run.TotalIons, flying);
}

void SectionViewWidget::RedrawIons() {
    if (suspended || map_.Width() == 0) return;
    ComposeIons();
    repaint();
}

void SectionViewWidget::ShowSection(int kind) {
    nav_.ShowSection(kind);
    suspended = false;
    Repaint();
}

void SectionViewWidget::SetLevel(double level) {
    nav_.Current().Level = level;
    Repaint();
}

void SectionViewWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().button());
    if (suspended || shown_.isNull()) return;
    const ViewWindow& w = nav_.Current();
    p.drawImage(w.x0, w.y0, shown_);
    QFont font("Arial", 9);
    p.setFont(font);
    p.fillRect(QRect(w.x0, w.y0, 150, 16), Qt::white);
    p.setPen(Qt::darkGreen);
    p.drawText(w.x0 + 2, w.y0 + 12, QString::asprintf("t=%10.6f us", sim_.run.SimTime));
    if (scale_.shown) {
        // The strip's range, in the format its span calls for.
        const ScaleFormats f = ScaleFormatsFor(std::fabs(scale_.maxSeen - scale_.minSeen));
        const int xs = w.x0 + shown_.width() - scale_.totalWidth;
        p.setPen(Qt::black);
        p.drawText(xs + 2, w.y0 + 10, QString::asprintf(f.label, scale_.maxSeen));
        p.drawText(xs + 2, w.y0 + shown_.height() - 2, QString::asprintf(f.label, scale_.minSeen));
    }
    if (dragging_ && button_ == Qt::LeftButton && nav_.SelectionValid()) {
        p.setPen(Qt::black);
        p.drawRect(QRect(press_, current_));
    }
}

void SectionViewWidget::mousePressEvent(QMouseEvent* e) {
    press_ = current_ = e->pos();
    button_ = e->button();
    dragging_ = true;
    nav_.Press(button_ == Qt::RightButton ? ViewNavigator::Button::Right
                                          : ViewNavigator::Button::Left,
               e->pos().x(), e->pos().y());
}

void SectionViewWidget::mouseMoveEvent(QMouseEvent* e) {
    current_ = e->pos();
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
    if (bench.InBox(bench.ToLocal(p)) && FindRegion(sim_, 0, p, probe, slot)) {
        EvalCache cache;
        value = sim_.Regions[slot].PreviewValue(sim_, options_.variable, sim_.run.SimTime,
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
    if (nav_.Release(b, e->pos().x(), e->pos().y(), ctrl, width(), height(), BenchBoxOf(sim_),
                     strip, sim_.messages))
        Repaint();
    else
        update();
}

void SectionViewWidget::resizeEvent(QResizeEvent*) {
    Repaint();
}

} // namespace morvik::ui
