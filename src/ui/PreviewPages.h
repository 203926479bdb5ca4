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

// "Potential Preview": the view's preview variable along a line through the model, its export
// with the potential's derivatives, and a chart of kept curves.
class PotentialPreviewPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    PotentialPreviewPage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    // The line samples what the section view shows; without a source, what SetVariable set.
    void SetViewOptionsSource(std::function<const SectionOptions&()> source) {
        viewOptions_ = std::move(source);
    }
    // The view's preview variable and switches the line samples.
    void SetVariable(int variable, bool dcOnly, bool selectedFields);
    bool Compute();
    bool Save(const QString& path);
    QCustomPlot& Chart() { return *chart_; }
    QCustomPlot& KeptChart() { return *kept_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    Simulation& sim_;
    std::function<const SectionOptions&()> viewOptions_;
    int variable_ = 0;
    bool dcOnly_ = false, selected_ = false;
    QCustomPlot* chart_ = nullptr;
    QCustomPlot* kept_ = nullptr;
};

} // namespace morvik::ui
