#pragma once

#include <QWidget>
#include <string>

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
    void ModelLoaded() override;
    void RedrawIfShown() override {
        if (isVisible()) Refresh();
    }
    SplatStatisticsPage(Simulation& sim, QWidget* parent = nullptr);
    void Refresh();
    QCustomPlot& FlyChart() { return *fly_; }
    // "IonsAsTheyFly": every remaining-ions curve side by side, shorter ones padded with zeros.
    bool SaveIonsAsTheyFly(const QString& path);
    // The bars of remaining ions per mass, and the splat counts per bin of the chosen region.
    bool SaveRemainingPerMass(const QString& path);
    bool SaveSplatStatistics(const QString& path);

protected:
    void showEvent(QShowEvent* e) override;

private:
    double StepMicroseconds() const;
    int Region() const;
    std::string PopulationTitle() const;

    Simulation& sim_;
    QComboBox* timeUnits_ = nullptr;
    QComboBox* groupBy_ = nullptr;
    QComboBox* widthLevel_ = nullptr;
    QComboBox* region_ = nullptr;
    QLineEdit* samplingRate_ = nullptr;
    QCheckBox* all_ = nullptr;
    QCheckBox* groups_ = nullptr;
    QCustomPlot* fly_ = nullptr;
    QCustomPlot* splat_ = nullptr;
    QCustomPlot* mass_ = nullptr;
};

} // namespace morvik::ui
