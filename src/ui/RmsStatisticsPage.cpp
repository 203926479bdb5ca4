/*
 * Shows statistics of the ions, recorded by an RmsStatisticsRecorder, on two charts: positions and
 * velocities. Each chart has three solid mean curves and three dashed deviation curves. The
 * constructor builds the controls and curves and connects every checkbox and combo box to Refresh,
 * which rebuilds all twelve curves from the recorder's samples. Sample records only while
 * "Statistics ON" is checked and redraws only while the page is visible. Save writes the points
 * and visibility left by the last Refresh, so the file follows the chosen abscissa, deviation
 * style and time units.
 */
#include "ui/RmsStatisticsPage.h"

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

// --- RMS statistics ----------------------------------------------------------------------------

namespace {

// Index order is shared with shown_: 0 to 5 are the means of X, Y, Z, Vx, Vy, Vz and 6 to 11 are
// the deviations in the same order, so a series index is (deviation ? 6 : 0) plus the component.
const char* const kRmsSeries[12] = {"<X>", "<Y>", "<Z>", "<Vx>", "<Vy>", "<Vz>",
                                    "dX",  "dY",  "dZ",  "dVx",  "dVy",  "dVz"};
// Index 0 selects time as the abscissa; any index i from 1 selects Mean[i - 1] in Refresh, so
// these captions must follow the component order of Mean.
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
    timeUnits_ = new QComboBox(this);
    timeUnits_->setObjectName("ESB_RMSStatTimeUnits");
    timeUnits_->addItems({"us", "ms"});
    thick_ = new QCheckBox("Thick lines", this);
    thick_->setObjectName("CB_RMS_ThickLines");
    auto* clean = new QPushButton("Clean All", this);
    clean->setObjectName("BTN_RMS_CleanAll");
    // Empties the recorder and then redraws, so the charts and any later Save hold no points.
    connect(clean, &QPushButton::clicked, this, [this] { Clear(); });
    for (QWidget* w :
         std::initializer_list<QWidget*>{on_, bottom_, timeUnits_, deviation_, thick_, clean})
        controls->addWidget(w);
    auto* boxes = new QGridLayout;
    for (int k = 0; k < 12; ++k) {
        shown_[k] = new QCheckBox(kRmsSeries[k], this);
        shown_[k]->setObjectName(QString("CB_RMS_Show%1").arg(k));
        // Starts with the position means and position deviations checked (indices 0 to 2 and 6 to
        // 8) and every velocity series unchecked.
        shown_[k]->setChecked(k < 3 || (k >= 6 && k < 9));
        // Two rows of six: means on the first row, deviations on the second.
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
            // Curves keep the samples in time order: against a mean position the abscissa
            // turns back, and a graph would sort the points by it.
            auto* g = new QCPCurve(charts_[c]->xAxis, charts_[c]->yAxis);
            g->setName(kRmsSeries[series]);
            // Colour follows the component (k % 3); a solid pen marks a mean and a dashed pen
            // marks a deviation.
            g->setPen(QPen(colours[k % 3], 1, k < 3 ? Qt::SolidLine : Qt::DashLine));
            curves_[c][k] = g;
        }
        charts_[c]->yAxis->setLabel(c == 0 ? "[mm]" : "[m/s]");
        auto* save = new QPushButton("Save", this);
        save->setObjectName(saves[c]);
        // c is captured by value, so each Save button exports its own chart.
        connect(save, &QPushButton::clicked, this, [this, c] {
            const QString file = AskSaveText(this, "Save Points from this chart");
            // An empty name from the dialog skips the save.
            if (!file.isEmpty()) Save(c, file);
        });
        layout->addWidget(charts_[c], 1);
        layout->addWidget(save, 0, Qt::AlignLeft);
    }
    for (QComboBox* c : {bottom_, deviation_, timeUnits_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Refresh(); });
    connect(thick_, &QCheckBox::toggled, this, [this] { Refresh(); });
}

void RmsStatisticsPage::Sample() {
    if (!on_->isChecked()) return;
    recorder_.Sample(sim_);
    // While the page is hidden, samples keep accumulating and RedrawIfShown draws them later.
    if (isVisible()) Refresh();
}

void RmsStatisticsPage::Clear() {
    recorder_.Clear();
    Refresh();
}

void RmsStatisticsPage::Refresh() {
    const auto& samples = recorder_.Samples();
    // Clamps a currentIndex of -1, which a combo box reports when nothing is selected, to the time
    // axis.
    const int abscissa = std::max(0, bottom_->currentIndex());
    const bool spread = deviation_->currentIndex() == 1;
    const bool ms = timeUnits_->currentIndex() == 1;
    // Times are plotted in microseconds by default; for milliseconds they are scaled by 1e-3, so
    // 2500 us becomes 2.5 ms.
    const double timeFactor = ms ? 1e-3 : 1;
    for (int c = 0; c < 2; ++c) {
        for (int k = 0; k < 6; ++k) {
            const int component = 3 * c + k % 3;
            const int series = (k < 3 ? 0 : 6) + component;
            QCPCurve* g = curves_[c][k];
            // Every refresh rebuilds each curve from all samples, so its cost grows with the
            // number of recorded samples.
            g->data()->clear();
            g->setVisible(shown_[series]->isChecked());
            QPen pen = g->pen();
            // Only the width changes; the colour and line style set in the constructor are kept.
            pen.setWidth(thick_->isChecked() ? 2 : 1);
            g->setPen(pen);
            for (const RmsSample& s : samples) {
                // With a mean as the abscissa, every curve is drawn against it, so abscissa 1
                // plots even <X> against the X mean.
                const double x = abscissa == 0 ? s.Time * timeFactor : s.Mean[abscissa - 1];
                const std::size_t j = static_cast<std::size_t>(component);
                // Curves 0 to 2 take the mean; the dashed curves take either Max - Min or the
                // standard deviation, depending on the deviation style.
                const double y = k < 3 ? s.Mean[j] : spread ? s.Max[j] - s.Min[j] : s.Deviation[j];
                g->addData(x, y);
            }
        }
        // The millisecond caption replaces the time caption only when time is the abscissa; a mean
        // abscissa keeps its own caption.
        charts_[c]->xAxis->setLabel(abscissa == 0 && ms ? "Time, [ms]" : kRmsBottom[abscissa]);
        // Passing true rescales to the visible curves only, so hidden series do not widen the
        // axes.
        charts_[c]->rescaleAxes(true);
        // A queued replot merges the two chart redraws and any others made before the event loop
        // runs.
        charts_[c]->replot(QCustomPlot::rpQueuedReplot);
    }
}

bool RmsStatisticsPage::Save(int c, const QString& path) {
    // Only chart 0 (positions) and chart 1 (velocities) exist; any other index writes nothing.
    if (c < 0 || c > 1) return false;
    TextWriter out;
    out.Line("Row Data from Chart:");
    out.Line(ChartTitle(charts_[c]).toStdString());
    const std::string rule(47, '-');
    out.Line(rule);
    // The header names only the visible curves, each followed by ", ", and then the unit of the
    // chart.
    std::string header = "-- " + charts_[c]->xAxis->label().toStdString() + " : ";
    std::vector<QCPCurve*> graphs;
    for (int k = 0; k < 6; ++k) {
        QCPCurve* g = curves_[c][k];
        if (!g->visible()) continue;
        header += g->name().toStdString() + ", ";
        graphs.push_back(g);
    }
    out.Line(header + (c == 0 ? " [mm]" : " [m/s]"));
    out.Line(rule);
    // Refresh adds one point per sample to every curve, so all six curves share the count and the
    // keys of curve 0, even when curve 0 is hidden.
    const int points = curves_[c][0]->dataCount();
    for (int i = 0; i < points; ++i) {
        // The first column is the shared abscissa; each visible curve adds one value column.
        std::string line = FormatGeneral(curves_[c][0]->data()->at(i)->key) + " ";
        for (QCPCurve* g : graphs)
            line += FormatGeneral(g->data()->at(i)->value) + " ";
        out.Line(line);
    }
    // Returns the result of SaveText, which receives the simulation's messages.
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
