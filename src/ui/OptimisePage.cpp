/*
 * Builds the optimisation page and runs its two searches from it: a simplex run (Start, Continue)
 * and a grid of simplex runs (StartGlbo). Each run first copies the page's edits into the shared
 * control store and into client_, then runs synchronously between BeginRun and EndRun. During a
 * run, the optimiser calls Client::Update and ConfirmSimplex, which draw the chart and the simplex
 * grid. Watcher passes run events on to forward_ and sends label texts to the page's widgets. The
 * grid search keeps its limits, nodes and histogram in search_, which RefreshLimits, ReadLimits,
 * SaveGlbo, LoadGlbo and ShowGlboNodes all read or change.
 */
#include "ui/OptimisePage.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/WindowState.h"

namespace morvik::ui {

namespace {

// Builds the QString from the view's pointer and length, so the view needs no terminating NUL.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The caption names the edit in the message about a bad text.
QLineEdit* Edit(QWidget* parent, const char* name, const char* value, const QString& caption) {
    // ReadSettings reads the "caption" property back to name this edit in its error message.
    auto* e = new QLineEdit(value, parent);
    e->setObjectName(name);
    e->setProperty("caption", caption);
    e->setMaximumWidth(90);
    return e;
}

// Sets the same "caption" property as the plain overload, so ReadSettings can check edits built
// either way with one loop.
QLineEdit* Edit(QWidget* parent, const FormControl& control) {
    auto* e = FormEdit(parent, control);
    e->setProperty("caption", QString(control.caption));
    e->setMaximumWidth(90);
    return e;
}

// Rows are the font height plus 4 pixels; columns are `digits` times the width of a '0' (for
// example, 10 gives room for ten zeros).
QTableWidget* Grid(QWidget* parent, const char* name, int digits) {
    auto* t = new QTableWidget(parent);
    t->setObjectName(name);
    const QFontMetrics fm(t->font());
    t->verticalHeader()->setDefaultSectionSize(fm.height() + 4);
    t->horizontalHeader()->setDefaultSectionSize(digits * fm.horizontalAdvance('0'));
    return t;
}

// Cells are read-only unless asked otherwise; only the MIN, MAX and STEPS cells of the limits grid
// are made editable.
QTableWidgetItem* Cell(const QString& text, bool editable = false) {
    auto* item = new QTableWidgetItem(text);
    if (!editable) item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Signal k is drawn in colour k modulo 8, so the ninth signal reuses blue.
const QColor kSeriesColours[] = {Qt::blue,       Qt::darkGreen,   Qt::magenta, Qt::darkCyan,
                                 Qt::darkYellow, Qt::darkMagenta, Qt::darkRed, Qt::gray};

} // namespace

// The page's view of the studies: log lines into the memo, texts into the labels, and the
// window's own observer sees every run.
class OptimisePage::Watcher : public StudyObserver {
public:
    // The page creates this in its constructor and keeps it in watcher_; the reference is to that
    // page.
    explicit Watcher(OptimisePage& page) : page_(page) {}
    // Run events reach the window's observer only while forward_ is set; otherwise they are
    // dropped.
    void RunStarted(Simulation& sim) override {
        if (page_.forward_) page_.forward_->RunStarted(sim);
    }
    void Sample(Simulation& sim) override {
        if (page_.forward_) page_.forward_->Sample(sim);
    }
    void RunFinished(Simulation& sim, const FlyResult& result) override {
        if (page_.forward_) page_.forward_->RunFinished(sim, result);
    }
    // Without forward_, Qt events are still pumped, so the page repaints and takes clicks while a
    // run holds the call stack.
    void ProcessEvents(Simulation& sim) override {
        if (page_.forward_)
            page_.forward_->ProcessEvents(sim);
        else
            QApplication::processEvents();
    }
    // The maximum is at least 1 and the value never exceeds total; for example, done 3 with total
    // 0.4 gives maximum 1 and value 0.
    void Progress(Simulation&, double done, double total) override {
        page_.progress_->setMaximum(std::max(1, static_cast<int>(total)));
        page_.progress_->setValue(static_cast<int>(std::min(done, total)));
        // A node has just ended: its record and the histogram are new.
        page_.ShowGlboNodes();
    }
    // "Memo_OPTlog" appends a line and "Status" replaces the status text; any other label goes to
    // a child QLabel of that object name (such as Label_NFunEval). Unknown names are ignored.
    void LabelChanged(std::string_view label, std::string_view text) override {
        if (label == "Memo_OPTlog")
            page_.log_->appendPlainText(Q(text));
        else if (label == "Status")
            page_.status_->setText(Q(text));
        else if (auto* l = page_.findChild<QLabel*>(Q(label)))
            l->setText(Q(text));
    }

private:
    OptimisePage& page_;
};

// The optimiser with the page's chart and simplex grid as its front end.
class OptimisePage::Client : public SignalOptimiser {
public:
    // The optimiser is given the page's watcher, so its runs report through Watcher.
    Client(OptimisePage& page, Simulation& sim, StudyObserver& observer)
        : SignalOptimiser(sim, observer), page_(page) {}
    void Update(int update, double value, std::span<const double> x) override {
        page_.AddUpdate(update, value, x);
    }
    // The grid shows the proposed simplex first; the base class's answer then decides whether the
    // run goes on.
    bool ConfirmSimplex(const std::vector<std::vector<double>>& vertices) override {
        page_.ShowSimplex(vertices);
        return SignalOptimiser::ConfirmSimplex(vertices);
    }

private:
    OptimisePage& page_;
};

// client_ takes *watcher_, so watcher_ must already exist; members are initialised in their
// declaration order.
OptimisePage::OptimisePage(Simulation& sim, QWidget* parent)
    : StudyPage(sim, parent), watcher_(std::make_unique<Watcher>(*this)),
      client_(std::make_unique<Client>(*this, sim, *watcher_)) {
    setObjectName("Tab_Optimise");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settings_ = new QWidget(this);
    auto* settingsLayout = new QVBoxLayout(settings_);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    // All three tabs sit inside settings_, so ReadSettings' findChildren over settings_ reaches
    // every edit on them.
    auto* tabs = new QTabWidget(settings_);
    settingsLayout->addWidget(tabs);

    // Simplex settings.
    auto* controls = new QWidget(tabs);
    controls->setObjectName("Panel_OPT_Controls");
    auto* cg = new QGridLayout(controls);
    int row = 0;
    // Each of the five simplex controls fills one row: its label in column 0 and its edit in
    // column 1.
    for (const FormControl* control :
         {&form::ESBEdit_Nsteps, &form::ESBEdit_Xsize, &form::ESBEdit_XTAbs, &form::ESBEdit_XTRel,
          &form::ESBEdit_FTRel}) {
        cg->addWidget(FormLabel(controls, *control), row, 0);
        cg->addWidget(Edit(controls, *control), row++, 1);
    }
    cg->addWidget(new QLabel("Amoeba01", controls), row++, 0, 1, 2);
    cg->addWidget(new QLabel("(Simplex method)", controls), row++, 0, 1, 2);
    cg->setRowStretch(row, 1);
    tabs->addTab(controls, "Simplex");

    // Score settings.
    auto* function = new QWidget(tabs);
    auto* fg = new QGridLayout(function);
    row = 0;
    // Index 0 is "All Regions" and region r (numbered from 1) is at index r; showEvent rebuilds
    // the list the same way.
    auto* regions = FormCombo(function, form::ESBLB_OPT_RegionList, {"All Regions"});
    for (int r = 1; r <= sim_.Regions.Count(); ++r)
        regions->addItem(Q(sim_.Regions[r].Title));
    fg->addWidget(FormLabel(function, form::ESBLB_OPT_RegionList), row, 0);
    fg->addWidget(regions, row++, 1, 1, 3);
    for (const FormControl* control :
         {&form::RG_OPT_AccountFor, &form::RG_OPT_Reference, &form::RG_OPT_dStyle}) {
        fg->addWidget(FormLabel(function, *control), row, 0);
        fg->addWidget(FormCombo(function, *control), row++, 1, 1, 3);
    }
    fg->addWidget(FormLabel(function, form::ESBEdit_OPT_LOSTscore), row, 0);
    fg->addWidget(Edit(function, form::ESBEdit_OPT_LOSTscore), row++, 1);
    fg->addWidget(new QLabel("Target", function), row, 1);
    fg->addWidget(new QLabel("Score", function), row, 2);
    fg->addWidget(new QLabel("dScore", function), row++, 3);
    // Each merit target gets three edits on one row, under the Target, Score and dScore headings
    // added just above.
    for (const form::MeritTargetForm& t : form::kMeritTargets) {
        fg->addWidget(new QLabel(t.caption, function), row, 0);
        fg->addWidget(Edit(function, t.value), row, 1);
        fg->addWidget(Edit(function, t.score), row, 2);
        fg->addWidget(Edit(function, t.spread), row++, 3);
    }
    fg->setRowStretch(row, 1);
    tabs->addTab(function, "Function");

    // Grid of starts.
    auto* glbo = new QWidget(tabs);
    auto* gl = new QVBoxLayout(glbo);
    // Column "##" holds the signal's index and "Signal" its title; RefreshLimits and LoadGlbo fill
    // both as read-only cells.
    limits_ = Grid(glbo, "SGrig_GLBOlimits", 10);
    limits_->setColumnCount(5);
    limits_->setHorizontalHeaderLabels({"##", "Signal", "MIN", "MAX", "STEPS"});
    gl->addWidget(limits_);
    auto* gg = new QGridLayout;
    // ReadSettings skips these two edits; StartGlbo reads them on its own.
    const struct {
        const char* caption;
        const char* name;
        const char* value;
    } glboEdits[] = {{"XSizeInit", "ESBEdit_XsizeInit", "1"},
                     {"XSizeDiv", "ESBEdit_XsizeDiv", "2"}};
    row = 0;
    for (const auto& e : glboEdits) {
        gg->addWidget(new QLabel(e.caption, glbo), row, 0);
        gg->addWidget(Edit(glbo, e.name, e.value, e.caption), row++, 1);
    }
    auto* iterations = new QSpinBox(glbo);
    iterations->setObjectName("ESBIntEdit_NOptIter");
    iterations->setRange(1, 1000);
    gg->addWidget(new QLabel("NOptIter", glbo), row, 0);
    gg->addWidget(iterations, row++, 1);
    gl->addLayout(gg);
    tabs->addTab(glbo, "GLBO");
    side->addWidget(settings_);

    auto* buttons = new QHBoxLayout;
    start_ = AddButton(buttons, "Start Optimizer", "BTN_OPT_Start");
    stop_ = AddButton(buttons, "Stop", "BTN_OPT_Stop");
    // Continue and Reset stay disabled until AfterOptimiser finds a simplex that can go on.
    stop_->setVisible(false);
    continue_ = AddButton(buttons, "Continue NSteps", "BTN_OPT_Continue");
    reset_ = AddButton(buttons, "Reset", "BTN_OPT_Reset");
    continue_->setEnabled(false);
    reset_->setEnabled(false);
    side->addLayout(buttons);
    auto* glboButtons = new QHBoxLayout;
    glboStart_ = AddButton(glboButtons, "START", "BTN_StartGLBO");
    auto* saveGlbo = AddButton(glboButtons, "Save", "BTN_SaveGLBO");
    auto* loadGlbo = AddButton(glboButtons, "Load", "BTN_LoadGLBOdata");
    side->addLayout(glboButtons);
    // This label and Label_NFunEval are found by object name in Watcher::LabelChanged; nothing
    // else writes them.
    auto* glboStep = new QLabel(this);
    glboStep->setObjectName("Label_CurGLBOstep");
    side->addWidget(glboStep);
    progress_ = new QProgressBar(this);
    side->addWidget(progress_);
    status_ = new QLabel(this);
    status_->setObjectName("Status");
    side->addWidget(status_);
    auto* evaluations = new QLabel(this);
    evaluations->setObjectName("Label_NFunEval");
    side->addWidget(evaluations);
    log_ = new QPlainTextEdit(this);
    log_->setObjectName("Memo_OPTlog");
    log_->setReadOnly(true);
    // Beyond 100000 lines, the memo drops its oldest lines.
    log_->setMaximumBlockCount(100000);
    side->addWidget(log_, 1);
    layout->addLayout(side);

    auto* right = new QVBoxLayout;
    chart_ = NewChart(this, "Chart_OPTlog");
    chart_->setMinimumSize(400, 250);
    chart_->legend->setVisible(true);
    chart_->xAxis->setLabel("Update #");
    chart_->yAxis->setLabel("Function Value");
    chart_->yAxis2->setVisible(true);
    chart_->yAxis2->setLabel("Amplitude [V]");
    // Graph 0 is the function value on the left axis; PrepareChart adds one graph per signal on
    // yAxis2, so signal i is graph i + 1.
    auto* fun = chart_->addGraph();
    fun->setName("Function Value");
    fun->setPen(QPen(Qt::red, 2));
    fun->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
    auto* chartRow = new QHBoxLayout;
    chartRow->addWidget(chart_, 1);
    // List rows match graph indices: row 0 is the function value and row k is signal k - 1.
    signalList_ = new QListWidget(this);
    signalList_->setObjectName("CLB_OPT_Signals");
    signalList_->setMaximumWidth(160);
    chartRow->addWidget(signalList_);
    right->addLayout(chartRow, 2);
    simplex_ = Grid(this, "SGrid_Simplex", 12);
    right->addWidget(simplex_, 1);
    current_ = Grid(this, "SGrid_GLBOcurrent", 10);
    right->addWidget(current_, 1);
    histogram_ = NewChart(this, "Chart_GLBOiterations");
    histogram_->setMinimumHeight(120);
    histogram_->xAxis->setLabel("Run");
    histogram_->yAxis->setLabel("Best");
    // These bars are plottable 0 of histogram_, which ShowGlboNodes casts back to QCPBars.
    auto* bars = new QCPBars(histogram_->xAxis, histogram_->yAxis);
    bars->setName("Series_GLBOiterations");
    right->addWidget(histogram_, 1);
    layout->addLayout(right, 1);

    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(continue_, &QPushButton::clicked, this, [this] { Continue(); });
    connect(reset_, &QPushButton::clicked, this, [this] { ResetAmplitudes(); });
    connect(glboStart_, &QPushButton::clicked, this, [this] { StartGlbo(); });
    // Rows with no matching graph are ignored.
    connect(signalList_, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = signalList_->row(item);
        if (row < 0 || row >= chart_->graphCount()) return;
        chart_->graph(row)->setVisible(item->checkState() == Qt::Checked);
        chart_->replot();
    });
    // Every user edit of a limit re-checks the whole grid and reports bad text. RefreshLimits and
    // LoadGlbo block this signal while they rebuild the grid.
    connect(limits_, &QTableWidget::itemChanged, this, [this] { ReadLimits(true); });
    connect(saveGlbo, &QPushButton::clicked, this, [this] {
        // The proposed name is the model name with a ".dat" extension; DontConfirmOverwrite means
        // the dialog does not warn about an existing file.
        std::filesystem::path model(GlboModelName(sim_));
        model.replace_extension(".dat");
        const QString file = QFileDialog::getSaveFileName(
            this, "Save GLBO data", Q(model.string()), "Data files (*.dat);;All Files (*.*)",
            nullptr, QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty()) SaveGlbo(file);
    });
    connect(loadGlbo, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, "Load GLBO data", {},
                                                          "Data files (*.dat);;All Files (*.*)");
        if (!file.isEmpty()) LoadGlbo(file);
    });
}

OptimisePage::~OptimisePage() = default;

const SignalOptimiser& OptimisePage::Optimiser() const {
    return *client_;
}

// Nothing is rebuilt during a run, so the limits and the region list stay as the run read them.
void OptimisePage::showEvent(QShowEvent* e) {
    StudyPage::showEvent(e);
    if (running_) return;
    RefreshLimits();
    // The model may have been replaced since the page was built: its regions with it.
    auto* regions = findChild<QComboBox*>(form::ESBLB_OPT_RegionList.name);
    // The blocker keeps the clear and refill from firing the combo's change signals. The old index
    // is kept if it still exists, otherwise "All Regions" is chosen; for example, index 5 with
    // three regions becomes 0.
    const QSignalBlocker block(regions);
    const int keep = regions->currentIndex();
    regions->clear();
    regions->addItem("All Regions");
    for (int r = 1; r <= sim_.Regions.Count(); ++r)
        regions->addItem(Q(sim_.Regions[r].Title));
    regions->setCurrentIndex(keep >= 0 && keep < regions->count() ? keep : 0);
}

bool OptimisePage::ReadSettings() {
    // Every edit is checked before any of them is taken, so one bad text gives one message.
    for (QLineEdit* e : settings_->findChildren<QLineEdit*>()) {
        // These GLBO edits also live under settings_; StartGlbo checks them, and a simplex run
        // does not need them.
        if (e->objectName() == "ESBEdit_XsizeInit" || e->objectName() == "ESBEdit_XsizeDiv")
            continue;
        double v = 0;
        if (!ReadNumber(e, e->property("caption").toString().toUtf8().constData(), v)) return false;
    }
    double nsteps = 0, xsize = 0;
    // The loop above has already parsed both texts, so the return values are not checked again.
    ReadNumber(findChild<QLineEdit*>(form::ESBEdit_Nsteps.name), form::ESBEdit_Nsteps.caption,
               nsteps);
    ReadNumber(findChild<QLineEdit*>(form::ESBEdit_Xsize.name), form::ESBEdit_Xsize.caption, xsize);
    // NSteps must be a whole number from 1 to 1e9; for example, 2.5 and 1e10 are both refused.
    if (nsteps < 1 || nsteps != std::floor(nsteps) || nsteps > 1e9) {
        sim_.messages.ShowError(
            "NSteps: the number of steps must be a whole number of at least 1.");
        return false;
    }
    // A simplex of size 0 has all its vertices on the start point: it can never move.
    if (xsize == 0) {
        sim_.messages.ShowError("XSize: the initial simplex size must not be 0.");
        return false;
    }
    // The whole window: the detector region, bin and peak width live on the splat page.
    StoreWindowControls(*window(), sim_.controls);
    // This must follow StoreWindowControls, because the settings below are read back from the
    // store it has just filled.
    client_->run = CurrentRunControls();
    client_->merit = MeritSettingsFromStore(sim_.controls);
    client_->simplex.settings = SimplexSettingsFromStore(sim_.controls);
    return true;
}

void OptimisePage::PrepareChart() {
    // The blocker stops the checked items being added from firing the visibility handler.
    const QSignalBlocker block(signalList_);
    signalList_->clear();
    auto* fun = new QListWidgetItem("Function Value", signalList_);
    fun->setCheckState(Qt::Checked);
    // Only graph 0 is kept, with its points cleared; one graph per optimised signal is then added
    // on the amplitude axis.
    while (chart_->graphCount() > 1)
        chart_->removeGraph(chart_->graphCount() - 1);
    chart_->graph(0)->data()->clear();
    chart_->graph(0)->setVisible(true);
    int k = 0;
    for (int s : client_->Signals()) {
        const QString title = Q(sim_.Signals[s].Title);
        auto* item = new QListWidgetItem(title, signalList_);
        item->setCheckState(Qt::Checked);
        auto* g = chart_->addGraph(chart_->xAxis, chart_->yAxis2);
        // Legend names are cut to 20 characters.
        g->setName(title.left(20));
        g->setPen(QPen(kSeriesColours[k++ % std::size(kSeriesColours)], 2));
    }
    chart_->replot();
}

void OptimisePage::AddUpdate(int update, double value, std::span<const double> x) {
    chart_->graph(0)->addData(update, value);
    // Amplitude x[i] goes to graph i + 1; values beyond the number of signal graphs are dropped.
    for (std::size_t i = 0; i < x.size() && static_cast<int>(i) + 1 < chart_->graphCount(); ++i)
        chart_->graph(static_cast<int>(i) + 1)->addData(update, x[i]);
    // Each update rescales the axes to every point and redraws the whole chart.
    chart_->rescaleAxes();
    chart_->replot();
}

void OptimisePage::ShowSimplex(const std::vector<std::vector<double>>& vertices) {
    const std::vector<int> optimised = client_->Signals();
    simplex_->clear();
    simplex_->setRowCount(static_cast<int>(vertices.size()));
    simplex_->setColumnCount(static_cast<int>(optimised.size()));
    QStringList columns, rows;
    for (int s : optimised)
        columns << Q(sim_.Signals[s].Title);
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        // Vertices are numbered from 0: "Vertex # 0", "Vertex # 1", and so on.
        rows << QString("Vertex # %1").arg(v);
        for (std::size_t i = 0; i < vertices[v].size(); ++i)
            simplex_->setItem(static_cast<int>(v), static_cast<int>(i),
                              Cell(Q(FormatGeneral(vertices[v][i]))));
    }
    simplex_->setHorizontalHeaderLabels(columns);
    simplex_->setVerticalHeaderLabels(rows);
    simplex_->setCornerButtonEnabled(false);
}

// Returns false, without a message, while this page or a fly is running or when no signal is
// selected. After any exception the error is shown, and EndRun and AfterOptimiser still run, so
// true is returned either way.
bool OptimisePage::Start() {
    if (running_ || sim_.run.FlyRunning) return false;
    if (!ReadSettings()) return false;
    if (client_->Signals().empty()) return false;
    PrepareChart();
    log_->clear();
    status_->setText("Initializing...");
    BeginRun();
    try {
        client_->Start();
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Optimise: ") + e.what());
    }
    EndRun();
    AfterOptimiser();
    return true;
}

// The chart and log are not cleared here, so the continued updates extend the earlier run's
// curves.
bool OptimisePage::Continue() {
    if (running_ || sim_.run.FlyRunning || !client_->simplex.CanContinue()) return false;
    if (!ReadSettings()) return false;
    BeginRun();
    try {
        client_->Continue();
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("Optimise: ") + e.what());
    }
    EndRun();
    AfterOptimiser();
    return true;
}

// Both buttons need a simplex that can continue and whose outcome is not Declined.
void OptimisePage::AfterOptimiser() {
    const bool ready =
        client_->simplex.CanContinue() && client_->simplex.Outcome() != SimplexOutcome::Declined;
    continue_->setEnabled(ready);
    reset_->setEnabled(ready);
}

void OptimisePage::ResetAmplitudes() {
    if (running_) return;
    client_->Reset();
}

// Each row's values come from the last of three sources that applies: a default around the
// amplitude, then the saved search, then the row already in the grid. For example, amplitude 10
// gives 5 to 15 with 1 step, -4 gives -6 to -2, and 0 gives -1 to 1.
void OptimisePage::RefreshLimits() {
    const std::vector<int> optimised = client_->Signals();
    const QSignalBlocker block(limits_);
    // Rows already there keep what the user typed as long as they belong to the same signal.
    std::vector<std::array<QString, 3>> kept(optimised.size());
    for (std::size_t j = 0; j < optimised.size(); ++j) {
        const double a = sim_.Signals[optimised[j]].Amplitude;
        const double span = a != 0 ? std::fabs(a) / 2 : 1;
        kept[j] = {QString::asprintf("%f", a - span), QString::asprintf("%f", a + span), "1"};
        // A saved limit is used only when the titles and limits lists are the same length and the
        // title at that position is this signal's title.
        if (j < search_.limits.size() && search_.titles.size() == search_.limits.size() &&
            search_.titles[j] == sim_.Signals[optimised[j]].Title) {
            const GlboLimit& l = search_.limits[j];
            kept[j] = {QString::asprintf("%f", l.Min), QString::asprintf("%f", l.Max),
                       QString::number(l.Steps)};
        }
        const int r = static_cast<int>(j);
        // A grid row keeps its typed texts only if its "##" cell holds this same signal index.
        if (r < limits_->rowCount() && limits_->item(r, 0) &&
            limits_->item(r, 0)->text().toInt() == optimised[j] && limits_->item(r, 4))
            kept[j] = {limits_->item(r, 2)->text(), limits_->item(r, 3)->text(),
                       limits_->item(r, 4)->text()};
    }
    limits_->setRowCount(static_cast<int>(optimised.size()));
    for (std::size_t j = 0; j < optimised.size(); ++j) {
        const int r = static_cast<int>(j);
        limits_->setItem(r, 0, Cell(QString::number(optimised[j])));
        limits_->setItem(r, 1, Cell(Q(sim_.Signals[optimised[j]].Title)));
        for (int c = 0; c < 3; ++c)
            limits_->setItem(r, c + 2, Cell(kept[j][static_cast<std::size_t>(c)], true));
    }
    // START is enabled here whatever the texts are; ReadLimits disables it again when they fail to
    // parse.
    glboStart_->setEnabled(true);
}

bool OptimisePage::ReadLimits(bool report) {
    std::vector<GlboLimit> limits;
    // An empty grid is invalid, and the loop stops at the first bad row.
    bool valid = limits_->rowCount() > 0;
    for (int r = 0; r < limits_->rowCount() && valid; ++r) {
        GlboLimit l;
        double steps = 0;
        const auto text = [&](int c) {
            return limits_->item(r, c) ? limits_->item(r, c)->text().trimmed().toStdString()
                                       : std::string();
        };
        // MIN and MAX must be finite, and STEPS a whole number from 1 to 1e9; for example, "0" or
        // "2.5" steps make the row invalid.
        valid = TryParseDouble(text(2), l.Min) && TryParseDouble(text(3), l.Max) &&
                TryParseDouble(text(4), steps) && std::isfinite(l.Min) && std::isfinite(l.Max) &&
                steps == std::floor(steps) && steps >= 1 && steps <= 1e9;
        l.Steps = valid ? static_cast<int>(steps) : 0;
        limits.push_back(l);
    }
    // A scratch GlboSearch checks the limits as a set, leaving search_ untouched until they pass.
    GlboSearch check;
    check.limits = limits;
    valid = valid && check.LimitsValid();
    glboStart_->setEnabled(valid);
    if (!valid) {
        if (report)
            sim_.messages.ShowInfo("Signal Limits are invalid. Unable to start Optimization");
        return false;
    }
    // Other limits make another grid: what was done on the old one no longer applies.
    bool same = limits.size() == search_.limits.size();
    for (std::size_t j = 0; same && j < limits.size(); ++j)
        same = limits[j].Min == search_.limits[j].Min && limits[j].Max == search_.limits[j].Max &&
               limits[j].Steps == search_.limits[j].Steps;
    if (!same) {
        search_.limits = limits;
        search_.nodes.clear();
        search_.histogram.clear();
        search_.lastCompleted = -1;
        search_.bestNode = -1;
    }
    return true;
}

bool OptimisePage::StartGlbo() {
    if (running_ || sim_.run.FlyRunning) return false;
    if (!ReadSettings()) return false;
    if (client_->Signals().empty()) return false;
    double sizeInit = 0, sizeDiv = 0;
    if (!ReadNumber(findChild<QLineEdit*>("ESBEdit_XsizeInit"), "XSizeInit", sizeInit) ||
        !ReadNumber(findChild<QLineEdit*>("ESBEdit_XsizeDiv"), "XSizeDiv", sizeDiv))
        return false;
    // Only 0 is refused here; any other number, negative ones included, is accepted.
    if (sizeInit == 0 || sizeDiv == 0) {
        sim_.messages.ShowError("XSizeInit and XSizeDiv must not be 0.");
        return false;
    }
    // If the signal selection changed the row count, the grid is rebuilt from the selected signals
    // before it is read.
    if (limits_->rowCount() != static_cast<int>(client_->Signals().size())) RefreshLimits();
    if (!ReadLimits(true)) return false;
    search_.settings.XSizeInit = sizeInit;
    search_.settings.XSizeDiv = sizeDiv;
    // The spin box's range keeps NOptIter between 1 and 1000.
    search_.settings.NOptIter = findChild<QSpinBox*>("ESBIntEdit_NOptIter")->value();
    PrepareChart();
    BeginRun();
    try {
        // During the run, Watcher::Progress redraws the node grid and histogram after each node.
        RunGlbo(sim_, search_, *client_, *watcher_);
    } catch (const std::exception& e) {
        sim_.messages.ShowError(std::string("GLBO: ") + e.what());
    }
    EndRun();
    AfterOptimiser();
    // A final redraw follows, even when the run ended with an error.
    ShowGlboNodes();
    return true;
}

// There are n start columns, n final columns, then Function, TOF, dT and dY; two signals give 8
// columns. Row "Current" shows lastCompleted and row "Best" shows bestNode; a row is left empty
// when its index is -1 or out of range.
void OptimisePage::ShowGlboNodes() {
    const std::size_t n = search_.limits.size();
    current_->clear();
    QStringList columns;
    for (std::size_t j = 0; j < n; ++j)
        columns << QString("Start %1").arg(j + 1);
    for (std::size_t j = 0; j < n; ++j)
        columns << QString("Final %1").arg(j + 1);
    columns << "Function"
            << "TOF"
            << "dT"
            << "dY";
    current_->setColumnCount(static_cast<int>(columns.size()));
    current_->setHorizontalHeaderLabels(columns);
    current_->setRowCount(2);
    current_->setVerticalHeaderLabels({"Current", "Best"});
    const int nodes[] = {search_.lastCompleted, search_.bestNode};
    for (int r = 0; r < 2; ++r) {
        if (nodes[r] < 0 || nodes[r] >= static_cast<int>(search_.nodes.size())) continue;
        const TGLBOdata& d = search_.nodes[static_cast<std::size_t>(nodes[r])];
        // Each part is padded or cut to n values, so Final always starts in column n and Function
        // in column 2n.
        std::vector<double> values = d.Start;
        values.resize(n);
        values.insert(values.end(), d.Final.begin(), d.Final.end());
        values.resize(2 * n);
        values.insert(values.end(), {d.FunValue, d.TOF, d.dT, d.dY});
        for (std::size_t c = 0; c < values.size(); ++c)
            current_->setItem(r, static_cast<int>(c), Cell(QString::asprintf("%f", values[c])));
    }
    // Bar k stands at key k with height histogram[k].
    auto* bars = qobject_cast<QCPBars*>(histogram_->plottable(0));
    QVector<double> keys, counts;
    for (std::size_t k = 0; k < search_.histogram.size(); ++k) {
        keys << static_cast<double>(k);
        counts << search_.histogram[k];
    }
    bars->setData(keys, counts);
    histogram_->rescaleAxes();
    histogram_->replot();
}

bool OptimisePage::SaveGlbo(const QString& path) {
    if (running_) return false;
    // The titles are taken from the current signals, so a later load and RefreshLimits can match
    // saved limits to signals by title.
    search_.titles.clear();
    for (int s : client_->Signals())
        search_.titles.push_back(sim_.Signals[s].Title);
    return search_.Save(sim_, path.toStdString());
}

bool OptimisePage::LoadGlbo(const QString& path) {
    if (running_) return false;
    // Nothing on the page changes if the file fails to load.
    if (!search_.Load(sim_, path.toStdString())) return false;
    findChild<QLineEdit*>("ESBEdit_XsizeInit")
        ->setText(Q(FormatGeneral(search_.settings.XSizeInit)));
    findChild<QLineEdit*>("ESBEdit_XsizeDiv")->setText(Q(FormatGeneral(search_.settings.XSizeDiv)));
    // A stored NOptIter outside 1 to 1000 is clamped by the spin box, so a later START uses the
    // clamped value.
    findChild<QSpinBox*>("ESBIntEdit_NOptIter")->setValue(search_.settings.NOptIter);
    {
        // Signals are blocked so that rebuilding the grid does not trigger ReadLimits, which would
        // compare the grid with the limits just loaded.
        const QSignalBlocker block(limits_);
        const std::vector<int> optimised = client_->Signals();
        limits_->setRowCount(static_cast<int>(search_.limits.size()));
        for (std::size_t j = 0; j < search_.limits.size(); ++j) {
            const int r = static_cast<int>(j);
            const GlboLimit& l = search_.limits[j];
            // The "##" cell shows the currently selected signal at the same position, and is blank
            // when the file holds more rows than there are selected signals.
            limits_->setItem(r, 0, Cell(j < optimised.size() ? QString::number(optimised[j]) : ""));
            limits_->setItem(r, 1, Cell(j < search_.titles.size() ? Q(search_.titles[j]) : ""));
            limits_->setItem(r, 2, Cell(QString::asprintf("%f", l.Min), true));
            limits_->setItem(r, 3, Cell(QString::asprintf("%f", l.Max), true));
            limits_->setItem(r, 4, Cell(QString::number(l.Steps), true));
        }
    }
    // START follows the validity of the loaded limits, not the texts now in the grid.
    glboStart_->setEnabled(search_.LimitsValid());
    ShowGlboNodes();
    return true;
}

} // namespace morvik::ui
