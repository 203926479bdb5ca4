#pragma once

namespace morvik {

struct IonAdvanceContext;
struct StepClock;
struct TIon;

// Advances up to kBatchLanes ions to tFinal with the result of AdvanceIon_CPO for each, bit for
// bit. The ions that take one plain fixed Runge–Kutta step from the same time in the same box
// region, whose fields all have a batch form, are integrated together, one lane each, with the
// vectors of ctx.simd; a lane whose step leaves the region, meets an electrode or falls short of
// tFinal is redone alone from its unchanged state, and every other ion takes the pairs of
// AdvanceIonPair.
void AdvanceIonBatch(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal);

// The same batch through `steps` clock steps in one go: step j ends at tEnds[j] and reads the
// clock `clocks[j]` (the context's own when null). Each ion takes exactly the steps, and gets
// exactly the bits, that as many calls of AdvanceIonBatch between clock ticks would give it; an
// ion not yet born waits as it would there. stoppedAt (when given) gets, for each ion, 1 + the
// step in which it stopped, or 0. Returns 1 + the step after which no ion of the batch flies,
// or `steps`: as many clock ticks as a run of these ions alone would take.
int AdvanceIonBatchSteps(IonAdvanceContext& ctx, TIon* const* ions, int count, const double* tEnds,
                         const StepClock* clocks, int steps, unsigned char* stoppedAt);

} // namespace morvik
