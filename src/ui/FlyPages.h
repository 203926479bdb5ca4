#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "run/Statistics.h"
#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QCPCurve;
class QCPGraph;
class QLineEdit;
class QSpinBox;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// The ion-population pages of the Fly tab: "PhaseSpace" (ions as points in a plane of two
// parameters, with the trend of their mean), "Hystograms" (one parameter's distribution) and
// "RMSstatistics" (means and deviations against time). The run's observer calls Sample().
class PhaseSpacePage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    PhaseSpacePage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void Reset() override { ClearTrend(); }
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
};

class HistogramPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    QWidget* Widget() override { return this; }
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
    std::vector<int> counts_;
};

class RmsStatisticsPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    RmsStatisticsPage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void Reset() override { Clear(); }
    void Sampled() override { Sample(); }
    void RedrawIfShown() override {
        if (isVisible()) Refresh();
    }
    // Records a sample when statistics are on; redraws when shown.
    void Sample();
    void Clear();
    void Refresh();
    RmsStatisticsRecorder& Recorder() { return recorder_; }
    // "Row Data from Chart:" with every checked series of the position (0) or velocity (1) chart.
    bool Save(int chart, const QString& path);

private:
    Simulation& sim_;
    RmsStatisticsRecorder recorder_;
    QCheckBox* on_ = nullptr;
    QComboBox* bottom_ = nullptr;
    QComboBox* deviation_ = nullptr;
    QCheckBox* thick_ = nullptr;
    QCustomPlot* charts_[2] = {};
    QCheckBox* shown_[12] = {};
};

// "SplatStatistics": ions remaining and ions splat against time, for all ions and per class
// (mass, charge, m/z or colour), and the ions remaining per mass.
class SplatStatisticsPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    QWidget* Widget() override { return this; }
    void RedrawIfShown() override {
        if (isVisible()) Refresh();
    }
    SplatStatisticsPage(Simulation& sim, QWidget* parent = nullptr);
    void Refresh();
    QCustomPlot& FlyChart() { return *fly_; }
    // "IonsAsTheyFly": every remaining-ions curve side by side, shorter ones padded with zeros.
    bool SaveIonsAsTheyFly(const QString& path);

private:
    Simulation& sim_;
    QComboBox* timeUnits_ = nullptr;
    QComboBox* groupBy_ = nullptr;
    QComboBox* widthLevel_ = nullptr;
    QLineEdit* samplingRate_ = nullptr;
    QCheckBox* all_ = nullptr;
    QCheckBox* groups_ = nullptr;
    QCustomPlot* fly_ = nullptr;
    QCustomPlot* splat_ = nullptr;
    QCustomPlot* mass_ = nullptr;
};

// "PoincareSection": the crossings of a plane, in the ion's colour, in six planes of
// coordinates and velocities. The run reports every crossing through AddCrossing.
class PoincarePage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    PoincarePage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void RedrawIfShown() override {
        if (isVisible()) Replot();
    }
    void ReadRunControls(RunControls& c) const override {
        ReadControls(c.ConditionsON, c.Z_Section, c.AxisSection, c.SectionVUnits);
    }
    void SectionCrossing(const TIon& ion, const std::array<double, 6>& point) override;
    // The run controls of the section: switch, plane position, axis and velocity units.
    void ReadControls(bool& on, std::string& position, int& axis, int& velocityUnits) const;
    // x, y, z and the three velocities interpolated to the plane.
    void AddCrossing(std::int32_t colour, const std::array<double, 6>& point);
    void Clean();
    void Replot();
    QCustomPlot* Chart(int k) { return charts_[k]; }
    int Crossings() const { return crossings_; }

private:
    Simulation& sim_;
    QCheckBox* on_ = nullptr;
    QLineEdit* position_ = nullptr;
    QComboBox* axis_ = nullptr;
    QComboBox* velocityUnits_ = nullptr;
    QCheckBox* boxes_ = nullptr;
    QCustomPlot* charts_[6] = {};
    std::map<int, QCPGraph*> graphs_[6]; // per chart, one point graph per ion colour
    int crossings_ = 0;
};

// Every parameter an axis may show, as its list entry: 0..28 absolute, 29.. the birth-state
// quantities (code = entry + 71).
int ParameterCodeOfEntry(int entry);
int EntryOfParameterCode(int code);

} // namespace morvik::ui
