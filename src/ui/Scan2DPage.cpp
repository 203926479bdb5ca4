/*
 * Builds the Scan2D page and runs a scan over two signal parameters from it. Start checks the four
 * range edits, stores the window's controls, reads Scan2DSettings back from that store and passes
 * them to Scan2D with an Observer held on the stack. Each finished cell comes back through the
 * observer's cellDone hook, which copies the partial Scan2DResult into result_ and redraws, so
 * both views fill in while the scan runs. Redraw draws result_ as one curve per V1 value on
 * chart_, and as a pixmap from RenderScan2DMap laid over map_ with a colour bar painted beside it.
 * The view combo switches a stacked widget between those two charts.
 */
#include "ui/Scan2DPage.h"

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

// --- Scan2D --------------------------------------------------------------------------------

Scan2DPage::Scan2DPage(Simulation& sim, QWidget* parent) : StudyPage(sim, parent) {
    setObjectName("Tab_Scan2D");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settings_ = new QWidget(this);
    auto* grid = new QGridLayout(settings_);
    grid->setContentsMargins(0, 0, 0, 0);
    QStringList parameters;
    for (int k = 0; k < kScanSignalParameterCount; ++k)
        parameters << Q(ScanSignalParameterName(k));
    // Both axes share one layout loop. edits_ gets the range edits in the order V1 start, V1 stop,
    // V2 start, V2 stop, which is the order of the captions Start checks them with.
    const struct {
        const FormControl &signal, &parameter, &from, &to, &steps;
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
    // Starts disabled. The style handler below enables it only for schemes other than
    // SchemeVanGogh, which DrawColourBar draws without using the level count.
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

    // The map panel is added first, so it is page 0 and the curve chart is page 1. The view
    // combo's index goes straight to setCurrentIndex, so "2D" shows the map and "3D" shows the
    // curves.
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
        // The dialog is told not to confirm overwriting, so the message service asks here instead.
        // An empty name means the dialog was cancelled.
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

// Clamped so that an empty combo (index -1), or any index past the third entry, still picks one of
// the three display parameters.
int Scan2DPage::Display() const {
    return std::clamp(display_->currentIndex(), 0, 2);
}

// Returns false when a scan or fly run is already active, when a range edit is not a number, or
// when there are no ions. Otherwise it returns true once the scan ends, even if Scan2D threw; the
// exception's message is shown as an error.
bool Scan2DPage::Start() {
    if (running_ || sim_.run.FlyRunning) return false;
    // The four values are only checked here. The scan uses the settings that
    // Scan2DSettingsFromStore reads after the controls are stored.
    double v[4] = {};
    const char* captions[] = {"V1 start", "V1 stop", "V2 start", "V2 stop"};
    for (int k = 0; k < 4; ++k)
        if (!ReadNumber(edits_[k], captions[k], v[k])) return false;
    // The choosers hold one entry more than there are signals. Any other count means the signal
    // list changed, so the choosers are rebuilt before their choices are stored.
    if (signalChoosers_.front().first->count() != sim_.Signals.Count() + 1) RefreshSignals();
    // The whole window: the detector region, bin and peak width live on the splat page.
    StoreWindowControls(*window(), sim_.controls);
    Scan2DSettings s = Scan2DSettingsFromStore(sim_);
    s.Run = CurrentRunControls();
    if (IonsToGenerate(sim_) < 1) {
        sim_.messages.ShowWarning("Scan2D: there are no ions to fly.");
        return false;
    }

    result_ = MakeScan2DGrid(s);
    haveGrid_ = true;
    // The observer lives only as long as this call. active_ points at it so Skip can reach it, and
    // EndRun clears that pointer before the observer goes out of scope.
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

// Stop only raises the stop request. Skip also sets the observer's skip flag, and that flag is the
// only difference between the two. Nothing happens outside a scan, because active_ is null then.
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
    // A flat line at zero across the V2 range keeps zero inside the value axis after Rescale.
    level->setData({r.V2start, r.V2stop}, {0, 0});
    for (int i = 0; i <= r.N1; ++i) {
        QCPGraph* g = chart_->addGraph();
        g->setName(Q(FormatText("%10.2f", r.V1start + i * r.Step1)));
        // Hues step by 47 degrees (0, 47, 94, …), so neighbouring V1 curves get distinct colours.
        // Because 47 and 360 share no factor, a hue repeats only after 360 curves.
        g->setPen(QPen(QColor::fromHsv((i * 47) % 360, 200, 200), 2));
        for (int j = 0; j <= r.N2; ++j) {
            const Scan2DCell& c = r.Cell(i, j);
            if (c.Value(display) >= 0) g->addData(c.V2, c.Value(display));
        }
    }
    const auto signalTitle = [this](const FormControl& chooser) {
        const int k = FormChoice(sim_.controls, chooser);
        return k >= 1 && k <= sim_.Signals.Count() ? Q(sim_.Signals[k].Title) : QString();
    };
    chart_->yAxis->setLabel(Q(Scan2DAxisTitle(display)));
    chart_->xAxis->setLabel(signalTitle(form::ESBCB_Scan2D_Signal2));
    SetChartTitle(chart_, title);
    Rescale(chart_);

    // Map: the model's rendering, each cell over the area it stands for.
    SetChartTitle(map_, title);
    map_->xAxis->setLabel(signalTitle(form::ESBCB_Scan2D_Signal1));
    map_->yAxis->setLabel(signalTitle(form::ESBCB_Scan2D_Signal2));
    const Scan2DMapArea area = MapAreaOf(r);
    map_->xAxis->setRange(area.V1lo, area.V1hi);
    map_->yAxis->setRange(area.V2lo, area.V2hi);
    const int scheme = std::clamp(colourStyle_->currentIndex(), 0, 2);
    const int levels = levels_->value();
    const QRect plot = map_->axisRect()->rect();
    // Rendered at the plot rect's pixel size, with a floor of 16 by 16 because the rect can be
    // tiny before layout. showEvent redraws once the real size is known.
    const RgbImage image = RenderScan2DMap(r, display, std::max(16, plot.width()),
                                           std::max(16, plot.height()), scheme, levels);
    picture_->setPixmap(QPixmap::fromImage(ToQImage(image)));
    // The top-left corner is pinned at low V1 and high V2, so image row 0 sits at the top of the
    // V2 axis.
    picture_->topLeft->setCoords(map_->xAxis->range().lower, map_->yAxis->range().upper);
    picture_->bottomRight->setCoords(map_->xAxis->range().upper, map_->yAxis->range().lower);
    picture_->setVisible(true);
    map_->replot();
    DrawColourBar(Scan2DMap(r, display).MaxValue(), scheme, levels);
}

void Scan2DPage::DrawColourBar(double maxValue, int scheme, int levels) {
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
        // One tick per tenth for van Gogh and one per colour level otherwise. For example,
        // maxValue 50 with 8 levels gives a tick of 6.25 and labels 0.0 to 50.0 %. A tick that is
        // not positive falls back to a quarter of the maximum.
        double tick = scheme == SchemeVanGogh ? maxValue / 10 : maxValue / levels;
        if (!(tick > 0) || tick > maxValue) tick = maxValue / 4;
        p.setPen(Qt::black);
        // The tiny tolerance keeps the last tick at maxValue, which the repeated additions may
        // overshoot by rounding.
        for (double v = 0; v <= maxValue * (1 + 1e-9); v += tick) {
            // Values map linearly from v = 0 at the bar's bottom (top + hBar) to v = maxValue at
            // its top. With hBar 400, half the maximum lands at top + 200.
            const int y = top + static_cast<int>(std::lround(hBar * (maxValue - v) / maxValue));
            p.drawLine(0, y, barWidth + th / 2, y);
            p.drawText(barWidth + th / 2 + 2, y + th / 3, Q(FormatText("%3.1f", v)) + " %");
        }
    }
    p.end();
    colourBar_->setPixmap(bar);
}

bool Scan2DPage::SaveTable(const QString& path) {
    TextWriter out;
    WriteScan2DTable(out, result_, Display());
    return SaveText(sim_.messages, path, out);
}

bool Scan2DPage::SaveMap(const QString& path) {
    return SaveChartWithScale(map_, colourBar_, path, sim_.messages);
}

} // namespace morvik::ui
