#pragma once

#include <QWidget>

#include "ui/WindowPage.h"

class QCustomPlot;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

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
