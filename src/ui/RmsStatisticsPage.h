#pragma once

#include <QWidget>

#include "run/Statistics.h"
#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCPCurve;
class QCustomPlot;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "RMSstatistics": means and deviations of the ions against time, recorded at every sample.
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
    QCPCurve* curves_[2][6] = {};
    QComboBox* timeUnits_ = nullptr;
    QCheckBox* shown_[12] = {};
};

} // namespace morvik::ui
