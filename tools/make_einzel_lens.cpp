// Writes the cylindrical potential array of a three-tube einzel lens: the middle tube at 1 V,
// the outer tubes at 0 V, solved for Laplace's equation by successive over-relaxation.
//   make-einzel-lens OUT.pa
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "fields/grids/PAFile.h"

using namespace morvik;

namespace {

constexpr double kStep = 0.25;                // mm per grid unit
constexpr int kNx = 401, kNy = 41;            // 100 mm long, 10 mm radius
constexpr double kInner = 8.0;                // inner radius of the tubes, mm
constexpr double kGapStart[2] = {35.0, 63.0}; // the two 2 mm gaps
constexpr double kGapWidth = 2.0;

// 0 for the outer tubes, 1 for the middle one, -1 where there is no electrode.
int ElectrodeAt(int i, int j) {
    const double x = i * kStep, r = j * kStep;
    if (r < kInner) return -1;
    for (double g : kGapStart)
        if (x > g && x < g + kGapWidth) return -1;
    return (x >= kGapStart[0] + kGapWidth && x <= kGapStart[1]) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-einzel-lens OUT.pa\n");
        return 2;
    }
    std::vector<double> v(static_cast<std::size_t>(kNx) * kNy, 0.0);
    auto at = [&](int i, int j) -> double& { return v[static_cast<std::size_t>(j) * kNx + i]; };
    for (int j = 0; j < kNy; ++j)
        for (int i = 0; i < kNx; ++i)
            if (ElectrodeAt(i, j) >= 0) at(i, j) = ElectrodeAt(i, j);
    // Axisymmetric Laplace: V = [V(i±1) + (1 ± 1/2j) V(j±1)] / 4 off the axis and
    // [V(i±1) + 4 V(j=1)] / 6 on it; the open ends and the gaps' outer edge have zero gradient.
    const double omega = 1.9;
    double change = 1;
    int sweeps = 0;
    for (; sweeps < 50000 && change > 1e-10; ++sweeps) {
        change = 0;
        for (int j = 0; j < kNy; ++j)
            for (int i = 0; i < kNx; ++i) {
                if (ElectrodeAt(i, j) >= 0) continue;
                const double left = at(i > 0 ? i - 1 : 1, j);
                const double right = at(i < kNx - 1 ? i + 1 : kNx - 2, j);
                double target;
                if (j == 0) {
                    target = (left + right + 4 * at(i, 1)) / 6;
                } else {
                    const double up = at(i, j < kNy - 1 ? j + 1 : kNy - 2);
                    const double down = at(i, j - 1);
                    target = (left + right + (1 + 0.5 / j) * up + (1 - 0.5 / j) * down) / 4;
                }
                const double d = omega * (target - at(i, j));
                at(i, j) += d;
                change = std::max(change, std::fabs(d));
            }
    }
    // A field normalises an array by a tenth of its max voltage: 10 makes the array volts per
    // volt on the middle tube.
    const PAFileData data = MakePAData(
        0, kNx, kNy, 1, 2, 10.0, [&](int i, int j, int) { return at(i, j); },
        [&](int i, int j, int) { return ElectrodeAt(i, j) >= 0; });
    std::string error;
    if (!WritePA(argv[1], data, error)) {
        std::fprintf(stderr, "make-einzel-lens: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %d x %d nodes, %g mm per grid unit, %d sweeps, last change %.1e V\n", argv[1],
                kNx, kNy, kStep, sweeps, change);
    return 0;
}
