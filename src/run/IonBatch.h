#pragma once

namespace morvik {

struct IonAdvanceContext;
struct TIon;

// Advances up to kBatchLanes ions to tFinal with the result of AdvanceIon_CPO for each, bit for
// bit. The ions that take one plain fixed Runge–Kutta step from the same time in the same box
// region, whose fields all have a batch form, are integrated together, one lane each, with the
// vectors of ctx.simd; a lane whose step leaves the region, meets an electrode or falls short of
// tFinal is redone alone from its unchanged state, and every other ion takes the pairs of
// AdvanceIonPair.
void AdvanceIonBatch(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal);

} // namespace morvik
