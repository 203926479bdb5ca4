/*
 * Builds the one-dimensional scan tab of a StudyPage: a scanned parameter, a signal, start, stop
 * and step fields, a result kind, and a chart with a dashed reference level and the
 * detected-result series. Start checks the range, stores the whole window's controls, builds
 * Scan1DSettings from the store and calls Scan1D with an Observer. The observer's progressed
 * callback plots one live point per run; when Scan1D returns, the table it produced replaces the
 * live points. SaveData writes table_, which holds the last scan's table, or nothing if that scan
 * threw.
 */
#include "ui/Scan1DPage.h"

#include "analysis/ColorScale.h"
#include "analysis/StudyObserver.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "run/Statistics.h"
#include "signals/Signal.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/StudyPageSupport.h"
#include "ui/WindowState.h"
#include "workbench/ModelTree.h"
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace morvik::ui {

using namespace study_pages;

// --- Scan1D --------------------------------------------------------------------------------

Scan1DPage::Scan1DPage(Simulation& sim, QWidget* parent) : StudyPage(sim, parent) {
    setObjectName("Tab_Scan1D");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settings_ = new QWidget(this);
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    parameter_ = FormCombo(settings_, form::ESBRG_ScanParameter);
    grid->addWidget(FormLabel(settings_, form::ESBRG_ScanParameter), row, 0);
    grid->addWidget(parameter_, row++, 1, 1, 2);
    grid->addWidget(FormLabel(settings_, form::ESBCB_Scan1D_Signal), row, 0);
    grid->addWidget(SignalChooser(form::ESBCB_Scan1D_Signal.name, false), row++, 1, 1, 2);
    // Pointers to the three member fields let one loop create each edit, its caption and its unit
    // label.
    QLineEdit** edits[] = {&start_x_, &stop_x_, &step_x_};
    const FormControl* controls[] = {&form::ESBCEdit_Xstart, &form::ESBCEdit_Xstop,
                                     &form::ESBCEdit_Xstep};
    for (int k = 0; k < 3; ++k) {
        *edits[k] = FormEdit(settings_, *controls[k]);
        (*edits[k])->setMaximumWidth(100);
        // Every unit label starts as "[V]"; ParameterChanged sets the right unit for the chosen
        // parameter.
        units_[k] = new QLabel("[V]", settings_);
        grid->addWidget(FormLabel(settings_, *controls[k]), row, 0);
        grid->addWidget(*edits[k], row, 1);
        grid->addWidget(units_[k], row++, 2);
    }
    result_ = FormCombo(settings_, form::ESBRG_Scan_Result);
    grid->addWidget(FormLabel(settings_, form::ESBRG_Scan_Result), row, 0);
    grid->addWidget(result_, row++, 1, 1, 2);
    side->addWidget(settings_);

    start_ = AddButton(side, "Start", "BTN_Scan1D_Start");
    stop_ = AddButton(side, "Stop", "BTN_Scan1D_Stop");
    stop_->setVisible(false);
    x_ = NamedLabel(this, "Label_Scan_X", "X=");
    side->addWidget(x_);
    auto* save = AddButton(side, "Save Scan Data", "BTN_SaveScanData");
    auto* clip = AddButton(side, "Copy Chart", "BTN_ClipScanChart");
    side->addStretch();
    layout->addLayout(side);

    chart_ = NewChart(this, "ScanChart");
    chart_->setMinimumSize(400, 300);
    level_ = chart_->addGraph();
    level_->setName("Series_ScanLevel");
    level_->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    detected_ = chart_->addGraph();
    detected_->setName("Series_Ndetected");
    detected_->setPen(QPen(Qt::red, 2));
    detected_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
    chart_->yAxis->setLabel(Q(ScanResultTitle(ScanSplatIons)));
    layout->addWidget(chart_, 1);
    // Called once here, so the units and the axis caption match the initial parameter before any
    // change signal.
    ParameterChanged(parameter_->currentIndex());

    connect(parameter_, &QComboBox::currentIndexChanged, this,
            [this](int i) { ParameterChanged(i); });
    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Scan Data");
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveData(file);
    });
    connect(clip, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
}

void Scan1DPage::ParameterChanged(int parameter) {
    static const char* kUnits[] = {"[V]", "[eV]", "[Da]"};
    // Clamps the index into the three known units; for example, an index of -1 maps to "[V]".
    const int p = std::clamp(parameter, 0, 2);
    for (QLabel* u : units_)
        u->setText(kUnits[p]);
    chart_->xAxis->setLabel(Q(ScanAxisTitle(p)));
    chart_->replot();
}

bool Scan1DPage::Start() {
    if (running_ || sim_.run.FlyRunning) return false;
    double start = 0, stop = 0, step = 0;
    // Stops at the first field that fails to read.
    if (!ReadNumber(start_x_, "Start", start) || !ReadNumber(stop_x_, "Stop", stop) ||
        !ReadNumber(step_x_, "Step", step))
        return false;
    // The loop only advances with a positive step; 0 has its own meaning (start and stop).
    if (step < 0) {
        sim_.messages.ShowError("Step: the scan step must not be negative.");
        return false;
    }
    // Caps a scan at about a million runs: a range of 10 with a step of 1e-6 gives 1e7 and is
    // refused.
    if (step > 0 && (stop - start) / step > 1e6) {
        sim_.messages.ShowError("Step: the scan step is too small for the scanned range.");
        return false;
    }
    // The choosers are rebuilt when their entry count no longer equals the number of signals plus
    // one.
    if (signalChoosers_.front().first->count() != sim_.Signals.Count() + 1) RefreshSignals();
    // The whole window: the detector region, bin and peak width live on the splat page.
    StoreWindowControls(*window(), sim_.controls);
    Scan1DSettings s = Scan1DSettingsFromStore(sim_);
    s.Run = CurrentRunControls();

    detected_->data()->clear();
    // The dashed level spans the scanned range at IonsToGenerate, or at 0 when the result is the
    // beam width.
    const double level = s.Result == ScanBeamWidth ? 0 : IonsToGenerate(sim_);
    level_->setData({start, stop}, {level, level});
    chart_->yAxis->setLabel(Q(ScanResultTitle(s.Result)));
    chart_->xAxis->setLabel(Q(ScanAxisTitle(s.Parameter)));
    // table_ is emptied first, so a scan that throws leaves nothing to save.
    table_ = {};

    Observer observer(*this);
    active_ = &observer;
    // The chart follows the scan run by run; the table itself only comes back at the end.
    int runs = 0;
    observer.progressed = [&](Simulation& sim) {
        const double x =
            std::min(start + runs++ * (step == 0 ? stop - start : step), std::max(start, stop));
        detected_->addData(x, LiveResult(sim, s.Result));
        Rescale(chart_);
    };
    BeginRun();
    try {
        // An exception is shown as an error, and the run is still ended below.
        table_ = Scan1D(sim_, s, observer);
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Scan1D: ") + e.what());
    }
    EndRun();
    detected_->data()->clear();
    // The final table replaces the live points, so the chart shows exactly what SaveData writes.
    for (const auto& [x, y] : table_.Points)
        detected_->addData(x, y);
    Rescale(chart_);
    return true;
}

bool Scan1DPage::SaveData(const QString& path) {
    TextWriter out;
    WriteScanData(out, table_);
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
