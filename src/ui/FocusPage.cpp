/*
 * Builds the Focus page and runs its search. The constructor lays out a settings grid (two signal
 * choosers, three number edits and an axis choice), Start, Stop, save and copy buttons, and a
 * chart holding a dashed zero level and a scatter of evaluated points. Start reads the range and
 * tolerance, writes the whole window's controls to the store, builds FocusSettings from that store
 * and calls Focus with an Observer bound to this page. Each time the search lets events through,
 * rows newly appended to table_ are added to the scatter. table_ and result_ stay after the run
 * for Table(), Result() and SaveData.
 */
#include "ui/FocusPage.h"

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

// --- Focus ---------------------------------------------------------------------------------

FocusPage::FocusPage(Simulation& sim, QWidget* parent) : StudyPage(sim, parent) {
    setObjectName("Tab_Focus");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settings_ = new QWidget(this);
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // row is captured by reference, so each call puts its caption in column 0 and its widget in
    // column 1 of the next free row.
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(caption, settings_), row, 0);
        grid->addWidget(w, row++, 1);
    };
    add(form::ESBCB_Focus_Signal.caption, SignalChooser(form::ESBCB_Focus_Signal.name, false));
    add(form::ESBCB_Focus_IEnergy.caption, SignalChooser(form::ESBCB_Focus_IEnergy.name, true));
    // The two arrays run in parallel: edits[k] receives the edit built from controls[k], so
    // reordering one without the other binds a member to the wrong declared control.
    QLineEdit** edits[] = {&vmin_, &vmax_, &absErr_};
    const FormControl* controls[] = {&form::ESBCEdit_Focus_Vstart, &form::ESBCEdit_Focus_Vstop,
                                     &form::ESBCEdit_Focus_RelErr};
    for (int k = 0; k < 3; ++k) {
        *edits[k] = FormEdit(settings_, *controls[k]);
        (*edits[k])->setMaximumWidth(100);
        add(controls[k]->caption, *edits[k]);
    }
    add(form::ESBRG_FocusAxis.caption, FormCombo(settings_, form::ESBRG_FocusAxis));
    side->addWidget(settings_);

    start_ = AddButton(side, "Start", "BTN_Focus_Start");
    stop_ = AddButton(side, "Stop", "BTN_Focus_Stop");
    stop_->setVisible(false);
    side->addWidget(NamedLabel(this, "Label_Focus_X", "X= "));
    side->addWidget(NamedLabel(this, "Label_Focus_Y", "Y= "));
    auto* save = AddButton(side, "Save Focus Data", "BTN_SaveFocusData");
    auto* clip = AddButton(side, "Copy Chart", "BTN_ClipFocusChart");
    side->addStretch();
    layout->addLayout(side);

    chart_ = NewChart(this, "FocusChart");
    chart_->setMinimumSize(400, 300);
    level_ = chart_->addGraph();
    level_->setName("Series_FocusLevel");
    level_->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    focusing_ = chart_->addGraph();
    focusing_->setName("Series_Focusing");
    focusing_->setLineStyle(QCPGraph::lsNone);
    focusing_->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, Qt::blue, 6));
    chart_->xAxis->setLabel("Voltage [V]");
    chart_->yAxis->setLabel("Beam width (r), [mm]");
    layout->addWidget(chart_, 1);

    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Focus Data");
        // An empty name from the dialog, or a refused overwrite, writes nothing.
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveData(file);
    });
    connect(clip, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
}

bool FocusPage::Start() {
    // Refused while this search or a fly run is already running.
    if (running_ || sim_.run.FlyRunning) return false;
    double a = 0, b = 0, tol = 0;
    // Any unreadable edit stops here, before the chart or the last result is touched.
    if (!ReadNumber(vmin_, "Vmin", a) || !ReadNumber(vmax_, "Vmax", b) ||
        !ReadNumber(absErr_, "AbsErr", tol))
        return false;
    // The first chooser holds one entry per signal plus one more; a different count means the
    // signal list has changed, so the choosers are refilled before the settings are read.
    if (signalChoosers_.front().first->count() != sim_.Signals.Count() + 1) RefreshSignals();
    // The whole window: the detector region, bin and peak width live on the splat page.
    StoreWindowControls(*window(), sim_.controls);
    // Read back from the store that was just written, so the settings match what the window shows.
    FocusSettings s = FocusSettingsFromStore(sim_);
    s.Run = CurrentRunControls();

    focusing_->data()->clear();
    // The level line spans the voltage range [Vmin, Vmax] at zero.
    level_->setData({a, b}, {0, 0});
    findChild<QLabel*>("Label_Focus_X")->setText("X= ");
    findChild<QLabel*>("Label_Focus_Y")->setText("Y= ");
    result_ = {};

    // The observer lives only for this call.
    Observer observer(*this);
    active_ = &observer;
    // The search appends each evaluation to the table before it lets events through.
    std::size_t shown = table_.Points.size();
    auto show = [&] {
        // Nothing new since the last call: no rescale.
        if (shown == table_.Points.size()) return;
        for (; shown < table_.Points.size(); ++shown)
            focusing_->addData(table_.Points[shown].first, table_.Points[shown].second);
        Rescale(chart_);
    };
    BeginRun();
    try {
        observer.beforeEvents = show;
        // An exception is shown as an error message and EndRun still runs afterwards.
        result_ = Focus(sim_, s, table_, observer);
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Focus: ") + e.what());
    }
    EndRun();
    // Draws any rows appended after the last event break.
    show();
    // result_ was reset before the run, so after an exception it keeps that reset value.
    return result_.Ran;
}

// Writes table_ as WriteFocusData lays it out; the result is SaveText's success.
bool FocusPage::SaveData(const QString& path) {
    TextWriter out;
    WriteFocusData(out, table_);
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
