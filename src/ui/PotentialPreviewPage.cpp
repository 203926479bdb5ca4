/*
 * Plots a preview variable sampled along a line through the model, exports it to text, and keeps
 * copies of curves in a second chart. Compute and Save first store the page's controls into
 * sim_.controls and read the preview settings back from there. They then override the variable and
 * view switches with the page's own, which SetVariable sets or showEvent pulls from the view
 * source each time the page is shown. "Add" copies the current curve into the kept chart, and
 * "Clear All" empties that chart only.
 */
#include "ui/PotentialPreviewPage.h"

#include "analysis/Previews.h"
#include "analysis/SectionRender.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/PreviewPageSupport.h"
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

namespace morvik::ui {

using namespace preview_pages;

PotentialPreviewPage::PotentialPreviewPage(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("Tab_PotentialPreview");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // NumberEdit puts the label in the given column and the edit in the next one, so each field
    // takes columns 0, 2, 4 or 6.
    NumberEdit(this, grid, 0, 0, form::ESB_AxVoltage_Xo);
    NumberEdit(this, grid, 0, 2, form::ESB_AxVoltage_Yo);
    NumberEdit(this, grid, 0, 4, form::ESB_AxVoltage_Zo);
    NumberEdit(this, grid, 1, 0, form::ESB_AxVoltage_Kx);
    NumberEdit(this, grid, 1, 2, form::ESB_AxVoltage_Ky);
    NumberEdit(this, grid, 1, 4, form::ESB_AxVoltage_Kz);
    NumberEdit(this, grid, 0, 6, form::ESB_AxVoltage_Step);
    NumberEdit(this, grid, 1, 6, form::ESB_AxVoltage_Length);
    auto* compute = new QPushButton("Compute", this);
    compute->setObjectName("BTN_ComputeVoltage");
    connect(compute, &QPushButton::clicked, this, [this] { Compute(); });
    grid->addWidget(compute, 0, 8);
    auto* save = new QPushButton("Save", this);
    save->setObjectName("BTN_SaveAxialField");
    connect(save, &QPushButton::clicked, this, [this] {
        // The dialog's own overwrite prompt is off because sim_.messages.ConfirmOverwrite asks
        // instead; Save runs only if it agrees.
        const QString file =
            QFileDialog::getSaveFileName(this, {}, {}, "Text fiels (*.txt);;All Files (*.*)",
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) Save(file);
    });
    grid->addWidget(save, 1, 8);
    auto* add = new QPushButton("Add", this);
    add->setObjectName("BTN_Add_VoltageDistribution");
    connect(add, &QPushButton::clicked, this, [this] {
        // A curve is kept only when the current one has points. It is named by its position, so
        // with two kept curves the next is named "3".
        if (chart_->graph(0)->dataCount() > 0)
            KeepCurve(chart_, kept_, QString::number(kept_->graphCount() + 1));
    });
    grid->addWidget(add, 0, 9);
    auto* clear = new QPushButton("Clear All", this);
    clear->setObjectName("BTN_Clear_VoltageDistribution");
    connect(clear, &QPushButton::clicked, this, [this] {
        kept_->clearGraphs();
        kept_->replot(QCustomPlot::rpQueuedReplot);
    });
    grid->addWidget(clear, 1, 9);
    auto* log = new QCheckBox("Logarithmic", this);
    log->setObjectName("CB_LogAxialVoltage");
    // Each checkbox switches the logarithmic scale of its own chart only.
    connect(log, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(chart_, on); });
    grid->addWidget(log, 0, 10);
    auto* logKept = new QCheckBox("Logarithmic", this);
    logKept->setObjectName("CB_LogAxialVoltages");
    connect(logKept, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(kept_, on); });
    grid->addWidget(logKept, 1, 10);
    layout->addLayout(grid);
    chart_ = NewChart(this, "Chart_AxialVoltage", "Distribution");
    QCPGraph* g = chart_->addGraph();
    g->setName("Distribution");
    g->setPen(QPen(Qt::blue, 1));
    chart_->xAxis->setLabel("[mm]");
    kept_ = NewChart(this, "Chart_AxialVoltages", "Distributions");
    kept_->xAxis->setLabel("[mm]");
    layout->addWidget(chart_, 1);
    layout->addWidget(kept_, 1);
}

void PotentialPreviewPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Without a source, the values last given to SetVariable stay in force.
    if (!viewOptions_) return;
    const SectionOptions& o = viewOptions_();
    SetVariable(o.variable, o.view.DCOnly, o.view.SelectedFields);
}

void PotentialPreviewPage::SetVariable(int variable, bool dcOnly, bool selectedFields) {
    // Clamped to 0 through 12 so that the kPreviewVariables lookup in Compute stays in range.
    variable_ = std::clamp(variable, 0, 12);
    dcOnly_ = dcOnly;
    selected_ = selectedFields;
}

bool PotentialPreviewPage::Compute() {
    // The controls are stored first so that the settings read back include the latest edits.
    StoreWindowControls(*this, sim_.controls);
    PotentialPreviewSettings s = PotentialPreviewSettingsFromStore(sim_.controls);
    // The page's variable and view switches replace whatever the store holds for them.
    s.Variable = variable_;
    s.View.DCOnly = dcOnly_;
    s.View.SelectedFields = selected_;
    const PotentialPreview p = PreviewPotential(sim_, s);
    QCPGraph* g = chart_->graph(0);
    g->data()->clear();
    const QString axis = kPreviewVariables[variable_].text;
    chart_->yAxis->setLabel(axis);
    SetChartTitle(chart_, axis + " along the line");
    // When the preview is not computed, the graph is left empty but the labels still show the
    // variable; the return value reports the result.
    if (p.Computed)
        for (const auto& [x, y] : p.Points)
            g->addData(x, y);
    chart_->rescaleAxes();
    chart_->replot(QCustomPlot::rpQueuedReplot);
    return p.Computed;
}

bool PotentialPreviewPage::Save(const QString& path) {
    StoreWindowControls(*this, sim_.controls);
    PotentialPreviewSettings s = PotentialPreviewSettingsFromStore(sim_.controls);
    s.Variable = variable_;
    s.View.DCOnly = dcOnly_;
    s.View.SelectedFields = selected_;
    TextWriter out;
    // Only the first line of the chart title is passed to the export.
    WritePotentialPreview(sim_, out, s, ChartTitle(chart_).section('\n', 0, 0).toStdString(),
                          chart_->yAxis->label().toStdString());
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
