#pragma once

#include <QDialog>

#include "workbench/SettingsEdit.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace morvik::ui {

// The settings window ("TMVsettings"): integration, space charge, grids and message switches.
// Changes take effect only with "Apply".
class SettingsWindow : public QDialog {
    Q_OBJECT
public:
    SettingsWindow(const SettingsInput& current, QWidget* parent = nullptr);
    SettingsInput Result() const;

private:
    QComboBox* driver_;
    QLineEdit* step_;
    QWidget* stepPanel_;
    QWidget* scalesPanel_;
    QLineEdit* scales_[7];
    QComboBox* spaceCharge_;
    QLineEdit* theta_;
    QCheckBox* removeGrids_;
    QCheckBox* quiet_;
    QCheckBox* info_;
    QCheckBox* confirm_;
    QCheckBox* test_;
    QCheckBox* progress_;
    QSpinBox* threads_;
};

} // namespace morvik::ui
