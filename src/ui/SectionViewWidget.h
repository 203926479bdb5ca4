#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>
#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "analysis/ColorScale.h"
#include "analysis/SectionRender.h"
#include "analysis/ViewWindow.h"
#include "workbench/TrajectoryFile.h"

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// The work bench section picture ("PBcut"): the model library renders the field map, this widget
// shows it, draws the ions live or replays a recorded trajectory file over it, writes the time
// label, the statistics overlay and the colour scale's texts, and turns mouse gestures into the
// view navigator's steps.
class SectionViewWidget : public QWidget {
    Q_OBJECT
public:
    SectionViewWidget(Simulation& sim, QWidget* parent = nullptr);
    ~SectionViewWidget() override;

    ViewNavigator& Navigator() { return nav_; }
    T_ColorScale& Scale() { return scale_; }
    SectionOptions& Options() { return options_; }
    bool suspended = true;
    bool keep = false;
    bool axes = false;
    // While ions fly the picture follows them; afterwards every repaint replays the recorded
    // trajectory file, when there is one, over the new map.
    bool live = false;
    std::filesystem::path trajectoryPath;

    // Re-renders the field map (after a model change, a section or Level change).
    void Repaint();
    // Redraws only the ions over the rendered map (at samples while flying).
    void RedrawIons();
    // The same for a sample of a running fly: the view draws only as often as keeps its drawing
    // under a 24th of the flight's time between frames, so a large cloud flies nearly as fast
    // with the view open (10^5 ions take about 10 ms a frame), and not at all while its page is
    // in the back: it draws the ions when it comes to the front. With Keep on, a sample not
    // shown still leaves its trace. The end of a run calls RedrawIons, so the last state is
    // always shown.
    void RedrawIonsLive();
    void ShowSection(int kind);
    void SetLevel(double level);
    // The picture as shown: the map with the ions and the colour strip, without the texts.
    const QImage& Picture() const { return shown_; }
    // The picture with every text drawn on it, as saved and copied.
    QImage Snapshot() const;

    // Plays a trajectory file over the map, a few frames per event-loop turn. False when the
    // file is missing, empty or not a trajectory file (a replay that cannot start is silent).
    bool StartReplay(const std::filesystem::path& path);
    void StopReplay();
    bool Replaying() const { return replay_ != nullptr; }
    // Frames drawn by the current or last replay.
    int ReplayedFrames() const { return replayedFrames_; }

signals:
    void cursorMoved(double x, double y, double z, double value);
    void ionsCounted(int shown, int total, int flying);
    void replayFinished();

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    struct Replay;
    void ComposeIons();
    void ReplayFrames();
    void DrawTexts(class QPainter& p, int x0, int y0) const;
    void DrawGuide(class QPainter& p) const;
    Simulation& sim_;
    ViewNavigator nav_;
    T_ColorScale scale_;
    SectionOptions options_;
    RgbImage map_; // the field map without ions
    QImage shown_; // map plus ions
    SectionStatistics stats_;
    bool dragging_ = false;
    bool ctrl_ = false;
    Qt::MouseButton button_ = Qt::NoButton;
    QPoint press_, current_;
    std::unique_ptr<Replay> replay_;
    QTimer replayTimer_;
    std::chrono::steady_clock::time_point nextLiveFrame_{};
    bool staleIons_ = false; // samples went by while the view was hidden
    int replayedFrames_ = 0;
    double labelTime_ = 0;
    int stripShown_ = 0; // the colour strip width the current window was fitted for
};

// An RgbImage as a QImage (0x00BBGGRR → RGB32).
QImage ToQImage(const RgbImage& image);

} // namespace morvik::ui
