#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/EvalCache.h"
#include "core/Integrators.h"
#include "core/Ion.h"
#include "core/Messages.h"
#include "core/Simd.h"
#include "core/Vec3.h"
#include "regions/RegionStores.h"
#include "signals/Clock.h"

namespace morvik {

class Simulation;
struct TIon;

// Everything the derivative of one ion needs, owned by the thread that advances the ion. The
// model is only read, so several contexts can advance different ions at once.
// The clock values an advance reads: the step's length (a boundary search's first try), its
// number (the key of the gas's random draws) and, when given, the synthesiser clock and run time
// the step's digital signals read. A run that takes its ions through several steps in one go
// points each context at the step being taken; otherwise the run's own clock holds.
struct StepClock {
    double length = 0;
    std::int64_t counter = 0;
    const SignalClock* signals = nullptr;
    double simTime = 0;
};

struct IonAdvanceContext {
    explicit IonAdvanceContext(Simulation& s, Messages* reportTo = nullptr);

    Simulation& sim;
    Messages& messages; // where this thread reports: the simulation's, or a deferred sink
    EvalCache cache;
    DriverFn driver;
    // Of the ion being integrated:
    int hint = 0; // its region at the start of the current driver call
    double K = 0; // AccelFactor
    Vec3 SC;      // space-charge field, V/mm
    double D = 0; // linear-drag coefficient, 1/µs
    Vec3 u;       // buffer-gas velocity, mm/µs
    // Signed mobility (m²/(V·s)) of an ion that drifts rather than flies (statistical
    // diffusion): its velocity is Mobility·E + u; 0 for every other ion.
    double Mobility = 0;
    double Diffusion = 0;  // mm²/µs
    double Relaxation = 0; // µs
    Vec3 Start;            // where the drifting ion began the advance, mm
    bool BoundaryCheck = true;
    // The vectors of AdvanceIonBatch; None advances every ion alone or in pairs.
    SimdLevel simd = SimdLevel::None;
    std::int64_t batchedSteps = 0;   // ion steps this context took in batches
    const StepClock* step = nullptr; // the step being taken, when not the run's current one
    // The signal values at the stage times of the steps a batch takes in one go, kept for the
    // other batches of this thread, which evaluate the same times (AdvanceIonBatchSteps).
    std::uint64_t planSignalsOf = 0;
    std::vector<double> planSignals;
    // Likewise the whole arguments of the steps the batches' step loop takes (IonBatch.cpp).
    std::shared_ptr<void> planSteps;
    // The context of the second ion of a pair (AdvanceIonPair), made on first use. It has its own
    // cache, so that two ions in different cells of a grid do not evict each other's coefficients;
    // whoever collects this context's grid calls collects its partner's too.
    std::unique_ptr<IonAdvanceContext> partner;
};

// The fields and signals an advance with `ctx` evaluates: the simulation's, at the clock of the
// step being taken.
RegionFields FieldsOf(const IonAdvanceContext& ctx);
SignalContext SignalsOf(const IonAdvanceContext& ctx);

// Reason codes the derivative leaves for the drivers.
enum AdvanceReason : int {
    ReasonNone = 0,
    ReasonElectrode = 1, // an electrode point of a region other than region 0
    ReasonRegionChange = 2,
    ReasonOutside = 3 // the point lies in no region at all
};

// The equations of motion of the ion in `context` (an IonAdvanceContext).
bool IonDerivatives(void* context, const double* y, double* dydx, int& reason);

// Moves one ion from its time to tFinal through the regions it crosses; an ion that leaves every
// region ends lost, one that meets an electrode ends splat.
void AdvanceIon_CPO(IonAdvanceContext& ctx, TIon& ion, double tFinal);

// Advances two ions to tFinal, as AdvanceIon_CPO does one after the other, with the same result.
// When each needs a single fixed Runge–Kutta step that crosses no boundary (nearly every step of
// a fixed-step run), the two steps are interleaved, so that one ion's evaluations run while the
// other's wait on their chain of dependent operations; any other ion takes AdvanceIon_CPO.
void AdvanceIonPair(IonAdvanceContext& ctx, TIon& a, TIon& b, double tFinal);

// The pieces of an advance that AdvanceIon_CPO, the pairs and the batches share. BeginAdvance
// takes the ion's drag (or drift) terms into ctx where the ion starts; EndAdvance lets the gas
// act over the time the ion flew.
void BeginAdvance(IonAdvanceContext& ctx, const TIon& ion);
void EndAdvance(IonAdvanceContext& ctx, TIon& ion, double tStart, double tFinal);
// True when RK4_Driver would take the ion to tFinal in one step: no interval error, and the step
// is the rest of the interval.
inline bool OneFixedStep(const TIon& ion, double tFinal) {
    const double t = ion.State[0], h = ion.StepHint;
    return ion.IonState == IonFlying && t < tFinal && h > 0 && tFinal - t <= h;
}

} // namespace morvik
