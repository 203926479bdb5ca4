#pragma once

// Acceptance maps: which initial conditions lead to a wanted outcome. Reset and fly are repeated,
// each reset drawing a new ion population; the initial states of the ions that meet the
// criterion are collected and shown in one initial phase plane with their density.

#include <cstdint>
#include <string>
#include <vector>

#include "run/FlyLoop.h"

namespace morvik {

class AnalysisObserver;
class ControlStore;
class RunDistributor;
class Simulation;
class TextWriter;

struct AcceptedIon {
    std::int32_t Color = 0;
    std::int32_t Number = 0;                                   // the ion's 1-based store index
    double T = 0, X = 0, Y = 0, Z = 0, Vx = 0, Vy = 0, Vz = 0; // µs, mm, mm/µs
};

enum AcceptanceCriterion : int { AcceptAll = 0, AcceptFlying = 1, AcceptSplat = 2 };

struct AcceptanceSettings {
    int Plane = 0;         // ESBRadioGroup_AcceptancePSpace: 0 "xVx", 1 "yVy", 2 "zVz"
    int Criterion = 0;     // ESBRG_Fly_Accept_CountIons: "All", "Flying", "Splat"
    int Region = 0;        // ESBLB_FLY_Acceptance_Region: region slot, 0 for none chosen
    int Nx = 20, Ny = 20;  // ESBIntSpinEdit_MapNx, ESBIntSpinEdit_MapNy (at least 2)
    int Interpolation = 1; // ESBRadioGroup_Map_Interpolation: "No Interp", "Linear Spl", ...
    int ColorStyle = 0;    // ESBRadioGroup_Map_ColorStyle: "van Gogh", "Red", "Grey"
    int ColorLevels = 8;   // ESBIntSpinEdit_Map_ColorLevels
    int MaxRuns = 0;       // a headless limit on the runs; 0: until stopped
};
AcceptanceSettings AcceptanceSettingsFromStore(const ControlStore& controls);

// The grid interpolation mode of an interpolation item: 0, 1, 2 and 4.
int AcceptanceGridMode(int item);

struct AcceptanceData {
    std::vector<AcceptedIon> Ions;
    double Total = 0; // ions flown
    long long Runs = 0;
    void Clear() {
        Ions.clear();
        Total = 0;
        Runs = 0;
    }
    // Appends the initial state of every ion of the store that meets the criterion.
    void Collect(const Simulation& sim, const AcceptanceSettings& settings);
};

// "Start Accumulating" (or "Continue Accumulating" with `resume`): reset and fly with a copy of
// `controls` until the stop flag is raised (or MaxRuns runs); each run is collected before the
// flag is looked at. Returns the number of runs.
int RunAcceptance(Simulation& sim, AcceptanceData& data, const AcceptanceSettings& settings,
                  const RunControls& controls, AnalysisObserver& observer, bool resume = false,
                  RunDistributor* distributor = nullptr);

// "All %d ions in " or "%d Flying ions of total %7.3fM in " ..., then the region.
std::string AcceptancePopulationText(const Simulation& sim, const AcceptanceData& data,
                                     const AcceptanceSettings& settings);
// "X acceptance: " (or Y, Z) and the population text.
std::string AcceptanceTitle(const Simulation& sim, const AcceptanceData& data,
                            const AcceptanceSettings& settings);

// Position and velocity of an accepted ion on the plane's axis.
double AcceptedPosition(const AcceptedIon& ion, int plane);
double AcceptedVelocity(const AcceptedIon& ion, int plane);

// The accepted ions binned on Nx × Ny nodes over the ranges of the plane.
struct AcceptanceDensity {
    int Nx = 0, Ny = 0;
    double Xmin = 0, Xmax = 0, Vmin = 0, Vmax = 0;
    double Dx = 0, Dv = 0;
    std::vector<double> Counts; // node (i, j) at i + Nx·j
    double K = 0;               // the largest count
    double At(int i, int j) const { return Counts[static_cast<std::size_t>(i + Nx * j)]; }
};
AcceptanceDensity BuildAcceptanceDensity(const AcceptanceData& data,
                                         const AcceptanceSettings& settings);

// The map drawn on a plot of width × height pixels spanning the ranges: the pixels whose
// interpolated density is at least K/2, and their area in m²/s.
struct HalfMaximumArea {
    long long Pixels = 0;
    double Area = 0;
    std::string Text() const; // "50% area = " and "%8.4f m**2/s"
};
HalfMaximumArea AcceptanceHalfMaximum(const AcceptanceDensity& density,
                                      const AcceptanceSettings& settings, int width, int height);

// "Save Acceptance Data".
void WriteAcceptanceData(TextWriter& out, const Simulation& sim, const AcceptanceData& data,
                         const AcceptanceSettings& settings);

} // namespace morvik
