/*
 * Declares the histogram page, a widget that serves as a window page. It rebuilds its chart from
 * the ion store on each Refresh and redraws from the page hooks only while it is visible. The
 * counts and corner lists of the last Refresh are kept for Counts() and Save.
 */
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <vector>

#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCPCurve;
class QCPGraph;
class QCustomPlot;
class QLineEdit;
class QSpinBox;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Hystograms": the distribution of one ion parameter.
class HistogramPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    QWidget* Widget() override { return this; }
    // Refills the region choice after a model load.
    void ModelLoaded() override;
    void RedrawIfShown() override {
        if (isVisible()) Refresh();
    }
    HistogramPage(Simulation& sim, QWidget* parent = nullptr);
    void Refresh();
    QCustomPlot& Chart() { return *chart_; }
    // The bar counts of the last refresh.
    const std::vector<int>& Counts() const { return counts_; }
    bool Save(const QString& path);

private:
    Simulation& sim_;
    QCustomPlot* chart_ = nullptr;
    QComboBox* param_ = nullptr;
    QComboBox* units_ = nullptr;
    QSpinBox* bars_ = nullptr;
    QLineEdit* xmin_ = nullptr;
    QLineEdit* xstep_ = nullptr;
    QCheckBox* autoRange_ = nullptr;
    QComboBox* countIons_ = nullptr;
    QComboBox* style_ = nullptr;
    QComboBox* region_ = nullptr;
    QCheckBox* showIons_ = nullptr;
    QSpinBox* penWidth_ = nullptr;
    QCPCurve* barsCurve_ = nullptr;
    // Keyed by the masked ion colour; the chart owns the graphs.
    std::map<std::int32_t, QCPGraph*> ionGraphs_;
    std::vector<int> counts_;
    // The drawn corners, in drawing order, as Save writes them.
    std::vector<double> keys_, heights_;
};

} // namespace morvik::ui
