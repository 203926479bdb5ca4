#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Messages.h"
#include "core/WorkPool.h"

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

// The per-thread state of a run: an ion-advance context for every thread, the workers reporting
// into deferred sinks that the run replays on its own thread after each step.
class FlyContexts {
public:
    FlyContexts(Simulation& sim, int threads);
    ~FlyContexts();
    int Threads() const { return static_cast<int>(contexts_.size()); }
    IonAdvanceContext& operator[](int thread) {
        return *contexts_[static_cast<std::size_t>(thread)];
    }
    // Hands what the workers reported to the simulation's messages.
    void ReplayMessages(Simulation& sim);
    // Per position of the active list, whether the ion stopped in the step just shared; the
    // workers fill it, so the compaction after the step reads bytes instead of ions.
    std::vector<unsigned char> stopped;

private:
    std::vector<std::unique_ptr<DeferredMessages>> sinks_;
    std::vector<std::unique_ptr<IonAdvanceContext>> contexts_;

public:
    // The run's threads, kept between steps, and how many of them the next step uses.
    WorkPool pool;
    ThreadChoice choice;
};

// One Fly command: pre-advance to the first birth, then step and sample until the stop time,
// no flying ion, or a stop request.
FlyResult Fly(Simulation& sim, RunControls& controls, FlyObserver& observer);

// Advances every flying ion by one clock step and ticks the clock.
// Ions are advanced on every thread of `contexts` unless the section check needs them in order;
// the outcome is the same whatever the number of threads.
void FlyStep(Simulation& sim, FlyContexts& contexts, const RunControls& controls,
             FlyObserver& observer);
// The same step on the calling thread alone.
void FlyStep(Simulation& sim, IonAdvanceContext& ctx, const RunControls& controls,
             FlyObserver& observer);

void TakeSample(Simulation& sim, FlyObserver& observer);

} // namespace morvik
