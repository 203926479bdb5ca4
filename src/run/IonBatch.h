#pragma once

#include <cstdint>

#include "run/IonAdvance.h"

namespace morvik {

// Advances up to kBatchLanes ions to tFinal with the result of AdvanceIon_CPO for each, bit for
// bit. The ions that take one plain fixed Runge–Kutta step from the same time in the same box
// region, whose fields all have a batch form, are integrated together, one lane each, with the
// vectors of ctx.simd; a lane whose step leaves the region, meets an electrode or falls short of
// tFinal is redone alone from its unchanged state, and every other ion takes the pairs of
// AdvanceIonPair.
void AdvanceIonBatch(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal);

// Clock steps taken in one go: step j runs from tStart[j] (the run's time before it) to
// tEnd[j] and reads the clock `clock[j]`.
struct StepPlan {
    static constexpr int kMaxSteps = 32;
    double tStart[kMaxSteps];
    double tEnd[kMaxSteps];
    StepClock clock[kMaxSteps];
    SignalClock signals[kMaxSteps]; // what clock[j].signals points at, when it does
    int steps = 0;
    // A number of its own for every plan of a run: the signal values a thread keeps for the
    // stage times of the plan's steps are the plan's (0: keep none).
    std::uint64_t serial = 0;
};

// The same batch through the steps of `plan` in one go. Each ion takes exactly the steps, and
// gets exactly the bits, that as many calls of AdvanceIonBatch between clock ticks would give
// it; an ion not yet born waits as it would there. stoppedAt (when given) gets, for each ion,
// 1 + the step in which it stopped, or 0. Returns 1 + the step after which no ion of the batch
// flies, or the plan's steps: as many clock ticks as a run of these ions alone would take.
int AdvanceIonBatchSteps(IonAdvanceContext& ctx, TIon* const* ions, int count, const StepPlan& plan,
                         unsigned char* stoppedAt);

} // namespace morvik
