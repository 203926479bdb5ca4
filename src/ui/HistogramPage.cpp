/*
 * Builds the histogram page and redraws it. Every control change calls Refresh. Refresh evaluates
 * the chosen parameter for each ion, takes the range from the edits or from the data, counts the
 * ions that pass the state and region filters into n equal bars, and rebuilds the corner lists.
 * The curve draws those corner lists and Save writes them. Optional per-colour scatter graphs mark
 * each counted ion. ModelLoaded refills the region choice after a load.
 */
#include "ui/HistogramPage.h"

#include "analysis/ChartExport.h"
#include "core/ControlStore.h"
#include "core/Ion.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "regions/Region.h"
#include "run/IonParameters.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "ui/Charts.h"
#include "ui/FlyPageSupport.h"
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

namespace morvik::ui {

using namespace fly_pages;

// --- Histogram -------------------------------------------------------------------------------

HistogramPage::HistogramPage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("Hystograms");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    auto* second = new QHBoxLayout;
    param_ = new QComboBox(this);
    param_->setObjectName("CB_Fly_Hyst_ParamIndex");
    FillParameters(param_);
    units_ = new QComboBox(this);
    units_->setObjectName("CB_Fly_Hyst_ParamUnits");
    bars_ = new QSpinBox(this);
    bars_->setObjectName("ESBIntSpinEdit_Fly_Hyst_Nbars");
    // Zero bars is allowed; Refresh then returns without drawing.
    bars_->setRange(0, 100000);
    bars_->setValue(50);
    xmin_ = new QLineEdit("0", this);
    xmin_->setObjectName("ESBCEdit_Fly_Hyst_Xmin");
    xmin_->setMaximumWidth(90);
    xstep_ = new QLineEdit("1", this);
    xstep_->setObjectName("ESBCEdit_Fly_Hyst_Xstep");
    xstep_->setMaximumWidth(90);
    autoRange_ = new QCheckBox("Auto", this);
    autoRange_->setObjectName("ESBCB_Fly_Hyst_BarsAuto");
    autoRange_->setChecked(true);
    countIons_ = new QComboBox(this);
    countIons_->setObjectName("ESBRG_Fly_Hyst_CountIons");
    countIons_->addItems({"All", "Flying", "Splat"});
    style_ = new QComboBox(this);
    style_->setObjectName("ESBRG_Fly_Hyst_Style");
    style_->addItems({"Bars", "StepLine"});
    region_ = new QComboBox(this);
    region_->setObjectName("ESBLB_Fly_Hyst_Region");
    region_->addItem("All Regions");
    showIons_ = new QCheckBox("Show ions", this);
    showIons_->setObjectName("ESBCB_Fly_Hyst_ShowIons");
    penWidth_ = new QSpinBox(this);
    penWidth_->setObjectName("ESBIntSpinEdit_Fly_Hyst_PenWidth");
    penWidth_->setRange(1, 10);
    penWidth_->setValue(2);
    auto* save = new QPushButton("Save", this);
    save->setObjectName("Btn_SaveHystData");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Points from this chart");
        if (!file.isEmpty()) Save(file);
    });
    for (QWidget* w : std::initializer_list<QWidget*>{
             param_, units_, new QLabel("Bars", this), bars_, new QLabel("Xmin", this), xmin_,
             new QLabel("Xstep", this), xstep_, autoRange_})
        controls->addWidget(w);
    controls->addStretch();
    for (QWidget* w :
         std::initializer_list<QWidget*>{countIons_, new QLabel("Region", this), region_, style_,
                                         new QLabel("Pen", this), penWidth_, showIons_, save})
        second->addWidget(w);
    second->addStretch();
    layout->addLayout(controls);
    layout->addLayout(second);
    chart_ = NewChart(this, "Chart_Fly_Hyst");
    layout->addWidget(chart_, 1);
    // A curve keeps its points in the order they are added; a graph would sort the bar corners
    // by key, and rounding in the corner positions would zig-zag them.
    barsCurve_ = new QCPCurve(chart_->xAxis, chart_->yAxis);
    barsCurve_->setName("Hystogram");

    connect(param_, &QComboBox::currentIndexChanged, this, [this] {
        // Blocking units_ keeps clear() and each addItem from starting a Refresh of their own; a
        // single Refresh follows once the list is filled.
        const QSignalBlocker block(units_);
        units_->clear();
        for (const std::string& u : ParameterUnitList(ParameterCodeOfEntry(param_->currentIndex())))
            units_->addItem(Q(u));
        Refresh();
    });
    for (QComboBox* c : {units_, countIons_, style_, region_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    for (QSpinBox* b : {bars_, penWidth_})
        connect(b, &QSpinBox::valueChanged, this, [this] { Refresh(); });
    connect(showIons_, &QCheckBox::toggled, this, [this] { Refresh(); });
    for (QLineEdit* e : {xmin_, xstep_})
        connect(e, &QLineEdit::editingFinished, this, [this] { Refresh(); });
    // In auto mode the edits are disabled because Refresh overwrites them with the range it found.
    connect(autoRange_, &QCheckBox::toggled, this, [this](bool on) {
        xmin_->setEnabled(!on);
        xstep_->setEnabled(!on);
        Refresh();
    });
    // autoRange_ was checked before this connection existed, so the toggle handler never ran; the
    // edits are disabled here to match.
    xmin_->setEnabled(false);
    xstep_->setEnabled(false);
    // Set after the connections, so when this changes the index the handler fills the unit list
    // and draws.
    param_->setCurrentIndex(1);
}

void HistogramPage::ModelLoaded() {
    // Re-selects the index stored under the control's object name, with 0 as the default.
    FillRegionChoice(region_, sim_,
                     sim_.controls.ItemIndex(region_->objectName().toStdString(), 0));
}

void HistogramPage::Refresh() {
    const int n = bars_->value();
    // An empty combo reports -1, so both indices are raised to 0.
    const int code = ParameterCodeOfEntry(std::max(0, param_->currentIndex()));
    const int unit = std::max(0, units_->currentIndex());
    double xmin = ParseDouble(xmin_->text().toStdString());
    const double step = ParseDouble(xstep_->text().toStdString());
    // Without bars or a step there is nothing to count: the last picture stays.
    if (n <= 0 || (!autoRange_->isChecked() && !(step > 0))) return;
    const auto& store = sim_.IonStore();
    std::vector<double> values;
    // Evaluated for every ion before filtering, so the auto range covers all ions whatever the
    // state or region filter; values[i] matches store[i].
    for (int i = 0; i < sim_.run.TotalIons; ++i)
        values.push_back(IonParameter(sim_, store[static_cast<std::size_t>(i)], code, unit, 0, 0));
    // Manual range, e.g. xmin 0, step 1 and 50 bars give xmax 50.
    double xmax = xmin + n * step;
    if (autoRange_->isChecked()) {
        if (values.empty()) return;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        xmin = *lo;
        // If all values are equal the span is widened by 1 so the width is not zero: all values 3
        // with 50 bars give [3, 4] and w = 0.02.
        xmax = *hi > *lo ? *hi : *lo + 1;
    }
    // The edits show the range actually used, so turning auto off starts from it.
    xmin_->setText(Q(FormatGeneral(xmin)));
    xstep_->setText(Q(FormatGeneral((xmax - xmin) / n)));
    const double w = (xmax - xmin) / n;
    counts_.assign(static_cast<std::size_t>(n), 0);
    int counted = 0;
    const int filter = countIons_->currentIndex();
    const int region = std::max(0, region_->currentIndex());
    // Graphs are emptied but kept, one per colour, across refreshes; with Show ions off they stay
    // empty.
    for (auto& [colour, graph] : ionGraphs_)
        graph->data()->clear();
    for (int i = 0; i < sim_.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        // Filter 0 counts every ion, 1 only flying ions, 2 only splat ones.
        if (filter == 1 && ion.IonState != IonFlying) continue;
        if (filter == 2 && ion.IonState != IonSplat) continue;
        // Region 0 is "All Regions"; otherwise the ion's region must equal the chosen index.
        if (region > 0 && ion.Region != region) continue;
        const double v = values[static_cast<std::size_t>(i)];
        // Values outside [xmin, xmax] are skipped, and so is NaN, which fails both comparisons.
        if (!(v >= xmin && v <= xmax)) continue;
        // The upper bound itself belongs to the last bar.
        const int k = std::min(n - 1, static_cast<int>((v - xmin) / w));
        ++counts_[static_cast<std::size_t>(k)];
        ++counted;
        if (showIons_->isChecked()) {
            // The colour is masked to its low 24 bits, so colours that differ only in the top byte
            // share one graph.
            QCPGraph*& g = ionGraphs_[ion.Color & 0xFFFFFF];
            if (!g) {
                g = chart_->addGraph();
                g->setLineStyle(QCPGraph::lsNone);
                g->setScatterStyle(
                    QCPScatterStyle(QCPScatterStyle::ssDisc, ModelColour(ion.Color), 4));
                g->setName("Ions");
                g->removeFromLegend();
            }
            // Each counted ion is plotted at its value, with its 1-based index as height.
            g->addData(v, i + 1);
        }
    }
    // The corners of every bar, from the same edges, in drawing order: (x_k, c), (x_k+1, c) and,
    // for bars, back down to (x_k+1, 0).
    keys_.assign(1, xmin);
    // For two bars over [0, 2] the bars style gives (0,0) (0,c0) (1,c0) (1,0) (1,c1) (2,c1) (2,0);
    // the step style drops the returns to zero.
    heights_.assign(1, 0);
    const bool barsStyle = style_->currentIndex() == 0;
    // Starts at 1 so an empty histogram still gets a positive height range.
    int top = 1;
    for (int k = 0; k < n; ++k) {
        // The last edge is xmax itself rather than xmin + n*w, so rounding cannot move the end of
        // the last bar.
        const double x = xmin + k * w, next = k + 1 == n ? xmax : xmin + (k + 1) * w;
        const double c = counts_[static_cast<std::size_t>(k)];
        keys_.insert(keys_.end(), {x, next});
        heights_.insert(heights_.end(), {c, c});
        if (barsStyle) {
            keys_.push_back(next);
            heights_.push_back(0);
        }
        top = std::max(top, counts_[static_cast<std::size_t>(k)]);
    }
    barsCurve_->setData(QVector<double>(keys_.begin(), keys_.end()),
                        QVector<double>(heights_.begin(), heights_.end()));
    barsCurve_->setPen(QPen(Qt::blue, penWidth_->value()));
    chart_->xAxis->setLabel(AxisTitle(code, unit));
    chart_->yAxis->setLabel("Ions");
    // The region title is looked up in sim_.Regions with the same index as the choice.
    SetChartTitle(chart_, region > 0 ? QString::asprintf("Region %s : %d of total %d ions",
                                                         sim_.Regions[region].Title.c_str(),
                                                         counted, sim_.run.TotalIons)
                                     : QString::asprintf("ALL Regions: %d of total %d ions",
                                                         counted, sim_.run.TotalIons));
    chart_->xAxis->setRange(xmin, xmax);
    // With ions shown, the height reaches TotalIons because ion markers sit at indices up to
    // TotalIons; 5% headroom is added on top.
    chart_->yAxis->setRange(
        0, std::max<double>(top, showIons_->isChecked() ? sim_.run.TotalIons : 0) * 1.05);
    // A queued replot merges the bursts of Refresh calls that control changes start into one
    // redraw.
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

bool HistogramPage::Save(const QString& path) {
    // Writes the drawn corners, not the per-bar counts, under the chart's title and axis labels.
    return SaveChartSeries(path.toStdString(), ChartTitle(chart_).toStdString(),
                           chart_->xAxis->label().toStdString(),
                           chart_->yAxis->label().toStdString(), keys_, heights_, sim_.messages);
}

} // namespace morvik::ui
