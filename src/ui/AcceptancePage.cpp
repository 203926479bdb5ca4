/*
 * Runs the acceptance loop from a Qt page and draws what it collects. Start locks the settings and
 * blocks inside RunAcceptance with a nested Observer. That observer passes each run's callbacks on
 * to an optional window observer and redraws the page on every Progress call. Redraw reads the
 * settings back from the whole window's control store and refills one scatter graph per ion
 * colour. It then sets both axes from the density bounds and replots so the axis rect gets its
 * size, and only then paints the density pixmap and colour bar for that size. data_ keeps the
 * collected ions between runs, and area_ keeps the half-maximum area of the last map drawn.
 */
#include "ui/AcceptancePage.h"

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

// --- Acceptance ----------------------------------------------------------------------------

// The loop's side of the page: the window's own observer sees the samples, the page redraws
// after every collected run, and events are processed so that Stop is heard.
class AcceptancePage::Observer : public AnalysisObserver {
public:
    // Holds only a reference to the page; it is built on Start's stack, so it exists just for the
    // duration of RunAcceptance.
    explicit Observer(AcceptancePage& page) : page_(page) {}
    void RunStarted(Simulation& sim) override {
        if (page_.forward_) page_.forward_->RunStarted(sim);
    }
    void Sample(Simulation& sim) override {
        if (page_.forward_) page_.forward_->Sample(sim);
    }
    // Without a window observer the page pumps the Qt event queue itself, which is what lets a
    // Stop click reach Stop() while the loop is running.
    void ProcessEvents(Simulation& sim) override {
        if (page_.forward_)
            page_.forward_->ProcessEvents(sim);
        else
            QApplication::processEvents();
    }
    void RunFinished(Simulation& sim, const FlyResult& result) override {
        if (page_.forward_) page_.forward_->RunFinished(sim, result);
    }
    // The progress values are ignored; each call redraws the whole page, scatter and map included.
    void Progress(Simulation&, double, double) override { page_.Redraw(); }

private:
    AcceptancePage& page_;
};

// Builds the settings grid, the buttons and cursor readout in a left column, and the chart with
// its colour bar on the right. Every setting change is wired to Redraw, so the picture follows the
// controls even between runs.
AcceptancePage::AcceptancePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("Acceptance");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settingsPanel_ = new QWidget(this);
    auto* grid = new QGridLayout(settingsPanel_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // Puts the caption in column 0 and the widget in column 1 of the current row, then moves to
    // the next row.
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(caption, settingsPanel_), row, 0);
        grid->addWidget(w, row++, 1);
    };
    const auto addSpec = [&](const FormControl& control, QWidget* w) { add(control.caption, w); };
    plane_ = FormCombo(settingsPanel_, form::ESBRadioGroup_AcceptancePSpace);
    addSpec(form::ESBRadioGroup_AcceptancePSpace, plane_);
    criterion_ = FormCombo(settingsPanel_, form::ESBRG_Fly_Accept_CountIons);
    addSpec(form::ESBRG_Fly_Accept_CountIons, criterion_);
    region_ = FormCombo(settingsPanel_, form::ESBLB_FLY_Acceptance_Region, {"All Regions"});
    addSpec(form::ESBLB_FLY_Acceptance_Region, region_);
    interpolation_ = FormCombo(settingsPanel_, form::ESBRadioGroup_Map_Interpolation);
    addSpec(form::ESBRadioGroup_Map_Interpolation, interpolation_);
    colourStyle_ = FormCombo(settingsPanel_, form::ESBRadioGroup_Map_ColorStyle);
    addSpec(form::ESBRadioGroup_Map_ColorStyle, colourStyle_);
    levels_ = FormSpin(settingsPanel_, form::ESBIntSpinEdit_Map_ColorLevels);
    // Starts disabled; only the colour-style handler below enables it, and only for a scheme other
    // than SchemeVanGogh.
    levels_->setEnabled(false);
    addSpec(form::ESBIntSpinEdit_Map_ColorLevels, levels_);
    nx_ = FormSpin(settingsPanel_, form::ESBIntSpinEdit_MapNx);
    addSpec(form::ESBIntSpinEdit_MapNx, nx_);
    ny_ = FormSpin(settingsPanel_, form::ESBIntSpinEdit_MapNy);
    addSpec(form::ESBIntSpinEdit_MapNy, ny_);
    showIons_ = new QCheckBox("Show Ions", settingsPanel_);
    showIons_->setObjectName("ESBCheckBox_Acceptance_ShowIons");
    showIons_->setChecked(true);
    grid->addWidget(showIons_, row++, 0, 1, 2);
    side->addWidget(settingsPanel_);

    start_ = Button(this, side, "Start Accumulating", "BTN_Acceptance_Start");
    resume_ = Button(this, side, "Continue Accumulating", "BTN_Acceptance_Continue");
    stop_ = Button(this, side, "Stop", "BTN_Acceptance_Stop");
    // Stop is visible only while Start is inside the loop, where it takes the place of the two
    // start buttons.
    stop_->setVisible(false);
    auto* save = Button(this, side, "Save Acceptance Data", "BTN_SaveAcceptanceData");
    auto* saveMap = Button(this, side, "Save Map", "Btn_SaveAcceptanceMap");
    auto* clip = Button(this, side, "Copy Map", "Btn_ClipAcceptanceMap");
    auto* cursor = new QGridLayout;
    xCaption_ = new QLabel("X=", this);
    vCaption_ = new QLabel("Vx=", this);
    xValue_ = new QLabel(this);
    vValue_ = new QLabel(this);
    cursor->addWidget(xCaption_, 0, 0);
    cursor->addWidget(xValue_, 0, 1);
    cursor->addWidget(vCaption_, 1, 0);
    cursor->addWidget(vValue_, 1, 1);
    side->addLayout(cursor);
    side->addStretch();
    layout->addLayout(side);

    chart_ = NewChart(this, "Chart_AcceptanceMap");
    chart_->setInteractions({});
    chart_->setMinimumSize(400, 300);
    // The density map lies under the ions.
    chart_->addLayer("map", chart_->layer("grid"), QCustomPlot::limAbove);
    // The pixmap is stretched to the corners DrawMap pins it to, ignoring aspect ratio, so its
    // pixel size need not match the data ranges.
    map_ = new QCPItemPixmap(chart_);
    map_->setLayer("map");
    map_->setScaled(true, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    map_->setVisible(false);
    areaText_ = new QCPItemText(chart_);
    // Placed by axis-rect ratio so the half-maximum text stays in the top-left corner whatever the
    // axis ranges are.
    areaText_->position->setType(QCPItemPosition::ptAxisRectRatio);
    areaText_->position->setCoords(0.01, 0.01);
    areaText_->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
    areaText_->setFont(QFont("Arial", 12));
    areaText_->setColor(Qt::red);
    areaText_->setText({});
    colourBar_ = new QLabel(this);
    colourBar_->setObjectName("Image_AcceptanceColorBar");
    colourBar_->setFixedWidth(70);
    layout->addWidget(chart_, 1);
    layout->addWidget(colourBar_);

    connect(start_, &QPushButton::clicked, this, [this] { Start(false); });
    connect(resume_, &QPushButton::clicked, this, [this] { Start(true); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(save, &QPushButton::clicked, this, [this] {
        // The dialog's own overwrite prompt is off; sim_.messages asks instead, and only a yes
        // from it runs SaveData.
        const QString file = QFileDialog::getSaveFileName(
            this, "Save Acceptance Data", {}, "Text fiels (*.txt);;All Files (*.*)", nullptr,
            QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveData(file);
    });
    connect(saveMap, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getSaveFileName(this, "Save Map", {}, "Bitmap (*.bmp);;PNG (*.png)");
        if (!file.isEmpty()) SaveMap(file);
    });
    connect(clip, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
    // These changes redraw from the current data_ with no new run.
    for (QComboBox* c : {plane_, criterion_, region_, interpolation_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
    connect(colourStyle_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Levels matter only for the stepped schemes; for SchemeVanGogh DrawMap sets the scale
        // from the peak count alone.
        levels_->setEnabled(i != SchemeVanGogh);
        Redraw();
    });
    for (QSpinBox* s : {levels_, nx_, ny_})
        connect(s, &QSpinBox::valueChanged, this, [this] { Redraw(); });
    connect(showIons_, &QCheckBox::toggled, this, [this] { Redraw(); });
    connect(chart_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) { ShowCursor(e); });
}

// Item 0 is "All Regions" and item r is model region r, counting from 1. The control store is
// asked for the list's index, given the current one, and an index outside the new list falls back
// to 0. For example, a stored 5 with three regions gives 0. The blocker stops the clear and refill
// from firing Redraw.
void AcceptancePage::RefreshRegions() {
    const QSignalBlocker block(region_);
    const int keep =
        sim_.controls.ItemIndex(form::ESBLB_FLY_Acceptance_Region.name, region_->currentIndex());
    region_->clear();
    region_->addItem("All Regions");
    for (int r = 1; r <= sim_.Regions.Count(); ++r)
        region_->addItem(Q(sim_.Regions[r].Title));
    region_->setCurrentIndex(keep >= 0 && keep < region_->count() ? keep : 0);
}

AcceptanceSettings AcceptancePage::Settings() {
    // The whole window: the detector region, bin and peak width live on the splat page.
    StoreWindowControls(*window(), sim_.controls);
    return AcceptanceSettingsFromStore(sim_.controls);
}

// Returns 0 and does nothing if this page or any fly run is already running. Otherwise it swaps
// the buttons, locks the settings panel and emits RunningChanged(true), then blocks in
// RunAcceptance. Afterwards it restores the controls, emits RunningChanged(false) and redraws.
int AcceptancePage::Start(bool resume) {
    if (running_ || sim_.run.FlyRunning) return 0;
    // The list always holds one more item than the model has regions, so a mismatch means it is
    // stale; it is refilled before Settings stores its index.
    if (region_->count() != sim_.Regions.Count() + 1) RefreshRegions();
    const AcceptanceSettings s = Settings();
    // Uses the source the window installed, or the control store when no source was set.
    const RunControls controls = runControls_ ? runControls_() : RunControlsFromStore(sim_);
    running_ = true;
    start_->setVisible(false);
    resume_->setVisible(false);
    stop_->setVisible(true);
    settingsPanel_->setEnabled(false);
    emit RunningChanged(true);
    Observer observer(*this);
    // data_ is the page's store of collected ions, so the map can be redrawn and saved after the
    // loop; resume is true only for Continue Accumulating.
    const int runs = RunAcceptance(sim_, data_, s, controls, observer, resume);
    running_ = false;
    stop_->setVisible(false);
    start_->setVisible(true);
    resume_->setVisible(true);
    settingsPanel_->setEnabled(true);
    emit RunningChanged(false);
    Redraw();
    return runs;
}

void AcceptancePage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The map is drawn for the plot's size, which the page only has once it is shown.
    Redraw();
}

// Only raises the flag; Start returns later, once the loop notices it.
void AcceptancePage::Stop() {
    sim_.run.StopRequested = true;
}

void AcceptancePage::Redraw() {
    const AcceptanceSettings s = Settings();
    // Clamped so the plane always indexes the three-entry caption tables; a stored 5 draws as
    // plane 2.
    const int plane = std::clamp(s.Plane, 0, 2);
    static const char* kPosition[] = {"X=", "\u00DD=", "Z="};
    static const char* kVelocity[] = {"Vx=", "Vy=", "Vz="};
    static const char* kPositionAxis[] = {"x, [mm]", "y, [mm]", "z, [mm]"};
    static const char* kVelocityAxis[] = {"Vx,[km/s]", "Vy,[km/s]", "Vz,[km/s]"};
    xCaption_->setText(QString::fromUtf8(kPosition[plane]));
    vCaption_->setText(kVelocity[plane]);
    SetChartTitle(chart_, Q(AcceptanceTitle(sim_, data_, s)));
    chart_->xAxis->setLabel(kPositionAxis[plane]);
    chart_->yAxis->setLabel(kVelocityAxis[plane]);

    // Graphs are kept per colour and only emptied, so a colour no longer present stays as an empty
    // graph.
    for (auto& [colour, graph] : ionGraphs_)
        graph->data()->clear();
    if (showIons_->isChecked()) {
        for (const AcceptedIon& ion : data_.Ions) {
            // A new colour inserts a null entry, which the block below replaces with a dot graph.
            QCPGraph*& g = ionGraphs_[ion.Color];
            if (!g) {
                g = chart_->addGraph();
                g->setLineStyle(QCPGraph::lsNone);
                g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDot));
                // A wide pen makes the dots visible over the map; disc markers would be slow.
                g->setPen(QPen(ModelColour(static_cast<std::uint32_t>(ion.Color)), 3));
                g->setAdaptiveSampling(false);
            }
            g->addData(AcceptedPosition(ion, plane), AcceptedVelocity(ion, plane));
        }
    }
    // The density bounds set both axes, so the ion dots and the map share one coordinate frame.
    const AcceptanceDensity density = BuildAcceptanceDensity(data_, s);
    chart_->xAxis->setRange(RangeOf(density.Xmin, density.Xmax));
    chart_->yAxis->setRange(RangeOf(density.Vmin, density.Vmax));
    // The layout gives the plot its size, which the map is drawn for.
    chart_->replot();
    DrawMap(density, s);
    DrawColourBar(s);
    // Queued, so the new pixmap, area text and dots are painted once control returns to the event
    // loop.
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

// Clears area_, its text and the map first, so a density with K zero or a zero bin size leaves
// nothing stale on the chart. The image has one pixel per plot pixel. Each pixel centre is turned
// into data coordinates, then into fractional bin indices minus 0.5 so bin centres land on whole
// grid positions, and its value is interpolated from the grid.
void AcceptancePage::DrawMap(const AcceptanceDensity& d, const AcceptanceSettings& s) {
    area_ = {};
    areaText_->setText({});
    map_->setVisible(false);
    if (d.K <= 0 || d.Dx == 0 || d.Dv == 0) return;
    const QRect plot = chart_->axisRect()->rect();
    // Before layout the rect can be empty; 400 by 300 matches the chart's minimum size.
    const int w = plot.width() > 1 ? plot.width() : 400;
    const int h = plot.height() > 1 ? plot.height() : 300;
    area_ = AcceptanceHalfMaximum(d, s, w, h);
    areaText_->setText(Q(area_.Text()));

    T2Dgrid grid;
    std::string error;
    // The counts become a single-layer Nx by Ny grid; if the grid refuses them, the area text
    // stays but no map is shown.
    if (!grid.SetData(d.Nx, d.Ny, 1, d.Counts, error)) return;
    const int mode = AcceptanceGridMode(s.Interpolation);
    // Levels outside 1 to 32 fall back to 1.
    const int levels = s.ColorLevels < 1 || s.ColorLevels > 32 ? 1 : s.ColorLevels;
    T_ColorScale scale;
    scale.scheme = s.ColorStyle;
    if (scale.scheme == SchemeVanGogh) {
        scale.palette = BuildPalette(ViewPaletteColours(), 256);
        // Van Gogh centres its 256-colour palette on half the peak count. The other schemes step
        // every K / levels counts, e.g. K 100 with 5 levels gives steps of 20.
        scale.offset = scale.Level = d.K / 2;
    } else {
        scale.offset = 0;
        scale.Level = d.K / levels;
    }
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // Data units per pixel; an x range of 0 to 10 mm over 400 pixels gives a pw of 0.025.
    const double pw = (d.Xmax - d.Xmin) / w, ph = (d.Vmax - d.Vmin) / h;
    EvalCache cache;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const double x = d.Xmin + (px + 0.5) * pw;
            // Image rows run top-down, so row 0 sits at the top velocity Vmax.
            const double v = d.Vmax - (py + 0.5) * ph;
            const double value = grid.GridPotential(mode, (x - d.Xmin) / d.Dx - 0.5,
                                                    (v - d.Vmin) / d.Dv - 0.5, 0, cache);
            // Pixels whose interpolated value is zero or below stay transparent, so the chart grid
            // shows through.
            if (value > 0) picture.setPixelColor(px, py, ModelColour(scale.ColourOf(value)));
        }
    map_->setPixmap(QPixmap::fromImage(picture));
    // Pins the image corners to the density bounds in plot coordinates, matching the axis ranges
    // set in Redraw.
    map_->topLeft->setCoords(d.Xmin, d.Vmax);
    map_->bottomRight->setCoords(d.Xmax, d.Vmin);
    map_->setVisible(true);
}

// Draws a legend in percent of the peak that does not depend on the data. It uses the same scheme
// as DrawMap, but offset and Level are fractions of 1 rather than counts. A text height is left
// free above and below for the labels.
void AcceptancePage::DrawColourBar(const AcceptanceSettings& s) {
    const int height = std::max(100, chart_->height());
    QPixmap bar(colourBar_->width(), height);
    bar.fill(palette().window().color());
    QPainter p(&bar);
    const int th = p.fontMetrics().height();
    T_ColorScale scale;
    scale.shown = true;
    scale.scheme = s.ColorStyle;
    scale.barWidth = 20;
    scale.maxSeen = 100;
    scale.minSeen = 0;
    scale.units = " %";
    scale.format = "%3.0f";
    const int levels = s.ColorLevels < 1 || s.ColorLevels > 32 ? 1 : s.ColorLevels;
    if (scale.scheme == SchemeVanGogh) {
        scale.palette = BuildPalette(ViewPaletteColours(), 256);
        scale.offset = 0.5;
        scale.Level = 0.5;
    } else {
        scale.offset = 0;
        scale.Level = 1.0 / levels;
    }
    const int top = th, bottom = height - th;
    for (int y = top; y < bottom; ++y) {
        // The fraction runs from 1 at the top row to 0 at the bottom; max(1, …) guards a bar one
        // row tall.
        const double fraction = 1.0 - static_cast<double>(y - top) / std::max(1, bottom - top - 1);
        // Floored at 1e-6 so ColourOf is never given zero for the bottom row.
        p.setPen(ModelColour(scale.ColourOf(std::max(fraction, 1e-6))));
        p.drawLine(0, y, scale.barWidth - 1, y);
    }
    p.setPen(Qt::black);
    for (int percent = 0; percent <= 100; percent += 20) {
        // Ticks every 20 percent, from the bottom row at 0 % to the top row at 100 %.
        const int y = bottom - 1 - (bottom - top - 1) * percent / 100;
        p.drawLine(scale.barWidth, y, scale.barWidth + 3, y);
        p.drawText(scale.barWidth + 5, y + th / 3,
                   Q(FormatText(scale.format, percent * 1.0) + scale.units));
    }
    p.end();
    colourBar_->setPixmap(bar);
}

// Turns the mouse pixel into axis coordinates, so the readout follows whichever plane is shown.
void AcceptancePage::ShowCursor(QMouseEvent* e) {
    const QPointF at = e->position();
    xValue_->setText(Q(FormatText("%10.5f", chart_->xAxis->pixelToCoord(at.x()))));
    vValue_->setText(Q(FormatText("%10.5f", chart_->yAxis->pixelToCoord(at.y()))));
}

bool AcceptancePage::SaveData(const QString& path) {
    TextWriter out;
    // Settings() stores the window's controls first, so the file records them as they currently
    // stand.
    WriteAcceptanceData(out, sim_, data_, Settings());
    return SaveText(sim_.messages, path, out);
}

bool AcceptancePage::SaveMap(const QString& path) {
    return SaveChartWithScale(chart_, colourBar_, path, sim_.messages);
}

} // namespace morvik::ui
