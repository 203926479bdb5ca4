#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/ControlStore.h"
#include "core/Ion.h"
#include "core/MemoryBudget.h"
#include "core/Messages.h"
#include "core/ModelList.h"
#include "core/Random.h"
#include "fields/FieldStores.h"
#include "groups/GroupContext.h"
#include "regions/RegionStores.h"
#include "run/CrossSection.h"
#include "run/SpaceCharge.h"
#include "signals/Clock.h"

namespace morvik {

// The model lists hold the kinds by their base classes; a file that reaches into a kind includes
// its header itself, so that editing one kind rebuilds only what uses it.
class TASignal;
class TGrid;
class TEField;
class TAGroup;
class TGCollection;
class TARegion;

// Integration methods of the `Driver` setting.
enum DriverKind : int { DriverFixedStep = 0, DriverVariableStep = 1 };

// The settings a work bench keeps in its "Settings" block (the message switches live in
// Messages, which owns them for every front end).
struct GlobalSettings {
    int Driver = DriverFixedStep;
    int SpaceChargeModel = 0; // 0 none, 1 direct Coulomb sum, 2 Barnes–Hut tree
    double BarnsAndHutTheta = 0.4;
    bool RemoveGrids = true;
    // Error scales of t, x, y, z, vx, vy, vz for the variable-step integrator; the time entry is
    // kept but not used by the error test.
    std::array<double, 7> ErrorScales{1, 1, 1, 1, 1, 1, 1};
    int ReferenceSignal = 0;
    int DefaultViewSection = 0;
    int Threads = 0; // threads that advance ions; 0: every core
    // Steps per period of a digital square-wave reference (the window's "DDS steps"); 0: 128.
    int DDSSteps = 0;
    static constexpr int kMaxDDSSteps = 1 << 20;

    // The number of threads a run uses.
    int ThreadCount() const;

    bool SpaceChargeOn() const { return SpaceChargeModel != 0; }
};

// No step of a run is shorter than this (1 fs, in µs): below it SimTime, a double in µs, stops
// advancing within a millisecond of flight (its spacing there is about 1e-13 µs, and steps
// need to move it by many of those to keep the clock's phase), and no ion-optics motion is that
// fast: a proton in 10 T turns in 6.6 ns, the fastest RF periods are around a nanosecond.
inline constexpr double kMinIntegrationStep = 1e-9;

// The clock, run flags and counters of the current run.
struct RunState {
    double SimTime = 0;         // µs
    double IntegrationStep = 0; // µs
    double StopTime = 0;        // µs
    double ClockPeriod = 1.0;   // µs
    int StepsPerPeriod = 128;
    std::int64_t StepCounter = 0;
    bool SamplingByDDS = false;
    double SampleStepTime = 0, NextSampleTime = 0; // µs
    std::int64_t SampleStepDDS = 0, NextSampleStep = 0;
    double EarliestBirth = 0, LatestBirth = 0; // µs
    int TotalIons = 0;
    int FlyingIons = 0;
    int FlyingAtSample = 0;
    std::int64_t CollisionCount = 0;
    std::int64_t CollisionWarnings = 0;
    std::int64_t DiffusionWarnings = 0; // diffusion steps shorter than the model allows
    int StatGroupParameter = 21;        // 21 mass, 23 m/z, 22 charge, 24 colour
    int SectionAxis = 0;                // 0 X, 1 Y, 2 Z
    double SectionPosition = 0;         // mm

    bool FlyRunning = false;
    bool StopRequested = false;
    bool FreshStart = true;
    bool ExitRequested = false;
    bool ShowStopButton = true;
    bool RecordTrajectories = false;
    bool SectionOn = false;
    // The boundary-check flag of the derivative lives in each ion-advance context, so that
    // several threads can advance ions at once.
    int StatGroupingChoice = 0; // "Groups according to": 1 M/Z, 2 charge, 3 colour, else mass
};

// Where the current model lives: data files it names are looked up in its folder.
struct WorkBenchInfo {
    std::filesystem::path File;   // the work bench file, empty before the first load or save
    std::filesystem::path Folder; // its folder
    std::string TrajectoryName;   // the trajectory file's name in the folder
    double FileVersion = 0;       // version number of the file read last
    std::string FileVersionText;
};

// The whole state of one simulation: model lists, ion store, clock, settings, random numbers and
// the message sink. Everything that needs state gets it by reference; two simulations can live in
// one process side by side.
class IonExchange;

class Simulation {
public:
    explicit Simulation(Messages& messages, std::optional<std::uint64_t> seed = std::nullopt);
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    Messages& messages;
    Random random;
    GlobalSettings settings;
    RunState run;
    SignalClock clock;
    WorkBenchInfo workbench;
    ControlStore controls; // window state kept in the work bench file
    SpaceChargeState spaceCharge;
    // What the loaded model holds by its counts; cleared by every load.
    MemoryBudget memory;
    // A run whose ions would take more steps than this is refused before it starts.
    double maxIonSteps = DefaultMaxIonSteps();
    // Set by a cluster runner whose processes share the ions of a run (IonExchange.h).
    IonExchange* ionExchange = nullptr;

    ModelList<TASignal> Signals;
    ModelList<TGrid> Grids;
    ModelList<TEField> Fields;
    ModelList<TCSection> CSections;
    ModelList<TAGroup> IonGroups;
    ModelList<TARegion> Regions;

    // The ion store is the stored-ion array of the slot-0 collection; only its first TotalIons
    // records are meaningful.
    TGCollection& StoreGroup();
    std::vector<TIon>& IonStore();
    const std::vector<TIon>& IonStore() const;
    std::vector<std::int32_t> ActiveList; // flying ions first
    std::vector<std::int32_t> GroupOrder; // ions ordered by StatGroupParameter

    // Region lookup: PriorityMap[p] is the slot of the region whose Order is p.
    std::vector<int> PriorityMap{0};
    bool AnyRotated = false;

    // The parts of the model that loading fields and arrays uses.
    operator GridStore() { return {Grids, messages, memory}; }
    operator FieldStore() { return {Fields, *this}; }
    // What signals read when they are evaluated.
    operator SignalTime() const { return {clock, run.SimTime, run.StepsPerPeriod}; }
    operator SignalContext() const { return {Signals, *this}; }
    // What regions read and change.
    operator RegionFields() const { return {Fields, *this}; }
    operator RegionLoad() { return {Fields, messages, settings.RemoveGrids}; }
    operator RegionStore() {
        return {Regions, PriorityMap, AnyRotated, messages, *this, settings.RemoveGrids};
    }
    // What ion groups read and change.
    operator GroupContext() {
        return {IonGroups, Regions, CSections.Count(), random, messages, memory, run.TotalIons};
    }

    // Empties every model list (slot 0 stays) as loading a work bench does.
    void ClearModel();
};

} // namespace morvik
