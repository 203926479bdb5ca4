#pragma once

#include <QImage>
#include <QWidget>

#include "analysis/ColorScale.h"
#include "analysis/SectionRender.h"
#include "analysis/ViewWindow.h"

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// The work bench section picture ("PBcut"): the model library renders the field map, this widget
// shows it, draws the ions live and turns mouse gestures into the view navigator's steps.
class SectionViewWidget : public QWidget {
    Q_OBJECT
public:
    SectionViewWidget(Simulation& sim, QWidget* parent = nullptr);

    ViewNavigator& Navigator() { return nav_; }
    T_ColorScale& Scale() { return scale_; }
    SectionOptions& Options() { return options_; }
    bool suspended = true;
    bool keep = false;

    // Re-renders the field map (after a model change, a section or Level change).
    void Repaint();
    // Redraws only the ions over the rendered map (at samples while flying).
    void RedrawIons();
    void ShowSection(int kind);
    void SetLevel(double level);
    const QImage& Picture() const { return shown_; }

signals:
    void cursorMoved(double x, double y, double z, double value);
    void ionsCounted(int shown, int total, int flying);

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void ComposeIons();
    Simulation& sim_;
    ViewNavigator nav_;
    T_ColorScale scale_;
    SectionOptions options_;
    RgbImage map_; // the field map without ions
    QImage shown_; // map plus ions
    bool dragging_ = false;
    Qt::MouseButton button_ = Qt::NoButton;
    QPoint press_, current_;
};

// An RgbImage as a QImage (0x00BBGGRR → RGB32).
QImage ToQImage(const RgbImage& image);

} // namespace morvik::ui
