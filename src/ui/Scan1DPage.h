#pragma once

#include <QWidget>

#include "analysis/Scans.h"
#include "ui/StudyPage.h"
#include "ui/WindowPage.h"

class QComboBox;
class QCPGraph;
class QCustomPlot;
class QLabel;
class QLineEdit;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Scan1D": runs repeated while a signal amplitude, the axial energy or the ion mass steps from
// start to stop, the splat or flying count or the beam width charted against it.
class Scan1DPage : public StudyPage {
    Q_OBJECT
public:
    Scan1DPage(Simulation& sim, QWidget* parent = nullptr);
    // BTN_Scan1D_Start; false when the settings were refused.
    bool Start();
    const ScanTable& Table() const { return table_; }
    // "Save Scan Data" to `path` (the overwrite question is the caller's).
    bool SaveData(const QString& path);
    QCustomPlot& Chart() { return *chart_; }

private:
    void ParameterChanged(int parameter);

    ScanTable table_;
    QComboBox* parameter_ = nullptr;
    QComboBox* result_ = nullptr;
    QLineEdit* start_x_ = nullptr;
    QLineEdit* stop_x_ = nullptr;
    QLineEdit* step_x_ = nullptr;
    QLabel* units_[3] = {};
    QLabel* x_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCPGraph* level_ = nullptr;
    QCPGraph* detected_ = nullptr;
};

} // namespace morvik::ui
