#pragma once

// What the pages of the previews share: small helpers of their charts and controls.

#include "analysis/Previews.h"
#include "analysis/SectionRender.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/WindowState.h"
#include "workbench/ModelTree.h"
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcustomplot.h>

namespace morvik::ui::preview_pages {

// A copy of a graph's points as a new line of width 2 in the kept-curves chart.
inline void KeepCurve(QCustomPlot* from, QCustomPlot* to, const QString& name) {
    const QCPGraph* source = from->graph(0);
    QCPGraph* copy = to->addGraph();
    copy->setName(name);
    copy->setPen(QPen(source->pen().color(), 2));
    copy->data()->set(*source->data());
    to->legend->setVisible(true);
    to->rescaleAxes();
    to->replot(QCustomPlot::rpQueuedReplot);
}

inline QLineEdit* NumberEdit(QWidget* parent, QGridLayout* grid, int row, int col,
                             const FormControl& control) {
    auto* e = FormEdit(parent, control);
    e->setMaximumWidth(90);
    grid->addWidget(FormLabel(parent, control), row, col);
    grid->addWidget(e, row, col + 1);
    return e;
}

} // namespace morvik::ui::preview_pages
