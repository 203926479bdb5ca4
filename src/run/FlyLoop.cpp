#include "run/FlyLoop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <new>

#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "fields/Field.h"
#include "fields/FieldBatch.h"
#include "fields/grids/PAFile.h"
#include "regions/Region.h"
#include "run/Collisions.h"
#include "run/IonAdvance.h"
#include "run/IonBatch.h"
#include "run/IonExchange.h"
#include "run/RunClock.h"
#include "run/Simulation.h"
#include "run/SpaceCharge.h"
#include "signals/Signal.h"

namespace morvik {

namespace {

// Round half to even, as the sampling edits are rounded.
long long RoundEven(double v) {
    return static_cast<long long>(std::nearbyint(v));
}

void SectionCheck(Simulation& sim, const TIon& old, TIon& ion, const RunControls& controls,
                  FlyObserver& observer) {
    const double dx = ion.State[1] - old.State[1], dy = ion.State[2] - old.State[2],
                 dz = ion.State[3] - old.State[3];
    ion.Path += std::sqrt(dx * dx + dy * dy + dz * dz);
    const int a = 1 + sim.run.SectionAxis;
    const double plane = sim.run.SectionPosition;
    if (!(old.State[a] <= plane && plane < ion.State[a] && ion.State[a + 3] > 0)) return;
    const double span = ion.State[a] - old.State[a];
    const double f = span == 0 ? 0 : (plane - old.State[a]) / span;
    std::array<double, 6> point;
    for (int c = 0; c < 6; ++c)
        point[c] = old.State[c + 1] + f * (ion.State[c + 1] - old.State[c + 1]);
    for (int c = 3; c < 6; ++c) {
        if (controls.SectionVUnits == 1)
            point[c] *= 1000.0;
        else if (controls.SectionVUnits == 2)
            point[c] = units::ComponentEnergyEV(point[c], ion.Mass);
    }
    observer.SectionCrossing(ion, point);
}

} // namespace

FlyContexts::FlyContexts(Simulation& sim, int threads)
    : pool(std::max(1, threads)), choice(std::max(1, threads)) {
    threads = std::max(1, threads);
    contexts_.push_back(std::make_unique<IonAdvanceContext>(sim));
    for (int t = 1; t < threads; ++t) {
        sinks_.push_back(std::make_unique<DeferredMessages>());
        sinks_.back()->switches = sim.messages.switches;
        contexts_.push_back(std::make_unique<IonAdvanceContext>(sim, sinks_.back().get()));
    }
    const SimdLevel simd = RunSimdLevel();
    for (auto& c : contexts_)
        c->simd = simd;
}

FlyContexts::~FlyContexts() = default;

void FlyContexts::ReplayMessages(Simulation& sim) {
    for (auto& sink : sinks_)
        if (!sink->Empty()) sink->Replay(sim.messages);
}

namespace {

// Waking the other threads costs microseconds on an idle machine and a time slice on a busy
// one: only a step with plenty of work per thread is shared.
constexpr int kIonsPerThread = 1000;

// The end of the run's next step; a step that would pass the stop time is shortened to it.
double NextStepEnd(RunState& run) {
    double tEnd = run.SimTime + run.IntegrationStep;
    if (tEnd > run.StopTime) {
        tEnd = run.StopTime;
        run.IntegrationStep = run.StopTime - run.SimTime;
    }
    return tEnd;
}

bool SampleDue(const RunState& run) {
    return run.SamplingByDDS ? run.StepCounter >= run.NextSampleStep
                             : run.SimTime >= run.NextSampleTime;
}

// Moves the ions flagged `flag` (per position of the active list's first n) behind its flying
// part, the flags with them; returns how many stay in front. The order this leaves is the order
// of later statistics' sums, so every way of taking steps must compact as a step does.
int CompactActive(Simulation& sim, unsigned char* flags, int n, unsigned char flag) {
    int i = 0, j = 0;
    for (int m = 0; m < n; ++m) {
        const auto at = static_cast<std::size_t>(i);
        if (flags[at] == flag) {
            ++j;
            const auto last = static_cast<std::size_t>(n - j);
            std::swap(sim.ActiveList[at], sim.ActiveList[last]);
            std::swap(flags[at], flags[last]);
        } else {
            ++i;
        }
    }
    return i;
}

// Asks for the step's part of the records of the active list's [from, to): the next group's,
// which arrive while this one flies. They sit apart in the store, where no hardware prefetcher
// finds them.
void PrefetchRecords(const std::vector<TIon>& store, const std::int32_t* active, int from, int to) {
    for (int m = from; m < to; ++m) {
        const char* record =
            reinterpret_cast<const char*>(&store[static_cast<std::size_t>(active[m])]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + 64);
    }
}

// One clock step; with `workers` the ions are advanced on all of its threads.
void Step(Simulation& sim, IonAdvanceContext& ctx, FlyContexts* workers,
          const RunControls& controls, FlyObserver& observer) {
    RunState& run = sim.run;
    const double tEnd = NextStepEnd(run);
    std::vector<TIon>& store = sim.IonStore();
    const int n = run.FlyingIons;
    // Every flying ion moves once; ions do not see each other within a step (their space-charge
    // field is fixed for it), so the order, and the thread, does not change the outcome.
    const bool parallel = workers && workers->Threads() > 1 && !run.SectionOn &&
                          n >= kIonsPerThread * workers->Threads();
    // How many threads share this step is chosen from the cost of the steps before it (a
    // thread that lost its core to another program makes sharing slower than not).
    const int use = parallel ? workers->choice.Next() : 1;
    const auto started = std::chrono::steady_clock::now();
    // Space charge is computed for the end of the step; without it the field is zero, set as
    // each ion is advanced: a pass of its own over the ions reads every ion from memory twice.
    const bool spaceCharge = sim.settings.SpaceChargeOn();
    if (spaceCharge)
        UpdateSpaceCharge(sim, tEnd, workers ? &workers->pool : nullptr,
                          parallel ? use : (workers ? workers->Threads() : 1));

    // A run's own contexts advance the ions in batches or pairs (see AdvanceIonBatch); a caller's
    // single context keeps the plain order, so its grid cache sees every request.
    if (parallel || (workers && !run.SectionOn)) {
        FlyContexts& contexts = *workers;
        const std::int32_t* active = sim.ActiveList.data();
        contexts.stopped.assign(static_cast<std::size_t>(n), 0);
        unsigned char* stopped = contexts.stopped.data();
        // A process of a cluster job advances its share and then takes the others' ions.
        IonExchange* exchange = sim.ionExchange;
        const std::pair<int, int> share =
            exchange ? exchange->Share(sim, n) : std::pair<int, int>(0, n);
        const int from = share.first, to = share.second;
        // A group is a batch of ions evaluated across vector lanes (AdvanceIonBatch) or, without
        // vectors, a pair; which ions share a group changes no ion's result.
        const int group = contexts[0].simd != SimdLevel::None ? kBatchLanes : 2;
        auto advanceGroup = [&](IonAdvanceContext& mine, int k) {
            const int end = std::min(to, k + group);
            PrefetchRecords(store, active, end, std::min(to, end + group));
            TIon* moving[kBatchLanes];
            int count = 0;
            for (int m = k; m < end; ++m) {
                TIon& ion = store[static_cast<std::size_t>(active[m])];
                if (!spaceCharge) ion.SCField = {};
                if (ion.State[0] < tEnd) moving[count++] = &ion;
            }
            if (group == 2 && count == 2)
                AdvanceIonPair(mine, *moving[0], *moving[1], tEnd);
            else if (group == 2 && count == 1)
                AdvanceIon_CPO(mine, *moving[0], tEnd);
            else if (count > 0)
                AdvanceIonBatch(mine, moving, count, tEnd);
            for (int m = k; m < end; ++m)
                stopped[m] = store[static_cast<std::size_t>(active[m])].IonState != IonFlying;
        };
        const int groups = (to - from + group - 1) / group;
        if (parallel) {
            // Chunks of 64 ions: small enough that a thread that stalls holds up little.
            contexts.pool.For(groups, std::max(1, 64 / group), use,
                              [&](int thread, std::int64_t begin, std::int64_t end) {
                                  for (std::int64_t g = begin; g < end; ++g)
                                      advanceGroup(contexts[thread],
                                                   from + static_cast<int>(g * group));
                              });
            contexts.choice.Took(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                to - from);
            contexts.ReplayMessages(sim);
        } else {
            for (int g = 0; g < groups; ++g)
                advanceGroup(ctx, from + g * group);
        }
        if (exchange) {
            exchange->Exchange(sim, n);
            for (int k = 0; k < n; ++k)
                stopped[k] = store[static_cast<std::size_t>(active[k])].IonState != IonFlying;
        }
        // The same compaction as below, on the flags the advance left.
        run.FlyingIons = CompactActive(sim, stopped, n, 1);
        AdvanceDDSClock(sim);
        return;
    }

    int i = 0, j = 0;
    TIon old;
    for (int m = 0; m < n; ++m) {
        TIon& ion = store[static_cast<std::size_t>(sim.ActiveList[static_cast<std::size_t>(i)])];
        if (!spaceCharge) ion.SCField = {};
        if (ion.State[0] < tEnd) {
            if (run.SectionOn) {
                old = ion;
                AdvanceIon_CPO(ctx, ion, tEnd);
                SectionCheck(sim, old, ion, controls, observer);
            } else {
                AdvanceIon_CPO(ctx, ion, tEnd);
            }
        }
        if (ion.IonState != IonFlying) {
            ++j;
            std::swap(sim.ActiveList[static_cast<std::size_t>(i)],
                      sim.ActiveList[static_cast<std::size_t>(n - j)]);
        } else {
            ++i;
        }
    }
    run.FlyingIons = i;
    AdvanceDDSClock(sim);
}

// The most clock steps the ions take in one go: enough that taking a batch's records into
// vector lanes and back is paid once for many steps, few enough that a stop request waits only
// milliseconds.
constexpr int kBlockSteps = StepPlan::kMaxSteps;
static_assert(kBlockSteps <= 32, "a step's stops are one bit of a 32-bit mask");

// Whether the ions can take several clock steps in one go: each ion's steps must depend on
// nothing but the ion and the clock of its step. Space charge couples the ions at every step,
// and a section check or a cluster's exchange acts between steps. The fields read each step's
// own clock (StepClock); the gas is looked up with the run's, so a gas field scaled by a signal
// that reads the clock (a digital one) keeps the run to one step at a time.
bool CanTakeSeveralSteps(const Simulation& sim, FlyContexts& contexts) {
    const RunState& run = sim.run;
    if (run.SectionOn || sim.settings.SpaceChargeOn() || sim.ionExchange ||
        contexts[0].simd == SimdLevel::None)
        return false;
    for (int r = 0; r <= sim.Regions.Count(); ++r) {
        const TARegion& region = sim.Regions[r];
        for (int f : {region.PressureField, region.TemperatureField, region.VelocityField}) {
            if (f <= 0) continue;
            const int signal = sim.Fields.Resolve(f).SignalIndex;
            if (signal >= 1 && !sim.Signals.Resolve(signal).CachesByTime()) return false;
        }
    }
    return true;
}

// The steps Step would take from now, found on a copy of the clock.
void PlanBlock(const Simulation& sim, StepPlan& plan) {
    RunState run = sim.run;
    SignalClock clock = sim.clock;
    plan.steps = 0;
    while (plan.steps < kBlockSteps) {
        const int j = plan.steps++;
        plan.tStart[j] = run.SimTime;
        plan.tEnd[j] = NextStepEnd(run);
        plan.signals[j] = clock;
        plan.clock[j] = {run.IntegrationStep, run.StepCounter, &plan.signals[j], run.SimTime};
        AdvanceClock(run, clock);
        if (SampleDue(run) || !(run.SimTime < run.StopTime)) break;
    }
}

// The steps of `plan` for every flying ion, each batch of ions through all of them before the
// next (AdvanceIonBatchSteps): the same ion steps, to the bit, as one Step after another. The
// clock then ticks as often as those steps would have made it tick: fewer when every ion
// stopped before the last.
void StepBlock(Simulation& sim, FlyContexts& contexts, const StepPlan& plan) {
    RunState& run = sim.run;
    std::vector<TIon>& store = sim.IonStore();
    const int n = run.FlyingIons;
    const bool parallel = contexts.Threads() > 1 && n >= kIonsPerThread * contexts.Threads();
    const int use = parallel ? contexts.choice.Next() : 1;
    const auto started = std::chrono::steady_clock::now();
    const std::int32_t* active = sim.ActiveList.data();
    // Per position of the active list, 1 + the step in which its ion stopped, or 0.
    contexts.stopped.resize(static_cast<std::size_t>(n));
    unsigned char* stopped = contexts.stopped.data();
    std::atomic<int> taken{1};
    auto advanceGroup = [&](IonAdvanceContext& mine, int k) {
        const int end = std::min(n, k + kBatchLanes);
        PrefetchRecords(store, active, end, std::min(n, end + kBatchLanes));
        TIon* group[kBatchLanes];
        int count = 0;
        for (int m = k; m < end; ++m) {
            TIon& ion = store[static_cast<std::size_t>(active[m])];
            ion.SCField = {};
            group[count++] = &ion;
        }
        const int steps = AdvanceIonBatchSteps(mine, group, count, plan, stopped + k);
        int seen = taken.load(std::memory_order_relaxed);
        while (steps > seen &&
               !taken.compare_exchange_weak(seen, steps, std::memory_order_relaxed)) {
        }
    };
    const int groups = (n + kBatchLanes - 1) / kBatchLanes;
    if (parallel) {
        // Chunks of one batch: a batch holds its ions for the whole block, and a thread that
        // loses its core holds up no more than that.
        contexts.pool.For(groups, 1, use, [&](int thread, std::int64_t begin, std::int64_t end) {
            for (std::int64_t g = begin; g < end; ++g)
                advanceGroup(contexts[thread], static_cast<int>(g * kBatchLanes));
        });
        contexts.choice.Took(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            static_cast<std::int64_t>(n) * plan.steps);
        contexts.ReplayMessages(sim);
    } else {
        for (int g = 0; g < groups; ++g)
            advanceGroup(contexts[0], g * kBatchLanes);
    }
    for (int j = 0, last = taken.load(); j < last; ++j) {
        NextStepEnd(run);
        AdvanceDDSClock(sim);
    }
    // The compactions the steps would have made one after another, each over what the one
    // before left flying.
    std::uint32_t stepsWithStops = 0;
    for (int m = 0; m < n; ++m)
        if (stopped[m]) stepsWithStops |= 1u << (stopped[m] - 1);
    int flying = n;
    for (int j = 0; j < plan.steps; ++j)
        if (stepsWithStops & (1u << j))
            flying = CompactActive(sim, stopped, flying, static_cast<unsigned char>(j + 1));
    run.FlyingIons = flying;
}

} // namespace

void FlyStep(Simulation& sim, FlyContexts& contexts, const RunControls& controls,
             FlyObserver& observer) {
    Step(sim, contexts[0], &contexts, controls, observer);
}

void FlyStep(Simulation& sim, IonAdvanceContext& ctx, const RunControls& controls,
             FlyObserver& observer) {
    Step(sim, ctx, nullptr, controls, observer);
}

void TakeSample(Simulation& sim, FlyObserver& observer) {
    observer.Sample(sim);
    if (sim.run.RecordTrajectories) observer.WriteTrajectoryRecord(sim);
    sim.run.FlyingAtSample = sim.run.FlyingIons;
    observer.ProcessEvents(sim);
}

namespace {

// Refuses, with the numbers, a run whose step is below the floor or whose ions would take more
// steps than the limit: either would run for ages with no message.
bool RunFitsLimits(Simulation& sim, const RunControls& controls) {
    const RunState& run = sim.run;
    const double first = controls.IntegrationStep_ns * 0.001;
    const double tick = run.ClockPeriod / std::max(1, run.StepsPerPeriod);
    if (!(first > 0)) return true; // the run loop reports it
    const double step = std::min(first, tick);
    if (!(step >= kMinIntegrationStep)) {
        sim.messages.ShowError(
            FormatText("The integration step of %g us (clock period %g us / %d steps) is below the "
                       "shortest step of %g us (1 fs).\r\nFly ions is aborted.",
                       step, run.ClockPeriod, run.StepsPerPeriod, kMinIntegrationStep));
        return false;
    }
    const double steps = std::max(0.0, controls.Tstop_ms * 1000.0 - run.SimTime) / step;
    const double ionSteps = steps * std::max(run.FlyingIons, 0);
    if (ionSteps > sim.maxIonSteps) {
        sim.messages.ShowError(FormatText(
            "The run would take %.3g ion-steps (%d ions, %.3g steps of %g us up to %g us), more "
            "than the limit of %.3g.\r\n%s\r\nFly ions is aborted.",
            ionSteps, run.FlyingIons, steps, step, controls.Tstop_ms * 1000.0, sim.maxIonSteps,
            std::string(kIonStepsHint)));
        return false;
    }
    return true;
}

FlyResult FlyUnguarded(Simulation& sim, RunControls& controls, FlyObserver& observer) {
    RunState& run = sim.run;
    FlyResult result;
    run.StopTime = controls.Tstop_ms * 1000.0;
    // What the window's labels and the runner's summary show, also for a run that never started.
    const auto summarise = [&] {
        result.SimTime = run.SimTime;
        result.Collisions = run.CollisionCount;
        result.TofText = FormatText("TOF= %10.3fus", run.SimTime);
        result.CpuText = FormatText("CPU= %8.3f s", result.CpuSeconds);
        result.CollisionsText = FormatText("%d Collisions", run.CollisionCount);
    };
    if (run.FlyingIons <= 0) {
        run.SimTime = run.StopTime;
        sim.messages.ShowWarning("No Ions to Fly");
        summarise();
        return result;
    }
    if (!RunFitsLimits(sim, controls)) {
        summarise();
        return result;
    }
    run.FlyRunning = true;
    run.StopRequested = false;
    run.SectionOn = controls.ConditionsON;
    run.SectionPosition = ParseDouble(controls.Z_Section);
    run.SectionAxis = controls.AxisSection;
    observer.RunStarted(sim);
    const std::clock_t cpuStart = std::clock();
    FlyContexts ctx(sim, sim.settings.ThreadCount());
    // The node-field tables of the arrays, by every thread; made by the first evaluation, one
    // thread built a large one while the others waited.
    if (ctx.Threads() > 1)
        for (int r = 0; r <= sim.Regions.Count(); ++r)
            for (int f : sim.Regions[r].Fields)
                if (const TEField& field = sim.Fields.Resolve(f);
                    sim.Regions[r].Enabled && field.Enabled)
                    PrepareNodeFieldTable(field, ctx.pool, ctx.Threads());

    run.IntegrationStep = controls.IntegrationStep_ns * 0.001;
    if (!(run.IntegrationStep > 0)) {
        sim.messages.ShowError("Zero or negative integration step\r\n\r\nFly ions is aborted.");
    } else {
        run.CollisionWarnings = 0;
        run.DiffusionWarnings = 0;
        if (run.FreshStart && run.SimTime + run.IntegrationStep < run.EarliestBirth) {
            while (!(run.SimTime + run.IntegrationStep > run.EarliestBirth))
                AdvanceDDSClock(sim);
        }
        run.StopTime = controls.Tstop_ms * 1000.0;
        if (run.SimTime + 0.5 * run.IntegrationStep >= run.StopTime) {
            // Fly with the stop time reached: exactly one step of the settings' length.
            run.IntegrationStep = controls.IntegrationStep_ns * 0.001;
            run.StopTime = run.SimTime + run.IntegrationStep;
            FlyStep(sim, ctx, controls, observer);
        } else {
            if (run.SamplingByDDS) {
                run.SampleStepDDS = std::max<long long>(1, RoundEven(controls.SamplingStep));
                long long f = RoundEven(controls.SampleStart);
                if (f < run.StepCounter)
                    while (f <= run.StepCounter)
                        f += run.SampleStepDDS;
                run.NextSampleStep = f;
            } else {
                run.SampleStepTime = controls.SamplingStep * 0.001;
                if (!(run.SampleStepTime > 0)) run.SampleStepTime = run.IntegrationStep;
                double f = controls.SampleStart * 0.001;
                if (f < run.SimTime)
                    while (f <= run.SimTime)
                        f += run.SampleStepTime;
                run.NextSampleTime = f;
            }
            if (run.FreshStart && run.RecordTrajectories && !observer.OpenTrajectory(sim))
                run.RecordTrajectories = false;
            // Up to the next sample, the steps to come; up to the first that reaches the stop time.
            StepPlan plan;
            while (run.SimTime < run.StopTime && run.FlyingIons > 0 && !run.StopRequested) {
                // Between samples the ions may take several steps at a time, with the same
                // result as one step after another.
                if (CanTakeSeveralSteps(sim, ctx) && (PlanBlock(sim, plan), plan.steps > 1)) {
                    ++plan.serial;
                    StepBlock(sim, ctx, plan);
                } else {
                    FlyStep(sim, ctx, controls, observer);
                }
                if (SampleDue(run)) {
                    TakeSample(sim, observer);
                    if (run.SamplingByDDS)
                        run.NextSampleStep += run.SampleStepDDS;
                    else
                        run.NextSampleTime += run.SampleStepTime;
                }
            }
            if (run.ExitRequested) {
                run.FlyRunning = false;
                result.Exited = true;
                return result;
            }
        }
    }
    controls.Tstop_ms = run.SimTime / 1000.0;
    result.CpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    summarise();
    run.FreshStart = false;
    if (run.RecordTrajectories && run.FlyingIons == 0) observer.CloseTrajectory(sim);
    run.FlyRunning = false;
    if (run.CollisionWarnings > 1000)
        sim.messages.ShowWarning("Probability of collisions at more than 1000 steps is greater "
                                 "1/3.\r\nSimulation might be inconsistent.\r\nTry to reduce "
                                 "integration step.");
    if (run.CollisionWarnings < 0)
        sim.messages.ShowWarning(
            "Negative Probability of collisions is detected!\r\nSimulation is not consistent.");
    if (run.DiffusionWarnings > 0)
        sim.messages.ShowWarning(FormatText(
            "Statistical diffusion: at %d ion steps the gas relaxed the ion's momentum fewer than "
            "%d times per step.\r\nDrift and diffusion jumps are not valid there: raise the "
            "pressure or the integration step, or use a collision model.",
            static_cast<int>(std::min<std::int64_t>(run.DiffusionWarnings, INT32_MAX)),
            static_cast<int>(kDiffusionRelaxations)));
    // The grid caches of every thread report their calls to the arrays they served.
    for (int t = 0; t < ctx.Threads(); ++t) {
        CollectGridCalls(sim.Grids, ctx[t].cache);
        if (ctx[t].partner) CollectGridCalls(sim.Grids, ctx[t].partner->cache);
    }
    observer.RunFinished(sim, result);
    return result;
}

} // namespace

FlyResult Fly(Simulation& sim, RunControls& controls, FlyObserver& observer) {
    try {
        return FlyUnguarded(sim, controls, observer);
    } catch (const std::bad_alloc&) {
        // What a run allocates grows with its ions and samples; the model's own memory stays.
        sim.run.FlyRunning = false;
        sim.messages.ShowError("STOP in Fly()\r\n" +
                               sim.memory.AllocationFailedText("flying the ions"));
        FlyResult result;
        result.SimTime = sim.run.SimTime;
        return result;
    }
}

} // namespace morvik
