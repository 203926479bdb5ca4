/*
 * Runs a single-ion sampling study through SampleIon and shows its SamplingResult on five charts:
 * the time domain, the spectrum with marked maxima, phase planes, and component and total kinetic
 * energies. Start checks two text fields, stores the window's controls in the simulation's control
 * store, rebuilds settings_ from that store and then blocks inside SampleIon. During the run, the
 * nested Observer moves the progress bar and processes Qt events, so the Stop button stays
 * clickable; Stop only sets the simulation's StopRequested flag. Show redraws everything from
 * result_, both after a run and whenever a display checkbox changes, without running again. The
 * save buttons export result_; the time-domain export is limited to the visible time range.
 */
#include "ui/SamplingPage.h"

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
#include "ui/AnalysisPageSupport.h"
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

namespace morvik::ui {

using namespace analysis_pages;

// --- Sampling ------------------------------------------------------------------------------

class SamplingPage::Observer : public AnalysisObserver {
public:
    // Holds a reference to the page and is created on the stack of Start, so it lives only for the
    // duration of SampleIon.
    explicit Observer(SamplingPage& page) : page_(page) {}
    void Progress(Simulation&, double done, double total) override {
        // The total > 0 check avoids dividing by zero; for example, done 30 of total 120 sets the
        // bar to 25.
        if (total > 0) page_.progress_->setValue(static_cast<int>(100 * done / total));
    }
    // Lets the blocked UI repaint and handle clicks during SampleIon; running_ stops a second
    // Start from nesting.
    void ProcessEvents(Simulation&) override { QApplication::processEvents(); }

private:
    SamplingPage& page_;
};

SamplingPage::SamplingPage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("Sampling");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settingsPanel_ = new QWidget(this);
    auto* grid = new QGridLayout(settingsPanel_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // row is captured by reference, so each call fills the next grid row with a caption and its
    // widget.
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(caption, settingsPanel_), row, 0);
        grid->addWidget(w, row++, 1);
    };
    add(form::ESBSE_MonitorIonN.caption, FormSpin(settingsPanel_, form::ESBSE_MonitorIonN));
    auto* step = new DoubleClickEdit(FormDefault(form::ESBCEdit_SamplingStep2), settingsPanel_);
    step->setObjectName(form::ESBCEdit_SamplingStep2.name);
    step->setToolTip("Double click: the reference signal's period");
    // A double click replaces the step with ClockPeriod * 1000, so a period of 0.5 gives "500".
    step->onDoubleClick = [this, step] {
        step->setText(Q(FormatGeneral(sim_.run.ClockPeriod * 1000)));
    };
    step_ = step;
    add(form::ESBCEdit_SamplingStep2.caption, step_);
    add(form::ESBCEdit_SampleStart2.caption, FormEdit(settingsPanel_, form::ESBCEdit_SampleStart2));
    QStringList counts;
    // Combo index k stands for 2^k samples, from 1 up to 1 << kMaxSamplesIndex; for example, index
    // 10 is 1024.
    for (int k = 0; k <= kMaxSamplesIndex; ++k)
        counts << QString::number(1 << k);
    add(form::ESBCB_Nsamples.caption, FormCombo(settingsPanel_, form::ESBCB_Nsamples, counts));
    add(form::ESB_SpectrTimeUnits.caption, FormCombo(settingsPanel_, form::ESB_SpectrTimeUnits));
    side->addWidget(settingsPanel_);
    // Show uses these indices: 0 to 2 switch the X, Y and Z time, phase and spectrum series, and 3
    // and 4 switch the Er and Ez energy curves.
    static const char* kDisplayNames[] = {
        form::ESBCB_SpecDisplayX.name, form::ESBCB_SpecDisplayY.name, form::ESBCB_SpecDisplayZ.name,
        "ESBCB_SpecDisplayEr", "ESBCB_SpecDisplayEz"};
    static const char* kDisplayText[] = {"X", "Y", "Z", "Er", "Ez"};
    auto* shown = new QHBoxLayout;
    for (int i = 0; i < 5; ++i) {
        display_[i] = new QCheckBox(kDisplayText[i], this);
        display_[i]->setObjectName(kDisplayNames[i]);
        display_[i]->setChecked(true);
        shown->addWidget(display_[i]);
        connect(display_[i], &QCheckBox::toggled, this, [this] { Show(); });
    }
    side->addLayout(shown);
    auto* log = new QCheckBox("Log Scale", this);
    log->setObjectName("CB_Spectr_LogScale");
    side->addWidget(log);
    start_ = Button(this, side, "Start Sampling", "BTN_StartSampling");
    stop_ = Button(this, side, "Stop", "BTN_StopSampling");
    // Stop is hidden until a run starts; Start swaps the two buttons and swaps them back
    // afterwards.
    stop_->setVisible(false);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("ProgressBar_Sampling");
    progress_->setRange(0, 100);
    side->addWidget(progress_);
    cpu_ = new QLabel(this);
    cpu_->setObjectName("Label_Sample_CPU");
    side->addWidget(cpu_);
    collisions_ = new QLabel(this);
    collisions_->setObjectName("Label_Ncoll");
    side->addWidget(collisions_);
    // Show fills the eight labels in order: four averages, then four maxima.
    for (QLabel*& label : energyLabels_) {
        label = new QLabel(this);
        side->addWidget(label);
    }
    auto* saveTime = Button(this, side, "Save Time Domain", "BTN_SaveSamplingTimeDomain");
    auto* saveSpectrum = Button(this, side, "Save Spectrum", "BTN_SaveSamplingSpectrum");
    auto* savePhase = Button(this, side, "Save Phase", "BTN_SaveSamplingPhase");
    side->addStretch();
    layout->addLayout(side);

    auto* tabs = new QTabWidget(this);
    auto* spectrumTab = new QWidget(tabs);
    auto* spectrumLayout = new QVBoxLayout(spectrumTab);
    time_ = NewChart(spectrumTab, "Chart_Sampling_Time", "Ion vibrations: Time Domain.");
    spectrum_ =
        NewChart(spectrumTab, "Chart_Sampling_Spectrum", "Ion vibrations: Frequency Domain.");
    spectrumLayout->addWidget(time_, 1);
    spectrumLayout->addWidget(spectrum_, 1);
    tabs->addTab(spectrumTab, "Spectrum");
    phase_ = NewChart(tabs, "Chart_Sampling_Phase", "Sampled phase space");
    phase_->xAxis->setLabel("Position, [mm]");
    phase_->yAxis->setLabel("Velocity, [km/s]");
    tabs->addTab(phase_, "Phase Space");
    auto* energyTab = new QWidget(tabs);
    auto* energyLayout = new QVBoxLayout(energyTab);
    energy_ = NewChart(energyTab, "Chart_Sampling_Energy", "Kinetic energy of ion vibrations");
    total_ = NewChart(energyTab, "Chart_Sampling_TotalEnergy", "Total energy of ion vibrations: ");
    energyLayout->addWidget(energy_, 1);
    energyLayout->addWidget(total_, 1);
    tabs->addTab(energyTab, "Energy");
    layout->addWidget(tabs, 1);

    static const char* kTime[] = {"X(t)", "Y(t)", "Z(t)"};
    static const char* kSpectrum[] = {"X[f]", "Y[f]", "Z[f]"};
    static const char* kPhase[] = {"X-Vx", "Y-Vy", "Z-Vz"};
    const QColor kMax[] = {QColor(0x80, 0, 0), QColor(0, 0, 0x80), QColor(0, 0x80, 0x80)};
    // Show looks the series up by position, so the order of creation matters: time graph a,
    // spectrum graph a and phase curve a (plottable(a) of phase_) all belong to axis a.
    for (int a = 0; a < 3; ++a) {
        QCPGraph* t = time_->addGraph();
        t->setName(kTime[a]);
        t->setPen(QPen(SeriesColour(a), 1));
        QCPGraph* f = spectrum_->addGraph();
        f->setName(kSpectrum[a]);
        f->setPen(QPen(SeriesColour(a), 1));
        auto* c = new QCPCurve(phase_->xAxis, phase_->yAxis);
        c->setName(kPhase[a]);
        c->setPen(QPen(SeriesColour(a), 1));
    }
    // Spectrum graphs 3 to 5 are the maximum markers, found as graph(3 + a); only the first stays
    // in the legend, so "max" appears once.
    for (int a = 0; a < 3; ++a) {
        QCPGraph* m = spectrum_->addGraph();
        m->setName("max");
        m->setLineStyle(QCPGraph::lsNone);
        m->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, kMax[a], 7));
        m->setPen(QPen(kMax[a]));
        if (a > 0) m->removeFromLegend();
    }
    static const char* kEnergy[] = {"Er(t)", "Ez(t)"};
    for (int i = 0; i < 2; ++i) {
        QCPGraph* e = energy_->addGraph();
        e->setName(kEnergy[i]);
        e->setPen(QPen(SeriesColour(i), 1));
    }
    total_->addGraph()->setName("Etot(t)");
    energy_->yAxis->setLabel("Energy, [eV]");
    total_->yAxis->setLabel("Energy, [eV]");
    for (QCustomPlot* c : {time_, spectrum_, phase_, energy_, total_})
        c->legend->setVisible(true);

    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    // Only switches the spectrum chart's scale; the data are not rebuilt.
    connect(log, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(spectrum_, on); });
    connect(saveTime, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Data from Time Domain Chart");
        // The file is written only after the user confirms overwriting it.
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString()))
            SaveTimeDomain(file);
    });
    connect(saveSpectrum, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Data from Spectr Chart");
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString()))
            SaveSpectrum(file);
    });
    connect(savePhase, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Data from Phase Chart");
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SavePhase(file);
    });
}

bool SamplingPage::Start() {
    // Refuses while this page is already sampling or while a fly run is active.
    if (running_ || sim_.run.FlyRunning) return false;
    // This loop only checks that both fields parse; the values themselves are read later through
    // the control store.
    for (const char* name : {form::ESBCEdit_SamplingStep2.name, form::ESBCEdit_SampleStart2.name}) {
        const auto* edit = findChild<QLineEdit*>(name);
        double value = 0;
        // On the first field that fails to parse, an error names its text and nothing in the page
        // changes.
        if (!TryParseDouble(edit->text().toStdString(), value)) {
            sim_.messages.ShowError("STOP in SampleIon()\r\n\"" + edit->text().toStdString() +
                                    "\" is not a number");
            return false;
        }
    }
    // The store is filled before the settings are derived from it, so settings_ reflects the
    // widgets as they are now.
    StoreWindowControls(*this, sim_.controls);
    settings_ = SamplingSettingsFromStore(sim_.controls);
    running_ = true;
    start_->setVisible(false);
    stop_->setVisible(true);
    // The settings are locked for the whole run; Stop stays usable.
    settingsPanel_->setEnabled(false);
    progress_->setValue(0);
    emit RunningChanged(true);
    Observer observer(*this);
    // Blocks until SampleIon returns; the Observer keeps the UI alive in the meantime.
    result_ = SampleIon(sim_, settings_, observer);
    // The buttons, the panel and the RunningChanged signal are restored whether the run completed
    // or was stopped.
    running_ = false;
    stop_->setVisible(false);
    start_->setVisible(true);
    settingsPanel_->setEnabled(true);
    emit RunningChanged(false);
    cpu_->setText(Q(SamplingCpuText(result_)));
    collisions_->setText("Nc=" + QString::number(result_.Collisions));
    Show();
    // False when the run was stopped before every sample was taken.
    return result_.Completed;
}

void SamplingPage::Stop() {
    // Only raises the flag; Start's blocked call returns once the run notices it.
    sim_.run.StopRequested = true;
}

void SamplingPage::Show() {
    const SamplingResult& r = result_;
    const bool us = settings_.MicroSeconds;
    // Example: 0.25 ms becomes 250 us when microseconds are chosen.
    const double timeScale = us ? 1000 : 1;       // samples are kept in ms
    // Converts bins to MHz in microsecond mode: bin 5 with Df = 200 kHz is 1000 kHz, drawn as 1
    // MHz.
    const double frequencyScale = us ? 0.001 : 1; // Df is in kHz
    // Copies only the X, Y and Z choices into settings_; the Er and Ez boxes are read directly
    // below.
    for (int a = 0; a < 3; ++a)
        settings_.Display[static_cast<std::size_t>(a)] = display_[a]->isChecked();
    const std::vector<double>* position[] = {&r.X, &r.Y, &r.Z};
    const std::vector<double>* velocity[] = {&r.Vx, &r.Vy, &r.Vz};
    for (int a = 0; a < 3; ++a) {
        const bool on = display_[a]->isChecked();
        QCPGraph* t = time_->graph(a);
        t->data()->clear();
        auto* phase = static_cast<QCPCurve*>(phase_->plottable(a));
        phase->data()->clear();
        QCPGraph* f = spectrum_->graph(a);
        f->data()->clear();
        QCPGraph* m = spectrum_->graph(3 + a);
        m->data()->clear();
        for (QCPAbstractPlottable* p :
             {static_cast<QCPAbstractPlottable*>(t), static_cast<QCPAbstractPlottable*>(phase),
              static_cast<QCPAbstractPlottable*>(f), static_cast<QCPAbstractPlottable*>(m)})
            p->setVisible(on);
        const auto& x = *position[a];
        const auto& v = *velocity[a];
        // Stops at the shorter of the position and time vectors; the phase curve uses the sample
        // index as its key, so points stay in time order.
        for (std::size_t i = 0; i < x.size() && i < r.Time.size(); ++i) {
            t->addData(r.Time[i] * timeScale, x[i]);
            phase->addData(static_cast<double>(i), x[i], v[i]);
        }
        const auto& amplitude = r.Spectrum[static_cast<std::size_t>(a)];
        // Skips bin 0 and stops below N / 2; for example, N = 1024 draws bins 1 to 511.
        for (int j = 1; j < r.N / 2 && j < static_cast<int>(amplitude.size()); ++j)
            f->addData(j * r.Df * frequencyScale, amplitude[static_cast<std::size_t>(j)]);
        // A marker appears only for a completed run and a positive maximum index; 0 means no
        // maximum is marked.
        if (const int j = r.Completed ? SpectrumMaximum(r, a) : 0; j > 0)
            m->addData(j * r.Df * frequencyScale, amplitude[static_cast<std::size_t>(j)]);
    }
    time_->xAxis->setLabel(us ? "Time, [us]" : "Time, [ms]");
    time_->yAxis->setLabel("Position, [mm]");
    spectrum_->xAxis->setLabel(us ? "Frequency, [MHz]" : "Frequency, [kHz]");
    spectrum_->yAxis->setLabel("Amplitude, [mm]");
    // With no samples the old titles stay, and the spectrum title changes only after a completed
    // run.
    if (r.N > 0) {
        SetChartTitle(time_, Q(SamplingTimeDomainTitle(r)));
        if (r.Completed) SetChartTitle(spectrum_, Q(SamplingSpectrumTitle(r)));
    }

    QCPGraph* er = energy_->graph(0);
    QCPGraph* ez = energy_->graph(1);
    QCPGraph* etot = total_->graph(0);
    for (QCPGraph* g : {er, ez, etot})
        g->data()->clear();
    // The Er and Ez curves follow checkboxes 3 and 4; the total energy curve is always shown.
    er->setVisible(display_[3]->isChecked());
    ez->setVisible(display_[4]->isChecked());
    // Er is the sum of the x and y component energies, Ez is the z component alone, and Etot is
    // the sum of all three.
    for (std::size_t i = 0; i < r.Time.size(); ++i) {
        const double ex = std::fabs(units::ComponentEnergyEV(r.Vx[i], r.MassKg));
        const double ey = std::fabs(units::ComponentEnergyEV(r.Vy[i], r.MassKg));
        const double ezi = std::fabs(units::ComponentEnergyEV(r.Vz[i], r.MassKg));
        const double t = r.Time[i] * timeScale;
        er->addData(t, ex + ey);
        ez->addData(t, ezi);
        etot->addData(t, ex + ey + ezi);
    }
    for (QCustomPlot* c : {energy_, total_})
        c->xAxis->setLabel(us ? "Time, [us]" : "Time, [ms]");
    SetChartTitle(total_, Q("Total energy of ion vibrations: " +
                            FormatText("Max=%6.3feV / Aver=%6.3feV", r.EMax, r.EAver)));
    // The order must match energyLabels_: the averages of x, y, z and the total, then the maxima
    // in the same order.
    const std::string texts[] = {
        FormatText("aver:%10.2f eV", r.ExAver),  FormatText("aver:%10.2f eV", r.EyAver),
        FormatText("aver:%10.2f eV", r.EzAver),  FormatText("aver:%10.2f eV", r.EAver),
        FormatText("Ex max:%10.2f eV", r.ExMax), FormatText("Ey max:%10.2f eV", r.EyMax),
        FormatText("Ez max:%10.2f eV", r.EzMax), FormatText("E  max:%10.2f eV", r.EMax)};
    for (int i = 0; i < 8; ++i)
        energyLabels_[i]->setText(Q(texts[i]));
    for (QCustomPlot* c : {time_, spectrum_, phase_, energy_, total_}) {
        c->rescaleAxes(true);
        // Headroom is added after rescaling, so the rescale does not undo it.
        if (c == spectrum_) AddHeadroom(c);
        c->replot(QCustomPlot::rpQueuedReplot);
    }
}

bool SamplingPage::SaveTimeDomain(const QString& path) {
    TextWriter out;
    // The visible range of the time axis is passed on, so a zoomed chart exports only the samples
    // within that range.
    const QCPRange shown = time_->xAxis->range();
    WriteSamplingTimeDomain(out, result_, settings_, shown.lower, shown.upper);
    return SaveText(sim_.messages, path, out);
}

bool SamplingPage::SaveSpectrum(const QString& path) {
    TextWriter out;
    WriteSamplingSpectrum(out, result_, settings_);
    return SaveText(sim_.messages, path, out);
}

bool SamplingPage::SavePhase(const QString& path) {
    // One block per shown plane, each as every chart of the window exports its series.
    std::string text;
    const std::vector<double>* position[] = {&result_.X, &result_.Y, &result_.Z};
    const std::vector<double>* velocity[] = {&result_.Vx, &result_.Vy, &result_.Vz};
    for (int a = 0; a < 3; ++a) {
        // Planes whose checkbox is off are skipped; with all three off, the text is empty.
        if (!display_[a]->isChecked()) continue;
        text += ChartSeriesText(phase_->plottable(a)->name().toStdString(), "Position, [mm]",
                                "Velocity, [km/s]", *position[a], *velocity[a]);
    }
    return SaveText(sim_.messages, path, text);
}

} // namespace morvik::ui
