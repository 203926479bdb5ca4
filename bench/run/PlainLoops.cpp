/*
 * Times a fixed-step fourth-order Runge–Kutta over ions held as separate arrays, in either an
 * analytic quadrupole or the same field tabulated on a grid, once as a scalar loop and once
 * vectorised across ions. Time chooses the vectorised entry point from the processor's features at
 * run time: AVX-512, then AVX2, else SSE2. Each timed pass copies the ions afresh, so every pass
 * starts from the same state, and the fastest of `repeat` passes is kept as nanoseconds per
 * ion-step. Each step evaluates the signal at its start, midpoint and end once, for all ions. Rk4
 * then calls Accel four times per ion, and Accel uses either the analytic formula or the mirrored
 * grid lookup.
 */
#include "PlainLoops.h"

#include "core/Simd.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

// The scalar loops must stay scalar whatever the compiler's vectoriser would make of them.
#if defined(__clang__)
#define MORVIK_SCALAR_LOOP _Pragma("clang loop vectorize(disable) interleave(disable)")
#define MORVIK_NO_VECTORISE
#else
#define MORVIK_SCALAR_LOOP
#define MORVIK_NO_VECTORISE [[gnu::optimize("no-tree-vectorize")]]
#endif

namespace morvik::bench {

namespace {

constexpr double kTwoPi = 6.283185307179586;

// Pointers into one copy of PlainIons; each step overwrites positions and velocities in place, and
// k is only read. n is taken from the length of x, so all seven arrays must be at least that long.
struct Ions {
    double *x, *y, *z, *vx, *vy, *vz;
    const double* k;
    std::size_t n;
};

// The signal at the three times of a step's stages.
struct StageSignals {
    double u0, u1, u2;
};

// With period 1 and t = 0.25, w·t = π/2, so u0 = 0. The u1 value serves both midpoint stages.
StageSignals Signals(const PlainQuad& q, double t, double h) {
    const double w = kTwoPi / q.period;
    return {q.volts * std::cos(w * t), q.volts * std::cos(w * (t + 0.5 * h)),
            q.volts * std::cos(w * (t + h))};
}

// Node field of the grid per volt of the signal, trilinear in the cell; `p` mirrored into the
// positive octant by the caller.
[[gnu::always_inline]] inline void GridField(const PlainGrid& g, double inv, double px, double py,
                                             double pz, double& ex, double& ey, double& ez) {
    const double gx = px * inv, gy = py * inv, gz = pz * inv;
    // Each index is clamped to n − 2 so that the cell's +1 corner stays inside the table. A point
    // exactly on the far face, gx = 100, gets i = 99 and u = 1.
    const int i = std::min(static_cast<int>(gx), g.nx - 2);
    const int j = std::min(static_cast<int>(gy), g.ny - 2);
    const int k = std::min(static_cast<int>(gz), g.nz - 2);
    const double u = gx - i, v = gy - j, w = gz - k;
    // Each node holds three doubles in x, y, z order, with x the fastest index. The corner offsets
    // are therefore 3 for +x, 3·nx for +y and 3·nx·ny for +z.
    const std::ptrdiff_t sy = g.nx, sz = static_cast<std::ptrdiff_t>(g.nx) * g.ny;
    const std::ptrdiff_t base = i + j * sy + k * sz;
    const double* f = g.field.data() + 3 * base;
    const std::ptrdiff_t dy = 3 * sy, dz = 3 * sz;
    const double x0 = 1 - u, y0 = 1 - v, z0 = 1 - w;
    // Each weight is a product of u or 1 − u, v or 1 − v, and w or 1 − w, so the eight weights sum
    // to 1. At the cell centre, u = v = w = 0.5, each weight is 1/8.
    const double w0 = x0 * y0 * z0, w1 = u * y0 * z0, w2 = x0 * v * z0, w3 = x0 * y0 * w,
                 w4 = u * v * z0, w5 = u * y0 * w, w6 = x0 * v * w, w7 = u * v * w;
    const double* c[8] = {f,          f + 3,      f + dy,      f + dz,
                          f + 3 + dy, f + 3 + dz, f + dy + dz, f + 3 + dy + dz};
    const double wt[8] = {w0, w1, w2, w3, w4, w5, w6, w7};
    ex = ey = ez = 0;
    for (int q = 0; q < 8; ++q) {
        ex += wt[q] * c[q][0];
        ey += wt[q] * c[q][1];
        ez += wt[q] * c[q][2];
    }
}

// Acceleration of one ion at (px, py, pz) by signal u: the analytic quadrupole or the grid.
template <bool Grid>
[[gnu::always_inline]] inline void Accel(const PlainQuad& q, const PlainGrid* g, double u, double k,
                                         double px, double py, double pz, double& ax, double& ay,
                                         double& az) {
    // The grid holds the field per volt in the positive octant only. Each component of this field
    // is odd in its own coordinate, so the sign is restored from the unmirrored coordinate before
    // scaling by u·k.
    if constexpr (Grid) {
        const double inv = 1.0 / g->step;
        double ex, ey, ez;
        GridField(*g, inv, std::fabs(px), std::fabs(py), std::fabs(pz), ex, ey, ez);
        const double s = u * k;
        ax = s * (px < 0 ? -ex : ex);
        ay = s * (py < 0 ? -ey : ey);
        az = s * (pz < 0 ? -ez : ez);
    } else {
        // This is the analytic field E = −2·U·(a·x, a·y, c·z) of PlainQuad, scaled by k into an
        // acceleration.
        const double s = -2.0 * u * k;
        ax = s * q.a * px;
        ay = s * q.a * py;
        az = s * q.c * pz;
    }
}

// One Runge–Kutta step of ion i.
template <bool Grid>
[[gnu::always_inline]] inline void Rk4(const PlainQuad& q, const PlainGrid* g,
                                       const StageSignals& s, double h, Ions o, std::size_t i) {
    // The four stages sample the field at t, twice at t + h/2 and at t + h. Each stage's velocity
    // also serves as the position slope, and the final update weights the stages 1, 2, 2, 1 over
    // 6.
    const double k = o.k[i], hh = 0.5 * h;
    const double x = o.x[i], y = o.y[i], z = o.z[i], vx = o.vx[i], vy = o.vy[i], vz = o.vz[i];
    double a1x, a1y, a1z, a2x, a2y, a2z, a3x, a3y, a3z, a4x, a4y, a4z;
    Accel<Grid>(q, g, s.u0, k, x, y, z, a1x, a1y, a1z);
    const double x2 = x + hh * vx, y2 = y + hh * vy, z2 = z + hh * vz;
    const double vx2 = vx + hh * a1x, vy2 = vy + hh * a1y, vz2 = vz + hh * a1z;
    Accel<Grid>(q, g, s.u1, k, x2, y2, z2, a2x, a2y, a2z);
    const double x3 = x + hh * vx2, y3 = y + hh * vy2, z3 = z + hh * vz2;
    const double vx3 = vx + hh * a2x, vy3 = vy + hh * a2y, vz3 = vz + hh * a2z;
    Accel<Grid>(q, g, s.u1, k, x3, y3, z3, a3x, a3y, a3z);
    const double x4 = x + h * vx3, y4 = y + h * vy3, z4 = z + h * vz3;
    const double vx4 = vx + h * a3x, vy4 = vy + h * a3y, vz4 = vz + h * a3z;
    Accel<Grid>(q, g, s.u2, k, x4, y4, z4, a4x, a4y, a4z);
    const double h6 = h / 6.0;
    o.x[i] = x + h6 * (vx + vx4 + 2.0 * (vx2 + vx3));
    o.y[i] = y + h6 * (vy + vy4 + 2.0 * (vy2 + vy3));
    o.z[i] = z + h6 * (vz + vz4 + 2.0 * (vz2 + vz3));
    o.vx[i] = vx + h6 * (a1x + a4x + 2.0 * (a2x + a3x));
    o.vy[i] = vy + h6 * (a1y + a4y + 2.0 * (a2y + a3y));
    o.vz[i] = vz + h6 * (a1z + a4z + 2.0 * (a2z + a3z));
}

template <bool Grid>
MORVIK_NO_VECTORISE void StepsScalar(const PlainQuad& q, const PlainGrid* g, double h, int steps,
                                     Ions o) {
    // Step s starts at s·h, counted from zero on every call, so repeated passes see the same
    // signal phases.
    for (int s = 0; s < steps; ++s) {
        const StageSignals u = Signals(q, s * h, h);
        MORVIK_SCALAR_LOOP
        for (std::size_t i = 0; i < o.n; ++i)
            Rk4<Grid>(q, g, u, h, o, i);
    }
}

template <bool Grid>
[[gnu::always_inline]] inline void StepsVector(const PlainQuad& q, const PlainGrid* g, double h,
                                               int steps, Ions o) {
    for (int s = 0; s < steps; ++s) {
        const StageSignals u = Signals(q, s * h, h);
#pragma omp simd
        // The ions are independent of one another, and Rk4 is inlined, so the loop can be split
        // across vector lanes.
        for (std::size_t i = 0; i < o.n; ++i)
            Rk4<Grid>(q, g, u, h, o, i);
    }
}

// The three wrappers compile the same body for different instruction sets through their target
// attributes. A wrapper may run only on a processor that has its set, and Time checks this before
// choosing one.
template <bool Grid>
MORVIK_TARGET_AVX512 void StepsAvx512(const PlainQuad& q, const PlainGrid* g, double h, int steps,
                                      Ions o) {
    StepsVector<Grid>(q, g, h, steps, o);
}
template <bool Grid>
MORVIK_TARGET_AVX2 void StepsAvx2(const PlainQuad& q, const PlainGrid* g, double h, int steps,
                                  Ions o) {
    StepsVector<Grid>(q, g, h, steps, o);
}
template <bool Grid>
void StepsSse2(const PlainQuad& q, const PlainGrid* g, double h, int steps, Ions o) {
    StepsVector<Grid>(q, g, h, steps, o);
}

template <bool Grid>
PlainTiming Time(const PlainIons& ions, const PlainQuad& q, const PlainGrid* g, double h, int steps,
                 int repeat) {
    using Steps = void (*)(const PlainQuad&, const PlainGrid*, double, int, Ions);
    Steps vector = &StepsSse2<Grid>;
    PlainTiming r;
    r.vectorIsa = "SSE2";
    // __builtin_cpu_init has to run before __builtin_cpu_supports. The AVX-512 path needs all
    // three of F, DQ and VL.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
        __builtin_cpu_supports("avx512vl")) {
        vector = &StepsAvx512<Grid>;
        r.vectorIsa = "AVX-512";
    } else if (__builtin_cpu_supports("avx2")) {
        vector = &StepsAvx2<Grid>;
        r.vectorIsa = "AVX2";
    }
    // Each pass flies a fresh copy of the ions and returns nanoseconds per ion-step. For example,
    // 0.01 s for 10^4 ions over 1000 steps gives 1e9·0.01/10^7 = 1 ns.
    const auto once = [&](Steps run) {
        PlainIons c = ions;
        const Ions o{c.x.data(),  c.y.data(),  c.z.data(), c.vx.data(),
                     c.vy.data(), c.vz.data(), c.k.data(), c.x.size()};
        const auto start = std::chrono::steady_clock::now();
        run(q, g, h, steps, o);
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return 1e9 * s / (static_cast<double>(o.n) * steps);
    };
    // Starting at 1e300 makes the first pass always the minimum. The scalar and vector passes
    // alternate, so both run under similar machine conditions.
    r.scalarNs = r.vectorNs = 1e300;
    for (int k = 0; k < repeat; ++k) {
        r.scalarNs = std::min(r.scalarNs, once(&StepsScalar<Grid>));
        r.vectorNs = std::min(r.vectorNs, once(vector));
    }
    return r;
}

} // namespace

// Node (i, j, k) holds the analytic field per volt at x = i·step, y = j·step and z = k·step. With
// a = 1/50 and step 0.2, node i = 10 sits at x = 2 and gets −2·0.02·2 = −0.08. The field is linear
// in each coordinate, so trilinear blending reproduces it exactly inside the grid.
PlainGrid::PlainGrid(const PlainQuad& q) {
    field.resize(3 * static_cast<std::size_t>(nx) * ny * nz);
    std::size_t at = 0;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                field[at++] = -2.0 * q.a * i * step;
                field[at++] = -2.0 * q.a * j * step;
                field[at++] = -2.0 * q.c * k * step;
            }
}

PlainTiming TimeQuadLoops(const PlainIons& ions, const PlainQuad& q, double h, int steps,
                          int repeat) {
    // A null grid selects the analytic path.
    return Time<false>(ions, q, nullptr, h, steps, repeat);
}

PlainTiming TimeGridLoops(const PlainIons& ions, const PlainQuad& q, const PlainGrid& g, double h,
                          int steps, int repeat) {
    return Time<true>(ions, q, &g, h, steps, repeat);
}

} // namespace morvik::bench
