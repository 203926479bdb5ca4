#pragma once

#include <QWidget>

#include "ui/WindowPage.h"

class QCheckBox;
class QCustomPlot;
class QLabel;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Signal Preview": the selected signal against time over a span of the clock, its amplitude
// spectrum, and a chart of kept curves.
class SignalPreviewPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    SignalPreviewPage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void SelectionChanged(const Selection& selection) override;
    // The signal slot the model tree has selected (0: none).
    void SetSignal(int slot) { signal_ = slot; }
    // "Compute"; false when nothing could be computed.
    bool Compute();
    QCustomPlot& TimeChart() { return *time_; }
    QCustomPlot& FrequencyChart() { return *frequency_; }
    QCustomPlot& KeptChart() { return *kept_; }

private:
    Simulation& sim_;
    int signal_ = 0;
    QCustomPlot* time_ = nullptr;
    QCustomPlot* frequency_ = nullptr;
    QCustomPlot* kept_ = nullptr;
    QLabel* samples_ = nullptr;
    QCheckBox* log_ = nullptr;
};

} // namespace morvik::ui
