/*
 * Builds the Qt pages of the Fly tab, each charting the ions of one shared Simulation: a
 * phase-space scatter, a histogram of one parameter, position and velocity statistics over time,
 * splat statistics, and Poincaré-section crossings. Every page keeps a reference to the Simulation
 * and creates its controls in its constructor. It wires those controls to a Refresh or Replot,
 * which rebuilds QCustomPlot data from the ion store, from a recorder or from collected points.
 * Axis choices map combo entries to parameter codes through ParameterCodeOfEntry, and values come
 * from IonParameter with a code and a unit index. Sample, SectionCrossing and AddCrossing are
 * driven from outside the pages, and each Save writes chart data as text, reporting through
 * sim.messages.
 */
#include "ui/FlyPages.h"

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
#include "ui/FormBuilder.h"

namespace morvik::ui {

namespace {

// Entries 0..28 are parameter codes as they stand and the next 20 are birth-state codes, so each
// parameter combo holds 49 items.
constexpr int kAbsoluteEntries = 29;
constexpr int kBirthEntries = 20;

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Items are added in entry order, so a combo's current index is the entry that
// ParameterCodeOfEntry turns back into a code.
void FillParameters(QComboBox* box) {
    for (int e = 0; e < kAbsoluteEntries + kBirthEntries; ++e)
        box->addItem(Q(ParameterName(ParameterCodeOfEntry(e))));
}

// Axis label as "name, unit", with the unit picked by its index in the parameter's unit list.
QString AxisTitle(int code, int unit) {
    return Q(ParameterName(code)) + ", " + Q(ParameterUnit(code, unit));
}

// Widens an empty range so a chart of ions at one value still has axes.
QCPRange RangeOf(double lo, double hi) {
    // The negated test catches both an inverted range and NaN; Refresh passes +INFINITY and
    // -INFINITY when no ion is flying, which lands here as -1..1.
    if (!(lo <= hi)) return {-1, 1};
    // A single value is padded by one on each side, e.g. lo = hi = 5 gives 4..6.
    if (hi - lo == 0) return {lo - 1, hi + 1};
    return {lo, hi};
}

// Offers one text filter and returns an empty string when the dialog is cancelled, which callers
// check before saving.
QString AskSaveText(QWidget* parent, const QString& title) {
    return QFileDialog::getSaveFileName(parent, title, {}, "Text fiels (*.txt)");
}

} // namespace

// Entries below 29 are codes unchanged; later entries are shifted into the birth-state codes, e.g.
// entry 29 gives code 100 and entry 48 gives code 119.
int ParameterCodeOfEntry(int entry) {
    return entry < kAbsoluteEntries ? entry : entry + 71;
}

// Inverse of ParameterCodeOfEntry for the codes it produces: code 100 gives entry 29, and codes
// under 100 are their own entries.
int EntryOfParameterCode(int code) {
    return code < 100 ? code : code - 71;
}

// --- Phase space ---------------------------------------------------------------------------

PhaseSpacePage::PhaseSpacePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("PhaseSpace");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    // The three preset buttons pick parameter code pairs (1,4), (2,5) and (3,6); x and y are
    // copied into init-captures because structured bindings cannot be captured directly before
    // C++20.
    for (auto [name, text, x, y] :
         {std::tuple{"BTN_Phase_XVX", "X-Vx", 1, 4}, std::tuple{"BTN_Phase_YVY", "Y-Vy", 2, 5},
          std::tuple{"BTN_Phase_ZVZ", "Z-Vz", 3, 6}}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        connect(b, &QPushButton::clicked, this, [this, x = x, y = y] { SetAxes(x, y); });
        controls->addWidget(b);
    }
    // Creates a combo and appends it to the control row at once, so the calls below set the
    // left-to-right order of labels and combos.
    auto combo = [&](const char* name) {
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        controls->addWidget(c);
        return c;
    };
    controls->addWidget(new QLabel("X:", this));
    xParam_ = combo("CB_Fly_Phase_XInd");
    xUnits_ = combo("CB_Fly_Phase_XUnits");
    controls->addWidget(new QLabel("Y:", this));
    yParam_ = combo("CB_Fly_Phase_YInd");
    yUnits_ = combo("CB_Fly_Phase_YUnits");
    FillParameters(xParam_);
    FillParameters(yParam_);
    // Boxes switches the ion markers between squares and dots; GetTrend makes each Refresh append
    // one mean point to the black curve.
    boxes_ = new QCheckBox("Boxes", this);
    boxes_->setObjectName("ESBCB_Fly_Phase_Boxes");
    controls->addWidget(boxes_);
    trend_ = new QCheckBox("GetTrend", this);
    trend_->setObjectName("ESBCB_Fly_Phase_GetTrend");
    controls->addWidget(trend_);
    auto* clean = new QPushButton("Remove Trend", this);
    clean->setObjectName("BTN_Fly_Phase_Clean");
    connect(clean, &QPushButton::clicked, this, [this] { ClearTrend(); });
    controls->addWidget(clean);
    // Choosing the second reference entry makes Reference() return 1; the first returns 0.
    reference_ = new QComboBox(this);
    reference_->setObjectName("ESBRG_FLY_Reference");
    reference_->addItems({"Region", "Ion #0  "});
    controls->addWidget(reference_);
    region_ = new QComboBox(this);
    region_->setObjectName("ESBLB_Fly_RegionList");
    controls->addWidget(region_);
    // Means collected under the old reference or region do not belong with new ones, so the trend
    // is cleared before redrawing.
    for (QComboBox* c : {reference_, region_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            ClearTrend();
            Refresh();
        });
    // Each button scales one axis about its centre: "X*2" doubles the visible span and "X/2"
    // halves it, after which that axis stops auto-fitting.
    for (auto [name, text, bottom, factor] :
         {std::tuple{"BTN_Phase_Magnify_Bottom", "X*2", true, 2.0},
          std::tuple{"BTN_Phase_Reduce_Bottom", "X/2", true, 0.5},
          std::tuple{"BTN_Phase_Magnify_Left", "Y*2", false, 2.0},
          std::tuple{"BTN_Phase_Reduce_Left", "Y/2", false, 0.5}}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setMaximumWidth(40);
        connect(b, &QPushButton::clicked, this,
                [this, bottom = bottom, factor = factor] { ScaleAxis(bottom, factor); });
        controls->addWidget(b);
    }
    // Dropping both manual flags lets the next Refresh fit the axes to the flying ions again.
    auto* autoAxes = new QPushButton("min", this);
    autoAxes->setObjectName("BTN_Phase_Minimize");
    connect(autoAxes, &QPushButton::clicked, this, [this] {
        manualX_ = manualY_ = false;
        Refresh();
    });
    controls->addWidget(autoAxes);
    auto* save = new QPushButton("Save", this);
    save->setObjectName("BTN_Fly_Phase_Save");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Points from Phase chart");
        if (!file.isEmpty()) SavePoints(file);
    });
    controls->addWidget(save);
    controls->addStretch();
    layout->addLayout(controls);
    // The mean curve lives on the same axes as the ion graphs and is only cleared explicitly, so
    // its points build up as a trend.
    chart_ = NewChart(this, "Chart_Fly_GEN");
    layout->addWidget(chart_, 1);
    mean_ = new QCPCurve(chart_->xAxis, chart_->yAxis);
    mean_->setName("Mean");
    mean_->setPen(QPen(Qt::black, 2));

    // A new parameter gets its own unit list; FillUnits resets the unit to the first one, clears
    // the trend and redraws.
    connect(xParam_, &QComboBox::currentIndexChanged, this,
            [this] { FillUnits(xUnits_, Code(xParam_)); });
    connect(yParam_, &QComboBox::currentIndexChanged, this,
            [this] { FillUnits(yUnits_, Code(yParam_)); });
    // Changing a unit clears the trend, since means in the old unit would be mixed with means in
    // the new one.
    for (QComboBox* c : {xUnits_, yUnits_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            ClearTrend();
            Refresh();
        });
    connect(boxes_, &QCheckBox::toggled, this, [this] { Refresh(); });
    // Starts on the X-Vx pair; this comes after the chart exists, because FillUnits ends in
    // Refresh.
    SetAxes(1, 4);
}

// currentIndex is -1 on an empty combo, so it is clamped to entry 0.
int PhaseSpacePage::Code(const QComboBox* box) const {
    return ParameterCodeOfEntry(std::max(0, box->currentIndex()));
}

// The blocker keeps clear() and addItem() from firing the unit handler once per item; a single
// ClearTrend and Refresh follow the fill.
void PhaseSpacePage::FillUnits(QComboBox* units, int code) {
    const QSignalBlocker block(units);
    units->clear();
    for (const std::string& u : ParameterUnitList(code))
        units->addItem(Q(u));
    units->setCurrentIndex(0);
    ClearTrend();
    Refresh();
}

// The parameter combos are blocked so their handlers do not fill units a second time; the two
// FillUnits calls below still refresh once each.
void PhaseSpacePage::SetAxes(int xCode, int yCode) {
    {
        const QSignalBlocker bx(xParam_), by(yParam_);
        xParam_->setCurrentIndex(EntryOfParameterCode(xCode));
        yParam_->setCurrentIndex(EntryOfParameterCode(yCode));
    }
    FillUnits(xUnits_, xCode);
    FillUnits(yUnits_, yCode);
}

// The region list is filled from region 0 upward, so the current index is the region number passed
// to IonParameter.
int PhaseSpacePage::Region() const {
    return std::max(0, region_->currentIndex());
}

int PhaseSpacePage::Reference() const {
    // "Ion #0" is the first ion of the store, as a 1-based store index.
    return reference_->currentIndex() == 1 ? 1 : 0;
}

// Lists regions 0 through Count as "r: title" under a blocker, so the rebuild does not clear the
// trend; the old selection is kept when still in range, else item 0.
void PhaseSpacePage::RefreshRegions() {
    const QSignalBlocker block(region_);
    const int keep = region_->currentIndex();
    region_->clear();
    for (int r = 0; r <= sim_.Regions.Count(); ++r)
        region_->addItem(QString::asprintf("%d: %s", r, sim_.Regions[r].Title.c_str()));
    region_->setCurrentIndex(keep >= 0 && keep < region_->count() ? keep : 0);
}

// Rebuilding the region list on every show keeps it matched to sim_.Regions; the chart is redrawn
// after the base handler runs.
void PhaseSpacePage::showEvent(QShowEvent* e) {
    RefreshRegions();
    QWidget::showEvent(e);
    Refresh();
}

// E.g. a range of 0..10 scaled by 0.5 becomes 2.5..7.5 about centre 5; a zero-width range is
// treated as span 1.
void PhaseSpacePage::ScaleAxis(bool bottom, double factor) {
    QCPAxis* axis = bottom ? chart_->xAxis : chart_->yAxis;
    const QCPRange r = axis->range();
    const double span = r.size() > 0 ? r.size() : 1;
    axis->setRange(r.center(), span * factor, Qt::AlignCenter);
    (bottom ? manualX_ : manualY_) = true;
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

void PhaseSpacePage::ClearTrend() {
    mean_->data()->clear();
}

// Clears each per-colour graph but keeps the graph objects, then re-adds every ion already born at
// SimTime; only flying ions feed the auto range and the mean.
void PhaseSpacePage::Refresh() {
    const int xc = Code(xParam_), yc = Code(yParam_);
    const int xu = std::max(0, xUnits_->currentIndex()), yu = std::max(0, yUnits_->currentIndex());
    for (auto& [colour, graph] : ionGraphs_)
        graph->data()->clear();
    // Infinities let the first flying ion set both bounds; with none, they stay inverted and
    // RangeOf gives -1..1.
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    double sx = 0, sy = 0;
    int n = 0;
    const auto& store = sim_.IonStore();
    for (int i = 0; i < sim_.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        // An ion whose birth time, State[0], is later than the current simulation time is left off
        // the chart.
        if (ion.State[0] > sim_.run.SimTime) continue; // not born yet
        const double x = IonParameter(sim_, ion, xc, xu, Region(), Reference());
        const double y = IonParameter(sim_, ion, yc, yu, Region(), Reference());
        // One graph per colour, keyed by the low 24 bits, created the first time that colour
        // appears; the reference into the map lets the new pointer be stored in place.
        QCPGraph*& g = ionGraphs_[ion.Color & 0xFFFFFF];
        if (!g) {
            g = chart_->addGraph();
            g->setLineStyle(QCPGraph::lsNone);
            g->setName("Ions");
            g->removeFromLegend();
        }
        // The marker style is set again on each ion, so toggling Boxes takes effect on the next
        // Refresh for every colour seen.
        g->setScatterStyle(QCPScatterStyle(boxes_->isChecked() ? QCPScatterStyle::ssSquare
                                                               : QCPScatterStyle::ssDot,
                                           ModelColour(ion.Color), 3));
        g->addData(x, y);
        if (ion.Flying()) {
            xlo = std::min(xlo, x), xhi = std::max(xhi, x);
            ylo = std::min(ylo, y), yhi = std::max(yhi, y);
            sx += x, sy += y, ++n;
        }
    }
    // One point per Refresh while GetTrend is checked; with n = 4 flying ions at x = 1, 2, 3, 6
    // the point's x is 3.
    if (trend_->isChecked() && n > 0) mean_->addData(sx / n, sy / n);
    chart_->xAxis->setLabel(AxisTitle(xc, xu));
    chart_->yAxis->setLabel(AxisTitle(yc, yu));
    SetChartTitle(chart_, Q(ParameterName(yc)) + "  versus  " + Q(ParameterName(xc)));
    // An axis scaled by the buttons keeps its range until "min" is pressed.
    if (!manualX_) chart_->xAxis->setRange(RangeOf(xlo, xhi));
    if (!manualY_) chart_->yAxis->setRange(RangeOf(ylo, yhi));
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

// Recomputes the values rather than reading the graphs, and keeps only born ions whose point lies
// inside both visible axis ranges, flying or not.
bool PhaseSpacePage::SavePoints(const QString& path) {
    const int xc = Code(xParam_), yc = Code(yParam_);
    const int xu = std::max(0, xUnits_->currentIndex()), yu = std::max(0, yUnits_->currentIndex());
    const QCPRange xr = chart_->xAxis->range(), yr = chart_->yAxis->range();
    std::vector<double> xs, ys;
    const auto& store = sim_.IonStore();
    for (int i = 0; i < sim_.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        if (ion.State[0] > sim_.run.SimTime) continue;
        const double x = IonParameter(sim_, ion, xc, xu, Region(), Reference());
        const double y = IonParameter(sim_, ion, yc, yu, Region(), Reference());
        if (!xr.contains(x) || !yr.contains(y)) continue;
        xs.push_back(x);
        ys.push_back(y);
    }
    std::string text =
        ChartSeriesText(ChartTitle(chart_).toStdString(), chart_->xAxis->label().toStdString(),
                        chart_->yAxis->label().toStdString(), xs, ys);
    // The phase chart names its points as the selected ions rather than a series.
    const std::string head = "Series Data from Chart:";
    // Overwrites the first characters of the text, as many as the standard heading has, with the
    // phase chart's own heading.
    text.replace(0, head.size(), "Selected ions Data from Phase Chart:");
    return SaveText(sim_.messages, path, text);
}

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
    // A bar count of 0 makes Refresh return without drawing.
    bars_->setRange(0, 100000);
    bars_->setValue(50);
    // Xmin and Xstep are read only when Auto is off; they start disabled because Auto starts
    // checked.
    xmin_ = new QLineEdit("0", this);
    xmin_->setObjectName("ESBCEdit_Fly_Hyst_Xmin");
    xstep_ = new QLineEdit("1", this);
    xstep_->setObjectName("ESBCEdit_Fly_Hyst_Xstep");
    autoRange_ = new QCheckBox("Auto", this);
    autoRange_->setObjectName("ESBCB_Fly_Hyst_BarsAuto");
    autoRange_->setChecked(true);
    countIons_ = new QComboBox(this);
    countIons_->setObjectName("ESBRG_Fly_Hyst_CountIons");
    // Index 0 counts every ion, 1 only flying ions, 2 only splat ions.
    countIons_->addItems({"All", "Flying", "Splat"});
    style_ = new QComboBox(this);
    style_->setObjectName("ESBRG_Fly_Hyst_Style");
    // Index 0 draws separate bars that drop to zero after each bar; StepLine joins the bar tops.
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

    // Units are refilled under a blocker so only the explicit Refresh runs; the first unit added
    // becomes current.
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
    // The combo starts at entry 0, so moving to entry 1 fires the handler above, which fills the
    // units and draws the first histogram.
    param_->setCurrentIndex(1);
}

// Computes values for every ion in region 0 with reference 0, then in Auto mode spans min..max of
// all of them, before the count filter applies; e.g. values 2..12 with 50 bars give width 0.2.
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
    // Manual range: e.g. Xmin 0, step 0.5 and 10 bars give 0..5.
    double xmax = xmin + n * step;
    if (autoRange_->isChecked()) {
        if (values.empty()) return;
        const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
        xmin = *lo;
        // When every value is equal the range is widened to [value, value + 1] so the width is not
        // zero.
        xmax = *hi > *lo ? *hi : *lo + 1;
    }
    // Writes the range actually used back into the fields, so in Auto mode they show the derived
    // Xmin and step.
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
        // Values outside [xmin, xmax] are skipped; NaN fails both comparisons and is skipped too.
        if (!(v >= xmin && v <= xmax)) continue;
        // The upper bound itself belongs to the last bar.
        const int k = std::min(n - 1, static_cast<int>((v - xmin) / w));
        ++counts_[static_cast<std::size_t>(k)];
        ++counted;
    }
    // Draws the outline as points: a start at (xmin, 0), then each bar's top-left and top-right
    // corners, plus a drop to zero in Bars style; e.g. counts 3 and 1 at width 1 give
    // (0,0),(0,3),(1,3),(1,0),(1,1),(2,1),(2,0).
    QCPGraph* g = chart_->graph(0);
    g->data()->clear();
    g->addData(xmin, 0);
    const bool barsStyle = style_->currentIndex() == 0;
    // Starting at 1 keeps the count axis at 0..1.05 when no ion is counted.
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

// Saves the drawn outline points, corners included, not the bare bar counts.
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

// --- RMS statistics ----------------------------------------------------------------------------

namespace {

// shown_ uses this order: means of X..Vz at 0..5, then their deviations at 6..11.
const char* const kRmsSeries[12] = {"<X>", "<Y>", "<Z>", "<Vx>", "<Vy>", "<Vz>",
                                    "dX",  "dY",  "dZ",  "dVx",  "dVy",  "dVz"};
// Entry 0 puts time on the bottom axis; entry j from 1 to 6 uses mean component j - 1.
const char* const kRmsBottom[7] = {"Time, [us]",    "X mean, [mm]",   "Y mean, [mm]",
                                   "Z mean, [mm]",  "Vx mean, [m/s]", "Vy mean, [m/s]",
                                   "Vz mean, [m/s]"};

} // namespace

RmsStatisticsPage::RmsStatisticsPage(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("RMSstatistics");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    on_ = new QCheckBox("Statistics ON", this);
    on_->setObjectName("ESBCB_RMS_StatisticsON");
    bottom_ = new QComboBox(this);
    bottom_->setObjectName("CB_RMS_BottomAxis");
    for (const char* t : kRmsBottom)
        bottom_->addItem(t);
    deviation_ = new QComboBox(this);
    deviation_->setObjectName("ESB_RMS_DeviationStyle");
    deviation_->addItems({"Standard deviation", "Max - Min"});
    thick_ = new QCheckBox("Thick lines", this);
    thick_->setObjectName("CB_RMS_ThickLines");
    auto* clean = new QPushButton("Clean All", this);
    clean->setObjectName("BTN_RMS_CleanAll");
    connect(clean, &QPushButton::clicked, this, [this] { Clear(); });
    for (QWidget* w : std::initializer_list<QWidget*>{on_, bottom_, deviation_, thick_, clean})
        controls->addWidget(w);
    auto* boxes = new QGridLayout;
    for (int k = 0; k < 12; ++k) {
        shown_[k] = new QCheckBox(kRmsSeries[k], this);
        shown_[k]->setObjectName(QString("CB_RMS_Show%1").arg(k));
        // Starts with the position means and position deviations shown (series 0-2 and 6-8).
        shown_[k]->setChecked(k < 3 || (k >= 6 && k < 9));
        // Two rows of six boxes, row 0 for means and row 1 for deviations.
        boxes->addWidget(shown_[k], k / 6, k % 6);
        connect(shown_[k], &QCheckBox::toggled, this, [this] { Refresh(); });
    }
    controls->addLayout(boxes);
    controls->addStretch();
    layout->addLayout(controls);
    const char* names[2] = {"Chart_RMS_Coord", "Chart_RMS_Vel"};
    const char* saves[2] = {"BTN_Fly_RMScoord_Save", "BTN_Fly_RMSvelocity_Save"};
    const QColor colours[3] = {Qt::red, Qt::darkGreen, Qt::blue};
    for (int c = 0; c < 2; ++c) {
        charts_[c] = NewChart(this, names[c]);
        SetChartTitle(charts_[c], c == 0 ? "Positions" : "Velocities");
        charts_[c]->legend->setVisible(true);
        for (int k = 0; k < 6; ++k) {
            // Chart c holds the means and deviations of its three components.
            const int series = (k < 3 ? 0 : 6) + 3 * c + k % 3;
            QCPGraph* g = charts_[c]->addGraph();
            g->setName(kRmsSeries[series]);
            // Colour marks the component and a dashed line marks a deviation.
            g->setPen(QPen(colours[k % 3], 1, k < 3 ? Qt::SolidLine : Qt::DashLine));
        }
        charts_[c]->yAxis->setLabel(c == 0 ? "[mm]" : "[m/s]");
        auto* save = new QPushButton("Save", this);
        save->setObjectName(saves[c]);
        connect(save, &QPushButton::clicked, this, [this, c] {
            const QString file = AskSaveText(this, "Save Points from this chart");
            if (!file.isEmpty()) Save(c, file);
        });
        layout->addWidget(charts_[c], 1);
        layout->addWidget(save, 0, Qt::AlignLeft);
    }
    for (QComboBox* c : {bottom_, deviation_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(thick_, &QCheckBox::toggled, this, [this] { Refresh(); });
}

// Records only while Statistics ON is checked, and redraws only while the page is visible.
void RmsStatisticsPage::Sample() {
    if (!on_->isChecked()) return;
    recorder_.Sample(sim_);
    if (isVisible()) Refresh();
}

void RmsStatisticsPage::Clear() {
    recorder_.Clear();
    Refresh();
}

// Rebuilds all twelve graphs from the recorded samples; each sample adds one point to every graph,
// with x from time or a chosen mean and y from a mean, a deviation or a max-min spread.
void RmsStatisticsPage::Refresh() {
    const auto& samples = recorder_.Samples();
    const int abscissa = std::max(0, bottom_->currentIndex());
    const bool spread = deviation_->currentIndex() == 1;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 6; ++k) {
            const int component = 3 * c + k % 3;
            const int series = (k < 3 ? 0 : 6) + component;
            QCPGraph* g = charts_[c]->graph(k);
            g->data()->clear();
            g->setVisible(shown_[series]->isChecked());
            QPen pen = g->pen();
            pen.setWidth(thick_->isChecked() ? 2 : 1);
            g->setPen(pen);
            for (const RmsSample& s : samples) {
                // E.g. abscissa 3 (Z mean) reads s.Mean[2].
                const double x = abscissa == 0 ? s.Time : s.Mean[abscissa - 1];
                const std::size_t j = static_cast<std::size_t>(component);
                const double y = k < 3 ? s.Mean[j] : spread ? s.Max[j] - s.Min[j] : s.Deviation[j];
                g->addData(x, y);
            }
        }
        charts_[c]->xAxis->setLabel(kRmsBottom[abscissa]);
        // The true argument makes the rescale consider only visible graphs.
        charts_[c]->rescaleAxes(true);
        charts_[c]->replot(QCustomPlot::rpQueuedReplot);
    }
}

// Writes one row per sample: the x of graph 0 and then the y of every visible graph at the same
// index, which lines up because Refresh gives all six graphs one point per sample with the same x.
bool RmsStatisticsPage::Save(int c, const QString& path) {
    if (c < 0 || c > 1) return false;
    TextWriter out;
    out.Line("Row Data from Chart:");
    out.Line(ChartTitle(charts_[c]).toStdString());
    const std::string rule(47, '-');
    out.Line(rule);
    std::string header = "-- " + charts_[c]->xAxis->label().toStdString() + " : ";
    std::vector<QCPGraph*> graphs;
    for (int k = 0; k < 6; ++k) {
        QCPGraph* g = charts_[c]->graph(k);
        if (!g->visible()) continue;
        header += g->name().toStdString() + ", ";
        graphs.push_back(g);
    }
    out.Line(header + (c == 0 ? " [mm]" : " [m/s]"));
    out.Line(rule);
    // Graph 0 supplies the keys even when hidden, since every graph holds the same points.
    const int points = charts_[c]->graph(0)->dataCount();
    for (int i = 0; i < points; ++i) {
        std::string line = FormatGeneral(charts_[c]->graph(0)->data()->at(i)->key) + " ";
        for (QCPGraph* g : graphs)
            line += FormatGeneral(g->data()->at(i)->value) + " ";
        out.Line(line);
    }
    return SaveText(sim_.messages, path, out);
}

// --- Splat statistics -------------------------------------------------------------------------

namespace {

// Converts microseconds to this unit by multiplication, e.g. 2 us is 2000 ns.
struct TimeUnit {
    const char* name;
    double perMicrosecond;
};
constexpr TimeUnit kTimeUnits[] = {{"ps", 1e6}, {"ns", 1e3}, {"us", 1}, {"ms", 1e-3}, {"s", 1e-6}};
constexpr int kGroupCodes[] = {21, 22, 23, 24}; // mass, charge, m/z, colour

} // namespace

SplatStatisticsPage::SplatStatisticsPage(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("SplatStatistics");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    timeUnits_ = new QComboBox(this);
    // The combo takes its object name and starting index from a form descriptor.
    timeUnits_->setObjectName(form::ESBRG_StatTimeUnits.name);
    for (const TimeUnit& u : kTimeUnits)
        timeUnits_->addItem(u.name);
    timeUnits_->setCurrentIndex(static_cast<int>(form::ESBRG_StatTimeUnits.value));
    groupBy_ = new QComboBox(this);
    groupBy_->setObjectName("ESBRG_Stat_GroupParameter");
    groupBy_->addItems({"Mass", "Charge", "M/Z", "Color"});
    widthLevel_ = FormCombo(this, form::ESBRG_PeakWidthLevel);
    // The sampling rate is in microseconds; a non-positive or unparsable value leaves the charts
    // empty.
    samplingRate_ = new QLineEdit("1", this);
    samplingRate_->setObjectName("ESB_Stat_SamplingRate");
    samplingRate_->setMaximumWidth(80);
    all_ = new QCheckBox("All", this);
    all_->setObjectName("ESBCB_Stat_All");
    all_->setChecked(true);
    groups_ = new QCheckBox("Groups", this);
    groups_->setObjectName("ESBCB_Stat_Groups");
    auto* save = new QPushButton("Save", this);
    save->setObjectName("BTN_Save_IonsAsTheyFly");
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getSaveFileName(this, {}, {}, "Text fiels (*.txt)");
        if (!file.isEmpty()) SaveIonsAsTheyFly(file);
    });
    for (QWidget* w : std::initializer_list<QWidget*>{
             new QLabel("Time", this), timeUnits_, new QLabel("Groups according to", this),
             groupBy_, widthLevel_, new QLabel("Sampling rate [us]", this), samplingRate_, all_,
             groups_, save})
        controls->addWidget(w);
    controls->addStretch();
    layout->addLayout(controls);
    fly_ = NewChart(this, "Chart_Fly_IonsFly");
    splat_ = NewChart(this, "Chart_Fly_IonsSplat");
    mass_ = NewChart(this, "Chart_Fly_NionsMass");
    for (QCustomPlot* c : {fly_, splat_})
        c->legend->setVisible(true);
    auto* charts = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(fly_, 1);
    left->addWidget(splat_, 1);
    charts->addLayout(left, 3);
    charts->addWidget(mass_, 1);
    layout->addLayout(charts, 1);
    for (QComboBox* c : {timeUnits_, groupBy_, widthLevel_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    for (QCheckBox* c : {all_, groups_})
        connect(c, &QCheckBox::toggled, this, [this] { Refresh(); });
    connect(samplingRate_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
}

// Removes every plottable from the three charts, then rebuilds them; setting StatGroupParameter
// and sorting changes the simulation's run data before the group table is built.
void SplatStatisticsPage::Refresh() {
    for (QCustomPlot* c : {fly_, splat_, mass_})
        c->clearPlottables();
    // Index -1 or out of range is clamped into the five units.
    const TimeUnit unit = kTimeUnits[std::clamp(timeUnits_->currentIndex(), 0, 4)];
    const double step = ParseDouble(samplingRate_->text().toStdString());
    if (sim_.run.TotalIons <= 0 || !(step > 0)) {
        for (QCustomPlot* c : {fly_, splat_, mass_})
            c->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    sim_.run.StatGroupParameter = kGroupCodes[std::clamp(groupBy_->currentIndex(), 0, 3)];
    SortGroupOrder(sim_);
    GroupTable table = BuildGroupTable(sim_, sim_.run.StatGroupParameter);
    constexpr double kLevels[] = {50, 10, 1e-9, -50};
    const double level = kLevels[std::clamp(widthLevel_->currentIndex(), 0, 3)];
    const QColor palette[] = {Qt::black,   Qt::red,      Qt::blue,       Qt::darkGreen,
                              Qt::magenta, Qt::darkCyan, Qt::darkYellow, Qt::gray};
    // Adds one remaining-ions curve and one splat curve for group g; a histogram with no survival
    // points adds nothing.
    auto curve = [&](int g) {
        const SplatHistogram h = SplatStatistics(sim_, table, g, 0, level, step);
        if (h.Survival.empty()) return;
        const TColorGroupInfo& e = table.Entries[static_cast<std::size_t>(g)];
        // Group 0 is always black and groups cycle through eight colours, so group 8 is also
        // black.
        const QColor colour = g == 0 ? QColor(Qt::black) : palette[g % 8];
        QCPGraph* remaining = fly_->addGraph();
        remaining->setLineStyle(QCPGraph::lsStepLeft);
        remaining->setPen(QPen(colour, 1));
        QCPGraph* splat = splat_->addGraph();
        splat->setLineStyle(QCPGraph::lsStepLeft);
        splat->setPen(QPen(colour, 1));
        double splatTotal = 0;
        for (std::size_t k = 0; k < h.Survival.size(); ++k) {
            // E.g. FirstTime 0, Step 0.5 us and k = 3 in ns give (0 + 1.5) * 1000 = 1500.
            const double t = (h.FirstTime + static_cast<double>(k) * h.Step) * unit.perMicrosecond;
            remaining->addData(t, h.Survival[k]);
            // Splat may hold fewer points than Survival; missing points count as 0.
            const double sp = k < h.Splat.size() ? h.Splat[k] : 0;
            splat->addData(t, sp);
            splatTotal += sp;
        }
        // Splat share of the group, e.g. 30 splat of 120 ions gives 25%; an empty group shows 0.
        const double percent = e.Count > 0 ? 100.0 * splatTotal / e.Count : 0;
        if (g == 0) {
            remaining->setName(QString::asprintf("Total @%dions", e.Count));
            splat->setName(QString::asprintf("Total splat %3.0f", percent) + "%");
        } else {
            remaining->setName(
                QString::asprintf("%5.1f%s @%dions", e.Value, e.Unit.c_str(), e.Count));
            splat->setName(
                QString::asprintf("%5.1f%s, splat %3.0f", e.Value, e.Unit.c_str(), percent) + "%");
        }
    };
    // Entry 0 of the table is all ions together; entries 1..Groups are the separate groups.
    if (all_->isChecked()) curve(0);
    if (groups_->isChecked())
        for (int g = 1; g <= table.Groups; ++g)
            curve(g);

    // Remaining ions per mass class.
    GroupTable byMass = table;
    // The mass table is rebuilt only when the chosen grouping is not mass, which leaves the run's
    // group parameter at 21 when Refresh returns.
    if (sim_.run.StatGroupParameter != 21) {
        sim_.run.StatGroupParameter = 21;
        SortGroupOrder(sim_);
        byMass = BuildGroupTable(sim_, 21);
    }
    auto* bars = new QCPBars(mass_->xAxis, mass_->yAxis);
    bars->setName("Nions");
    bars->setObjectName("Series_Fly_Nions_Mass");
    // One bar per mass group at its mass value, with its flying-ion count as the height.
    for (int g = 1; g <= byMass.Groups; ++g) {
        const TColorGroupInfo& e = byMass.Entries[static_cast<std::size_t>(g)];
        bars->addData(e.Value, e.Flying);
    }
    mass_->xAxis->setLabel("Mass, [Da]");
    mass_->yAxis->setLabel("Nions");

    const QString timeTitle = QString("Time, [%1]").arg(unit.name);
    for (QCustomPlot* c : {fly_, splat_})
        c->xAxis->setLabel(timeTitle);
    fly_->yAxis->setLabel("Ions remaining");
    splat_->yAxis->setLabel("Ions splat");
    // The title gives the sampling rate in the chosen time unit.
    SetChartTitle(fly_, QString::asprintf("Ion Splat in ALL instances.  Sampling rate %8f%s",
                                          step * unit.perMicrosecond, unit.name));
    for (QCustomPlot* c : {fly_, splat_, mass_}) {
        c->rescaleAxes();
        c->replot(QCustomPlot::rpQueuedReplot);
    }
}

// Writes the remaining-ions curves: a line naming curves from the second on as Series_1, Series_2…
// with their point counts, then one row per index holding "time count ;" for every curve.
bool SplatStatisticsPage::SaveIonsAsTheyFly(const QString& path) {
    TextWriter out;
    out.Line("IonsAsTheyFly: ");
    const int curves = fly_->graphCount();
    std::string counts;
    int longest = 0;
    for (int c = 0; c < curves; ++c) {
        const int n = fly_->graph(c)->dataCount();
        longest = std::max(longest, n);
        if (c > 0) counts += "Series_" + std::to_string(c) + " " + std::to_string(n) + " ;";
    }
    out.Line(counts + " ");
    for (int i = 0; i < longest; ++i) {
        std::string line;
        for (int c = 0; c < curves; ++c) {
            const QCPGraph* g = fly_->graph(c);
            // Shorter curves are padded so every line has an entry per curve.
            if (i < g->dataCount())
                line += FormatGeneral(g->data()->at(i)->key) + " " +
                        FormatGeneral(g->data()->at(i)->value) + " ;";
            else
                line += "0 0 ;";
        }
        out.Line(line + " ");
    }
    return SaveText(sim_.messages, path, out);
}

// --- Poincaré section -------------------------------------------------------------------------

namespace {

// (horizontal, vertical) components of the crossing point for each chart.
constexpr std::pair<int, int> kSectionPlanes[6] = {{0, 3}, {1, 4}, {2, 5}, {0, 1}, {2, 0}, {2, 1}};
// Chart k plots component kSectionPlanes[k].first across and .second up, e.g. chart 4 puts Z
// across and X up.
const char* const kSectionNames[6] = {"Series_PSect_XVX", "Series_PSect_YVY", "Series_PSect_ZVZ",
                                      "Series_PSect_XY",  "Series_PSect_ZX",  "Series_PSect_ZY"};
const char* const kComponentNames[6] = {"X", "Y", "Z", "Vx", "Vy", "Vz"};

} // namespace

// Six section charts in a grid of two rows by three, in the order of kSectionPlanes.
PoincarePage::PoincarePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("PoincareSection");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    // These controls are built from form descriptors, which give their names and starting values.
    on_ = FormCheck(this, form::CB_ConditionsON);
    position_ = FormEdit(this, form::Edit_Z_Section);
    position_->setMaximumWidth(80);
    axis_ = FormCombo(this, form::ESBRG_AxisSection);
    velocityUnits_ = new QComboBox(this);
    velocityUnits_->setObjectName("ESB_PSect_VUnits");
    velocityUnits_->addItems({"[km/s]", "[m/s]", "[eV]"});
    boxes_ = new QCheckBox("Boxes", this);
    boxes_->setObjectName("CB_PSect_Boxes");
    connect(boxes_, &QCheckBox::toggled, this, [this] { Replot(); });
    auto* clean = new QPushButton("Clean", this);
    clean->setObjectName("BTN_PSect_Clean");
    connect(clean, &QPushButton::clicked, this, [this] { Clean(); });
    for (QWidget* w : std::initializer_list<QWidget*>{
             on_, new QLabel("Plane at [mm]", this), position_, new QLabel("Axis", this), axis_,
             new QLabel("Velocity", this), velocityUnits_, boxes_, clean})
        controls->addWidget(w);
    controls->addStretch();
    layout->addLayout(controls);
    auto* grid = new QGridLayout;
    for (int k = 0; k < 6; ++k) {
        charts_[k] = NewChart(this, kSectionNames[k]);
        charts_[k]->setMinimumSize(200, 150);
        const auto [h, v] = kSectionPlanes[k];
        SetChartTitle(charts_[k], QString("%1 - %2").arg(kComponentNames[h], kComponentNames[v]));
        grid->addWidget(charts_[k], k / 3, k % 3);
    }
    layout->addLayout(grid, 1);
}

// Copies the current control states out; the plane position is the raw text, unparsed, and the
// combo indices are clamped to at least 0.
void PoincarePage::ReadControls(bool& on, std::string& position, int& axis,
                                int& velocityUnits) const {
    on = on_->isChecked();
    position = position_->text().toStdString();
    axis = std::max(0, axis_->currentIndex());
    velocityUnits = std::max(0, velocityUnits_->currentIndex());
}

void PoincarePage::SectionCrossing(const TIon& ion, const std::array<double, 6>& point) {
    AddCrossing(ion.Color, point);
}

// Adds one point to each chart, in a graph per chart and 24-bit colour created on first use;
// nothing is redrawn until Replot runs.
void PoincarePage::AddCrossing(std::int32_t colour, const std::array<double, 6>& point) {
    ++crossings_;
    const int key = colour & 0xFFFFFF;
    for (int k = 0; k < 6; ++k) {
        QCPGraph*& g = graphs_[k][key];
        if (!g) {
            g = charts_[k]->addGraph();
            g->setLineStyle(QCPGraph::lsNone);
        }
        const auto [h, v] = kSectionPlanes[k];
        // E.g. point {x, y, z, vx, vy, vz} gives chart 3 the point (x, y).
        g->addData(point[static_cast<std::size_t>(h)], point[static_cast<std::size_t>(v)]);
    }
}

// clearGraphs deletes the graphs, so the maps of graph pointers must be emptied as well or they
// would point at freed graphs.
void PoincarePage::Clean() {
    for (int k = 0; k < 6; ++k) {
        charts_[k]->clearGraphs();
        graphs_[k].clear();
    }
    crossings_ = 0;
    Replot();
}

// Restyles every colour's markers, relabels both axes (components 0-2 in mm, 3-5 in the chosen
// velocity unit text) and rescales each chart to its points.
void PoincarePage::Replot() {
    const QString units = velocityUnits_->currentText();
    for (int k = 0; k < 6; ++k) {
        for (auto& [colour, g] : graphs_[k])
            g->setScatterStyle(QCPScatterStyle(boxes_->isChecked() ? QCPScatterStyle::ssSquare
                                                                   : QCPScatterStyle::ssDisc,
                                               ModelColour(colour), 3));
        const auto [h, v] = kSectionPlanes[k];
        auto label = [&](int c) {
            return QString(kComponentNames[c]) + ", " + (c < 3 ? QString("[mm]") : units);
        };
        charts_[k]->xAxis->setLabel(label(h));
        charts_[k]->yAxis->setLabel(label(v));
        charts_[k]->rescaleAxes();
        charts_[k]->replot(QCustomPlot::rpQueuedReplot);
    }
}

} // namespace morvik::ui
