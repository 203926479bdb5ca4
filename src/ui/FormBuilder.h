#pragma once

// Widgets made from the settings declarations of the model library: each takes its control name
// as objectName (the work bench keeps window state by it), its default, range and items, and its
// caption as the label beside it, so the window shows what the runner's readers assume.

#include <QStringList>

#include "workbench/SettingsForms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QWidget;

namespace morvik {

// A number or text edit showing the declared default.
QLineEdit* FormEdit(QWidget* parent, const FormControl& control);
// A spin box over the declared range at the declared default.
QSpinBox* FormSpin(QWidget* parent, const FormControl& control);
// A choice with the declared items, or with `items` for a choice the model fills.
QComboBox* FormCombo(QWidget* parent, const FormControl& control, const QStringList& items = {});
// A check box captioned and checked as declared.
QCheckBox* FormCheck(QWidget* parent, const FormControl& control);
QLabel* FormLabel(QWidget* parent, const FormControl& control);

// The declared default as an edit shows it.
QString FormDefault(const FormControl& control);

} // namespace morvik
