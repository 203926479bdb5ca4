#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <vector>

#include "analysis/ImageCharge.h"
#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCPItemText;
class QCustomPlot;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "ImageCharge": the charge or current the ions induce on the detector fields, recorded at the
// samples of the window's runs, and its spectrum with peaks. The window's run observer calls
// Sample() at every sample, Reset() after every reset and RunFinished() after a run.
class ImageChargePage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    ImageChargePage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void ModelLoaded() override { Reset(); }
    void Reset() override;
    void Sampled() override { Sample(); }
    void Sample();
    void RunFinished() override;
    // "Recording ON"; false (and off) without detector fields.
    bool SetRecording(bool on);
    // "Get FFT" with peak detection; false when no series had enough points.
    bool ComputeSpectrum();
    bool SaveSpectrum(const QString& path);
    bool SaveSignal(const QString& path);

    ImageChargeRecorder& Recorder() { return recorder_; }
    const std::vector<ImageChargeSpectrum>& Spectra() const { return spectra_; }
    const std::vector<SpectrumPeak>& Peaks() const { return peaks_; }
    QCustomPlot& SignalChart() { return *signal_; }
    QCustomPlot& SpectrumChart() { return *spectrum_; }

private:
    void RebuildSeries();
    void ApplyChecks();
    void DrawPeakLabels();

    Simulation& sim_;
    ImageChargeRecorder recorder_;
    std::vector<ImageChargeSpectrum> spectra_;
    std::vector<SpectrumPeak> peaks_;
    std::vector<QCPItemText*> labels_;
    QElapsedTimer redrawn_;
    QCheckBox* recording_ = nullptr;
    QComboBox* mode_ = nullptr;
    QListWidget* fields_ = nullptr;
    QPushButton* fft_ = nullptr;
    QLineEdit* level_ = nullptr;
    QCheckBox* peakLabels_ = nullptr;
    QCustomPlot* signal_ = nullptr;
    QCustomPlot* spectrum_ = nullptr;
};

} // namespace morvik::ui
