#pragma once

#include <QWidget>
#include <map>
#include <vector>

#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QColor;
class QCustomPlot;
class QCPCurve;
class QCPGraph;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "PhaseSpace": the ions as points in a plane of two parameters, with the trend of their mean.
class PhaseSpacePage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    PhaseSpacePage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void Reset() override { ClearTrend(); }
    // Axis limits set by hand travel with the model as the chart's "Chart_Fly_GEN" element.
    void ModelLoaded() override;
    void StoreState(ControlStore& store) const override;
    void RedrawIfShown() override {
        if (isVisible()) Refresh();
    }
    void Refresh();
    // The axis parameters (codes of the ion-parameter evaluator) and their unit indices.
    void SetAxes(int xCode, int yCode);
    QCustomPlot& Chart() { return *chart_; }
    // " x y" per ion in the chart, after the chart's title and axis titles.
    bool SavePoints(const QString& path);
    void ClearTrend();
    // "Keep Trend": the trend drawn so far keeps its points under a legend, colour and width of
    // its own, and a new trend starts beside it.
    void KeepTrend(const QString& legend, bool showInLegend, const QColor& colour, int width);
    // "Remove Trend": drops the newest kept trend, or empties the only one.
    void RemoveTrend();
    int TrendCount() const { return static_cast<int>(trends_.size()); }
    // Multiplies an axis span by `factor` about its centre and keeps it there.
    void ScaleAxis(bool bottom, double factor);
    // The region list of the reference choice, after a load.
    void RefreshRegions();

protected:
    void showEvent(QShowEvent* e) override;

private:
    int Code(const QComboBox* box) const;
    int Region() const;
    int Reference() const;
    void FillUnits(QComboBox* units, int code);
    void AskKeepTrend();
    Simulation& sim_;
    QCustomPlot* chart_ = nullptr;
    QComboBox* xParam_ = nullptr;
    QComboBox* yParam_ = nullptr;
    QComboBox* xUnits_ = nullptr;
    QComboBox* yUnits_ = nullptr;
    QCheckBox* trend_ = nullptr;
    QCheckBox* boxes_ = nullptr;
    QComboBox* reference_ = nullptr; // the work bench or a region's frame, or the first ion
    QComboBox* region_ = nullptr;
    bool manualX_ = false, manualY_ = false; // an axis zoomed by hand keeps its range
    std::map<int, QCPGraph*> ionGraphs_;     // one point graph per ion colour
    QCPCurve* mean_ = nullptr;               // in time order, not sorted by its abscissa
    std::vector<QCPCurve*> trends_;          // the kept trends and, last, mean_
};

} // namespace morvik::ui
