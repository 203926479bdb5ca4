#pragma once

#include <QWidget>

#include "analysis/ImageCharge.h"
#include "analysis/Sampling.h"
#include "ui/WindowPage.h"

class QCheckBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Sampling": one ion traced alone with a fixed sampling step, its time domain, spectra of X, Y
// and Z, sampled phase planes and kinetic energies.
class SamplingPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    SamplingPage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    // "Start Sampling"; false when refused or stopped before all samples were taken.
    bool Start();
    void Stop() override;
    bool Running() const override { return running_; }
    const SamplingResult& Result() const { return result_; }
    bool SaveTimeDomain(const QString& path);
    bool SaveSpectrum(const QString& path);
    bool SavePhase(const QString& path);
    QCustomPlot& TimeChart() { return *time_; }
    QCustomPlot& SpectrumChart() { return *spectrum_; }
    QCustomPlot& PhaseChart() { return *phase_; }
    QCustomPlot& EnergyChart() { return *energy_; }
    QCustomPlot& TotalEnergyChart() { return *total_; }

signals:
    void RunningChanged(bool running);

private:
    class Observer;
    void Show();

    Simulation& sim_;
    SamplingSettings settings_;
    SamplingResult result_;
    bool running_ = false;
    QWidget* settingsPanel_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QLineEdit* step_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* cpu_ = nullptr;
    QLabel* collisions_ = nullptr;
    QLabel* energyLabels_[8] = {};
    QCheckBox* display_[5] = {};
    QCustomPlot* time_ = nullptr;
    QCustomPlot* spectrum_ = nullptr;
    QCustomPlot* phase_ = nullptr;
    QCustomPlot* energy_ = nullptr;
    QCustomPlot* total_ = nullptr;
};

} // namespace morvik::ui
