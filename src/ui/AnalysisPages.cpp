/*
 * Three analysis pages share one Simulation. ImageChargePage shows the recorder's signal per
 * detector. On request it shows spectra, with a dashed level line at graph 0 and reference r's
 * spectrum at graph r+1. AcceptancePage and SamplingPage run their whole computation inside Start,
 * and a local Observer handles the loop's callbacks. Through it the acceptance page redraws its
 * density map and ion dots, and the sampling page moves its progress bar. Both observers process
 * events so that the Stop button can set the run's stop flag. The acceptance page reads its
 * settings back from the widgets through the shared control store on every redraw. The sampling
 * page keeps the settings and result of its last run and draws all five charts from them.
 */
#include "ui/AnalysisPages.h"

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
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/WindowState.h"

namespace morvik::ui {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Room above the highest point for its marker and label.
void AddHeadroom(QCustomPlot* chart) {
    if (chart->yAxis->scaleType() != QCPAxis::stLinear) return;
    const QCPRange r = chart->yAxis->range();
    chart->yAxis->setRangeUpper(r.upper + 0.15 * r.size());
}

// Widens an empty range so one value still gets axes.
QCPRange RangeOf(double lo, double hi) {
    // NaN or reversed bounds give -1..1, and equal bounds such as 3..3 give 2..4.
    if (!(lo <= hi)) return {-1, 1};
    if (hi - lo == 0) return {lo - 1, hi + 1};
    return {lo, hi};
}

QColor SeriesColour(int i) {
    static const QColor kColours[] = {Qt::red,      Qt::blue,       Qt::darkGreen, Qt::magenta,
                                      Qt::darkCyan, Qt::darkYellow, Qt::black,     Qt::gray};
    // The index must not be negative; it wraps every eight series.
    return kColours[i % 8];
}

QPushButton* Button(QWidget* parent, QBoxLayout* layout, const QString& text, const char* name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
}

QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items, int index = 0) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(index);
    return c;
}

QString AskSaveText(QWidget* parent, const QString& title) {
    // The save handlers ask ConfirmOverwrite themselves, which is why the dialog's own question is
    // turned off.
    return QFileDialog::getSaveFileName(parent, title, {}, "Text fiels (*.txt);;All Files (*.*)",
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

// A line edit that asks for a value on a double click.
class DoubleClickEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    // An empty callback leaves the normal QLineEdit double-click behaviour in place.
    std::function<void()> onDoubleClick;

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        if (onDoubleClick)
            onDoubleClick();
        else
            QLineEdit::mouseDoubleClickEvent(e);
    }
};

} // namespace

// --- Image charge --------------------------------------------------------------------------

ImageChargePage::ImageChargePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("ImageCharge");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    recording_ = new QCheckBox("Recording ON", this);
    recording_->setObjectName("ESB_ImChRecording_ON");
    side->addWidget(recording_);
    mode_ = Combo(this, "RG_ImCh_Type", {"Charge", "Current"});
    // The mode choice and the FFT button stay disabled until SetRecording finds the recorder
    // actually recording.
    mode_->setEnabled(false);
    side->addWidget(mode_);
    fields_ = new QListWidget(this);
    fields_->setObjectName("CLB_ImCh_Fields");
    fields_->setMaximumWidth(220);
    side->addWidget(fields_, 1);
    fft_ = Button(this, side, "Get FFT", "BTN_GetImageCurrentFFT");
    fft_->setEnabled(false);
    auto* levelRow = new QHBoxLayout;
    levelRow->addWidget(FormLabel(this, form::ESB_PeakLevel));
    level_ = FormEdit(this, form::ESB_PeakLevel);
    level_->setMaximumWidth(70);
    levelRow->addWidget(level_);
    side->addLayout(levelRow);
    peakLabels_ = new QCheckBox("Peak Detection", this);
    peakLabels_->setObjectName("CB_ImCh_FFT_PeakDetection");
    // Peak labels start on; the checkbox only shows or hides labels, and the peaks are kept either
    // way.
    peakLabels_->setChecked(true);
    side->addWidget(peakLabels_);
    auto* log = new QCheckBox("Log Scale", this);
    log->setObjectName("CB_Chart_ImageChargeFFT_LogScale");
    side->addWidget(log);
    auto* saveSignal = Button(this, side, "Save Signal", "BTN_ImCharge_Save");
    auto* saveSpectrum = Button(this, side, "Save FFT", "BTN_ImChargeFFT_Save");
    auto* clipSignal = Button(this, side, "Copy Signal Chart", "BTN_ImCharge_Clip");
    auto* clipSpectrum = Button(this, side, "Copy FFT Chart", "BTN_ImChargeFFT_Clip");
    side->addStretch();
    layout->addLayout(side);

    auto* charts = new QVBoxLayout;
    signal_ = NewChart(this, "Chart_ImageCharge", "Image signal");
    signal_->legend->setVisible(true);
    signal_->xAxis->setLabel("Time, [ms]");
    signal_->yAxis->setLabel(Q(ImageChargeAxisTitle(ImageChargeMode::Charge)));
    spectrum_ = NewChart(this, "Chart_ImageChargeFFT", "FFT of image signal");
    spectrum_->xAxis->setLabel("Frequency, [kHz]");
    // Graph 0 of the spectrum chart is the dashed peak-level line, and reference r's spectrum is
    // graph r+1. RebuildSeries, ApplyChecks and ComputeSpectrum all keep this offset.
    QCPGraph* levelLine = spectrum_->addGraph();
    levelLine->setName("Series_Level");
    levelLine->setPen(QPen(Qt::gray, 1, Qt::DashLine));
    levelLine->removeFromLegend();
    spectrum_->legend->setVisible(true);
    charts->addWidget(signal_, 1);
    charts->addWidget(spectrum_, 1);
    layout->addLayout(charts, 1);

    connect(recording_, &QCheckBox::toggled, this, [this](bool on) { SetRecording(on); });
    connect(mode_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Index 0 is Charge and any other index is Current; only the axis title is redrawn, and
        // points already recorded are not converted.
        recorder_.Mode = i == 0 ? ImageChargeMode::Charge : ImageChargeMode::Current;
        signal_->yAxis->setLabel(Q(ImageChargeAxisTitle(recorder_.Mode)));
        // A queued replot is drawn once on the next event loop pass, so several changes in a row
        // cost one redraw.
        signal_->replot(QCustomPlot::rpQueuedReplot);
    });
    // RebuildSeries blocks this list's signals while it fills it, so this fires only for the
    // user's own check changes.
    connect(fields_, &QListWidget::itemChanged, this, [this] { ApplyChecks(); });
    connect(fft_, &QPushButton::clicked, this, [this] { ComputeSpectrum(); });
    connect(level_, &QLineEdit::editingFinished, this, [this] {
        // A new level only recomputes once a spectrum exists, so editing it before the first FFT
        // neither computes nor reports an error.
        if (!spectra_.empty()) ComputeSpectrum();
    });
    connect(peakLabels_, &QCheckBox::toggled, this, [this] {
        DrawPeakLabels();
        spectrum_->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(log, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(spectrum_, on); });
    connect(saveSignal, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Points from this chart");
        // The overwrite question comes after the dialog; an empty name means the dialog was
        // cancelled.
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveSignal(file);
    });
    connect(saveSpectrum, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Points from this chart");
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString()))
            SaveSpectrum(file);
    });
    connect(clipSignal, &QPushButton::clicked, this, [this] { CopyChart(signal_); });
    connect(clipSpectrum, &QPushButton::clicked, this, [this] { CopyChart(spectrum_); });
}

// The recorder decides whether it is on, since SwitchOn may leave it off. The result returns false
// when the requested state was not reached.
bool ImageChargePage::SetRecording(bool on) {
    if (on)
        recorder_.SwitchOn(sim_);
    else
        recorder_.SwitchOff();
    const bool now = recorder_.Recording();
    {
        // The blocker keeps setChecked from firing toggled, which would call SetRecording again.
        const QSignalBlocker block(recording_);
        recording_->setChecked(now);
    }
    mode_->setEnabled(now);
    fft_->setEnabled(now);
    return now == on;
}

void ImageChargePage::Reset() {
    // The combo's choice is copied into the recorder before Reset, so the reset recorder records
    // in the mode on screen.
    recorder_.Mode =
        mode_->currentIndex() == 0 ? ImageChargeMode::Charge : ImageChargeMode::Current;
    recorder_.Reset(sim_);
    // A model loaded with the switch on records when it has detectors; the user did not ask
    // just now, so a model without them switches off silently.
    if (recording_->isChecked() && !recorder_.References().empty())
        recorder_.SwitchOn(sim_);
    else
        recorder_.SwitchOff();
    // This brings the checkbox, mode combo and FFT button in line with whatever state the recorder
    // ended in.
    SetRecording(recorder_.Recording());
    // The old spectra and peaks belong to the references before the reset, so they go before the
    // graphs are rebuilt.
    spectra_.clear();
    peaks_.clear();
    RebuildSeries();
}

void ImageChargePage::RebuildSeries() {
    {
        // Without the blocker, each item added would emit itemChanged and run ApplyChecks while
        // list and graphs disagree.
        const QSignalBlocker block(fields_);
        fields_->clear();
        for (const ImageChargeReference& ref : recorder_.References()) {
            auto* item = new QListWidgetItem(Q(ref.Caption()), fields_);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(ref.Checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    signal_->clearGraphs();
    // Graphs are removed from the end down to the level line, which is kept and only emptied.
    while (spectrum_->graphCount() > 1)
        spectrum_->removeGraph(spectrum_->graphCount() - 1);
    spectrum_->graph(0)->data()->clear();
    // Peak labels are chart items, not graphs, so clearGraphs does not remove them.
    for (QCPItemText* label : labels_)
        spectrum_->removeItem(label);
    labels_.clear();
    const auto& refs = recorder_.References();
    // For each reference there is one graph on each chart, in reference order: signal graph r and
    // spectrum graph r+1. Both use SeriesColour(r), so a detector has the same colour on both
    // charts.
    for (std::size_t r = 0; r < refs.size(); ++r) {
        for (QCustomPlot* chart : {signal_, spectrum_}) {
            QCPGraph* g = chart->addGraph();
            g->setName(Q(refs[r].FieldTitle));
            g->setPen(QPen(SeriesColour(static_cast<int>(r)), 2));
            g->setVisible(refs[r].Checked);
        }
    }
    signal_->replot(QCustomPlot::rpQueuedReplot);
    spectrum_->replot(QCustomPlot::rpQueuedReplot);
}

void ImageChargePage::ApplyChecks() {
    auto& refs = recorder_.References();
    // Row r of the list is reference r; the loop stops at the shorter of the two. The graph-count
    // checks below keep a missing graph from being indexed.
    for (int r = 0; r < fields_->count() && r < static_cast<int>(refs.size()); ++r) {
        const bool on = fields_->item(r)->checkState() == Qt::Checked;
        refs[static_cast<std::size_t>(r)].Checked = on;
        if (r < signal_->graphCount()) signal_->graph(r)->setVisible(on);
        if (r + 1 < spectrum_->graphCount()) spectrum_->graph(r + 1)->setVisible(on);
    }
    signal_->replot(QCustomPlot::rpQueuedReplot);
    spectrum_->replot(QCustomPlot::rpQueuedReplot);
}

void ImageChargePage::Sample() {
    // Calls are ignored while recording is off, so the run loop may call this on every step
    // regardless.
    if (!recorder_.Recording()) return;
    recorder_.Sample(sim_);
    const auto& series = recorder_.Series();
    // Series r feeds signal graph r, and series beyond the graphs RebuildSeries made are skipped.
    for (std::size_t r = 0; r < series.size() && static_cast<int>(r) < signal_->graphCount(); ++r) {
        QCPGraph* g = signal_->graph(static_cast<int>(r));
        // Only the points this sample added: a long run must not copy its series every time.
        for (std::size_t i = static_cast<std::size_t>(g->dataCount()); i < series[r].size(); ++i)
            g->addData(series[r][i].first, series[r][i].second);
    }
    // Rescaling walks every point: a long run redraws a few times a second, not every sample.
    if (signal_->isVisible() && (!redrawn_.isValid() || redrawn_.elapsed() > 200)) {
        redrawn_.start();
        signal_->rescaleAxes();
        signal_->replot(QCustomPlot::rpQueuedReplot);
    }
}

void ImageChargePage::RunFinished() {
    signal_->rescaleAxes();
    signal_->replot(QCustomPlot::rpQueuedReplot);
}

bool ImageChargePage::ComputeSpectrum() {
    double level = 0;
    // An unreadable level stops before anything is computed, so the previous spectra and peaks
    // stay on screen.
    if (!TryParseDouble(level_->text().toStdString(), level)) {
        sim_.messages.ShowError("Peak level \"" + level_->text().toStdString() +
                                "\" is not a number");
        return false;
    }
    spectra_ = recorder_.ComputeSpectra(sim_, RunSamplingStep(sim_));
    peaks_.clear();
    // Every graph is emptied here, the level line included, so a spectrum that is not recomputed
    // leaves no old curve.
    for (int g = 0; g < spectrum_->graphCount(); ++g)
        spectrum_->graph(g)->data()->clear();
    for (const ImageChargeSpectrum& s : spectra_) {
        // A spectrum whose reference has no graph is skipped rather than drawn on a wrong series.
        if (s.Reference + 1 >= spectrum_->graphCount()) continue;
        QCPGraph* g = spectrum_->graph(s.Reference + 1);
        // Bin k lies at k·Df: with Df = 0.5 kHz, bin 4 is drawn at 2 kHz.
        for (std::size_t k = 0; k < s.Amplitude.size(); ++k)
            g->addData(static_cast<double>(k) * s.Df, s.Amplitude[k]);
    }
    // The title, the detected peaks and the level line all come from the last spectrum only.
    if (!spectra_.empty()) {
        const ImageChargeSpectrum& last = spectra_.back();
        SetChartTitle(spectrum_, Q(SpectrumTitle(last)));
        peaks_ = DetectSpectrumPeaks(last, level);
        // The level is a fraction of the last spectrum's highest amplitude. With level 0.1 and a
        // top of 2.0, the line is drawn at 0.2 from 0 to N/2 bins, for example 512 × 0.5 = 256 kHz
        // when N is 1024.
        if (level > 0 && !last.Amplitude.empty()) {
            const double top = *std::max_element(last.Amplitude.begin(), last.Amplitude.end());
            spectrum_->graph(0)->addData(0, level * top);
            spectrum_->graph(0)->addData(last.N / 2 * last.Df, level * top);
        }
    }
    // The labels are placed before the rescale, which fits only the graphs. AddHeadroom then
    // leaves room above the highest peak for its label.
    DrawPeakLabels();
    spectrum_->rescaleAxes();
    AddHeadroom(spectrum_);
    spectrum_->replot(QCustomPlot::rpQueuedReplot);
    // Returns false when the recorder produced no spectrum.
    return !spectra_.empty();
}

void ImageChargePage::DrawPeakLabels() {
    // Old labels always go first, so unchecking Peak Detection clears the chart and checking it
    // again rebuilds them from peaks_.
    for (QCPItemText* label : labels_)
        spectrum_->removeItem(label);
    labels_.clear();
    if (!peakLabels_->isChecked()) return;
    for (const SpectrumPeak& p : peaks_) {
        auto* centre = new QCPItemText(spectrum_);
        // The peak label sits just above the peak's highest bin value.
        centre->position->setCoords(p.Frequency, p.Bins.MaxValue);
        centre->setPositionAlignment(Qt::AlignBottom | Qt::AlignHCenter);
        centre->setText(Q(p.Label));
        centre->setColor(Qt::black);
        auto* width = new QCPItemText(spectrum_);
        // The width label hangs off the right edge of the peak label and moves with it.
        width->position->setParentAnchor(centre->right);
        width->setPositionAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        width->setText(Q(p.WidthLabel));
        width->setColor(Qt::blue);
        labels_.push_back(centre);
        labels_.push_back(width);
    }
}

bool ImageChargePage::SaveSpectrum(const QString& path) {
    TextWriter out;
    // What is written is the last computed spectra_, which Reset clears.
    WriteImageChargeSpectrum(out, recorder_, spectra_);
    return SaveText(sim_.messages, path, out);
}

bool ImageChargePage::SaveSignal(const QString& path) {
    TextWriter out;
    WriteImageChargeSignal(out, recorder_);
    return SaveText(sim_.messages, path, out);
}

// --- Acceptance ----------------------------------------------------------------------------

// The loop's side of the page: the window's own observer sees the samples, the page redraws
// after every collected run, and events are processed so that Stop is heard.
class AcceptancePage::Observer : public AnalysisObserver {
public:
    explicit Observer(AcceptancePage& page) : page_(page) {}
    void RunStarted(Simulation& sim) override {
        // forward_ is optional; when set, the window's own observer receives every run callback.
        if (page_.forward_) page_.forward_->RunStarted(sim);
    }
    void Sample(Simulation& sim) override {
        if (page_.forward_) page_.forward_->Sample(sim);
    }
    void ProcessEvents(Simulation& sim) override {
        if (page_.forward_)
            page_.forward_->ProcessEvents(sim);
        else
            QApplication::processEvents();
    }
    void RunFinished(Simulation& sim, const FlyResult& result) override {
        if (page_.forward_) page_.forward_->RunFinished(sim, result);
    }
    // The progress values are ignored; each progress call redraws the whole map and ion dots from
    // data_.
    void Progress(Simulation&, double, double) override { page_.Redraw(); }

private:
    AcceptancePage& page_;
};

AcceptancePage::AcceptancePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("Acceptance");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    settingsPanel_ = new QWidget(this);
    auto* grid = new QGridLayout(settingsPanel_);
    grid->setContentsMargins(0, 0, 0, 0);
    int row = 0;
    // The lambda captures row by reference, so each call fills the next grid row with a caption
    // and its control.
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(caption, settingsPanel_), row, 0);
        grid->addWidget(w, row++, 1);
    };
    const auto addSpec = [&](const ControlSpec& spec, QWidget* w) { add(spec.caption, w); };
    plane_ = FormCombo(settingsPanel_, form::ESBRadioGroup_AcceptancePSpace);
    addSpec(form::ESBRadioGroup_AcceptancePSpace, plane_);
    criterion_ = FormCombo(settingsPanel_, form::ESBRG_Fly_Accept_CountIons);
    addSpec(form::ESBRG_Fly_Accept_CountIons, criterion_);
    // Index 0 is "All Regions", and region r follows at index r, which matches the 1-based Regions
    // list.
    region_ = FormCombo(settingsPanel_, form::ESBLB_FLY_Acceptance_Region, {"All Regions"});
    addSpec(form::ESBLB_FLY_Acceptance_Region, region_);
    interpolation_ = FormCombo(settingsPanel_, form::ESBRadioGroup_Map_Interpolation);
    addSpec(form::ESBRadioGroup_Map_Interpolation, interpolation_);
    colourStyle_ = FormCombo(settingsPanel_, form::ESBRadioGroup_Map_ColorStyle);
    addSpec(form::ESBRadioGroup_Map_ColorStyle, colourStyle_);
    levels_ = FormSpin(settingsPanel_, form::ESBIntSpinEdit_Map_ColorLevels);
    levels_->setEnabled(false);
    addSpec(form::ESBIntSpinEdit_Map_ColorLevels, levels_);
    nx_ = FormSpin(settingsPanel_, form::ESBIntSpinEdit_MapNx);
    addSpec(form::ESBIntSpinEdit_MapNx, nx_);
    ny_ = FormSpin(settingsPanel_, form::ESBIntSpinEdit_MapNy);
    addSpec(form::ESBIntSpinEdit_MapNy, ny_);
    showIons_ = new QCheckBox("Show Ions", settingsPanel_);
    showIons_->setObjectName("ESBCheckBox_Acceptance_ShowIons");
    showIons_->setChecked(true);
    // The checkbox spans both grid columns.
    grid->addWidget(showIons_, row++, 0, 1, 2);
    side->addWidget(settingsPanel_);

    start_ = Button(this, side, "Start Accumulating", "BTN_Acceptance_Start");
    resume_ = Button(this, side, "Continue Accumulating", "BTN_Acceptance_Continue");
    stop_ = Button(this, side, "Stop", "BTN_Acceptance_Stop");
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
    // With no interactions, the axis ranges are always the ones Redraw set, which the map pixmap
    // and the cursor readout depend on.
    chart_->setInteractions({});
    chart_->setMinimumSize(400, 300);
    // The density map lies under the ions.
    chart_->addLayer("map", chart_->layer("grid"), QCustomPlot::limAbove);
    map_ = new QCPItemPixmap(chart_);
    map_->setLayer("map");
    // The pixmap is stretched with no aspect ratio between its topLeft and bottomRight
    // coordinates.
    map_->setScaled(true, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    map_->setVisible(false);
    areaText_ = new QCPItemText(chart_);
    // Axis-rect ratio coordinates keep the area text at the top-left corner whatever the axis
    // ranges are.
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
        const QString file = QFileDialog::getSaveFileName(
            this, "Save Acceptance Data", {}, "Text fiels (*.txt);;All Files (*.*)", nullptr,
            QFileDialog::DontConfirmOverwrite);
        if (!file.isEmpty() && sim_.messages.ConfirmOverwrite(file.toStdString())) SaveData(file);
    });
    connect(saveMap, &QPushButton::clicked, this, [this] {
        const QString file =
            QFileDialog::getSaveFileName(this, "Save Map", {}, "Bitmap (*.bmp);;PNG (*.png)");
        // No DontConfirmOverwrite flag is given here, so the dialog asks about overwriting itself.
        if (!file.isEmpty()) SaveMap(file);
    });
    connect(clip, &QPushButton::clicked, this, [this] { CopyChart(chart_); });
    // Redraw reads the settings back through the control store, so any change to these widgets
    // just redraws.
    for (QComboBox* c : {plane_, criterion_, region_, interpolation_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { Redraw(); });
    connect(colourStyle_, &QComboBox::currentIndexChanged, this, [this](int i) {
        // The level count can only be changed for schemes other than SchemeVanGogh, which uses a
        // fixed palette.
        levels_->setEnabled(i != SchemeVanGogh);
        Redraw();
    });
    for (QSpinBox* s : {levels_, nx_, ny_})
        connect(s, &QSpinBox::valueChanged, this, [this] { Redraw(); });
    connect(showIons_, &QCheckBox::toggled, this, [this] { Redraw(); });
    connect(chart_, &QCustomPlot::mouseMove, this, [this](QMouseEvent* e) { ShowCursor(e); });
}

void AcceptancePage::RefreshRegions() {
    // Blocking keeps the clear and the refill from firing currentIndexChanged and redrawing on a
    // half-built list.
    const QSignalBlocker block(region_);
    const int keep =
        sim_.controls.ItemIndex(form::ESBLB_FLY_Acceptance_Region.name, region_->currentIndex());
    region_->clear();
    region_->addItem("All Regions");
    for (int r = 1; r <= sim_.Regions.Count(); ++r)
        region_->addItem(Q(sim_.Regions[r].Title));
    // An index outside the new list, for example after a region was removed, falls back to 0, "All
    // Regions".
    region_->setCurrentIndex(keep >= 0 && keep < region_->count() ? keep : 0);
}

AcceptanceSettings AcceptancePage::Settings() {
    // The widgets are written to the shared store first, so the settings read back always match
    // what is on screen.
    StoreWindowControls(*this, sim_.controls);
    return AcceptanceSettingsFromStore(sim_.controls);
}

int AcceptancePage::Start(bool resume) {
    // Returns 0 runs when this page or a fly run is already running.
    if (running_ || sim_.run.FlyRunning) return 0;
    // The region list is rebuilt only when its size differs from the region count plus one.
    if (region_->count() != sim_.Regions.Count() + 1) RefreshRegions();
    const AcceptanceSettings s = Settings();
    // runControls_ is an optional provider; without it, the run controls come from the store.
    const RunControls controls = runControls_ ? runControls_() : RunControlsFromStore(sim_);
    running_ = true;
    start_->setVisible(false);
    resume_->setVisible(false);
    stop_->setVisible(true);
    settingsPanel_->setEnabled(false);
    emit RunningChanged(true);
    // The observer lives on the stack for the whole call. RunAcceptance returns only when the run
    // ends, and the nested event processing in the observer keeps the window responsive until
    // then.
    Observer observer(*this);
    // With resume set, the run goes on accumulating into data_ instead of starting over.
    const int runs = RunAcceptance(sim_, data_, s, controls, observer, resume);
    running_ = false;
    stop_->setVisible(false);
    start_->setVisible(true);
    resume_->setVisible(true);
    settingsPanel_->setEnabled(true);
    emit RunningChanged(false);
    // A final redraw shows the state after the last run, even when the observer's last progress
    // call came earlier.
    Redraw();
    return runs;
}

void AcceptancePage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The map is drawn for the plot's size, which the page only has once it is shown.
    Redraw();
}

void AcceptancePage::Stop() {
    // Only the run's stop flag is set here; the click arrives through the events that the observer
    // processes during the run.
    sim_.run.StopRequested = true;
}

void AcceptancePage::Redraw() {
    const AcceptanceSettings s = Settings();
    // The plane is clamped to 0..2 because it indexes the three-entry caption tables below.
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

    // Ion graphs are kept per colour and only emptied. A colour that no longer has ions keeps an
    // empty graph rather than being removed.
    for (auto& [colour, graph] : ionGraphs_)
        graph->data()->clear();
    if (showIons_->isChecked()) {
        for (const AcceptedIon& ion : data_.Ions) {
            // operator[] makes a null entry for a new colour, and the graph is created on the
            // spot.
            QCPGraph*& g = ionGraphs_[ion.Color];
            if (!g) {
                g = chart_->addGraph();
                g->setLineStyle(QCPGraph::lsNone);
                g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssDot));
                // A wide pen makes the dots visible over the map; disc markers would be slow.
                g->setPen(QPen(ModelColour(static_cast<std::uint32_t>(ion.Color)), 3));
                // Adaptive sampling is off so that each ion is drawn as its own dot, not merged
                // with close neighbours.
                g->setAdaptiveSampling(false);
            }
            g->addData(AcceptedPosition(ion, plane), AcceptedVelocity(ion, plane));
        }
    }
    const AcceptanceDensity density = BuildAcceptanceDensity(data_, s);
    // RangeOf keeps the axes usable when the density has a single value or no range at all.
    chart_->xAxis->setRange(RangeOf(density.Xmin, density.Xmax));
    chart_->yAxis->setRange(RangeOf(density.Vmin, density.Vmax));
    // The layout gives the plot its size, which the map is drawn for.
    chart_->replot();
    // DrawMap runs after the synchronous replot because it reads the axis rect's size from that
    // layout.
    DrawMap(density, s);
    DrawColourBar(s);
    chart_->replot(QCustomPlot::rpQueuedReplot);
}

void AcceptancePage::DrawMap(const AcceptanceDensity& d, const AcceptanceSettings& s) {
    // Area, text and map are cleared first, so every early return below leaves no stale map on the
    // chart.
    area_ = {};
    areaText_->setText({});
    map_->setVisible(false);
    // Without counts, or with a zero cell size, there is nothing to draw and no cell coordinate
    // can be computed.
    if (d.K <= 0 || d.Dx == 0 || d.Dv == 0) return;
    const QRect plot = chart_->axisRect()->rect();
    // Before the plot has been laid out, the map is drawn at 400 × 300 pixels.
    const int w = plot.width() > 1 ? plot.width() : 400;
    const int h = plot.height() > 1 ? plot.height() : 300;
    area_ = AcceptanceHalfMaximum(d, s, w, h);
    areaText_->setText(Q(area_.Text()));

    T2Dgrid grid;
    std::string error;
    // If the grid rejects the counts, the map stays hidden while the half-maximum text set above
    // remains.
    if (!grid.SetData(d.Nx, d.Ny, 1, d.Counts, error)) return;
    const int mode = AcceptanceGridMode(s.Interpolation);
    // Level counts outside 1..32 are treated as one level.
    const int levels = s.ColorLevels < 1 || s.ColorLevels > 32 ? 1 : s.ColorLevels;
    T_ColorScale scale;
    scale.scheme = s.ColorStyle;
    if (scale.scheme == SchemeVanGogh) {
        scale.palette = BuildPalette(ViewPaletteColours(), 256);
        // SchemeVanGogh maps counts through a 256-colour palette, with offset and step both at
        // half the maximum count K.
        scale.offset = scale.Level = d.K / 2;
    } else {
        scale.offset = 0;
        // Other schemes step by K / levels counts: with K = 100 and 5 levels, each band covers 20
        // counts.
        scale.Level = d.K / levels;
    }
    QImage picture(w, h, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    // pw and ph are the data units per pixel along x and v.
    const double pw = (d.Xmax - d.Xmin) / w, ph = (d.Vmax - d.Vmin) / h;
    EvalCache cache;
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            // Each pixel is sampled at its centre.
            const double x = d.Xmin + (px + 0.5) * pw;
            // Image rows run from the top, so v falls from Vmax as py grows.
            const double v = d.Vmax - (py + 0.5) * ph;
            // Grid coordinates are cell indices shifted by half a cell, so cell centres fall on
            // whole numbers: x = Xmin + 0.5·Dx maps to 0, the centre of the first cell.
            const double value = grid.GridPotential(mode, (x - d.Xmin) / d.Dx - 0.5,
                                                    (v - d.Vmin) / d.Dv - 0.5, 0, cache);
            // Pixels with zero or negative density stay transparent, so the chart's grid shows
            // through.
            if (value > 0) picture.setPixelColor(px, py, ModelColour(scale.ColourOf(value)));
        }
    map_->setPixmap(QPixmap::fromImage(picture));
    map_->topLeft->setCoords(d.Xmin, d.Vmax);
    map_->bottomRight->setCoords(d.Xmax, d.Vmin);
    map_->setVisible(true);
}

void AcceptancePage::DrawColourBar(const AcceptanceSettings& s) {
    // The bar is at least 100 pixels high, even before the chart has its size.
    const int height = std::max(100, chart_->height());
    QPixmap bar(colourBar_->width(), height);
    bar.fill(palette().window().color());
    QPainter p(&bar);
    // One text height is left free at the top and bottom, so the 0 % and 100 % labels fit.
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
        // For SchemeVanGogh, the 0..1 fraction uses offset and step 0.5, the same as K/2 on the
        // map once it is scaled by K.
        scale.offset = 0.5;
        scale.Level = 0.5;
    } else {
        scale.offset = 0;
        scale.Level = 1.0 / levels;
    }
    const int top = th, bottom = height - th;
    for (int y = top; y < bottom; ++y) {
        // The fraction runs from 1 on the top row to 0 on the last one. With top 16 and bottom
        // 284, y = 16 gives 1 and y = 283 gives 0.
        const double fraction = 1.0 - static_cast<double>(y - top) / std::max(1, bottom - top - 1);
        // The floor keeps the bottom row positive, in step with the map, which colours only values
        // above zero.
        p.setPen(ModelColour(scale.ColourOf(std::max(fraction, 1e-6))));
        p.drawLine(0, y, scale.barWidth - 1, y);
    }
    p.setPen(Qt::black);
    for (int percent = 0; percent <= 100; percent += 20) {
        // A tick goes every 20 %, from 0 % on the last painted row to 100 % on the first.
        const int y = bottom - 1 - (bottom - top - 1) * percent / 100;
        p.drawLine(scale.barWidth, y, scale.barWidth + 3, y);
        // The label is shifted down by a third of the text height so that it sits roughly centred
        // on its tick.
        p.drawText(scale.barWidth + 5, y + th / 3,
                   Q(FormatText(scale.format, percent * 1.0) + scale.units));
    }
    // Painting must end before the pixmap is handed to the label.
    p.end();
    colourBar_->setPixmap(bar);
}

void AcceptancePage::ShowCursor(QMouseEvent* e) {
    // The axes do not move between redraws, so the pixel-to-coordinate conversion gives the data
    // value under the pointer.
    const QPointF at = e->position();
    xValue_->setText(Q(FormatText("%10.5f", chart_->xAxis->pixelToCoord(at.x()))));
    vValue_->setText(Q(FormatText("%10.5f", chart_->yAxis->pixelToCoord(at.y()))));
}

bool AcceptancePage::SaveData(const QString& path) {
    TextWriter out;
    // The settings are read fresh from the widgets, so the file describes what the page shows now.
    WriteAcceptanceData(out, sim_, data_, Settings());
    return SaveText(sim_.messages, path, out);
}

bool AcceptancePage::SaveMap(const QString& path) {
    // The colour bar is saved together with the chart so the image keeps its scale.
    return SaveChartWithScale(chart_, colourBar_, path, sim_.messages);
}

// --- Sampling ------------------------------------------------------------------------------

class SamplingPage::Observer : public AnalysisObserver {
public:
    explicit Observer(SamplingPage& page) : page_(page) {}
    void Progress(Simulation&, double done, double total) override {
        // The guard avoids dividing by zero: 25 done of 200 shows 12 %.
        if (total > 0) page_.progress_->setValue(static_cast<int>(100 * done / total));
    }
    // Processing events lets the Stop button be clicked during the run.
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
    auto add = [&](const char* caption, QWidget* w) {
        grid->addWidget(new QLabel(caption, settingsPanel_), row, 0);
        grid->addWidget(w, row++, 1);
    };
    add(form::ESBSE_MonitorIonN.caption, FormSpin(settingsPanel_, form::ESBSE_MonitorIonN));
    // The edit starts from the form's default text, like the other controls from FormEdit.
    auto* step = new DoubleClickEdit(FormDefault(form::ESBCEdit_SamplingStep2), settingsPanel_);
    step->setObjectName(form::ESBCEdit_SamplingStep2.name);
    step->setToolTip("Double click: the reference signal's period");
    step->onDoubleClick = [this, step] {
        // A double click fills in the run's ClockPeriod scaled by 1000, replacing the normal word
        // selection.
        step->setText(Q(FormatGeneral(sim_.run.ClockPeriod * 1000)));
    };
    step_ = step;
    add(form::ESBCEdit_SamplingStep2.caption, step_);
    add(form::ESBCEdit_SampleStart2.caption, FormEdit(settingsPanel_, form::ESBCEdit_SampleStart2));
    QStringList counts;
    // Combo index k means 2^k samples: 1, 2, 4 and so on up to kMaxSamplesIndex.
    for (int k = 0; k <= kMaxSamplesIndex; ++k)
        counts << QString::number(1 << k);
    add(form::ESBCB_Nsamples.caption, FormCombo(settingsPanel_, form::ESBCB_Nsamples, counts));
    add(form::ESB_SpectrTimeUnits.caption, FormCombo(settingsPanel_, form::ESB_SpectrTimeUnits));
    side->addWidget(settingsPanel_);
    static const char* kDisplayNames[] = {
        form::ESBCB_SpecDisplayX.name, form::ESBCB_SpecDisplayY.name, form::ESBCB_SpecDisplayZ.name,
        "ESBCB_SpecDisplayEr", "ESBCB_SpecDisplayEz"};
    static const char* kDisplayText[] = {"X", "Y", "Z", "Er", "Ez"};
    auto* shown = new QHBoxLayout;
    // The first three boxes show the X, Y and Z series on the time, spectrum and phase charts. The
    // last two show the Er and Ez energy graphs.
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
    // Show fills these labels in order: first the four averages, then the four maxima.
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
    // For each axis a there are time graph a, spectrum graph a and phase curve a, all in
    // SeriesColour(a). Show and SavePhase find them by these indices.
    for (int a = 0; a < 3; ++a) {
        QCPGraph* t = time_->addGraph();
        t->setName(kTime[a]);
        t->setPen(QPen(SeriesColour(a), 1));
        QCPGraph* f = spectrum_->addGraph();
        f->setName(kSpectrum[a]);
        f->setPen(QPen(SeriesColour(a), 1));
        // A QCPCurve keeps its points in the order given, so the phase trajectory is drawn in time
        // order and not sorted by position.
        auto* c = new QCPCurve(phase_->xAxis, phase_->yAxis);
        c->setName(kPhase[a]);
        c->setPen(QPen(SeriesColour(a), 1));
    }
    // Spectrum graphs 3..5 are the maximum markers for axes X, Y and Z.
    for (int a = 0; a < 3; ++a) {
        QCPGraph* m = spectrum_->addGraph();
        m->setName("max");
        m->setLineStyle(QCPGraph::lsNone);
        m->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, kMax[a], 7));
        m->setPen(QPen(kMax[a]));
        // Only the first marker is listed, so the legend shows a single "max" entry.
        if (a > 0) m->removeFromLegend();
    }
    static const char* kEnergy[] = {"Er(t)", "Ez(t)"};
    for (int i = 0; i < 2; ++i) {
        QCPGraph* e = energy_->addGraph();
        e->setName(kEnergy[i]);
        e->setPen(QPen(SeriesColour(i), 1));
    }
    // The total graph keeps the chart's default pen.
    total_->addGraph()->setName("Etot(t)");
    energy_->yAxis->setLabel("Energy, [eV]");
    total_->yAxis->setLabel("Energy, [eV]");
    for (QCustomPlot* c : {time_, spectrum_, phase_, energy_, total_})
        c->legend->setVisible(true);

    connect(start_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(log, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(spectrum_, on); });
    connect(saveTime, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Data from Time Domain Chart");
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
    if (running_ || sim_.run.FlyRunning) return false;
    // Both edits are found by object name and only checked for a number here; the values used
    // later come from the store.
    for (const char* name : {form::ESBCEdit_SamplingStep2.name, form::ESBCEdit_SampleStart2.name}) {
        const auto* edit = findChild<QLineEdit*>(name);
        double value = 0;
        if (!TryParseDouble(edit->text().toStdString(), value)) {
            sim_.messages.ShowError("STOP in SampleIon()\r\n\"" + edit->text().toStdString() +
                                    "\" is not a number");
            return false;
        }
    }
    StoreWindowControls(*this, sim_.controls);
    // settings_ is kept for Show and the save functions, so later redraws and exports use the
    // settings of this run.
    settings_ = SamplingSettingsFromStore(sim_.controls);
    running_ = true;
    start_->setVisible(false);
    stop_->setVisible(true);
    settingsPanel_->setEnabled(false);
    progress_->setValue(0);
    emit RunningChanged(true);
    Observer observer(*this);
    // SampleIon returns only when sampling ends; meanwhile the observer moves the progress bar and
    // processes events.
    result_ = SampleIon(sim_, settings_, observer);
    running_ = false;
    stop_->setVisible(false);
    start_->setVisible(true);
    settingsPanel_->setEnabled(true);
    emit RunningChanged(false);
    cpu_->setText(Q(SamplingCpuText(result_)));
    collisions_->setText("Nc=" + QString::number(result_.Collisions));
    Show();
    // The result is whether sampling completed, which is false when it was stopped.
    return result_.Completed;
}

void SamplingPage::Stop() {
    sim_.run.StopRequested = true;
}

void SamplingPage::Show() {
    const SamplingResult& r = result_;
    const bool us = settings_.MicroSeconds;
    const double timeScale = us ? 1000 : 1;       // samples are kept in ms
    const double frequencyScale = us ? 0.001 : 1; // Df is in kHz
    // Only the three position entries of Display are taken from the checkboxes; Er and Ez are read
    // straight from the boxes below.
    for (int a = 0; a < 3; ++a)
        settings_.Display[static_cast<std::size_t>(a)] = display_[a]->isChecked();
    const std::vector<double>* position[] = {&r.X, &r.Y, &r.Z};
    const std::vector<double>* velocity[] = {&r.Vx, &r.Vy, &r.Vz};
    for (int a = 0; a < 3; ++a) {
        const bool on = display_[a]->isChecked();
        QCPGraph* t = time_->graph(a);
        t->data()->clear();
        // The phase chart holds only its three curves, so plottable a is the curve for axis a.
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
        // The loop is bounded by the positions and the times; the velocities are indexed alongside
        // the positions.
        for (std::size_t i = 0; i < x.size() && i < r.Time.size(); ++i) {
            t->addData(r.Time[i] * timeScale, x[i]);
            // The curve's key is the sample index, which keeps points in sampling order.
            phase->addData(static_cast<double>(i), x[i], v[i]);
        }
        const auto& amplitude = r.Spectrum[static_cast<std::size_t>(a)];
        // Bins run from 1, skipping bin 0, up to just below N/2: with N = 1024 these are bins
        // 1..511. Df is in kHz and is scaled by 0.001 for the MHz axis.
        for (int j = 1; j < r.N / 2 && j < static_cast<int>(amplitude.size()); ++j)
            f->addData(j * r.Df * frequencyScale, amplitude[static_cast<std::size_t>(j)]);
        // A marker is drawn only for a completed run whose maximum index is above zero.
        if (const int j = r.Completed ? SpectrumMaximum(r, a) : 0; j > 0)
            m->addData(j * r.Df * frequencyScale, amplitude[static_cast<std::size_t>(j)]);
    }
    time_->xAxis->setLabel(us ? "Time, [us]" : "Time, [ms]");
    time_->yAxis->setLabel("Position, [mm]");
    spectrum_->xAxis->setLabel(us ? "Frequency, [MHz]" : "Frequency, [kHz]");
    spectrum_->yAxis->setLabel("Amplitude, [mm]");
    // With no samples, the titles are kept; the spectrum title changes only when the run
    // completed.
    if (r.N > 0) {
        SetChartTitle(time_, Q(SamplingTimeDomainTitle(r)));
        if (r.Completed) SetChartTitle(spectrum_, Q(SamplingSpectrumTitle(r)));
    }

    QCPGraph* er = energy_->graph(0);
    QCPGraph* ez = energy_->graph(1);
    QCPGraph* etot = total_->graph(0);
    for (QCPGraph* g : {er, ez, etot})
        g->data()->clear();
    er->setVisible(display_[3]->isChecked());
    ez->setVisible(display_[4]->isChecked());
    // For each sample, Er is the sum of the x and y component energies, Ez is the z component, and
    // the total is all three.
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
    const std::string texts[] = {
        FormatText("aver:%10.2f eV", r.ExAver),  FormatText("aver:%10.2f eV", r.EyAver),
        FormatText("aver:%10.2f eV", r.EzAver),  FormatText("aver:%10.2f eV", r.EAver),
        FormatText("Ex max:%10.2f eV", r.ExMax), FormatText("Ey max:%10.2f eV", r.EyMax),
        FormatText("Ez max:%10.2f eV", r.EzMax), FormatText("E  max:%10.2f eV", r.EMax)};
    for (int i = 0; i < 8; ++i)
        energyLabels_[i]->setText(Q(texts[i]));
    for (QCustomPlot* c : {time_, spectrum_, phase_, energy_, total_}) {
        // With true, rescaleAxes fits only the visible plottables, so a hidden axis does not
        // stretch the ranges.
        c->rescaleAxes(true);
        // Only the spectrum gets headroom, to leave room for its maximum markers.
        if (c == spectrum_) AddHeadroom(c);
        c->replot(QCustomPlot::rpQueuedReplot);
    }
}

bool SamplingPage::SaveTimeDomain(const QString& path) {
    TextWriter out;
    // The exporter receives the time range currently shown on the axis together with the full
    // result.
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
        // Hidden planes are left out of the file.
        if (!display_[a]->isChecked()) continue;
        text += ChartSeriesText(phase_->plottable(a)->name().toStdString(), "Position, [mm]",
                                "Velocity, [km/s]", *position[a], *velocity[a]);
    }
    return SaveText(sim_.messages, path, text);
}

} // namespace morvik::ui
