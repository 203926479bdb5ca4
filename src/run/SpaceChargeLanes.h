#pragma once

// The innermost sums of the space-charge tree: the field of a list of point sources at each of
// a group's particles. The sources of one particle are spread over a fixed number of lanes
// (source j goes to lane j mod the lane count, each lane summing in list order) and the lanes
// are added in one fixed tree, whatever vector width the processor offers; the widths differ
// only in how many lanes one instruction holds, so every width gives the same bits.

#include <cstddef>
#include <cstdint>

#include "core/Simd.h"

namespace morvik::spacecharge {

// Lanes of the double- and single-precision sums; the source lists are padded with sources of
// charge 0 to a multiple of these.
inline constexpr int kNearLanes = 8;
inline constexpr int kFarLanes = 16;

// The integer first guesses of the sums' reciprocal square roots: 1/√x ≈ bits(guess − bits(x)/2)
// to 3.4 % (Lomont's constants); Newton steps follow.
inline constexpr std::int32_t kRootGuess = 0x5f375a86;
inline constexpr std::uint64_t kRootGuessDouble = 0x5fe6eb50c7b537a9;

// e[t] = Σ_j Q_j·d/|d|³ with d = (tx, ty, tz)[t] − (X, Y, Z)_j over the n sources, for the
// `count` targets; a source at distance 0 adds nothing.
using NearSumsFn = void (*)(const double* tx, const double* ty, const double* tz, int count,
                            const double* X, const double* Y, const double* Z, const double* Q,
                            std::ptrdiff_t n, double* ex, double* ey, double* ez);
using FarSumsFn = void (*)(const float* tx, const float* ty, const float* tz, int count,
                           const float* X, const float* Y, const float* Z, const float* Q,
                           std::ptrdiff_t n, float* ex, float* ey, float* ez);

// One row of the direct pair sum, over the sources j of a block that starts at a multiple of
// kNearLanes (n a multiple of it): with r = |p − p_j|, g = 1/r³ (1/(r·rmin²) below rmin), adds
// g·Q_j·d to the row's lanes and subtracts g·q·d from (fx, fy, fz)_j. Pairs at distance 0 (and
// padding at NaN) are skipped; *smallest becomes the smallest r met. e gets the lanes' sum.
using DirectRowFn = void (*)(double px, double py, double pz, double q, const double* X,
                             const double* Y, const double* Z, const double* Q, std::ptrdiff_t n,
                             double rmin, double* fx, double* fy, double* fz, double* ex,
                             double* ey, double* ez, double* smallest);

struct SourceSums {
    NearSumsFn near;
    FarSumsFn far;
    DirectRowFn direct;
};

// Whether the processor has the fused multiply-add.
bool ProcessorHasFma();

// The kernels of a width; None (the per-ion setting) takes the SSE2 ones, which give the same.
// Without `fma` every width takes SSE2's with the fused multiply-adds done in software (tests ask
// for them on any processor).
SourceSums SourceSumsFor(SimdLevel level, bool fma = ProcessorHasFma());

} // namespace morvik::spacecharge
