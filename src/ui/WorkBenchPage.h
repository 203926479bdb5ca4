#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

class SectionViewWidget;

// The "WorkBench" page of the Fly tab: the section view with its control panel
// ("Panel_ViewSet": sections, Level, colour scheme, preview variable, switches, picture save and
// copy), the cursor read-out and the ion counts.
class WorkBenchPage : public QWidget {
    Q_OBJECT
public:
    WorkBenchPage(Simulation& sim, QWidget* parent = nullptr);

    SectionViewWidget& View() { return *view_; }
    // Reads every control into the view's switches (after the controls were restored from a
    // work bench file with their signals blocked).
    void ApplyControls();
    // Asks for a ".bmp" or ".png" file and writes the picture as shown.
    void SavePicture();
    void CopyPicture();

private:
    void ShowCursor(double x, double y, double z, double v);
    Simulation& sim_;
    SectionViewWidget* view_ = nullptr;
    QWidget* panel_ = nullptr;
    QPushButton* showPanel_ = nullptr;
    QLineEdit* level_ = nullptr;
    QComboBox* scheme_ = nullptr;
    QComboBox* variable_ = nullptr;
    QCheckBox* dcOnly_ = nullptr;
    QCheckBox* selectedField_ = nullptr;
    QCheckBox* colourScale_ = nullptr;
    QCheckBox* boxes_ = nullptr;
    QCheckBox* axes_ = nullptr;
    QCheckBox* keep_ = nullptr;
    QCheckBox* clipped_ = nullptr;
    QCheckBox* proportional_ = nullptr;
    QLineEdit* cursor_[4] = {};
    QLabel* selected_ = nullptr;
    QLabel* total_ = nullptr;
    QLabel* flying_ = nullptr;
};

} // namespace morvik::ui
