#pragma once

// The charge (or current) that the ions induce on detector electrodes, recorded at the samples
// of a run, its amplitude spectrum and the peaks of that spectrum. A detector electrode is a
// field flagged ImageCharge; its unit potential is the weighting potential of the
// Shockley–Ramo theorem.

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "run/FlyLoop.h"
#include "run/Statistics.h"

namespace morvik {

class Messages;
class Simulation;
class TextWriter;
struct EvalCache;

struct ImageChargeReference {
    int Region = 0; // region slot
    std::string RegionTitle;
    int FieldIndex = 0; // 0-based position of the field in the region's list
    std::string FieldTitle;
    bool Checked = true;
    // What CLB_ImCh_Fields shows.
    std::string Caption() const { return RegionTitle + "// " + FieldTitle; }
};

enum class ImageChargeMode : int { Charge = 0, Current = 1 };

// Every enabled field flagged ImageCharge of every enabled region, in region then field order.
std::vector<ImageChargeReference> FindImageChargeReferences(const Simulation& sim);

// The signal that the ions of the store induce on one reference now: electrons in charge mode,
// pA in current mode.
double InducedSignal(Simulation& sim, const ImageChargeReference& ref, ImageChargeMode mode,
                     EvalCache& cache);

// Left-axis title of the signal chart for a mode.
std::string ImageChargeAxisTitle(ImageChargeMode mode);

// The amplitude spectrum of one recorded series.
struct ImageChargeSpectrum {
    int Reference = -1;            // index into the recorder's references
    int Points = 0;                // recorded points the spectrum was made of
    int N = 0;                     // transform length after zero padding
    double Df = 0;                 // kHz per bin
    std::vector<double> Amplitude; // |X_k|/N for k = 0..N/2
};

// |X_k|/N of the series zero-padded to the next power of two N; df = 1e3/(step·N) kHz with the
// sampling step in µs. Empty (N = 0) for two points or fewer or a step that is not positive.
ImageChargeSpectrum SpectrumOfSeries(std::span<const double> values, double samplingStep,
                                     Messages& messages);

// A spectrum peak with its bins converted to kHz.
struct SpectrumPeak {
    Peak Bins;              // positions in bins
    double Frequency = 0;   // kHz of the maximum
    double Centroid = 0;    // kHz
    double Width = 0;       // kHz, standard deviation
    std::string Label;      // "%9.3f%s" of the centroid with "kHz"
    std::string WidthLabel; // "%6f%s" of the full width at half maximum in Hz with "Hz"
};

inline constexpr int kMaxSpectrumPeaks = 512;

// The recorder behind the "ImageCharge" page: references rebuilt at every reset, one series of
// (time in ms, value) per reference, appended at every sample while recording is on.
class ImageChargeRecorder {
public:
    ImageChargeMode Mode = ImageChargeMode::Charge;

    // Rebuilds the references and empties the series; a reset calls this.
    void Reset(const Simulation& sim);
    // Recording ON; without references it tells the user and stays off.
    bool SwitchOn(Simulation& sim);
    void SwitchOff() { recording_ = false; }
    bool Recording() const { return recording_; }

    // One point per reference at the current time, when recording is on and ions exist.
    void Sample(Simulation& sim);

    std::vector<ImageChargeReference>& References() { return references_; }
    const std::vector<ImageChargeReference>& References() const { return references_; }
    const std::vector<std::vector<std::pair<double, double>>>& Series() const { return series_; }

    // "Get FFT": the spectrum of every ticked reference with more than two points. The sampling
    // step is in µs.
    std::vector<ImageChargeSpectrum> ComputeSpectra(Simulation& sim, double samplingStep) const;

private:
    bool recording_ = false;
    std::vector<ImageChargeReference> references_;
    std::vector<std::vector<std::pair<double, double>>> series_;
};

// The sampling interval of the run just flown in µs, whether the clock samples by time or by
// synthesiser steps.
double RunSamplingStep(const Simulation& sim);

// The spectrum chart's title: "FFT of image signal. %d samples. Resolution %8.2f [Hz] ".
std::string SpectrumTitle(const ImageChargeSpectrum& spectrum);

// Runs of bins 0..N/2 above level × the largest amplitude, at most 512; none when level <= 0.
std::vector<SpectrumPeak> DetectSpectrumPeaks(const ImageChargeSpectrum& spectrum, double level);

// The text exports of the two charts; only ticked references are written.
void WriteImageChargeSpectrum(TextWriter& out, const ImageChargeRecorder& recorder,
                              const std::vector<ImageChargeSpectrum>& spectra);
void WriteImageChargeSignal(TextWriter& out, const ImageChargeRecorder& recorder);

// A run's observer that records the image charge at its samples and passes every call on.
class ImageChargeObserver : public FlyObserver {
public:
    ImageChargeObserver(ImageChargeRecorder& recorder, FlyObserver& next)
        : recorder_(recorder), next_(next) {}
    void RunStarted(Simulation& sim) override { next_.RunStarted(sim); }
    void Sample(Simulation& sim) override {
        next_.Sample(sim);
        recorder_.Sample(sim);
    }
    bool OpenTrajectory(Simulation& sim) override { return next_.OpenTrajectory(sim); }
    void WriteTrajectoryRecord(Simulation& sim) override { next_.WriteTrajectoryRecord(sim); }
    void CloseTrajectory(Simulation& sim) override { next_.CloseTrajectory(sim); }
    void SectionCrossing(const TIon& ion, const std::array<double, 6>& point) override {
        next_.SectionCrossing(ion, point);
    }
    void ProcessEvents(Simulation& sim) override { next_.ProcessEvents(sim); }
    void RunFinished(Simulation& sim, const FlyResult& result) override {
        next_.RunFinished(sim, result);
    }

private:
    ImageChargeRecorder& recorder_;
    FlyObserver& next_;
};

} // namespace morvik
