/*
 * Each widget helper creates its widget with the given parent, so Qt's parent ownership deletes it
 * along with the page. The chart helpers work only on the y axis and the ranges they are given.
 * The one piece of lasting state is the static colour table, which all callers share.
 * DoubleClickEdit keeps an optional callback that takes over the double click from the base class.
 */
#pragma once

// What the pages of image charge, acceptance and sampling share: small helpers of their charts and
// controls.

#include "analysis/AnalysisObserver.h"
#include "analysis/ChartExport.h"
#include "analysis/ColorScale.h"
#include "analysis/StudyObserver.h"
#include "core/EvalCache.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/grids/Grid.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/WindowState.h"
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace morvik::ui::analysis_pages {

inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Room above the highest point for its marker and label.
inline void AddHeadroom(QCustomPlot* chart) {
    // A logarithmic axis is left alone; on a linear one the top grows by 15% of the span, so 0..10
    // becomes 0..11.5.
    if (chart->yAxis->scaleType() != QCPAxis::stLinear) return;
    const QCPRange r = chart->yAxis->range();
    chart->yAxis->setRangeUpper(r.upper + 0.15 * r.size());
}

// Widens an empty range so one value still gets axes.
inline QCPRange RangeOf(double lo, double hi) {
    // The negated test is true for NaN bounds as well as reversed ones, and both fall back to
    // -1..1.
    if (!(lo <= hi)) return {-1, 1};
    // A single value such as 5..5 becomes 4..6.
    if (hi - lo == 0) return {lo - 1, hi + 1};
    return {lo, hi};
}

inline QColor SeriesColour(int i) {
    static const QColor kColours[] = {Qt::red,      Qt::blue,       Qt::darkGreen, Qt::magenta,
                                      Qt::darkCyan, Qt::darkYellow, Qt::black,     Qt::gray};
    // Colours repeat after eight series, so series 8 is red again; callers pass non-negative
    // indices.
    return kColours[i % 8];
}

inline QPushButton* Button(QWidget* parent, QBoxLayout* layout, const QString& text,
                           const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
}

inline QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items,
                        int index = 0) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(index);
    return c;
}

inline QString AskSaveText(QWidget* parent, const QString& title) {
    // Overwriting is not confirmed here, because the callers ask through their own message service
    // once the dialog returns.
    return QFileDialog::getSaveFileName(parent, title, {}, "Text fiels (*.txt);;All Files (*.*)",
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

// A line edit that asks for a value on a double click.
class DoubleClickEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // When set, it replaces the line edit's own double-click handling, word selection included.
    std::function<void()> onDoubleClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (onDoubleClick)
            onDoubleClick();
        else
            QLineEdit::mouseDoubleClickEvent(e);
    }
};

} // namespace morvik::ui::analysis_pages
