#pragma once

#include <QWidget>

#include "analysis/Focus.h"
#include "analysis/Scans.h"
#include "ui/StudyPage.h"
#include "ui/WindowPage.h"

class QCPGraph;
class QCustomPlot;
class QLineEdit;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Focus": the signal voltage that makes the beam narrowest, found by Brent's minimisation.
class FocusPage : public StudyPage {
    Q_OBJECT
public:
    FocusPage(Simulation& sim, QWidget* parent = nullptr);
    // BTN_Focus_Start; false when refused or nothing ran (no ions, no such signal).
    bool Start();
    const ScanTable& Table() const { return table_; }
    const FocusResult& Result() const { return result_; }
    bool SaveData(const QString& path);
    QCustomPlot& Chart() { return *chart_; }

private:
    ScanTable table_;
    FocusResult result_;
    QLineEdit* vmin_ = nullptr;
    QLineEdit* vmax_ = nullptr;
    QLineEdit* absErr_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCPGraph* level_ = nullptr;
    QCPGraph* focusing_ = nullptr;
};

} // namespace morvik::ui
