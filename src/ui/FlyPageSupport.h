#pragma once

// What the pages of the Fly tab share: small helpers of their charts and controls.

#include "analysis/ChartExport.h"
#include "core/Ion.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "regions/Region.h"
#include "run/IonParameters.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace morvik::ui::fly_pages {

constexpr int kAbsoluteEntries = 29;
constexpr int kBirthEntries = 20;

// Every parameter an axis may show, as its list entry: 0..28 absolute, 29.. the birth-state
// quantities (code = entry + 71).
inline int ParameterCodeOfEntry(int entry) {
    return entry < kAbsoluteEntries ? entry : entry + 71;
}

inline int EntryOfParameterCode(int code) {
    return code < 100 ? code : code - 71;
}

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

inline void FillParameters(QComboBox* box) {
    for (int e = 0; e < kAbsoluteEntries + kBirthEntries; ++e)
        box->addItem(Q(ParameterName(ParameterCodeOfEntry(e))));
}

inline QString AxisTitle(int code, int unit) {
    return Q(ParameterName(code)) + ", " + Q(ParameterUnit(code, unit));
}

// Widens an empty range so a chart of ions at one value still has axes.
inline QCPRange RangeOf(double lo, double hi) {
    if (!(lo <= hi)) return {-1, 1};
    if (hi - lo == 0) return {lo - 1, hi + 1};
    return {lo, hi};
}

// A region choice: "All Regions", then "r: title" for every region; `keep` stays chosen when it
// still names an item.
inline void FillRegionChoice(QComboBox* box, const Simulation& sim, int keep) {
    const QSignalBlocker block(box);
    box->clear();
    box->addItem("All Regions");
    for (int r = 1; r <= sim.Regions.Count(); ++r)
        box->addItem(QString::asprintf("%d: %s", r, sim.Regions[r].Title.c_str()));
    box->setCurrentIndex(keep >= 0 && keep < box->count() ? keep : 0);
}

inline QString AskSaveText(QWidget* parent, const QString& title) {
    return QFileDialog::getSaveFileName(parent, title, {}, "Text fiels (*.txt)");
}

inline QString AskSaveScanData(QWidget* parent) {
    return QFileDialog::getSaveFileName(parent, {}, {}, "Text fiels (*.txt);;All Files (*)");
}

} // namespace morvik::ui::fly_pages
