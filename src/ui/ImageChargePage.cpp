/*
 * Records the charge or current induced on each detector field during a run and shows it in two
 * charts: the signal over time and its spectrum with labelled peaks. The recorder holds the
 * detector references and their sampled series. Each reference r has signal graph r and spectrum
 * graph r + 1, because spectrum graph 0 is the dashed peak-level line. Reset rebuilds the field
 * list and both sets of graphs from the recorder's references, and Sample appends new points.
 * ComputeSpectrum fills the spectrum graphs and peaks_, and DrawPeakLabels turns peaks_ into text
 * items kept in labels_.
 */
#include "ui/ImageChargePage.h"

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

// --- Image charge --------------------------------------------------------------------------

ImageChargePage::ImageChargePage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    setObjectName("ImageCharge");
    auto* layout = new QHBoxLayout(this);
    auto* side = new QVBoxLayout;
    recording_ = new QCheckBox("Recording ON", this);
    recording_->setObjectName("ESB_ImChRecording_ON");
    side->addWidget(recording_);
    mode_ = Combo(this, "RG_ImCh_Type", {"Charge", "Current"});
    // Mode and FFT start disabled; SetRecording enables them only while the recorder is actually
    // recording.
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
    // The level line must be the first graph of the spectrum chart: every other spectrum graph is
    // looked up at reference index plus one.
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
        // Combo index 0 is Charge and any other index is Current, the same mapping Reset uses when
        // it reads the combo.
        recorder_.Mode = i == 0 ? ImageChargeMode::Charge : ImageChargeMode::Current;
        signal_->yAxis->setLabel(Q(ImageChargeAxisTitle(recorder_.Mode)));
        signal_->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(fields_, &QListWidget::itemChanged, this, [this] { ApplyChecks(); });
    connect(fft_, &QPushButton::clicked, this, [this] { ComputeSpectrum(); });
    connect(level_, &QLineEdit::editingFinished, this, [this] {
        // A new level only redraws when a spectrum already exists, so the level line and peaks
        // follow the threshold without an FFT being asked for.
        if (!spectra_.empty()) ComputeSpectrum();
    });
    connect(peakLabels_, &QCheckBox::toggled, this, [this] {
        DrawPeakLabels();
        spectrum_->replot(QCustomPlot::rpQueuedReplot);
    });
    connect(log, &QCheckBox::toggled, this, [this](bool on) { SetLogarithmic(spectrum_, on); });
    connect(saveSignal, &QPushButton::clicked, this, [this] {
        const QString file = AskSaveText(this, "Save Points from this chart");
        // The signal is written only when a file was chosen and the overwrite check agrees.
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

// Asks the recorder for the state, then mirrors the state it actually reached onto the checkbox,
// mode combo and FFT button. It returns false when the recorder ended in a different state than
// asked, such as staying off after a request to switch on.
bool ImageChargePage::SetRecording(bool on) {
    if (on)
        recorder_.SwitchOn(sim_);
    else
        recorder_.SwitchOff();
    const bool now = recorder_.Recording();
    {
        // Without the blocker, setChecked would emit toggled and call SetRecording again.
        const QSignalBlocker block(recording_);
        recording_->setChecked(now);
    }
    mode_->setEnabled(now);
    fft_->setEnabled(now);
    return now == on;
}

void ImageChargePage::Reset() {
    // The mode is read from the combo before the recorder resets, so the new recording uses what
    // the user last chose.
    recorder_.Mode =
        mode_->currentIndex() == 0 ? ImageChargeMode::Charge : ImageChargeMode::Current;
    recorder_.Reset(sim_);
    // A model loaded with the switch on records when it has detectors; the user did not ask
    // just now, so a model without them switches off silently.
    if (recording_->isChecked() && !recorder_.References().empty())
        recorder_.SwitchOn(sim_);
    else
        recorder_.SwitchOff();
    // Passing the recorder's own state changes nothing in the recorder; it only brings the
    // checkbox and enabled controls in line with it.
    SetRecording(recorder_.Recording());
    // Old spectra and peaks belong to the previous series and would no longer match the rebuilt
    // graphs.
    spectra_.clear();
    peaks_.clear();
    RebuildSeries();
}

// Rebuilds the field list and the graphs of both charts, so that list row r, reference r, signal
// graph r and spectrum graph r + 1 all describe the same detector.
void ImageChargePage::RebuildSeries() {
    {
        // Blocking keeps each inserted item's check state from firing itemChanged and so
        // ApplyChecks while the list is half built.
        const QSignalBlocker block(fields_);
        fields_->clear();
        for (const ImageChargeReference& ref : recorder_.References()) {
            auto* item = new QListWidgetItem(Q(ref.Caption()), fields_);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(ref.Checked ? Qt::Checked : Qt::Unchecked);
        }
    }
    signal_->clearGraphs();
    // Every graph except graph 0 is removed; the level line stays but loses its points.
    while (spectrum_->graphCount() > 1)
        spectrum_->removeGraph(spectrum_->graphCount() - 1);
    spectrum_->graph(0)->data()->clear();
    // The chart deletes the items it removes, so labels_ holds dangling pointers until it is
    // cleared on the next line.
    for (QCPItemText* label : labels_)
        spectrum_->removeItem(label);
    labels_.clear();
    const auto& refs = recorder_.References();
    for (std::size_t r = 0; r < refs.size(); ++r) {
        for (QCustomPlot* chart : {signal_, spectrum_}) {
            QCPGraph* g = chart->addGraph();
            g->setName(Q(refs[r].FieldTitle));
            // The colour comes from the reference index, so a detector has the same colour in the
            // signal chart and the spectrum chart.
            g->setPen(QPen(SeriesColour(static_cast<int>(r)), 2));
            g->setVisible(refs[r].Checked);
        }
    }
    signal_->replot(QCustomPlot::rpQueuedReplot);
    spectrum_->replot(QCustomPlot::rpQueuedReplot);
}

// Copies each row's check state into its reference and shows or hides the matching signal graph r
// and spectrum graph r + 1. Rows beyond the shorter of the list and the references are left alone,
// and the graph-count guards cover charts that are not yet rebuilt.
void ImageChargePage::ApplyChecks() {
    auto& refs = recorder_.References();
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
    // When not recording, Sample neither samples the recorder nor touches the chart.
    if (!recorder_.Recording()) return;
    recorder_.Sample(sim_);
    const auto& series = recorder_.Series();
    // Series without a matching signal graph are skipped rather than given a graph here; only
    // RebuildSeries creates graphs.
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

// Rescales and redraws unconditionally, so samples held back by the 200 ms limit or taken while
// the chart was hidden are shown once the run ends.
void ImageChargePage::RunFinished() {
    signal_->rescaleAxes();
    signal_->replot(QCustomPlot::rpQueuedReplot);
}

// The level text is parsed before anything changes: on bad input an error is shown and the old
// spectra, peaks and graphs stay as they were.
bool ImageChargePage::ComputeSpectrum() {
    double level = 0;
    if (!TryParseDouble(level_->text().toStdString(), level)) {
        sim_.messages.ShowError("Peak level \"" + level_->text().toStdString() +
                                "\" is not a number");
        return false;
    }
    // The recorder computes one spectrum per usable series, using the sampling step of the run.
    spectra_ = recorder_.ComputeSpectra(sim_, RunSamplingStep(sim_));
    peaks_.clear();
    // All graphs are cleared, including the level line, which is drawn again below only for a
    // positive level.
    for (int g = 0; g < spectrum_->graphCount(); ++g)
        spectrum_->graph(g)->data()->clear();
    for (const ImageChargeSpectrum& s : spectra_) {
        // Reference is the reference index of the spectrum; one that has no spectrum graph is
        // skipped.
        if (s.Reference + 1 >= spectrum_->graphCount()) continue;
        QCPGraph* g = spectrum_->graph(s.Reference + 1);
        for (std::size_t k = 0; k < s.Amplitude.size(); ++k)
            g->addData(static_cast<double>(k) * s.Df, s.Amplitude[k]);
    }
    if (!spectra_.empty()) {
        // The title, the detected peaks and the level line all come from the last spectrum only.
        const ImageChargeSpectrum& last = spectra_.back();
        SetChartTitle(spectrum_, Q(SpectrumTitle(last)));
        peaks_ = DetectSpectrumPeaks(last, level);
        // The level is a fraction of the tallest bin: level 0.1 over a top amplitude of 50 gives a
        // horizontal line at 5, from 0 to the frequency of bin N / 2.
        if (level > 0 && !last.Amplitude.empty()) {
            const double top = *std::max_element(last.Amplitude.begin(), last.Amplitude.end());
            spectrum_->graph(0)->addData(0, level * top);
            spectrum_->graph(0)->addData(last.N / 2 * last.Df, level * top);
        }
    }
    DrawPeakLabels();
    spectrum_->rescaleAxes();
    // Headroom is added after the rescale, so the peak labels above the tallest bins stay inside
    // the chart.
    AddHeadroom(spectrum_);
    spectrum_->replot(QCustomPlot::rpQueuedReplot);
    return !spectra_.empty();
}

// Old labels are always removed first, so unticking Peak Detection clears them and the early
// return draws nothing new.
void ImageChargePage::DrawPeakLabels() {
    for (QCPItemText* label : labels_)
        spectrum_->removeItem(label);
    labels_.clear();
    if (!peakLabels_->isChecked()) return;
    for (const SpectrumPeak& p : peaks_) {
        auto* centre = new QCPItemText(spectrum_);
        // Each peak's caption sits at its frequency and top value and is aligned at its bottom, so
        // it stands above the peak.
        centre->position->setCoords(p.Frequency, p.Bins.MaxValue);
        centre->setPositionAlignment(Qt::AlignBottom | Qt::AlignHCenter);
        centre->setText(Q(p.Label));
        centre->setColor(Qt::black);
        auto* width = new QCPItemText(spectrum_);
        // The width text hangs on the caption's right anchor and moves with it, instead of having
        // chart coordinates of its own.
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
    // The file is built from the recorder and spectra_ as they stand, which is empty when no FFT
    // has been computed since the last reset.
    WriteImageChargeSpectrum(out, recorder_, spectra_);
    // The result is SaveText's; failures go through the simulation's message channel.
    return SaveText(sim_.messages, path, out);
}

bool ImageChargePage::SaveSignal(const QString& path) {
    TextWriter out;
    WriteImageChargeSignal(out, recorder_);
    return SaveText(sim_.messages, path, out);
}

} // namespace morvik::ui
