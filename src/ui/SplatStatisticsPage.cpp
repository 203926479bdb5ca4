/*
 * Charts how ions leave a run. The first two charts show ions remaining and ions splat against
 * time, for all ions and per class. A bar chart shows the ions still flying per mass. Refresh
 * rebuilds all three charts from the simulation's run state. It runs on every control change, on
 * show and through RedrawIfShown. Refresh also writes the grouping code into sim_.run and re-sorts
 * the group order, leaving it at the mass code once the bars are built. The three save buttons
 * write text files: the remaining-ion curves as drawn, the mass bars as drawn, and a splat
 * histogram computed afresh from the current run state.
 */
#include "ui/SplatStatisticsPage.h"

#include "analysis/ChartExport.h"
#include "core/ControlStore.h"
#include "core/Ion.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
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

// --- Splat statistics -------------------------------------------------------------------------

namespace {

// perMicrosecond is how many of the unit make one microsecond, e.g. ns has 1e3, so 2 us shows as
// 2000 ns.
struct TimeUnit {
    const char* name;
    double perMicrosecond;
};
// The order matches the combo items, and every index lookup clamps to 0..4.
constexpr TimeUnit kTimeUnits[] = {{"ps", 1e6}, {"ns", 1e3}, {"us", 1}, {"ms", 1e-3}, {"s", 1e-6}};
constexpr int kGroupCodes[] = {21, 22, 23, 24}; // mass, charge, m/z, colour

} // namespace

SplatStatisticsPage::SplatStatisticsPage(Simulation& sim, QWidget* parent)
    : QWidget(parent), sim_(sim) {
    setObjectName("SplatStatistics");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    timeUnits_ = new QComboBox(this);
    timeUnits_->setObjectName(form::ESBRG_StatTimeUnits.name);
    for (const TimeUnit& u : kTimeUnits)
        timeUnits_->addItem(u.name);
    // The starting unit is the stored value of the form descriptor, used as an index.
    timeUnits_->setCurrentIndex(static_cast<int>(form::ESBRG_StatTimeUnits.value));
    groupBy_ = new QComboBox(this);
    groupBy_->setObjectName("ESBRG_Stat_GroupParameter");
    groupBy_->addItems({"Mass", "Charge", "M/Z", "Color"});
    widthLevel_ = FormCombo(this, form::ESBRG_PeakWidthLevel);
    // The scans, the focusing and the optimiser read their detector, bin and peak width here.
    region_ = FormCombo(this, form::ESBLB_RegionList, {"All Regions"});
    samplingRate_ = FormEdit(this, form::ESBCE_FlyStat_SamplingTime);
    samplingRate_->setMaximumWidth(80);
    all_ = new QCheckBox("All", this);
    all_->setObjectName("ESBCB_Stat_All");
    all_->setChecked(true);
    groups_ = new QCheckBox("Groups", this);
    groups_->setObjectName("ESBCB_Stat_Groups");
    auto* save = new QPushButton("Save", this);
    save->setObjectName("BTN_Save_IonsAsTheyFly");
    // An empty path means the file dialog was cancelled, and nothing is written.
    connect(save, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveScanData(this);
        if (!file.isEmpty()) SaveIonsAsTheyFly(file);
    });
    auto* saveMass = new QPushButton("Save Mass", this);
    saveMass->setObjectName("BTN_Save_NionsMass");
    connect(saveMass, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveScanData(this);
        if (!file.isEmpty()) SaveRemainingPerMass(file);
    });
    auto* saveSplat = new QPushButton("Save Splat", this);
    saveSplat->setObjectName("BTN_Save_Splat_Statistics");
    connect(saveSplat, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveScanData(this);
        if (!file.isEmpty()) SaveSplatStatistics(file);
    });
    // Two rows, so that the page fits a laptop screen.
    auto* second = new QHBoxLayout;
    // The first row holds the time unit, grouping, width level and the two curve switches.
    for (QWidget* w : std::initializer_list<QWidget*>{new QLabel("Time", this), timeUnits_,
                                                      new QLabel("Groups according to", this),
                                                      groupBy_, widthLevel_, all_, groups_})
        controls->addWidget(w);
    controls->addStretch();
    for (QWidget* w :
         std::initializer_list<QWidget*>{FormLabel(this, form::ESBLB_RegionList), region_,
                                         FormLabel(this, form::ESBCE_FlyStat_SamplingTime),
                                         samplingRate_, save, saveMass, saveSplat})
        second->addWidget(w);
    second->addStretch();
    layout->addLayout(controls);
    layout->addLayout(second);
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
    // Any combo change, either checkbox toggle, or finished editing of the sampling time runs a
    // full Refresh.
    for (QComboBox* c : {timeUnits_, groupBy_, widthLevel_, region_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    for (QCheckBox* c : {all_, groups_})
        connect(c, &QCheckBox::toggled, this, [this] { Refresh(); });
    connect(samplingRate_, &QLineEdit::editingFinished, this, [this] { Refresh(); });
}

void SplatStatisticsPage::ModelLoaded() {
    // The window state was restored before the regions were known: take the stored choice.
    FillRegionChoice(region_, sim_,
                     sim_.controls.ItemIndex(form::ESBLB_RegionList.name, region_->currentIndex()));
}

void SplatStatisticsPage::showEvent(QShowEvent* e) {
    // The region list is refilled on each show while keeping the current index, and Refresh runs
    // after the base show handling.
    FillRegionChoice(region_, sim_, region_->currentIndex());
    QWidget::showEvent(e);
    Refresh();
}

double SplatStatisticsPage::StepMicroseconds() const {
    // The sampling text is read in the chosen unit and converted, e.g. 5 in ns gives 5 / 1e3 =
    // 0.005 us.
    const TimeUnit unit = kTimeUnits[std::clamp(timeUnits_->currentIndex(), 0, 4)];
    return ParseDouble(samplingRate_->text().toStdString()) / unit.perMicrosecond;
}

int SplatStatisticsPage::Region() const {
    // An empty combo reports -1, which maps to 0, all regions.
    return std::max(0, region_->currentIndex());
}

std::string SplatStatisticsPage::PopulationTitle() const {
    std::string title;
    // Groups are numbered from 1. Their titles are joined with ", ", and the result is empty when
    // there are no groups.
    for (int g = 1; g <= sim_.IonGroups.Count(); ++g)
        title += (title.empty() ? "" : ", ") + sim_.IonGroups[g].Title;
    return title;
}

void SplatStatisticsPage::Refresh() {
    // Plottables are cleared first, so the early return leaves empty charts rather than stale
    // ones.
    for (QCustomPlot* c : {fly_, splat_, mass_})
        c->clearPlottables();
    const TimeUnit unit = kTimeUnits[std::clamp(timeUnits_->currentIndex(), 0, 4)];
    const double step = StepMicroseconds();
    // The test !(step > 0) also rejects a NaN step, which a plain step <= 0 would let through.
    if (sim_.run.TotalIons <= 0 || !(step > 0)) {
        for (QCustomPlot* c : {fly_, splat_, mass_})
            c->replot(QCustomPlot::rpQueuedReplot);
        return;
    }
    // The grouping code goes into shared run state before sorting and building the table, which
    // are both called with it.
    sim_.run.StatGroupParameter = kGroupCodes[std::clamp(groupBy_->currentIndex(), 0, 3)];
    SortGroupOrder(sim_);
    GroupTable table = BuildGroupTable(sim_, sim_.run.StatGroupParameter);
    constexpr double kLevels[] = {50, 10, 1e-9, -50};
    // The width-level index, clamped to 0..3, picks the level passed on to SplatStatistics.
    const double level = kLevels[std::clamp(widthLevel_->currentIndex(), 0, 3)];
    const QColor palette[] = {Qt::black,   Qt::red,      Qt::blue,       Qt::darkGreen,
                              Qt::magenta, Qt::darkCyan, Qt::darkYellow, Qt::gray};
    // Group 0 is all ions and groups 1..Groups are the classes; a group with an empty survival
    // series is skipped. Bin k sits at (FirstTime + k * Step) us, scaled to the chosen unit, e.g.
    // FirstTime 0, Step 0.5, k 4 in ns gives 2000. A splat series shorter than survival is padded
    // with 0.
    auto curve = [&](int g) {
        const SplatHistogram h = SplatStatistics(sim_, table, g, Region(), level, step);
        if (h.Survival.empty()) return;
        const TColorGroupInfo& e = table.Entries[static_cast<std::size_t>(g)];
        // Classes cycle through eight colours by g % 8, e.g. g 9 is red, while g 8 is black like
        // the total.
        const QColor colour = g == 0 ? QColor(Qt::black) : palette[g % 8];
        QCPGraph* remaining = fly_->addGraph();
        remaining->setLineStyle(QCPGraph::lsStepLeft);
        remaining->setPen(QPen(colour, 1));
        QCPGraph* splat = splat_->addGraph();
        splat->setLineStyle(QCPGraph::lsStepLeft);
        splat->setPen(QPen(colour, 1));
        double splatTotal = 0;
        for (std::size_t k = 0; k < h.Survival.size(); ++k) {
            const double t = (h.FirstTime + static_cast<double>(k) * h.Step) * unit.perMicrosecond;
            remaining->addData(t, h.Survival[k]);
            const double sp = k < h.Splat.size() ? h.Splat[k] : 0;
            splat->addData(t, sp);
            splatTotal += sp;
        }
        // The splat share is the total splat count over the group's ion count, e.g. 30 of 120
        // gives 25; a group with no ions shows 0.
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
    if (all_->isChecked()) curve(0);
    if (groups_->isChecked())
        for (int g = 1; g <= table.Groups; ++g)
            curve(g);

    // Remaining ions per mass class.
    GroupTable byMass = table;
    // The bars are always per mass. The table is reused when the grouping is already mass;
    // otherwise run state is switched to 21 and the table rebuilt.
    if (sim_.run.StatGroupParameter != 21) {
        sim_.run.StatGroupParameter = 21;
        SortGroupOrder(sim_);
        byMass = BuildGroupTable(sim_, 21);
    }
    // Each bar is keyed by the class value (mass) and is as tall as that class's Flying count.
    auto* bars = new QCPBars(mass_->xAxis, mass_->yAxis);
    bars->setName("Nions");
    bars->setObjectName("Series_Fly_Nions_Mass");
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
    // The sampling step is shown in the chosen unit, e.g. 0.005 us in ns is 5.
    const double shown = step * unit.perMicrosecond;
    SetChartTitle(fly_,
                  Region() > 0
                      ? QString::asprintf("Ion Splat in : %s.  Sampling rate %8f%s",
                                          sim_.Regions[Region()].Title.c_str(), shown, unit.name)
                      : QString::asprintf("Ion Splat in ALL instances.  Sampling rate %8f%s", shown,
                                          unit.name));
    for (QCustomPlot* c : {fly_, splat_, mass_}) {
        c->rescaleAxes();
        c->replot(QCustomPlot::rpQueuedReplot);
    }
}

// The counts line lists graphs from index 1 on, as "Series_c n ;". Each following line has one
// "key value ;" pair per graph, for indexes up to the longest graph. The file holds what the chart
// holds, so it is empty past the header lines when Refresh returned early.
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
    // The result of SaveText is returned, and file errors are reported through the simulation's
    // messages.
    return SaveText(sim_.messages, path, out);
}

bool SplatStatisticsPage::SaveRemainingPerMass(const QString& path) {
    TextWriter out;
    out.Line("Ion Statistics: " + PopulationTitle());
    out.Line("Mass,[Da] ___ NRemaining");
    // Only the first plottable is written, and only if it is a bar series; otherwise only the two
    // header lines are saved.
    if (mass_->plottableCount() > 0)
        if (auto* bars = qobject_cast<QCPBars*>(mass_->plottable(0)))
            for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it)
                out.Line(" " + FormatGeneral(it->key) + ", " + FormatGeneral(it->value));
    return SaveText(sim_.messages, path, out);
}

// The histogram is recomputed for group 0 with the current grouping code in run state, which a
// full Refresh leaves at 21. Leading zero bins are skipped, e.g. Splat {0, 0, 3, 1} writes only
// bins 2 and 3. Each time is (FirstTime + k * Step) * 1e-3.
bool SplatStatisticsPage::SaveSplatStatistics(const QString& path) {
    const double step = StepMicroseconds();
    if (!(step > 0) || sim_.run.TotalIons <= 0) {
        sim_.messages.ShowError("No splat statistics to save: fly the ions first, with a "
                                "sampling time above zero.");
        return false;
    }
    // This is the same level table as in Refresh, so both read the width-level combo the same way.
    constexpr double kLevels[] = {50, 10, 1e-9, -50};
    GroupTable table = BuildGroupTable(sim_, sim_.run.StatGroupParameter);
    const SplatHistogram h = SplatStatistics(
        sim_, table, 0, Region(), kLevels[std::clamp(widthLevel_->currentIndex(), 0, 3)], step);
    TextWriter out;
    out.Line(" " + PopulationTitle() + " ");
    out.Line(" " + FormatGeneral(step) + " : sampling step [us]");
    out.Line("  ");
    std::size_t first = 0;
    while (first < h.Splat.size() && h.Splat[first] == 0)
        ++first;
    for (std::size_t k = first; k < h.Splat.size(); ++k)
        out.Line(" " + FormatGeneral((h.FirstTime + static_cast<double>(k) * h.Step) * 1e-3) + " " +
                 FormatGeneral(h.Splat[k]));
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
