#pragma once

#include <QWidget>

#include "analysis/Scans.h"
#include "ui/StudyPage.h"
#include "ui/WindowPage.h"

class QComboBox;
class QCPItemPixmap;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Scan2D": the mass resolving power, splat or flying share over a grid of two signal
// parameters, as one curve per V1 value and as a colour map.
class Scan2DPage : public StudyPage {
    Q_OBJECT
public:
    Scan2DPage(Simulation& sim, QWidget* parent = nullptr);
    // "Start Scanning"; false when refused or there are no ions.
    bool Start();
    // Skip: only the current run ends early.
    void Skip();
    const Scan2DResult& Result() const { return result_; }
    // Redraws both charts for the current display parameter and colours.
    void Redraw();
    bool SaveTable(const QString& path);
    bool SaveMap(const QString& path);
    QCustomPlot& Chart() { return *chart_; }
    QCustomPlot& MapChart() { return *map_; }

protected:
    void AfterCell() override { Redraw(); }
    void showEvent(QShowEvent* e) override;

private:
    void DrawColourBar(double maxValue, int scheme, int levels);
    int Display() const;

    Scan2DResult result_;
    bool haveGrid_ = false;
    QLineEdit* edits_[4] = {};
    QComboBox* display_ = nullptr;
    QComboBox* colourStyle_ = nullptr;
    QSpinBox* levels_ = nullptr;
    QComboBox* viewMode_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCustomPlot* map_ = nullptr;
    QCPItemPixmap* picture_ = nullptr;
    QLabel* colourBar_ = nullptr;
    QWidget* mapPanel_ = nullptr;
};

} // namespace morvik::ui
