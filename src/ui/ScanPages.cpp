/*
 * Holds the shared StudyPage machinery and three study pages built on it: Scan1D, Focus and
 * Scan2D. Each page's Start checks its edits, stores the page's controls and reads its settings
 * back from the control store. It then calls the matching study loop with an Observer held on the
 * stack, between BeginRun and EndRun, which swap Start for Stop, lock the settings and emit
 * RunningChanged. The observer forwards run notifications to the window's observer, keeps events
 * flowing so Stop and Skip are heard, and calls per-page hooks that draw points as the study goes
 * on. Stop and Skip only raise flags that the running loop reads.
 */
#include "ui/ScanPages.h"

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
#include "ui/WindowState.h"
#include "workbench/ModelTree.h"

namespace morvik::ui {

namespace {

// The length is taken from the view, so the text does not need a terminating null.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items, int index = 0) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(index);
    return c;
}

QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// Overwrite confirmation is turned off in the dialog; every caller here asks through the message
// service instead.
QString AskSaveText(QWidget* parent, const QString& title) {
    return QFileDialog::getSaveFileName(parent, title, {}, "Text fiels (*.txt);;All Files (*.*)",
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

// Copies the image pixel by pixel into a 32-bit RGB image of the same size, so the cost grows with
// its area. Redraw pays that cost on every refresh.
QImage ToQImage(const RgbImage& image) {
    QImage q(image.Width(), image.Height(), QImage::Format_RGB32);
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const Colour c = image.At(x, y);
            q.setPixel(x, y, qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
        }
    return q;
}

// Swaps a reversed pair and widens an empty span by 1 on each side. For example, (5, 5) becomes
// (4, 6), so a single-value scan still gets a usable axis.
QCPRange RangeOf(double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    if (!(hi - lo > 0)) return {lo - 1, hi + 1};
    return {lo, hi};
}

// Fits both axes to the data, then adds 5% headroom above. A y range of 0 to 100 becomes 0 to 105;
// a flat series is widened by RangeOf.
void Rescale(QCustomPlot* chart) {
    chart->rescaleAxes();
    const QCPRange y = chart->yAxis->range();
    chart->yAxis->setRange(RangeOf(y.lower, y.upper + 0.05 * y.size()));
    const QCPRange x = chart->xAxis->range();
    chart->xAxis->setRange(RangeOf(x.lower, x.upper));
    chart->replot();
}

// The chart's point for the run that just ended, read without the splat statistics: those can
// report to the user, and the scan itself already reads them once per run.
double LiveResult(const Simulation& sim, int result) {
    // Only ions both counted for the run and present in the store are looked at. With none, the
    // point is 0.
    const int total = std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size()));
    if (total <= 0) return 0;
    if (result == ScanBeamWidth) {
        // The width is the larger of the X and Y deviations in the first entry of the group table.
        const GroupTable table = BuildGroupTable(sim, 21);
        return std::max(table.Entries[0].MaxDevX, table.Entries[0].MaxDevY);
    }
    int n = 0;
    for (int i = 0; i < total; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        // The comparison gives 0 or 1, so this counts ions in the splat state for ScanSplatIons
        // and in the flying state for every other result.
        n += ion.IonState == (result == ScanSplatIons ? IonSplat : IonFlying);
    }
    return n;
}

} // namespace

// --- Shared --------------------------------------------------------------------------------

// The loop's side of a page: the window's observer sees the samples, the page's labels and
// progress follow the study, and events are processed so that Stop and Skip are heard.
class StudyPage::Observer : public Scan2DObserver {
public:
    explicit Observer(StudyPage& page) : page_(page) {}
    // Each run notification goes to the window's observer when the page has one; otherwise it is
    // dropped.
    void RunStarted(Simulation& sim) override {
        if (page_.forward_) page_.forward_->RunStarted(sim);
    }
    void Sample(Simulation& sim) override {
        if (page_.forward_) page_.forward_->Sample(sim);
    }
    // Called at every event break, inside runs too: it must be cheap when nothing changed.
    std::function<void()> beforeEvents;
    // The page hook runs before any input is handled, so new points are drawn first. With no
    // window observer, Qt's own event processing keeps Stop and Skip reachable.
    void ProcessEvents(Simulation& sim) override {
        if (beforeEvents) beforeEvents();
        if (page_.forward_)
            page_.forward_->ProcessEvents(sim);
        else
            QApplication::processEvents();
    }
    void RunFinished(Simulation& sim, const FlyResult& result) override {
        if (page_.forward_) page_.forward_->RunFinished(sim, result);
    }
    std::function<void(Simulation&)> progressed;
    // The maximum is at least 1, so a zero total still gives a valid range. done is capped at
    // total, so a done of 12 out of 10 shows a full bar.
    void Progress(Simulation& sim, double done, double total) override {
        if (progressed) progressed(sim);
        if (!page_.progress_) return;
        page_.progress_->setMaximum(std::max(1, static_cast<int>(total)));
        page_.progress_->setValue(static_cast<int>(std::min(done, total)));
    }
    void LabelChanged(std::string_view label, std::string_view text) override {
        // The study names a label by its object name, and only a QLabel child of this page with
        // that name is updated. An unknown name is ignored.
        if (auto* l = page_.findChild<QLabel*>(Q(label))) l->setText(Q(text));
    }
    std::function<void(const Scan2DResult&)> cellDone;
    void CellDone(Simulation&, const Scan2DResult& result, int, int) override {
        if (cellDone) cellDone(result);
    }

private:
    StudyPage& page_;
};

StudyPage::StudyPage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {}

// Parents the chooser to settings_, so the page must create settings_ first. Each chooser is
// registered for RefreshSignals. The default is entry 1 (the first signal) unless the chooser
// allows none or has fewer than two entries; then it is entry 0.
QComboBox* StudyPage::SignalChooser(const char* name, bool withNone) {
    auto* c = new QComboBox(settings_);
    c->setObjectName(name);
    signalChoosers_.emplace_back(c, withNone);
    const auto titles = SignalTitles(sim_);
    for (std::size_t i = 0; i < titles.size(); ++i)
        c->addItem(QString("%1: %2").arg(i).arg(Q(titles[i])));
    c->setCurrentIndex(withNone || c->count() < 2 ? 0 : 1);
    return c;
}

void StudyPage::RefreshSignals() {
    const auto titles = SignalTitles(sim_);
    for (auto [c, withNone] : signalChoosers_) {
        // Blocking signals stops clearing and refilling from firing change handlers with passing
        // indices.
        const QSignalBlocker block(c);
        // The choice to keep is looked up in the control store by the chooser's object name, with
        // the current index passed in. It is restored only if it is still a valid row; otherwise
        // SignalChooser's default rule applies.
        const int keep = sim_.controls.ItemIndex(c->objectName().toStdString(), c->currentIndex());
        c->clear();
        for (std::size_t i = 0; i < titles.size(); ++i)
            c->addItem(QString("%1: %2").arg(i).arg(Q(titles[i])));
        const int fallback = withNone || c->count() < 2 ? 0 : 1;
        c->setCurrentIndex(keep >= 0 && keep < c->count() ? keep : fallback);
    }
}

QPushButton* StudyPage::AddButton(QLayout* layout, const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
}

// Trims before parsing and also rejects non-finite values. For example, " 2.5 " gives 2.5, while
// "abc" shows: Start: "abc" is not a number.
bool StudyPage::ReadNumber(QLineEdit* edit, const char* caption, double& value) {
    if (TryParseDouble(edit->text().trimmed().toStdString(), value) && std::isfinite(value))
        return true;
    sim_.messages.ShowError(
        FormatText("%s: \"%s\" is not a number.", caption, edit->text().toStdString()));
    return false;
}

// A run-controls provider set on the page wins over the values held in the store.
RunControls StudyPage::CurrentRunControls() const {
    return runControls_ ? runControls_() : RunControlsFromStore(sim_);
}

// Locks the whole settings widget, so every input built into it stays fixed until EndRun. The
// progress bar restarts at 0.
void StudyPage::BeginRun() {
    running_ = true;
    start_->setVisible(false);
    stop_->setVisible(true);
    if (skip_) skip_->setVisible(true);
    settings_->setEnabled(false);
    if (progress_) progress_->setValue(0);
    emit RunningChanged(true);
}

// active_ is cleared here because it points at an observer that is a local of Start.
void StudyPage::EndRun() {
    running_ = false;
    active_ = nullptr;
    stop_->setVisible(false);
    if (skip_) skip_->setVisible(false);
    start_->setVisible(true);
    settings_->setEnabled(true);
    emit RunningChanged(false);
}

// Only raises the shared stop request; the running study ends itself when it reads it.
void StudyPage::Stop() {
    sim_.run.StopRequested = true;
}

// --- Scan1D --------------------------------------------------------------------------------

Scan1DPage::Scan1DPage(Simulation& sim, QWidget* parent) : StudyPage(sim, parent) {
    setObjectName("Tab_Scan1D");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    // Created before any chooser, because SignalChooser parents new choosers to settings_.
    settings_ = new QWidget(this);
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    parameter_ = FormCombo(settings_, form::ESBRG_ScanParameter);
    grid->addWidget(FormLabel(settings_, form::ESBRG_ScanParameter), row, 0);
    grid->addWidget(parameter_, row++, 1, 1, 2);
    grid->addWidget(FormLabel(settings_, form::ESBCB_Scan1D_Signal), row, 0);
    grid->addWidget(SignalChooser(form::ESBCB_Scan1D_Signal.name, false), row++, 1, 1, 2);
    QLineEdit** edits[] = {&start_x_, &stop_x_, &step_x_};
    const ControlSpec* specs[] = {&form::ESBCEdit_Xstart, &form::ESBCEdit_Xstop,
                                  &form::ESBCEdit_Xstep};
    for (int k = 0; k < 3; ++k) {
        *edits[k] = FormEdit(settings_, *specs[k]);
        (*edits[k])->setMaximumWidth(100);
        // Unit labels start as volts; ParameterChanged resets all three to match the scanned
        // parameter.
        units_[k] = new QLabel("[V]", settings_);
        grid->addWidget(FormLabel(settings_, *specs[k]), row, 0);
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
    // Called only after chart_ exists, because ParameterChanged sets its axis label and replots.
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

// Index 0 gives [V], 1 gives [eV] and 2 gives [Da]. Any other index is clamped into that range.
void Scan1DPage::ParameterChanged(int parameter) {
    static const char* kUnits[] = {"[V]", "[eV]", "[Da]"};
    const int p = std::clamp(parameter, 0, 2);
    for (QLabel* u : units_)
        u->setText(kUnits[p]);
    chart_->xAxis->setLabel(Q(ScanAxisTitle(p)));
    chart_->replot();
}

// Returns false when busy or when an input is refused. Otherwise it returns true after the scan,
// even if Scan1D threw; the exception's message is shown as an error.
bool Scan1DPage::Start() {
    if (running_ || sim_.run.FlyRunning) return false;
    double start = 0, stop = 0, step = 0;
    if (!ReadNumber(start_x_, "Start", start) || !ReadNumber(stop_x_, "Stop", stop) ||
        !ReadNumber(step_x_, "Step", step))
        return false;
    // The loop only advances with a positive step; 0 has its own meaning (start and stop).
    if (step < 0) {
        sim_.messages.ShowError("Step: the scan step must not be negative.");
        return false;
    }
    // Caps a scan at about a million points. For example, 0 to 10 with step 1e-6 is 1e7 and is
    // refused, while step 0.001 gives 1e4 and is accepted.
    if (step > 0 && (stop - start) / step > 1e6) {
        sim_.messages.ShowError("Step: the scan step is too small for the scanned range.");
        return false;
    }
    if (signalChoosers_.front().first->count() != sim_.Signals.Count() + 1) RefreshSignals();
    StoreWindowControls(*this, sim_.controls);
    Scan1DSettings s = Scan1DSettingsFromStore(sim_);
    s.Run = CurrentRunControls();

    detected_->data()->clear();
    // For ion counts, the dashed line sits at the number of ions generated, so points can be
    // compared against all ions. For beam width it lies at 0.
    const double level = s.Result == ScanBeamWidth ? 0 : IonsToGenerate(sim_);
    level_->setData({start, stop}, {level, level});
    chart_->yAxis->setLabel(Q(ScanResultTitle(s.Result)));
    chart_->xAxis->setLabel(Q(ScanAxisTitle(s.Parameter)));
    table_ = {};

    Observer observer(*this);
    active_ = &observer;
    // The chart follows the scan run by run; the table itself only comes back at the end.
    int runs = 0;
    // Each progress report adds a point at start + runs·step, capped at the larger end. For
    // example, 0 to 10 with step 2.5 gives 0, 2.5, 5, 7.5, 10. With step 0, the second report
    // lands at stop.
    observer.progressed = [&](Simulation& sim) {
        const double x =
            std::min(start + runs++ * (step == 0 ? stop - start : step), std::max(start, stop));
        detected_->addData(x, LiveResult(sim, s.Result));
        Rescale(chart_);
    };
    BeginRun();
    try {
        table_ = Scan1D(sim_, s, observer);
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Scan1D: ") + e.what());
    }
    EndRun();
    // The live points are replaced by the table's points once the scan has returned.
    detected_->data()->clear();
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

// --- Focus ---------------------------------------------------------------------------------

FocusPage::FocusPage(Simulation& sim, QWidget* parent) : StudyPage(sim, parent) {
    setObjectName("Tab_Focus");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settings_ = new QWidget(this);
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // Each call puts a caption in column 0 and the widget in column 1 of the next row.
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(caption, settings_), row, 0);
        grid->addWidget(w, row++, 1);
    };
    add(form::ESBCB_Focus_Signal.caption, SignalChooser(form::ESBCB_Focus_Signal.name, false));
    // The energy chooser offers the none entry and defaults to it.
    add(form::ESBCB_Focus_IEnergy.caption, SignalChooser(form::ESBCB_Focus_IEnergy.name, true));
    QLineEdit** edits[] = {&vmin_, &vmax_, &absErr_};
    const ControlSpec* specs[] = {&form::ESBCEdit_Focus_Vstart, &form::ESBCEdit_Focus_Vstop,
                                  &form::ESBCEdit_Focus_RelErr};
    for (int k = 0; k < 3; ++k) {
        *edits[k] = FormEdit(settings_, *specs[k]);
        (*edits[k])->setMaximumWidth(100);
        add(specs[k]->caption, *edits[k]);
    }
    add(form::ESBRG_FocusAxis.caption, FormCombo(settings_, form::ESBRG_FocusAxis));
    side->addWidget(settings_);

    start_ = AddButton(side, "Start", "BTN_Focus_Start");
    stop_ = AddButton(side, "Stop", "BTN_Focus_Stop");
    stop_->setVisible(false);
    // These labels are named so the observer's LabelChanged can find them and write the search's
    // current X and Y.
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
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveData(file);
    });
    connect(clip, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
}

// Unlike the scan pages, this returns whether the search actually ran.
bool FocusPage::Start() {
    if (running_ || sim_.run.FlyRunning) return false;
    double a = 0, b = 0, tol = 0;
    if (!ReadNumber(vmin_, "Vmin", a) || !ReadNumber(vmax_, "Vmax", b) ||
        !ReadNumber(absErr_, "AbsErr", tol))
        return false;
    if (signalChoosers_.front().first->count() != sim_.Signals.Count() + 1) RefreshSignals();
    StoreWindowControls(*this, sim_.controls);
    FocusSettings s = FocusSettingsFromStore(sim_);
    s.Run = CurrentRunControls();

    focusing_->data()->clear();
    level_->setData({a, b}, {0, 0});
    findChild<QLabel*>("Label_Focus_X")->setText("X= ");
    findChild<QLabel*>("Label_Focus_Y")->setText("Y= ");
    result_ = {};

    Observer observer(*this);
    active_ = &observer;
    // The search appends each evaluation to the table before it lets events through.
    std::size_t shown = table_.Points.size();
    auto show = [&] {
        // Returning early keeps the hook cheap, because it runs at every event break.
        if (shown == table_.Points.size()) return;
        for (; shown < table_.Points.size(); ++shown)
            focusing_->addData(table_.Points[shown].first, table_.Points[shown].second);
        Rescale(chart_);
    };
    BeginRun();
    try {
        observer.beforeEvents = show;
        result_ = Focus(sim_, s, table_, observer);
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Focus: ") + e.what());
    }
    EndRun();
    // Draws whatever the search added after the last event break.
    show();
    return result_.Ran;
}

bool FocusPage::SaveData(const QString& path) {
    TextWriter out;
    WriteFocusData(out, table_);
    return SaveText(sim_.messages, path, out);
}

// --- Scan2D --------------------------------------------------------------------------------

Scan2DPage::Scan2DPage(Simulation& sim, QWidget* parent) : StudyPage(sim, parent) {
    setObjectName("Tab_Scan2D");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    // Created first, because SignalChooser parents the signal choosers to it.
    settings_ = new QWidget(this);
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(0, 0, 0, 0);
    QStringList parameters;
    for (int k = 0; k < kScanSignalParameterCount; ++k)
        parameters << Q(ScanSignalParameterName(k));
    // Both axes share one loop. edits_ receives V1 start, V1 stop, V2 start, V2 stop in the order
    // Start checks them.
    const struct {
        const ControlSpec &signal, &parameter, &from, &to, &steps;
    } axes[] = {
        {form::ESBCB_Scan2D_Signal1, form::ESBCB_Scan2D_Parameter1, form::ESBCEdit_Scan2D_V1start,
         form::ESBCEdit_Scan2D_V1stop, form::ESBSEdit_Scan2D_N1steps},
        {form::ESBCB_Scan2D_Signal2, form::ESBCB_Scan2D_Parameter2, form::ESBCEdit_Scan2D_V2start,
         form::ESBCEdit_Scan2D_V2stop, form::ESBSEdit_Scan2D_N2steps}};
    int row = 0;
    for (int k = 0; k < 2; ++k) {
        grid->addWidget(FormLabel(settings_, axes[k].signal), row, 0);
        grid->addWidget(SignalChooser(axes[k].signal.name, false), row++, 1, 1, 3);
        grid->addWidget(FormLabel(settings_, axes[k].parameter), row, 0);
        grid->addWidget(FormCombo(settings_, axes[k].parameter, parameters), row++, 1, 1, 3);
        edits_[2 * k] = FormEdit(settings_, axes[k].from);
        edits_[2 * k + 1] = FormEdit(settings_, axes[k].to);
        for (QLineEdit* e : {edits_[2 * k], edits_[2 * k + 1]})
            e->setMaximumWidth(100);
        grid->addWidget(FormLabel(settings_, axes[k].from), row, 0);
        grid->addWidget(edits_[2 * k], row, 1);
        grid->addWidget(FormLabel(settings_, axes[k].to), row, 2);
        grid->addWidget(edits_[2 * k + 1], row++, 3);
        grid->addWidget(FormLabel(settings_, axes[k].steps), row, 0);
        grid->addWidget(FormSpin(settings_, axes[k].steps), row++, 1);
    }
    display_ = FormCombo(settings_, form::ESBRG_Scan2D_DispParam);
    grid->addWidget(FormLabel(settings_, form::ESBRG_Scan2D_DispParam), row, 0);
    grid->addWidget(display_, row++, 1, 1, 3);
    side->addWidget(settings_);

    // The view switches stay usable during a scan: they only change how the grid is drawn.
    auto* view = new QGridLayout;
    colourStyle_ = Combo(this, "ESBRadioGroup_Scan2D_ColorStyle", {"van Gogh", "Red", "Grey"});
    levels_ = new QSpinBox(this);
    levels_->setObjectName("ESBIntSpinEdit_Scan2D_ColorLevels");
    levels_->setRange(1, 32);
    levels_->setValue(8);
    // Enabled only for schemes other than SchemeVanGogh, by the colour-style handler.
    levels_->setEnabled(false);
    viewMode_ = Combo(this, "ESBRadioGroup_Scan2D_ViewMode", {"2D", "3D"});
    view->addWidget(new QLabel("Colors", this), 0, 0);
    view->addWidget(colourStyle_, 0, 1);
    view->addWidget(new QLabel("Color levels", this), 1, 0);
    view->addWidget(levels_, 1, 1);
    view->addWidget(new QLabel("View", this), 2, 0);
    view->addWidget(viewMode_, 2, 1);
    side->addLayout(view);

    start_ = AddButton(side, "Start Scanning", "BTN_Scan2D_Start");
    stop_ = AddButton(side, "Stop", "BTN_Scan2D_Stop");
    skip_ = AddButton(side, "Skip", "BTN_Scan2D_Skip");
    stop_->setVisible(false);
    skip_->setVisible(false);
    progress_ = new QProgressBar(this);
    progress_->setObjectName("ProgressBar_Scan2D");
    side->addWidget(progress_);
    auto* saveTable = AddButton(side, "Save Data Table", "BTN_SaveOptimisationChart");
    auto* clipChart = AddButton(side, "Copy Chart", "BTN_ClipOptimisationChart");
    auto* saveMap = AddButton(side, "Save Map", "Btn_SaveScan2D_Map");
    auto* clipMap = AddButton(side, "Copy Map", "Btn_ClipScan2D_Map");
    side->addStretch();
    layout->addLayout(side);

    // The map panel is page 0 and the curve chart page 1, matching the "2D" and "3D" entries whose
    // index drives setCurrentIndex.
    auto* stack = new QStackedWidget(this);
    mapPanel_ = new QWidget(stack);
    auto* mapLayout = new QHBoxLayout(mapPanel_);
    mapLayout->setContentsMargins(0, 0, 0, 0);
    map_ = NewChart(mapPanel_, "Chart_Scan2D_Map");
    map_->setInteractions({});
    map_->setMinimumSize(400, 300);
    picture_ = new QCPItemPixmap(map_);
    picture_->setScaled(true, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    picture_->setVisible(false);
    colourBar_ = NamedLabel(mapPanel_, "Image_Scan2D_ColorScale", {});
    colourBar_->setFixedWidth(80);
    mapLayout->addWidget(map_, 1);
    mapLayout->addWidget(colourBar_);
    chart_ = NewChart(stack, "Chart_Scan2D");
    stack->addWidget(mapPanel_);
    stack->addWidget(chart_);
    layout->addWidget(stack, 1);

    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(skip_, &QPushButton::clicked, this, [this] { Skip(); });
    connect(saveTable, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Data from Optimization Chart");
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveTable(file);
    });
    connect(saveMap, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getSaveFileName(this, "Save Map", {}, "Bitmap (*.bmp);;PNG (*.png)");
        if (!file.isEmpty()) SaveMap(file);
    });
    connect(clipChart, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
    connect(clipMap, &QPushButton::clicked, this, [this] { CopyChart(map_); });
    connect(display_, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
    connect(colourStyle_, &QComboBox::currentIndexChanged, this, [this](int i) {
        levels_->setEnabled(i != SchemeVanGogh);
        Redraw();
    });
    connect(levels_, &QSpinBox::valueChanged, this, [this] { Redraw(); });
    connect(viewMode_, &QComboBox::currentIndexChanged, stack, &QStackedWidget::setCurrentIndex);
}

int Scan2DPage::Display() const {
    return std::clamp(display_->currentIndex(), 0, 2);
}

// Returns false when busy, when an edit is not a number, or when there are no ions. Otherwise it
// returns true once the scan ends, whether or not Scan2D threw.
bool Scan2DPage::Start() {
    if (running_ || sim_.run.FlyRunning) return false;
    // Only checked; the scan uses the settings read back from the store after this page's controls
    // are stored.
    double v[4] = {};
    const char* captions[] = {"V1 start", "V1 stop", "V2 start", "V2 stop"};
    for (int k = 0; k < 4; ++k)
        if (!ReadNumber(edits_[k], captions[k], v[k])) return false;
    if (signalChoosers_.front().first->count() != sim_.Signals.Count() + 1) RefreshSignals();
    // Only this page's controls are written to the store here.
    StoreWindowControls(*this, sim_.controls);
    Scan2DSettings s = Scan2DSettingsFromStore(sim_);
    s.Run = CurrentRunControls();
    if (IonsToGenerate(sim_) < 1) {
        sim_.messages.ShowWarning("Scan2D: there are no ions to fly.");
        return false;
    }

    // The empty grid is drawn right away, so haveGrid_ is set before the first cell is done.
    result_ = MakeScan2DGrid(s);
    haveGrid_ = true;
    // Held only for this call; EndRun clears active_ before the observer leaves scope. Each
    // finished cell copies the partial result so Redraw, SaveTable and Result stay current.
    Observer observer(*this);
    active_ = &observer;
    observer.cellDone = [this](const Scan2DResult& r) {
        result_ = r;
        Redraw();
    };
    BeginRun();
    Redraw();
    try {
        result_ = Scan2D(sim_, s, observer);
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Scan2D: ") + e.what());
    }
    EndRun();
    Redraw();
    return true;
}

// Sets the skip flag on top of the stop request that Stop alone raises. It is ignored when no scan
// is active.
void Scan2DPage::Skip() {
    if (!running_ || !active_) return;
    active_->skip = true;
    sim_.run.StopRequested = true;
}

void Scan2DPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The map is rendered for the plot's size, which the page only has once it is shown.
    Redraw();
}

// Does nothing until Start has built a grid. Both chart titles come from FindScan2DMaximum for the
// current display parameter.
void Scan2DPage::Redraw() {
    if (!haveGrid_) return;
    const int display = Display();
    const Scan2DResult& r = result_;
    const Scan2DMaximum maximum = FindScan2DMaximum(r, display);
    const QString title = Q(maximum.Title);

    // Curves: one per V1 value over V2, unmeasured cells left out.
    chart_->clearGraphs();
    QCPGraph* level = chart_->addGraph();
    level->setName("Level");
    // A flat line at zero keeps zero inside the value axis after Rescale.
    level->setData({r.V2start, r.V2stop}, {0, 0});
    for (int i = 0; i <= r.N1; ++i) {
        QCPGraph* g = chart_->addGraph();
        g->setName(Q(FormatText("%10.2f", r.V1start + i * r.Step1)));
        // Hues step by 47 degrees, and 47 shares no factor with 360, so colours repeat only after
        // 360 curves.
        g->setPen(QPen(QColor::fromHsv((i * 47) % 360, 200, 200), 2));
        for (int j = 0; j <= r.N2; ++j) {
            const Scan2DCell& c = r.Cell(i, j);
            if (c.Value(display) >= 0) g->addData(c.V2, c.Value(display));
        }
    }
    const auto signalTitle = [this](const ControlSpec& chooser) {
        const int k = FormChoice(sim_.controls, chooser);
        return k >= 1 && k <= sim_.Signals.Count() ? Q(sim_.Signals[k].Title) : QString();
    };
    chart_->yAxis->setLabel(Q(Scan2DAxisTitle(display)));
    chart_->xAxis->setLabel(signalTitle(form::ESBCB_Scan2D_Signal2));
    SetChartTitle(chart_, title);
    Rescale(chart_);

    // Map: the model's rendering over the scanned rectangle.
    SetChartTitle(map_, title);
    map_->xAxis->setLabel(signalTitle(form::ESBCB_Scan2D_Signal1));
    map_->yAxis->setLabel(signalTitle(form::ESBCB_Scan2D_Signal2));
    // Axes cover the scanned rectangle; a zero-width axis, such as V1 start = stop, is widened by
    // 1 on each side.
    map_->xAxis->setRange(RangeOf(r.V1start, r.V1stop));
    map_->yAxis->setRange(RangeOf(r.V2start, r.V2stop));
    const int scheme = std::clamp(colourStyle_->currentIndex(), 0, 2);
    const int levels = levels_->value();
    const QRect plot = map_->axisRect()->rect();
    // Rendered at the plot rect's size, at least 16 pixels each way, and pinned with its top-left
    // at low V1 and high V2.
    const RgbImage image = RenderScan2DMap(r, display, std::max(16, plot.width()),
                                           std::max(16, plot.height()), scheme, levels);
    picture_->setPixmap(QPixmap::fromImage(ToQImage(image)));
    picture_->topLeft->setCoords(map_->xAxis->range().lower, map_->yAxis->range().upper);
    picture_->bottomRight->setCoords(map_->xAxis->range().upper, map_->yAxis->range().lower);
    picture_->setVisible(true);
    map_->replot();
    DrawColourBar(Scan2DMap(r, display).MaxValue(), scheme, levels);
}

void Scan2DPage::DrawColourBar(double maxValue, int scheme, int levels) {
    // Level counts outside 1..32 fall back to 1. The bar runs from 1 in the top row to one step
    // above 0 at the bottom, with a font height of margin above and below.
    if (levels < 1 || levels > 32) levels = 1;
    const int height = std::max(100, map_->height());
    QPixmap bar(colourBar_->width(), height);
    bar.fill(Qt::white);
    QPainter p(&bar);
    const int th = p.fontMetrics().height();
    const int top = th, barWidth = 20, hBar = height - 2 * top;
    T_ColorScale scale;
    scale.shown = true;
    scale.scheme = scheme;
    if (scheme == SchemeVanGogh) {
        scale.palette = BuildPalette(ViewPaletteColours(), 256);
        scale.offset = scale.Level = 0.5;
    } else {
        scale.Level = 1.0 / levels;
    }
    for (int k = 0; k < hBar; ++k) {
        const Colour c = scale.ColourOf(1.0 - static_cast<double>(k) / hBar);
        p.setPen(QColor(RedOf(c), GreenOf(c), BlueOf(c)));
        p.drawLine(0, top + k, barWidth, top + k);
    }
    if (maxValue > 0) {
        // One tick per tenth for van Gogh and one per level otherwise; 50 with 8 levels gives
        // 6.25. A tick that is not positive becomes a quarter of the maximum.
        double tick = scheme == SchemeVanGogh ? maxValue / 10 : maxValue / levels;
        if (!(tick > 0) || tick > maxValue) tick = maxValue / 4;
        p.setPen(Qt::black);
        // The tolerance keeps the final tick at maxValue despite rounding in the repeated
        // additions.
        for (double v = 0; v <= maxValue * (1 + 1e-9); v += tick) {
            // With hBar 400, v = 0 maps to top + 400 and v = maxValue maps to top.
            const int y = top + static_cast<int>(std::lround(hBar * (maxValue - v) / maxValue));
            p.drawLine(0, y, barWidth + th / 2, y);
            p.drawText(barWidth + th / 2 + 2, y + th / 3, Q(FormatText("%3.1f", v)) + " %");
        }
    }
    p.end();
    colourBar_->setPixmap(bar);
}

// Only the display parameter the charts currently show is written.
bool Scan2DPage::SaveTable(const QString& path) {
    TextWriter out;
    WriteScan2DTable(out, result_, Display());
    return SaveText(sim_.messages, path, out);
}

bool Scan2DPage::SaveMap(const QString& path) {
    return SaveChartWithScale(map_, colourBar_, path, sim_.messages);
}

} // namespace morvik::ui
