#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace morvik {

class Simulation;
struct TIon;
struct IonAdvanceContext;

// The window's controls that a run reads when it starts, and the stop time it writes back.
struct RunControls {
    double Tstop_ms = 0;               // ESB_Tstop_ms
    double IntegrationStep_ns = 31.25; // ESB_IntegrationStep of the settings window
    double SamplingStep = 0;           // ESB_SamplingStep1: ns, or clock steps in DDS mode
    double SampleStart = 0;            // ESB_SampleStart1: ns, or clock steps in DDS mode
    bool ConditionsON = false;         // CB_ConditionsON
    std::string Z_Section = "0";       // Edit_Z_Section, mm
    int AxisSection = 0;               // ESBRG_AxisSection: 0 X, 1 Y, 2 Z
    int SectionVUnits = 0;             // "V Units" of the section chart: 0 km/s, 1 m/s, 2 eV
};

// What the loop reports at the end of a run.
struct FlyResult {
    double SimTime = 0;    // µs
    double CpuSeconds = 0; // processor time of the run
    std::int64_t Collisions = 0;
    bool Exited = false; // ExitRequested ended the run: nothing was reported
    std::string TofText, CpuText, CollisionsText; // "TOF= ...us", "CPU= ... s", "... Collisions"
};

// The consumers of a run: views, charts, statistics, image charge, trajectory file. A run calls
// them and polls the stop flag; a front end is just one observer.
class FlyObserver {
public:
    virtual ~FlyObserver() = default;
    virtual void RunStarted(Simulation& sim) {}
    // One sample of the ion store (drawing, statistics, image charge).
    virtual void Sample(Simulation& sim) {}
    // Trajectory recording; OpenTrajectory returns false when the file cannot be opened.
    virtual bool OpenTrajectory(Simulation& sim) { return false; }
    virtual void WriteTrajectoryRecord(Simulation& sim) {}
    virtual void CloseTrajectory(Simulation& sim) {}
    // A crossing of the section plane in the positive direction: x, y, z and the velocities in
    // the chosen units, interpolated to the plane.
    virtual void SectionCrossing(const TIon& ion, const std::array<double, 6>& point) {}
    // Where a front end handles Stop and repaints; called at every sample.
    virtual void ProcessEvents(Simulation& sim) {}
    virtual void RunFinished(Simulation& sim, const FlyResult& result) {}
};

// One Fly command: pre-advance to the first birth, then step and sample until the stop time,
// no flying ion, or a stop request.
FlyResult Fly(Simulation& sim, RunControls& controls, FlyObserver& observer);

// Advances every flying ion by one clock step and ticks the clock.
void FlyStep(Simulation& sim, IonAdvanceContext& ctx, const RunControls& controls,
             FlyObserver& observer);

void TakeSample(Simulation& sim, FlyObserver& observer);

} // namespace morvik
