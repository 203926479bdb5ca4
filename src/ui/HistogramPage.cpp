#include "ui/HistogramPage.h"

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
    param_ = new QComboBox(this);
    param_->setObjectName("CB_Fly_Hyst_ParamIndex");
    FillParameters(param_);
    units_ = new QComboBox(this);
    units_->setObjectName("CB_Fly_Hyst_ParamUnits");
    bars_ = new QSpinBox(this);
    bars_->setObjectName("ESBIntSpinEdit_Fly_Hyst_Nbars");
    bars_->setRange(0, 100000);
    bars_->setValue(50);
    xmin_ = new QLineEdit("0", this);
    xmin_->setObjectName("ESBCEdit_Fly_Hyst_Xmin");
    xstep_ = new QLineEdit("1", this);
    xstep_->setObjectName("ESBCEdit_Fly_Hyst_Xstep");
    autoRange_ = new QCheckBox("Auto", this);
    autoRange_->setObjectName("ESBCB_Fly_Hyst_BarsAuto");
    autoRange_->setChecked(true);
    countIons_ = new QComboBox(this);
    countIons_->setObjectName("ESBRG_Fly_Hyst_CountIons");
    countIons_->addItems({"All", "Flying", "Splat"});
    style_ = new QComboBox(this);
    style_->setObjectName("ESBRG_Fly_Hyst_Style");
    style_->addItems({"Bars", "StepLine"});
    auto* save = new QPushButton("Save", this);
    save->setObjectName("Btn_SaveHystData");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Points from this chart");
        if (!file.isEmpty()) Save(file);
    });
    for (QWidget* w : std::initializer_list<QWidget*>{
             param_, units_, new QLabel("Bars", this), bars_, new QLabel("Xmin", this), xmin_,
             new QLabel("Xstep", this), xstep_, autoRange_, countIons_, style_, save})
        controls->addWidget(w);
    controls->addStretch();
    layout->addLayout(controls);
    chart_ = NewChart(this, "Chart_Fly_Hyst");
    layout->addWidget(chart_, 1);
    auto* bars = chart_->addGraph();
    bars->setName("Hystogram");
    bars->setPen(QPen(Qt::blue, 2));

    connect(param_, &QComboBox::currentIndexChanged, this, [this] {
        const QSignalBlocker block(units_);
        units_->clear();
        for (const std::string& u : ParameterUnitList(ParameterCodeOfEntry(param_->currentIndex())))
            units_->addItem(Q(u));
        Refresh();
    });
    for (QComboBox* c : {units_, countIons_, style_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(bars_, &QSpinBox::valueChanged, this, [this] { Refresh(); });
    for (QLineEdit* e : {xmin_, xstep_})
        connect(e, &QLineEdit::editingFinished, this, [this] { Refresh(); });
    connect(autoRange_, &QCheckBox::toggled, this, [this](bool on) {
        xmin_->setEnabled(!on);
        xstep_->setEnabled(!on);
        Refresh();
    });
    xmin_->setEnabled(false);
    xstep_->setEnabled(false);
    param_->setCurrentIndex(1);
}

void HistogramPage::Refresh() {
    const int n = bars_->value();
    const int code = ParameterCodeOfEntry(std::max(0, param_->currentIndex()));
    const int unit = std::max(0, units_->currentIndex());
    double xmin = ParseDouble(xmin_->text().toStdString());
    const double step = ParseDouble(xstep_->text().toStdString());
    // Without bars or a step there is nothing to count: the last picture stays.
    if (n <= 0 || (!autoRange_->isChecked() && !(step > 0))) return;
    const auto& store = sim_.IonStore();
    std::vector<double> values;
    for (int i = 0; i < sim_.run.TotalIons; ++i)
        values.push_back(IonParameter(sim_, store[static_cast<std::size_t>(i)], code, unit, 0, 0));
    double xmax = xmin + n * step;
    if (autoRange_->isChecked()) {
        if (values.empty()) return;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        xmin = *lo;
        xmax = *hi > *lo ? *hi : *lo + 1;
    }
    xmin_->setText(Q(FormatGeneral(xmin)));
    xstep_->setText(Q(FormatGeneral((xmax - xmin) / n)));
    const double w = (xmax - xmin) / n;
    counts_.assign(static_cast<std::size_t>(n), 0);
    int counted = 0;
    const int filter = countIons_->currentIndex();
    for (int i = 0; i < sim_.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        if (filter == 1 && ion.IonState != IonFlying) continue;
        if (filter == 2 && ion.IonState != IonSplat) continue;
        const double v = values[static_cast<std::size_t>(i)];
        if (!(v >= xmin && v <= xmax)) continue;
        // The upper bound itself belongs to the last bar.
        const int k = std::min(n - 1, static_cast<int>((v - xmin) / w));
        ++counts_[static_cast<std::size_t>(k)];
        ++counted;
    }
    QCPGraph* g = chart_->graph(0);
    g->data()->clear();
    g->addData(xmin, 0);
    const bool barsStyle = style_->currentIndex() == 0;
    int top = 1;
    for (int k = 0; k < n; ++k) {
        const double x = xmin + k * w, c = counts_[static_cast<std::size_t>(k)];
        g->addData(x, c);
        g->addData(x + w, c);
        if (barsStyle) g->addData(x + w, 0);
        top = std::max(top, counts_[static_cast<std::size_t>(k)]);
    }
    chart_->xAxis->setLabel(AxisTitle(code, unit));
    chart_->yAxis->setLabel("Ions");
    SetChartTitle(
        chart_, QString::asprintf("ALL Regions: %d of total %d ions", counted, sim_.run.TotalIons));
    chart_->xAxis->setRange(xmin, xmax);
    chart_->yAxis->setRange(0, top * 1.05);
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

bool HistogramPage::Save(const QString& path) {
    QCPGraph* g = chart_->graph(0);
    std::vector<double> xs, ys;
    for (auto it = g->data()->constBegin(); it != g->data()->constEnd(); ++it) {
        xs.push_back(it->key);
        ys.push_back(it->value);
    }
    return SaveChartSeries(path.toStdString(), ChartTitle(chart_).toStdString(),
                           chart_->xAxis->label().toStdString(),
                           chart_->yAxis->label().toStdString(), xs, ys, sim_.messages);
}

} // namespace morvik::ui
