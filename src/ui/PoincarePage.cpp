/*
 * Draws the crossings of a section plane. Each reported crossing carries six components and adds
 * one point to each of six charts, and each chart pairs two of the components as kSectionPlanes
 * lists them. Points are grouped into one scatter graph per ion colour per chart. The run reads
 * the section switch, plane position, axis and velocity units through ReadControls. AddCrossing
 * does not redraw, so new points appear at the next Replot, which restyles, relabels and refits
 * every chart.
 */
#include "ui/PoincarePage.h"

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

// --- Poincaré section -------------------------------------------------------------------------

namespace {

// (horizontal, vertical) components of the crossing point for each chart.
constexpr std::pair<int, int> kSectionPlanes[6] = {{0, 3}, {1, 4}, {2, 5}, {0, 1}, {2, 0}, {2, 1}};
// Index k is shared by kSectionPlanes, kSectionNames, charts_ and graphs_, so all four must keep
// the same order.
const char* const kSectionNames[6] = {"Series_PSect_XVX", "Series_PSect_YVY", "Series_PSect_ZVZ",
                                      "Series_PSect_XY",  "Series_PSect_ZX",  "Series_PSect_ZY"};
// Components 0 to 2 are positions and 3 to 5 are velocities; Replot labels them by that split.
const char* const kComponentNames[6] = {"X", "Y", "Z", "Vx", "Vy", "Vz"};

} // namespace

PoincarePage::PoincarePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("PoincareSection");
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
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
        // The six charts fill two rows of three; k = 4 goes to row 1, column 1.
        grid->addWidget(charts_[k], k / 3, k % 3);
    }
    layout->addLayout(grid, 1);
}

void PoincarePage::ReadControls(bool& on, std::string& position, int& axis,
                                int& velocityUnits) const {
    on = on_->isChecked();
    position = position_->text().toStdString();
    // An empty combo box gives index -1, which is clamped to 0.
    axis = std::max(0, axis_->currentIndex());
    velocityUnits = std::max(0, velocityUnits_->currentIndex());
}

void PoincarePage::SectionCrossing(const TIon& ion, const std::array<double, 6>& point) {
    AddCrossing(ion.Color, point);
}

void PoincarePage::AddCrossing(std::int32_t colour, const std::array<double, 6>& point) {
    // Counts crossings, not points; one crossing adds six points.
    ++crossings_;
    // Only the low 24 bits of the colour select the graph.
    const int key = colour & 0xFFFFFF;
    for (int k = 0; k < 6; ++k) {
        QCPGraph*& g = graphs_[k][key];
        if (!g) {
            g = charts_[k]->addGraph();
            g->setLineStyle(QCPGraph::lsNone);
        }
        const auto [h, v] = kSectionPlanes[k];
        g->addData(point[static_cast<std::size_t>(h)], point[static_cast<std::size_t>(v)]);
    }
}

void PoincarePage::Clean() {
    for (int k = 0; k < 6; ++k) {
        // clearGraphs deletes the graphs, so the maps holding them are emptied too, and
        // AddCrossing creates new ones.
        charts_[k]->clearGraphs();
        graphs_[k].clear();
    }
    crossings_ = 0;
    Replot();
}

void PoincarePage::Replot() {
    // The velocity unit text labels only components 3 to 5; positions are always in mm.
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
        // Each replot refits the axes to all the points, so these charts have no hand-kept zoom.
        charts_[k]->rescaleAxes();
        charts_[k]->replot(QCustomPlot::rpQueuedReplot);
    }
}

} // namespace morvik::ui
