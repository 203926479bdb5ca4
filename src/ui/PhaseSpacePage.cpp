/*
 * Shows every ion that has been born by the current simulation time as a point in the plane of two
 * chosen ion parameters, with one scatter graph per ion colour. On each refresh, the page can also
 * add the mean of the flying ions to a trend curve. Choosing a parameter refills its unit list,
 * and a unit change clears the growing trend and redraws. Each axis fits the flying ions unless it
 * was zoomed by hand; hand-set limits are written to the control store and read back after a load.
 * trends_ holds the kept curves and, last, the growing mean_, which KeepTrend freezes before
 * starting a fresh one.
 */
#include "ui/PhaseSpacePage.h"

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
#include <QColorDialog>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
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

// --- Phase space ---------------------------------------------------------------------------

PhaseSpacePage::PhaseSpacePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("PhaseSpace");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    // Each preset button passes a pair of parameter codes to SetAxes; for example, "X-Vx" calls
    // SetAxes(1, 4).
    for (auto [name, text, x, y] :
         {std::tuple{"BTN_Phase_XVX", "X-Vx", 1, 4}, std::tuple{"BTN_Phase_YVY", "Y-Vy", 2, 5},
          std::tuple{"BTN_Phase_ZVZ", "Z-Vz", 3, 6}}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // The init-captures copy the loop's structured bindings, so each button keeps its own pair
        // of codes after the loop has moved on.
        connect(b, &QPushButton::clicked, this, [this, x = x, y = y] { SetAxes(x, y); });
        controls->addWidget(b);
    }
    // Creates a named combo box and appends it to the first row at once, so the "X:" and "Y:"
    // labels added between calls land before their boxes.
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
    // Filled before any currentIndexChanged connection exists, so filling them neither refills
    // units nor calls Refresh while chart_ has not been created yet.
    FillParameters(xParam_);
    FillParameters(yParam_);
    // The second row: what is drawn and how, so that the page fits a laptop screen.
    controls->addStretch();
    auto* second = new QHBoxLayout;
    boxes_ = new QCheckBox("Boxes", this);
    boxes_->setObjectName("ESBCB_Fly_Phase_Boxes");
    second->addWidget(boxes_);
    trend_ = new QCheckBox("GetTrend", this);
    trend_->setObjectName("ESBCB_Fly_Phase_GetTrend");
    second->addWidget(trend_);
    auto* keep = new QPushButton("Keep Trend", this);
    keep->setObjectName("BTN_Fly_Phase_Keep");
    connect(keep, &QPushButton::clicked, this, [this] { AskKeepTrend(); });
    second->addWidget(keep);
    auto* clean = new QPushButton("Remove Trend", this);
    clean->setObjectName("BTN_Fly_Phase_Clean");
    connect(clean, &QPushButton::clicked, this, [this] { RemoveTrend(); });
    second->addWidget(clean);
    reference_ = new QComboBox(this);
    reference_->setObjectName("ESBRG_FLY_Reference");
    reference_->addItems({"Region", "Ion #0  "});
    second->addWidget(reference_);
    region_ = new QComboBox(this);
    region_->setObjectName("ESBLB_Fly_RegionList");
    second->addWidget(region_);
    // Changing the reference or region changes what the parameters measure, so the old trend
    // points no longer match and are dropped before the redraw.
    for (QComboBox* c : {reference_, region_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            ClearTrend();
            Refresh();
        });
    // Each zoom button doubles or halves the span of one axis about its centre through ScaleAxis.
    for (auto [name, text, bottom, factor] :
         {std::tuple{"BTN_Phase_Magnify_Bottom", "X*2", true, 2.0},
          std::tuple{"BTN_Phase_Reduce_Bottom", "X/2", true, 0.5},
          std::tuple{"BTN_Phase_Magnify_Left", "Y*2", false, 2.0},
          std::tuple{"BTN_Phase_Reduce_Left", "Y/2", false, 0.5}}) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setMaximumWidth(44);
        connect(b, &QPushButton::clicked, this,
                [this, bottom = bottom, factor = factor] { ScaleAxis(bottom, factor); });
        second->addWidget(b);
    }
    auto* autoAxes = new QPushButton("min", this);
    autoAxes->setObjectName("BTN_Phase_Minimize");
    autoAxes->setMaximumWidth(44);
    // "min" returns both axes to automatic, so the Refresh refits them to the flying ions.
    connect(autoAxes, &QPushButton::clicked, this, [this] {
        manualX_ = manualY_ = false;
        Refresh();
    });
    second->addWidget(autoAxes);
    auto* save = new QPushButton("Save", this);
    save->setObjectName("BTN_Fly_Phase_Save");
    connect(save, &QPushButton::clicked, this, [this] {
        // An empty name, as from a cancelled dialog, saves nothing.
        const QString file = AskSaveText(this, "Save Points from Phase chart");
        if (!file.isEmpty()) SavePoints(file);
    });
    second->addWidget(save);
    auto* copy = new QPushButton("Copy", this);
    copy->setObjectName("BTN_Clip_Fly_Phase");
    connect(copy, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
    second->addWidget(copy);
    second->addStretch();
    layout->addLayout(controls);
    layout->addLayout(second);
    chart_ = NewChart(this, "Chart_Fly_GEN");
    layout->addWidget(chart_, 1);
    // The first trend curve; trends_ starts with exactly this one, and RemoveTrend depends on that
    // to never drop the last curve.
    mean_ = new QCPCurve(chart_->xAxis, chart_->yAxis);
    mean_->setName("Mean");
    mean_->setPen(QPen(Qt::black, 2));
    trends_.push_back(mean_);

    // A new parameter refills its own unit list. FillUnits then clears the trend and refreshes
    // once itself, because it blocks the units box's signals.
    connect(xParam_, &QComboBox::currentIndexChanged, this,
            [this] { FillUnits(xUnits_, Code(xParam_)); });
    connect(yParam_, &QComboBox::currentIndexChanged, this,
            [this] { FillUnits(yUnits_, Code(yParam_)); });
    for (QComboBox* c : {xUnits_, yUnits_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] {
            ClearTrend();
            Refresh();
        });
    connect(boxes_, &QCheckBox::toggled, this, [this] { Refresh(); });
    // The page opens on the X-Vx preset.
    SetAxes(1, 4);
}

int PhaseSpacePage::Code(const QComboBox* box) const {
    // An empty box reports index -1, which is clamped to entry 0.
    return ParameterCodeOfEntry(std::max(0, box->currentIndex()));
}

void PhaseSpacePage::FillUnits(QComboBox* units, int code) {
    // Blocked so that clear, addItem and setCurrentIndex do not each run the units' handler; the
    // single ClearTrend and Refresh at the end replace them.
    const QSignalBlocker block(units);
    units->clear();
    for (const std::string& u : ParameterUnitList(code))
        units->addItem(Q(u));
    units->setCurrentIndex(0);
    ClearTrend();
    Refresh();
}

void PhaseSpacePage::SetAxes(int xCode, int yCode) {
    {
        // Blocked so that the parameter handlers do not refill units on their own; the two
        // FillUnits calls below do that, each ending in a Refresh.
        const QSignalBlocker bx(xParam_), by(yParam_);
        xParam_->setCurrentIndex(EntryOfParameterCode(xCode));
        yParam_->setCurrentIndex(EntryOfParameterCode(yCode));
    }
    FillUnits(xUnits_, xCode);
    FillUnits(yUnits_, yCode);
}

int PhaseSpacePage::Region() const {
    // An empty region list gives index -1, which is clamped to region 0.
    return std::max(0, region_->currentIndex());
}

int PhaseSpacePage::Reference() const {
    // "Ion #0" is the first ion of the store, as a 1-based store index.
    return reference_->currentIndex() == 1 ? 1 : 0;
}

void PhaseSpacePage::RefreshRegions() {
    // Blocked so that rebuilding the list does not clear the trend or refresh through the region
    // handler.
    const QSignalBlocker block(region_);
    const int keep = region_->currentIndex();
    region_->clear();
    // The bound is inclusive, so the list has Count()+1 entries, entry 0 among them; a count of 2
    // gives entries 0, 1 and 2.
    for (int r = 0; r <= sim_.Regions.Count(); ++r)
        region_->addItem(QString::asprintf("%d: %s", r, sim_.Regions[r].Title.c_str()));
    // The previous choice survives if it is still in range; otherwise region 0 is chosen.
    region_->setCurrentIndex(keep >= 0 && keep < region_->count() ? keep : 0);
}

void PhaseSpacePage::showEvent(QShowEvent* e) {
    // The region list is rebuilt before the redraw so that Region() indexes the current model.
    RefreshRegions();
    QWidget::showEvent(e);
    Refresh();
}

void PhaseSpacePage::ScaleAxis(bool bottom, double factor) {
    QCPAxis* axis = bottom ? chart_->xAxis : chart_->yAxis;
    const QCPRange r = axis->range();
    // A zero-size range uses span 1 so that scaling can widen it. For example, the range [2, 6]
    // with factor 2 gives centre 4 and span 8, so [0, 8].
    const double span = r.size() > 0 ? r.size() : 1;
    axis->setRange(r.center(), span * factor, Qt::AlignCenter);
    (bottom ? manualX_ : manualY_) = true;
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

namespace {
constexpr const char* kChartKeys[] = {"Xmin", "Xmax", "Ymin", "Ymax"};
}

void PhaseSpacePage::StoreState(ControlStore& store) const {
    if (!manualX_ && !manualY_) return; // an automatic chart follows the ions after a load too
    const QCPRange x = chart_->xAxis->range(), y = chart_->yAxis->range();
    const double limits[] = {x.lower, x.upper, y.lower, y.upper};
    // The four limits are written under Xmin, Xmax, Ymin and Ymax of this chart's element,
    // followed by the chart's pixel size.
    for (int k = 0; k < 4; ++k)
        store.Set("Chart", chart_->objectName().toStdString(), kChartKeys[k],
                  FormatGeneral(limits[k]));
    store.Set("Chart", chart_->objectName().toStdString(), "Width",
              std::to_string(chart_->width()));
    store.Set("Chart", chart_->objectName().toStdString(), "Height",
              std::to_string(chart_->height()));
}

void PhaseSpacePage::ModelLoaded() {
    RefreshRegions();
    double limits[4];
    for (int k = 0; k < 4; ++k) {
        const auto text = sim_.controls.Get(chart_->objectName().toStdString(), kChartKeys[k]);
        // Applied with the automatic scaling off, and only when every limit is a number.
        if (!text || !TryParseDouble(*text, limits[k]) || !std::isfinite(limits[k])) return;
    }
    // Empty or reversed ranges are rejected; for example, Xmin 5 with Xmax 5 keeps automatic
    // scaling.
    if (!(limits[0] < limits[1] && limits[2] < limits[3])) return;
    chart_->xAxis->setRange(limits[0], limits[1]);
    chart_->yAxis->setRange(limits[2], limits[3]);
    manualX_ = manualY_ = true;
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

void PhaseSpacePage::ClearTrend() {
    // Only the growing curve is emptied; kept trends keep their points.
    mean_->data()->clear();
}

void PhaseSpacePage::KeepTrend(const QString& legend, bool showInLegend, const QColor& colour,
                               int width) {
    // The growing curve becomes a kept one, with the chosen name and style, and stays in trends_.
    // A width below 1 is raised to 1.
    mean_->setName(legend);
    mean_->setPen(QPen(colour, std::max(1, width)));
    if (showInLegend)
        mean_->addToLegend();
    else
        mean_->removeFromLegend();
    chart_->legend->setVisible(true);
    mean_ = new QCPCurve(chart_->xAxis, chart_->yAxis);
    mean_->setName("Trend");
    const auto& store = sim_.IonStore();
    // The new trend takes the first ion's colour when the run has ions, and black otherwise.
    const QColor first = sim_.run.TotalIons > 0 ? ModelColour(store.front().Color) : Qt::black;
    mean_->setPen(QPen(first, 2));
    // The new curve stays out of the legend until it is kept.
    mean_->removeFromLegend();
    trends_.push_back(mean_);
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

void PhaseSpacePage::RemoveTrend() {
    // With kept curves present, the growing curve is removed from the chart and the last kept
    // curve becomes mean_ again, so later means are appended to it.
    if (trends_.size() > 1) {
        chart_->removePlottable(mean_);
        trends_.pop_back();
        mean_ = trends_.back();
    } else {
        ClearTrend();
    }
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

void PhaseSpacePage::AskKeepTrend() {
    // The dialog lives on the stack. Its widgets are parented to it, so they are destroyed with it
    // when the method returns.
    QDialog dialog(this);
    dialog.setObjectName("TSaveMeanTrend_Dialog");
    dialog.setWindowTitle("Mean Trend Plot Settings");
    auto* form = new QFormLayout(&dialog);
    auto* legend = new QLineEdit(mean_->name(), &dialog);
    legend->setObjectName("Edit_LegendString");
    auto* show = new QCheckBox("Show in Legend", &dialog);
    show->setObjectName("CheckBox_ShowLegend");
    show->setChecked(true);
    QColor colour = mean_->pen().color();
    auto* swatch = new QPushButton(&dialog);
    swatch->setObjectName("Shape_LineColor");
    const auto paint = [swatch](const QColor& c) {
        swatch->setStyleSheet(QString("background-color: %1").arg(c.name()));
    };
    paint(colour);
    // The colour is captured by reference; this is valid because exec() runs the dialog modally
    // within this scope.
    connect(swatch, &QPushButton::clicked, &dialog, [&] {
        const QColor chosen = QColorDialog::getColor(colour, &dialog);
        if (chosen.isValid()) paint(colour = chosen);
    });
    auto* width = new QSpinBox(&dialog);
    width->setObjectName("SE_LineWidth");
    width->setRange(1, 20);
    // The width starts from the current pen, with at least 1 to fit the spin box range.
    width->setValue(std::max(1, static_cast<int>(mean_->pen().widthF())));
    form->addRow("Legend", legend);
    form->addRow(show);
    form->addRow("Line color", swatch);
    form->addRow("Line width", width);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    // Only OK keeps the trend; Cancel changes nothing.
    if (dialog.exec() == QDialog::Accepted)
        KeepTrend(legend->text(), show->isChecked(), colour, width->value());
}

void PhaseSpacePage::Refresh() {
    const int xc = Code(xParam_), yc = Code(yParam_);
    const int xu = std::max(0, xUnits_->currentIndex()), yu = std::max(0, yUnits_->currentIndex());
    // Points are cleared while the colour graphs themselves are kept for reuse.
    for (auto& [colour, graph] : ionGraphs_)
        graph->data()->clear();
    // The bounds start at ±infinity so that the first flying ion sets all four.
    double xlo = INFINITY, xhi = -INFINITY, ylo = INFINITY, yhi = -INFINITY;
    double sx = 0, sy = 0;
    int n = 0;
    const auto& store = sim_.IonStore();
    for (int i = 0; i < sim_.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        if (ion.State[0] > sim_.run.SimTime) continue; // not born yet
        const double x = IonParameter(sim_, ion, xc, xu, Region(), Reference());
        const double y = IonParameter(sim_, ion, yc, yu, Region(), Reference());
        // The key is the low 24 bits of the colour, so colours that differ only in the top byte
        // share one graph.
        QCPGraph*& g = ionGraphs_[ion.Color & 0xFFFFFF];
        if (!g) {
            g = chart_->addGraph();
            g->setLineStyle(QCPGraph::lsNone);
            g->setName("Ions");
            g->removeFromLegend();
        }
        // A point is a small filled disc: QCustomPlot's one-pixel dot is a zero-length line that
        // the raster painter mostly leaves out, so most ions went undrawn.
        g->setScatterStyle(
            boxes_->isChecked()
                ? QCPScatterStyle(QCPScatterStyle::ssSquare, ModelColour(ion.Color), 3)
                : QCPScatterStyle(QCPScatterStyle::ssDisc, ModelColour(ion.Color),
                                  ModelColour(ion.Color), 3));
        g->addData(x, y);
        // Every born ion is drawn, but only flying ions set the axis bounds and the mean.
        if (ion.Flying()) {
            xlo = std::min(xlo, x), xhi = std::max(xhi, x);
            ylo = std::min(ylo, y), yhi = std::max(yhi, y);
            sx += x, sy += y, ++n;
        }
    }
    // One mean point per Refresh, and only when GetTrend is checked and at least one ion flies;
    // flying ions at x = 1 and x = 3 add x = 2.
    if (trend_->isChecked() && n > 0) mean_->addData(sx / n, sy / n);
    chart_->xAxis->setLabel(AxisTitle(xc, xu));
    chart_->yAxis->setLabel(AxisTitle(yc, yu));
    SetChartTitle(chart_, Q(ParameterName(yc)) + "  versus  " + Q(ParameterName(xc)));
    // An axis zoomed by hand or restored from a load keeps its range.
    if (!manualX_) chart_->xAxis->setRange(RangeOf(xlo, xhi));
    if (!manualY_) chart_->yAxis->setRange(RangeOf(ylo, yhi));
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

bool PhaseSpacePage::SavePoints(const QString& path) {
    const int xc = Code(xParam_), yc = Code(yParam_);
    const int xu = std::max(0, xUnits_->currentIndex()), yu = std::max(0, yUnits_->currentIndex());
    const QCPRange xr = chart_->xAxis->range(), yr = chart_->yAxis->range();
    std::vector<double> xs, ys;
    const auto& store = sim_.IonStore();
    for (int i = 0; i < sim_.run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        // Uses the same born-by-now filter as Refresh but keeps every born ion, whether flying or
        // not.
        if (ion.State[0] > sim_.run.SimTime) continue;
        const double x = IonParameter(sim_, ion, xc, xu, Region(), Reference());
        const double y = IonParameter(sim_, ion, yc, yu, Region(), Reference());
        // Points outside the current axis ranges are left out, so the file holds only what the
        // chart shows.
        if (!xr.contains(x) || !yr.contains(y)) continue;
        xs.push_back(x);
        ys.push_back(y);
    }
    std::string text =
        ChartSeriesText(ChartTitle(chart_).toStdString(), chart_->xAxis->label().toStdString(),
                        chart_->yAxis->label().toStdString(), xs, ys);
    // The phase chart names its points as the selected ions rather than a series.
    const std::string head = "Series Data from Chart:";
    // The first head.size() characters of the text are overwritten with the phase chart's own
    // heading.
    text.replace(0, head.size(), "Selected ions Data from Phase Chart:");
    return SaveText(sim_.messages, path, text);
}

} // namespace morvik::ui
