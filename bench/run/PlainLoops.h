#pragma once

// The limit a model's step is measured against: the same fixed-step Runge–Kutta over the same
// ions in the same field, written as a plain loop with no regions, signals, caches or checks.
// Each is timed scalar (one ion after another) and vectorised across ions (structure of arrays,
// the widest vectors the processor has).

#include <string>
#include <vector>

namespace morvik::bench {

// Ion states as the plain loops take them: x, y, z (mm), vx, vy, vz (mm/µs), and q/m·1e-6.
struct PlainIons {
    std::vector<double> x, y, z, vx, vy, vz, k;
};

// The trap of model A: E = −2·U(t)·(a·x, a·y, c·z) with U(t) = volts·cos(2π t / period).
struct PlainQuad {
    double a = 1.0 / 50, c = -2.0 / 50, volts = 600, period = 1.0;
};

// The same trap as a table of node fields (x, y, z per node) on a 101 × 101 × 201 grid of
// `step` mm that covers the positive octant; points are mirrored into it, and the field is the
// trilinear blend of the cell's eight corner fields (the bilinear scheme of a potential array).
struct PlainGrid {
    int nx = 101, ny = 101, nz = 201;
    double step = 0.2;
    std::vector<double> field;
    explicit PlainGrid(const PlainQuad& q);
};

struct PlainTiming {
    double scalarNs = 0, vectorNs = 0; // per ion-step
    std::string vectorIsa;             // the instruction set the vectorised loop ran with
};

// `steps` steps of `h` µs from t = 0 over copies of `ions`; the best of `repeat` timings.
PlainTiming TimeQuadLoops(const PlainIons& ions, const PlainQuad& q, double h, int steps,
                          int repeat);
PlainTiming TimeGridLoops(const PlainIons& ions, const PlainQuad& q, const PlainGrid& g, double h,
                          int steps, int repeat);

} // namespace morvik::bench
