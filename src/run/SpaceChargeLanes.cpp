/*
 * Builds one set of space-charge source-sum kernels per instruction width and returns the set that
 * matches a requested width. With SSE2, each namespace defines its vector types and its
 * square-root and fused multiply-add macros, then includes the same lane code, so the widths
 * differ only in the instructions those macros stand for. The plain SSE2 set does its fused
 * multiply-adds in software. Without SSE2, scalar loops keep the same lane split and summation
 * tree using plain arrays. SourceSumsFor picks the set at run time from the level and the
 * processor's FMA support.
 */
#include "run/SpaceChargeLanes.h"

#include <cmath>

#if defined(__SSE2__)
#include <immintrin.h>
#else
#include <cstdint>
#include <cstring>
#endif

namespace morvik::spacecharge {

namespace {

#if defined(__SSE2__)

// A processor without the fused multiply-add (before AVX2) computes it lane by lane in software:
// slow, but the same bits as every other width.
template <class V, class T, int N> V SoftFma(V a, V b, V c, bool negate) {
    // The vectors are copied into arrays of N lanes and back. std::fma rounds once, like the
    // hardware instruction, and negate flips the first factor so the call gives c − a·b for the
    // FNMA forms.
    T x[N], y[N], z[N];
    __builtin_memcpy(x, &a, sizeof a), __builtin_memcpy(y, &b, sizeof b);
    __builtin_memcpy(z, &c, sizeof c);
    for (int l = 0; l < N; ++l)
        z[l] = std::fma(negate ? -x[l] : x[l], y[l], z[l]);
    __builtin_memcpy(&c, z, sizeof c);
    return c;
}

namespace sse2 {
#define LANES_TARGET
using VD = __m128d;
using VF = __m128;
#define LANES_SQRT_PD _mm_sqrt_pd
#define LANES_SQRT_PS _mm_sqrt_ps
#define LANES_FMA_PD(a, b, c) SoftFma<__m128d, double, 2>(a, b, c, false)
#define LANES_FMA_PS(a, b, c) SoftFma<__m128, float, 4>(a, b, c, false)
#define LANES_FNMA_PD(a, b, c) SoftFma<__m128d, double, 2>(a, b, c, true)
#define LANES_FNMA_PS(a, b, c) SoftFma<__m128, float, 4>(a, b, c, true)
#include "run/SpaceChargeLanes.inc"
} // namespace sse2

#if MORVIK_SIMD_X86
// SSE2's width with the fused multiply-add of a newer processor.
namespace sse2fma {
// The target attribute lets this namespace's functions use FMA instructions in a file built for
// SSE2 only; SourceSumsFor hands them out only when its fma flag is set.
#define LANES_TARGET [[gnu::target("fma")]]
using VD = __m128d;
using VF = __m128;
#define LANES_SQRT_PD _mm_sqrt_pd
#define LANES_SQRT_PS _mm_sqrt_ps
#define LANES_FMA_PD _mm_fmadd_pd
#define LANES_FMA_PS _mm_fmadd_ps
#define LANES_FNMA_PD _mm_fnmadd_pd
#define LANES_FNMA_PS _mm_fnmadd_ps
#include "run/SpaceChargeLanes.inc"
} // namespace sse2fma

namespace avx2 {
#define LANES_TARGET [[gnu::target("avx2,fma")]]
using VD = __m256d;
using VF = __m256;
#define LANES_SQRT_PD _mm256_sqrt_pd
#define LANES_SQRT_PS _mm256_sqrt_ps
#define LANES_FMA_PD _mm256_fmadd_pd
#define LANES_FMA_PS _mm256_fmadd_ps
#define LANES_FNMA_PD _mm256_fnmadd_pd
#define LANES_FNMA_PS _mm256_fnmadd_ps
#include "run/SpaceChargeLanes.inc"
} // namespace avx2

namespace avx512 {
#define LANES_TARGET MORVIK_TARGET_AVX512
using VD = __m512d;
using VF = __m512;
// The masked forms with every lane set: GCC 12 warns about the unmasked ones' undefined input.
#define LANES_SQRT_PD(a) _mm512_maskz_sqrt_pd(0xFF, a)
// 0xFF covers the 8 double lanes of a 512-bit register and 0xFFFF its 16 float lanes.
#define LANES_SQRT_PS(a) _mm512_maskz_sqrt_ps(0xFFFF, a)
#define LANES_FMA_PD _mm512_fmadd_pd
#define LANES_FMA_PS _mm512_fmadd_ps
#define LANES_FNMA_PD _mm512_fnmadd_pd
#define LANES_FNMA_PS _mm512_fnmadd_ps
#include "run/SpaceChargeLanes.inc"
} // namespace avx512
#endif

#else

// Without SSE2 the lanes are plain arrays: the same sums, one lane after another.
namespace scalar {
// The vector widths' reciprocal roots.
template <class T, class Bits, Bits kGuess, int kSteps> T RootOf(T x) {
    Bits i;
    std::memcpy(&i, &x, sizeof i);
    // Halving the bit pattern and subtracting it from the constant roughly halves and negates the
    // exponent, giving a first guess at x^(−1/2) for the Newton steps below to refine.
    i = kGuess - (i >> 1);
    T y;
    std::memcpy(&y, &i, sizeof y);
    const T hx = T(0.5) * x;
    for (int k = 0; k < kSteps; ++k)
        y = y * std::fma(-hx, y * y, T(1.5));
    return y;
}
inline float RootOf(float x) {
    return RootOf<float, std::int32_t, kRootGuess, 2>(x);
}
inline double RootOf(double x) {
    return RootOf<double, std::uint64_t, kRootGuessDouble, 4>(x);
}
template <class T> T Cube(T y) {
    return y * y * y;
}
template <class T, int L>
void Sums(const T* tx, const T* ty, const T* tz, int count, const T* X, const T* Y, const T* Z,
          const T* Q, std::ptrdiff_t n, T* ex, T* ey, T* ez) {
    for (int t = 0; t < count; ++t) {
        T sx[L] = {}, sy[L] = {}, sz[L] = {};
        // Source j + l always goes to lane l, so n must be a multiple of L; each lane sums its own
        // sources in list order.
        for (std::ptrdiff_t j = 0; j < n; j += L)
            for (int l = 0; l < L; ++l) {
                const T dx = tx[t] - X[j + l], dy = ty[t] - Y[j + l], dz = tz[t] - Z[j + l];
                const T r2 = std::fma(dz, dz, std::fma(dy, dy, dx * dx));
                // g = Q·r^−3, taken from the cube of the reciprocal root; r2 = 0 adds nothing
                // instead of an infinite term.
                const T g = r2 > 0 ? Q[j + l] * Cube(RootOf(r2)) : T(0);
                sx[l] = std::fma(g, dx, sx[l]), sy[l] = std::fma(g, dy, sy[l]);
                sz[l] = std::fma(g, dz, sz[l]);
            }
        // The lanes' fixed tree of sums.
        for (int w = 1; w < L; w *= 2)
            for (int l = 0; l < L; l += 2 * w)
                sx[l] += sx[l + w], sy[l] += sy[l + w], sz[l] += sz[l + w];
        // For L = 8 the tree above adds ((0+1)+(2+3))+((4+5)+(6+7)), leaving the total in lane 0.
        ex[t] = sx[0], ey[t] = sy[0], ez[t] = sz[0];
    }
}

void DirectRow(double px, double py, double pz, double qi, const double* X, const double* Y,
               const double* Z, const double* Q, std::ptrdiff_t n, double rmin, double* fx,
               double* fy, double* fz, double* ex, double* ey, double* ez, double* smallest) {
    constexpr int L = kNearLanes;
    double sx[L] = {}, sy[L] = {}, sz[L] = {};
    for (std::ptrdiff_t j = 0; j < n; j += L)
        for (int l = 0; l < L; ++l) {
            const double dx = px - X[j + l], dy = py - Y[j + l], dz = pz - Z[j + l];
            const double r2 = dx * dx + dy * dy + dz * dz;
            // !(r2 > 0) skips both coincident pairs and NaN-padded sources before either can touch
            // *smallest or the forces.
            if (!(r2 > 0)) continue;
            const double r = std::sqrt(r2);
            *smallest = r < *smallest ? r : *smallest;
            // Inside rmin the force is softened: with rmin = 1 and r = 0.5, g = 1/(0.5·1) = 2
            // instead of 1/r³ = 8.
            const double g = 1.0 / (r >= rmin ? r2 * r : r * (rmin * rmin));
            const double gj = g * Q[j + l], gi = g * qi;
            sx[l] += gj * dx, sy[l] += gj * dy, sz[l] += gj * dz;
            // The source gets the opposite push, scaled by the row particle's charge qi rather
            // than by its own Q.
            fx[j + l] -= gi * dx, fy[j + l] -= gi * dy, fz[j + l] -= gi * dz;
        }
    for (int w = 1; w < L; w *= 2)
        for (int l = 0; l < L; l += 2 * w)
            sx[l] += sx[l + w], sy[l] += sy[l + w], sz[l] += sz[l + w];
    *ex = sx[0], *ey = sy[0], *ez = sz[0];
}
} // namespace scalar

#endif

} // namespace

bool ProcessorHasFma() {
#if MORVIK_SIMD_X86
    // __builtin_cpu_init fills the CPU feature data, so the query also works when called before
    // static constructors have run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("fma");
#else
    return true;
#endif
}

SourceSums SourceSumsFor(SimdLevel level, bool fma) {
#if defined(__SSE2__)
#if MORVIK_SIMD_X86
    // Order matters: AVX-512 and AVX2 are reached only with FMA, and any other level with FMA,
    // None included, falls to the SSE2-width FMA set.
    if (fma && level == SimdLevel::Avx512)
        return {&avx512::NearSums, &avx512::FarSums, &avx512::DirectRow};
    if (fma && level == SimdLevel::Avx2) return {&avx2::NearSums, &avx2::FarSums, &avx2::DirectRow};
    if (fma) return {&sse2fma::NearSums, &sse2fma::FarSums, &sse2fma::DirectRow};
#endif
    (void)level, (void)fma;
    // Without FMA, every level gets the SSE2 set whose fused multiply-adds run in software.
    return {&sse2::NearSums, &sse2::FarSums, &sse2::DirectRow};
#else
    (void)level, (void)fma;
    // Without SSE2 the level and the flag are ignored: the double sums use kNearLanes lanes and
    // the float sums kFarLanes.
    return {&scalar::Sums<double, kNearLanes>, &scalar::Sums<float, kFarLanes>, &scalar::DirectRow};
#endif
}

} // namespace morvik::spacecharge
