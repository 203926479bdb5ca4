#pragma once

// Single-ion sampling: one ion of the model traced alone, its position and velocity taken at
// equally spaced times, the amplitude spectra of X, Y and Z (secular frequencies in RF traps),
// the extremes of the motion and the time-weighted kinetic energies.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace morvik {

class AnalysisObserver;
class ControlStore;
class Simulation;
class TextWriter;

struct SamplingSettings {
    int IonNumber = 1;           // ESBSE_MonitorIonN, 1-based in creation order
    double SamplingStep_ns = 10; // ESBCEdit_SamplingStep2
    double SampleStart_ns = 0;   // ESBCEdit_SampleStart2
    int SamplesIndex = 10;       // ESBCB_Nsamples: 2^index samples
    bool MicroSeconds = true;    // ESB_SpectrTimeUnits: item 0 µs/MHz, else ms/kHz
    std::array<bool, 3> Display{true, true, true}; // ESBCB_SpecDisplayX/Y/Z
    // ESB_IntegrationStep of the settings window for the first step (the clock sets the later
    // ones); 0: the clock's own step.
    double IntegrationStep_ns = 0;
};

SamplingSettings SamplingSettingsFromStore(const ControlStore& controls);

inline constexpr int kMaxSamplesIndex = 20;

// The sample count of an index: 2^index, at most 2^20 and at least 2.
int SampleCount(int index);

struct SamplingResult {
    bool Completed = false; // all N samples were taken (not stopped, not refused)
    int N = 0;
    double Step = 0;                                      // µs between samples
    std::vector<double> Time, X, Y, Z, Vx, Vy, Vz;        // ms; mm; mm/µs
    std::array<std::vector<double>, 3> Spectrum;          // |X_k|/N of X, Y, Z, k = 0..N−1
    double Df = 0;                                        // kHz per bin
    double Xmax = 0, Ymax = 0, Rmax = 0, Zmax = 0;        // mm
    double ExMax = 0, EyMax = 0, EzMax = 0, EMax = 0;     // eV
    double ExAver = 0, EyAver = 0, EzAver = 0, EAver = 0; // eV, time-weighted
    std::int64_t Collisions = 0;
    double CpuSeconds = 0;
    double MassKg = 0;
};

// "Start Sampling": reset, trace the chosen ion with the clock until N samples are taken, the
// spectra, and a reset again. Refused with an error for an ion number outside the store or a
// sampling or integration step that is not positive.
SamplingResult SampleIon(Simulation& sim, const SamplingSettings& settings,
                         AnalysisObserver& observer);

// The largest amplitude at j >= 1 of a coordinate's spectrum (the "max" series): bin, or 0.
int SpectrumMaximum(const SamplingResult& r, int axis);

std::string SamplingTimeDomainTitle(const SamplingResult& r);
std::string SamplingSpectrumTitle(const SamplingResult& r);
std::string SamplingCpuText(const SamplingResult& r); // "CPU=%8.3f s"

// "Save Data from Time Domain Chart": the samples whose time (in the chart's unit) lies in
// [tFrom, tTo].
void WriteSamplingTimeDomain(TextWriter& out, const SamplingResult& r,
                             const SamplingSettings& settings, double tFrom = -1.7e308,
                             double tTo = 1.7e308);
// "Save Data from Spectr Chart": bins 1..N/2−1.
void WriteSamplingSpectrum(TextWriter& out, const SamplingResult& r,
                           const SamplingSettings& settings);

} // namespace morvik
