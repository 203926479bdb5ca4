/*
 * Picks the vector width for batched evaluation. It starts from the widest the processor supports,
 * which the MORVIK_SIMD environment variable can turn off or lower but never raise. It also names
 * each level for display.
 */
#include "core/Simd.h"

#include <cstdlib>
#include <cstring>

namespace morvik {

SimdLevel BestSimdLevel() {
#if MORVIK_SIMD_X86
    __builtin_cpu_init();
    // AVX-512 counts only when all three extensions are present: the AVX-512 kernels are compiled
    // for exactly these three.
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl"))
        return SimdLevel::Avx512;
    if (__builtin_cpu_supports("avx2")) return SimdLevel::Avx2;
#endif
    return SimdLevel::Sse2;
}

SimdLevel RunSimdLevel() {
    const SimdLevel best = BestSimdLevel();
    const char* asked = std::getenv("MORVIK_SIMD");
    if (!asked || !*asked) return best;
    // Compares the enum values, which are lane counts, so a request above the processor's best
    // gives the best. For example, avx512 on an AVX2-only processor gives Avx2.
    const auto capped = [best](SimdLevel l) {
        return static_cast<int>(l) <= static_cast<int>(best) ? l : best;
    };
    if (std::strcmp(asked, "off") == 0) return SimdLevel::None;
    if (std::strcmp(asked, "sse2") == 0) return capped(SimdLevel::Sse2);
    if (std::strcmp(asked, "avx2") == 0) return capped(SimdLevel::Avx2);
    if (std::strcmp(asked, "avx512") == 0) return capped(SimdLevel::Avx512);
    return best;
}

const char* SimdLevelName(SimdLevel level) {
    switch (level) {
    case SimdLevel::None:
        return "per ion";
    case SimdLevel::Sse2:
        return "SSE2";
    case SimdLevel::Avx2:
        return "AVX2";
    case SimdLevel::Avx512:
        return "AVX-512";
    }
    return "?";
}

} // namespace morvik
