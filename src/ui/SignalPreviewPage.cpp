/*
 * Previews one signal: the signal against time, its amplitude spectrum with the largest point
 * marked, and a third chart of kept curves. The controls row edits form values. Compute writes
 * every control into the simulation's control store and builds the preview settings from that
 * store and the current signal slot. It then refills the charts from the PreviewSignal result.
 * SelectionChanged only records the slot, so a new selection shows nothing until Compute runs
 * again. "Add to Plot" copies the current time curve to the kept chart, and "Clear All" empties
 * that chart.
 */
#include "ui/SignalPreviewPage.h"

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

SignalPreviewPage::SignalPreviewPage(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("Tab_SignalPreview");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    NumberEdit(this, grid, 0, 0, form::ESB_Signal_StartFrom);
    NumberEdit(this, grid, 0, 2, form::ESB_Signal_DisplayOver);
    auto* units = FormCombo(this, form::ESBRG_SignalTimeUnits);
    grid->addWidget(FormLabel(this, form::ESBRG_SignalTimeUnits), 0, 4);
    grid->addWidget(units, 0, 5);
    auto* compute = new QPushButton("Compute", this);
    compute->setObjectName("BTN_RefreshSignal");
    connect(compute, &QPushButton::clicked, this, [this] { Compute(); });
    grid->addWidget(compute, 0, 6);
    samples_ = new QLabel(this);
    samples_->setObjectName("Label_SignalPrev_Nsamples");
    grid->addWidget(samples_, 0, 7);
    auto* add = new QPushButton("Add to Plot", this);
    add->setObjectName("BTN_Add_SignalToChart");
    connect(add, &QPushButton::clicked, this, [this] {
        // Only a curve with data is kept. It takes the graph's current name, which Compute sets to
        // the series title.
        if (time_->graph(0)->dataCount() > 0) KeepCurve(time_, kept_, time_->graph(0)->name());
    });
    grid->addWidget(add, 0, 8);
    auto* clear = new QPushButton("Clear All", this);
    clear->setObjectName("BTN_Clear_SignalsChart");
    connect(clear, &QPushButton::clicked, this, [this] {
        kept_->clearGraphs();
        // The kept chart is cleared and redrawn on the next event-loop pass, not at once.
        kept_->replot(QCustomPlot::rpQueuedReplot);
    });
    grid->addWidget(clear, 0, 9);
    log_ = new QCheckBox("Logarithmic", this);
    log_->setObjectName("CB_LogSignalFFT");
    // Logarithmic applies to the spectrum chart only.
    connect(log_, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(frequency_, on); });
    grid->addWidget(log_, 0, 10);
    layout->addLayout(grid);

    time_ = NewChart(this, "Chart_Signal_Tdomain", "Signal");
    time_->addGraph()->setName("Signal");
    frequency_ = NewChart(this, "Chart_Signal_Fdomain", "Spectrum");
    frequency_->addGraph()->setName("Fdomain");
    // Compute relies on this order: graph 0 is the spectrum and graph 1 is the single maximum
    // point, drawn as a red circle with no line.
    QCPGraph* maximum = frequency_->addGraph();
    maximum->setName("Maximum");
    maximum->setLineStyle(QCPGraph::lsNone);
    maximum->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::red, 7));
    kept_ = NewChart(this, "Chart_Signals", "Signals");
    auto* charts = new QHBoxLayout;
    charts->addWidget(time_, 1);
    charts->addWidget(frequency_, 1);
    layout->addLayout(charts, 1);
    layout->addWidget(kept_, 1);
}

bool SignalPreviewPage::Compute() {
    // The edits are read through the control store, as a batch run reads them from the file.
    StoreWindowControls(*this, sim_.controls);
    const SignalPreview p =
        PreviewSignal(sim_, SignalPreviewSettingsFromStore(sim_.controls, signal_));
    QCPGraph* t = time_->graph(0);
    // All three graphs are cleared before the Computed check, so a failed preview does not leave
    // the previous curves in the data.
    t->data()->clear();
    frequency_->graph(0)->data()->clear();
    frequency_->graph(1)->data()->clear();
    // The title is set before the Computed check, so a failed preview can still show its title.
    if (!p.Title.empty()) SetChartTitle(time_, QString::fromStdString(p.Title));
    if (!p.Computed) {
        time_->replot(QCustomPlot::rpQueuedReplot);
        return false;
    }
    t->setName(QString::fromStdString(p.SeriesTitle));
    // The pen colour comes from the model colour the preview reports, with width 1.
    t->setPen(QPen(ModelColour(p.Color), 1));
    // Both ends of every step: a step line whose keys repeat, so the points are added in order.
    for (const auto& [x, y] : p.Points)
        t->addData(x, y);
    for (const auto& [f, a] : p.Spectrum)
        frequency_->graph(0)->addData(f, a);
    // The maximum is one (frequency, amplitude) pair taken from the preview.
    frequency_->graph(1)->addData(p.Maximum.first, p.Maximum.second);
    SetChartTitle(frequency_, QString::fromStdString(p.Title));
    time_->xAxis->setLabel(QString::fromStdString(p.TimeCaption));
    // The kept chart shares the time caption, so kept curves are labelled in the same time unit.
    kept_->xAxis->setLabel(QString::fromStdString(p.TimeCaption));
    frequency_->xAxis->setLabel(QString::fromStdString(p.FrequencyCaption));
    samples_->setText(QString::fromStdString(p.SamplesLabel));
    // Only the time and spectrum charts are rescaled; the kept chart keeps its own axes.
    for (QCustomPlot* c : {time_, frequency_}) {
        c->rescaleAxes();
        c->replot(QCustomPlot::rpQueuedReplot);
    }
    return true;
}

void SignalPreviewPage::SelectionChanged(const Selection& selection) {
    // Any selection that is not a signal resets the slot to 0, meaning none.
    SetSignal(selection.kind == SelSignal ? selection.index : 0);
}

} // namespace morvik::ui
