#pragma once

// Vector widths of the batched evaluation, chosen when a run starts from what the processor
// offers. The batch kernels are plain loops over the lanes of a batch, compiled once per width
// with the matching target attribute (the shipped build assumes no more than SSE2); the lanes
// are independent ions and the kernels' files are compiled without contraction into fused
// multiply-adds, so every width gives the same bits, and the same as the per-ion path.

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define MORVIK_SIMD_X86 1
#define MORVIK_TARGET_AVX2 [[gnu::target("avx2")]]
#if defined(__clang__)
#define MORVIK_TARGET_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl")]]
#else
// GCC's generic tuning would otherwise keep to 256-bit vectors.
#define MORVIK_TARGET_AVX512 [[gnu::target("avx512f,avx512dq,avx512vl,prefer-vector-width=512")]]
#endif
#else
#define MORVIK_SIMD_X86 0
#endif

namespace morvik {

// The number of doubles a vector holds; None turns the batched evaluation off.
enum class SimdLevel : int { None = 0, Sse2 = 2, Avx2 = 4, Avx512 = 8 };

// The widest level this processor runs.
SimdLevel BestSimdLevel();

// The level a run uses: the best, unless MORVIK_SIMD names another ("off", "sse2", "avx2",
// "avx512"; one the processor lacks gives the best it has below it). For tests and benchmarks.
SimdLevel RunSimdLevel();

const char* SimdLevelName(SimdLevel level);

// Ions per batch: a multiple of every width, so the lane loops need no remainder.
inline constexpr int kBatchLanes = 16;

} // namespace morvik
