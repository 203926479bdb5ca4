#pragma once

// What the studies that drive the run loop over and over (scans, focusing, optimisation) share:
// the observer that a front end gives them, the run controls taken from the window state, the
// statistics read after each run, the ion-population changes of the 1D scan and focusing, and
// the text exports.

#include <atomic>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/FlyLoop.h"

namespace morvik {

class ControlStore;
class Simulation;
class TextWriter;

// A front end's view of a study. Each run of the study is a Fly with this observer, so samples,
// trajectory recording and stop requests work as in a plain run. Between runs the study calls
// ProcessEvents and polls `sim.run.StopRequested`; Skip (2D scan) is raised together with the
// stop flag so that only the current run ends early.
class StudyObserver : public FlyObserver {
public:
    std::atomic<bool> skip{false};

    // done of total runs (or steps) of the study.
    virtual void Progress(Simulation& sim, double done, double total) {}
    // A label of the study's page got a new text; `label` is the control name
    // ("Label_Scan_X", "Label_Focus_X", "Label_NFunEval", "Label_CurGLBOstep", ...).
    virtual void LabelChanged(std::string_view label, std::string_view text) {}
};

// The run controls of the Fly page as the work bench keeps them, with the clock's own step when
// the settings hold none.
RunControls RunControlsFromStore(const Simulation& sim);

// Which arrival-time statistics a run is judged by: the region of the splat statistics page
// (0: all regions), its sampling time and the peak level in % (negative: with moments).
struct SplatSettings {
    int Region = 0;
    double SamplingTime = 0.01; // µs
    double Level = 50;
};
// From ESBLB_RegionList, ESBCE_FlyStat_SamplingTime in the unit of ESBRG_StatTimeUnits (ps, ns,
// us, ms, s) and ESBRG_PeakWidthLevel (FWHM, 10 %, full width, centroid).
SplatSettings SplatSettingsFromStore(const ControlStore& controls);

// The figures a study reads after a run: the all-ions entry of the per-mass summary and its
// splat statistics.
struct RunSummary {
    int Total = 0, Flying = 0, Splat = 0;
    double ExtentX = 0, ExtentY = 0, ExtentZ = 0; // mm, largest deviation from the mean
    double PeakTime = 0, PeakWidth = 0;           // µs
};
RunSummary SummariseRun(const Simulation& sim, const SplatSettings& splat);

// Ions that a reset would generate: the enabled groups' counts.
int IonsToGenerate(const Simulation& sim);

// One complete run: reset, `apply` (the study's change to the fresh ions, may be empty), fly
// with a copy of `controls` so that the stop time written back by the run never reaches the
// next one.
FlyResult ResetAndFly(Simulation& sim, const RunControls& controls, StudyObserver& observer,
                      const std::function<void()>& apply = {});

// Every ion's Vz becomes the speed of `energyEV` for its mass; the first ion group's Ez follows.
// Values <= 0 change nothing.
void SetAxialEnergyOfAllIons(Simulation& sim, double energyEV);
// Every ion's mass becomes `massDa`, each velocity component rescaled to keep its kinetic
// energy; the first ion group's mass follows. Values <= 0 change nothing.
void SetMassOfAllIons(Simulation& sim, double massDa);

// The signal parameters a 2D scan can drive, in the order of its choosers.
inline constexpr int kScanSignalParameterCount = 9;
std::string_view ScanSignalParameterName(int kind); // "Amplitude  [V]", ...
double GetSignalParameter(const Simulation& sim, int slot, int kind);
void SetSignalParameter(Simulation& sim, int slot, int kind, double value);

// Restores what a study changed in the model when it ends, whichever way it ends.
class RememberedValues {
public:
    explicit RememberedValues(Simulation& sim) : sim_(sim) {}
    ~RememberedValues() { Restore(); }
    RememberedValues(const RememberedValues&) = delete;
    RememberedValues& operator=(const RememberedValues&) = delete;

    void SignalParameter(int slot, int kind);
    void FirstGroup(); // mass and the Ez distribution of the first ion group
    void Restore();

private:
    Simulation& sim_;
    std::vector<std::function<void()>> restore_;
};

// The common chart text export: "Series Data from Chart:", the title, the axis titles between
// two lines of 47 hyphens, then " X Y" per point.
void WriteChartExport(TextWriter& out, std::string_view title, std::string_view bottomAxis,
                      std::string_view leftAxis, std::span<const std::pair<double, double>> points);

// Writes a text export after the overwrite question; false (with an error report) when the
// file could not be written or the user declined.
bool SaveTextExport(Simulation& sim, const std::filesystem::path& file, const TextWriter& text);

} // namespace morvik
