/*
 * Two preview tabs that copy their form edits into the simulation's control store, ask the
 * analysis layer for a preview, and draw the result on QCustomPlot charts. SignalPreviewPage plots
 * the selected signal against time and its spectrum, with a red marker at the maximum.
 * PotentialPreviewPage plots one variable along a line and can export it to a text file. On both
 * tabs, an Add button copies the current curve into a "kept" chart through KeepCurve so that runs
 * can be compared, and Clear All empties that chart. PotentialPreviewPage gets its variable and
 * switches from SetVariable, or from the view-options source each time the tab is shown.
 */
#include "ui/PreviewPages.h"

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

#include "analysis/Previews.h"
#include "analysis/SectionRender.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/WindowState.h"
#include "workbench/ModelTree.h"

namespace morvik::ui {

namespace {

// A copy of a graph's points as a new line of width 2 in the kept-curves chart.
void KeepCurve(QCustomPlot* from, QCustomPlot* to, const QString& name) {
    // Only graph(0) of `from` is read, so the source chart must have at least one graph; both
    // callers check that it holds points first.
    const QCPGraph* source = from->graph(0);
    QCPGraph* copy = to->addGraph();
    copy->setName(name);
    copy->setPen(QPen(source->pen().color(), 2));
    // The points are copied into the new graph's own container, so a later Compute that clears the
    // source leaves the kept curve as it was.
    copy->data()->set(*source->data());
    to->legend->setVisible(true);
    to->rescaleAxes();
    // A queued replot redraws once on the event loop, even when several changes ask for it in a
    // row.
    to->replot(QCustomPlot::rpQueuedReplot);
}

// The label goes in column `col` and the edit in `col + 1`, so each field takes two grid columns;
// the callers step `col` by 2.
QLineEdit* NumberEdit(QWidget* parent, QGridLayout* grid, int row, int col,
                      const ControlSpec& spec) {
    auto* e = FormEdit(parent, spec);
    e->setMaximumWidth(90);
    grid->addWidget(FormLabel(parent, spec), row, col);
    grid->addWidget(e, row, col + 1);
    return e;
}

} // namespace

// One grid row of controls sits on top, the time and frequency charts share the middle row, and
// the kept chart fills the bottom; each chart has stretch 1.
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
        // The kept curve takes the time graph's name, which Compute sets to the series title; an
        // empty graph is not copied.
        if (time_->graph(0)->dataCount() > 0) KeepCurve(time_, kept_, time_->graph(0)->name());
    });
    grid->addWidget(add, 0, 8);
    auto* clear = new QPushButton("Clear All", this);
    clear->setObjectName("BTN_Clear_SignalsChart");
    connect(clear, &QPushButton::clicked, this, [this] {
        kept_->clearGraphs();
        kept_->replot(QCustomPlot::rpQueuedReplot);
    });
    grid->addWidget(clear, 0, 9);
    log_ = new QCheckBox("Logarithmic", this);
    log_->setObjectName("CB_LogSignalFFT");
    // The switch changes only the frequency chart's axis; the time and kept charts keep a linear
    // scale.
    connect(log_, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(frequency_, on); });
    grid->addWidget(log_, 0, 10);
    layout->addLayout(grid);

    time_ = NewChart(this, "Chart_Signal_Tdomain", "Signal");
    // Compute depends on these indexes: time_ graph 0 is the signal, frequency_ graph 0 is the
    // spectrum, and frequency_ graph 1 is the maximum marker.
    time_->addGraph()->setName("Signal");
    frequency_ = NewChart(this, "Chart_Signal_Fdomain", "Spectrum");
    frequency_->addGraph()->setName("Fdomain");
    QCPGraph* maximum = frequency_->addGraph();
    maximum->setName("Maximum");
    // The maximum is a single point, so it is drawn as a circle with no connecting line.
    maximum->setLineStyle(QCPGraph::lsNone);
    maximum->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::red, 7));
    kept_ = NewChart(this, "Chart_Signals", "Signals");
    auto* charts = new QHBoxLayout;
    charts->addWidget(time_, 1);
    charts->addWidget(frequency_, 1);
    layout->addLayout(charts, 1);
    layout->addWidget(kept_, 1);
}

// Old points are cleared before the result is checked, so a failed preview leaves empty charts.
// The time chart's title is updated whenever the preview returns one, even on failure, and only
// the time chart is redrawn on that path.
bool SignalPreviewPage::Compute() {
    // The edits are read through the control store, as a batch run reads them from the file.
    StoreWindowControls(*this, sim_.controls);
    const SignalPreview p =
        PreviewSignal(sim_, SignalPreviewSettingsFromStore(sim_.controls, signal_));
    QCPGraph* t = time_->graph(0);
    t->data()->clear();
    frequency_->graph(0)->data()->clear();
    frequency_->graph(1)->data()->clear();
    if (!p.Title.empty()) SetChartTitle(time_, QString::fromStdString(p.Title));
    if (!p.Computed) {
        time_->replot(QCustomPlot::rpQueuedReplot);
        return false;
    }
    t->setName(QString::fromStdString(p.SeriesTitle));
    t->setPen(QPen(ModelColour(p.Color), 1));
    // Both ends of every step: a step line whose keys repeat, so the points are added in order.
    for (const auto& [x, y] : p.Points)
        t->addData(x, y);
    for (const auto& [f, a] : p.Spectrum)
        frequency_->graph(0)->addData(f, a);
    // The spectrum's maximum is one (frequency, amplitude) pair and becomes the marker graph's
    // only point.
    frequency_->graph(1)->addData(p.Maximum.first, p.Maximum.second);
    SetChartTitle(frequency_, QString::fromStdString(p.Title));
    time_->xAxis->setLabel(QString::fromStdString(p.TimeCaption));
    // The kept chart shares the time caption, so kept signal curves and the live signal have the
    // same x-axis label.
    kept_->xAxis->setLabel(QString::fromStdString(p.TimeCaption));
    frequency_->xAxis->setLabel(QString::fromStdString(p.FrequencyCaption));
    samples_->setText(QString::fromStdString(p.SamplesLabel));
    for (QCustomPlot* c : {time_, frequency_}) {
        c->rescaleAxes();
        c->replot(QCustomPlot::rpQueuedReplot);
    }
    return true;
}

// The edits whose names end in Xo, Yo and Zo sit on row 0 and those ending in Kx, Ky and Kz on row
// 1; Step and Length share column 6, and the buttons take columns 8 to 10.
PotentialPreviewPage::PotentialPreviewPage(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("Tab_PotentialPreview");
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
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
        const QString file =
            QFileDialog::getSaveFileName(this, {}, {}, "Text fiels (*.txt);;All Files (*.*)",
                                         nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) Save(file);
    });
    grid->addWidget(save, 1, 8);
    auto* add = new QPushButton("Add", this);
    add->setObjectName("BTN_Add_VoltageDistribution");
    connect(add, &QPushButton::clicked, this, [this] {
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
    // Each chart has its own Logarithmic switch: this one for the live curve, the next one for the
    // kept curves.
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

// Each time the tab is shown, the variable and switches are taken again from the section view's
// options, so Compute follows the current view. Without a source, the values from the last
// SetVariable call stay in place.
void PotentialPreviewPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (!viewOptions_) return;
    const SectionOptions& o = viewOptions_();
    SetVariable(o.variable, o.view.DCOnly, o.view.SelectedFields);
}

void SignalPreviewPage::SelectionChanged(const Selection& selection) {
    // Any selection that is not a signal resets the slot to 0.
    SetSignal(selection.kind == SelSignal ? selection.index : 0);
}

void PotentialPreviewPage::SetVariable(int variable, bool dcOnly, bool selectedFields) {
    // variable_ later indexes kPreviewVariables, so it is clamped to 0..12: for example, 15
    // becomes 12 and -1 becomes 0.
    variable_ = std::clamp(variable, 0, 12);
    dcOnly_ = dcOnly;
    selected_ = selectedFields;
}

// Settings are read from the store, and then the page's own variable and view switches override
// them. The axis label and title are set even when the preview fails, and the chart is cleared, so
// a failure shows an empty, labelled chart.
bool PotentialPreviewPage::Compute() {
    StoreWindowControls(*this, sim_.controls);
    PotentialPreviewSettings s = PotentialPreviewSettingsFromStore(sim_.controls);
    s.Variable = variable_;
    s.View.DCOnly = dcOnly_;
    s.View.SelectedFields = selected_;
    const PotentialPreview p = PreviewPotential(sim_, s);
    QCPGraph* g = chart_->graph(0);
    g->data()->clear();
    const QString axis = kPreviewVariables[variable_].text;
    chart_->yAxis->setLabel(axis);
    SetChartTitle(chart_, axis + " along the line");
    if (p.Computed)
        for (const auto& [x, y] : p.Points)
            g->addData(x, y);
    chart_->rescaleAxes();
    chart_->replot(QCustomPlot::rpQueuedReplot);
    return p.Computed;
}

// The settings are built exactly as Compute builds them, so the export uses the same line and
// variable as the chart. Only the first line of the chart title is passed: "Ez along the
// line\nmore" gives "Ez along the line".
bool PotentialPreviewPage::Save(const QString& path) {
    StoreWindowControls(*this, sim_.controls);
    PotentialPreviewSettings s = PotentialPreviewSettingsFromStore(sim_.controls);
    s.Variable = variable_;
    s.View.DCOnly = dcOnly_;
    s.View.SelectedFields = selected_;
    TextWriter out;
    WritePotentialPreview(sim_, out, s, ChartTitle(chart_).section('\n', 0, 0).toStdString(),
                          chart_->yAxis->label().toStdString());
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
