#pragma once

#include <QWidget>

#include "run/Statistics.h"
#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCustomPlot;
class QLineEdit;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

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

} // namespace morvik::ui
