// The field solver against potentials known in closed form. Each geometry puts its electrode
// surfaces between nodes, so the fractional-distance stencils are what is tested; halving the
// step must cut the error about fourfold (second order, curved surfaces included).

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "solver/Geometry.h"
#include "solver/Laplace.h"

namespace morvik {
namespace {

Geometry Parse(const std::string& text) {
    Geometry g;
    std::string error;
    EXPECT_TRUE(ParseGeometry(text, "test.geo", g, error)) << error;
    return g;
}

// Solves and returns the largest difference from `exact` over the free nodes where `where`
// holds.
template <typename Exact, typename Where>
double MaxError(const Geometry& g, std::span<const double> volts, Exact exact, Where where,
                double tolerance = 1e-10) {
    LaplaceSolver solver;
    std::string error;
    EXPECT_TRUE(solver.Build(g, 0, error)) << error;
    const SolveResult r = solver.Solve(volts, tolerance, {}, 200);
    EXPECT_EQ(r.status, SolveStatus::Converged) << "residual " << r.residual;
    const auto u = solver.Potential();
    double worst = 0;
    for (int k = 0; k < g.nodes[2]; ++k)
        for (int j = 0; j < g.nodes[1]; ++j)
            for (int i = 0; i < g.nodes[0]; ++i) {
                const std::int64_t idx =
                    (static_cast<std::int64_t>(k) * g.nodes[1] + j) * g.nodes[0] + i;
                const Vec3 p = g.NodePoint(i, j, k);
                if (solver.ElectrodeAt(idx) >= 0 || !where(p)) continue;
                worst = std::max(worst, std::fabs(u[static_cast<std::size_t>(idx)] - exact(p)));
            }
    return worst;
}

TEST(LaplaceSolver, CoaxialCylindersFollowTheLogarithmAtSecondOrder) {
    const double a = 1.03, b = 4.07, v0 = 100;
    auto geometry = [&](double h) {
        const int nx = static_cast<int>(std::lround(2.0 / h)) + 1;
        const int ny = static_cast<int>(std::ceil(b / h)) + 2;
        return Parse("Array = Cylindrical\nNodes = " + std::to_string(nx) + ", " +
                     std::to_string(ny) + "\nGridStep [mm] = " + std::to_string(h) +
                     "\nFaces = Neumann\n"
                     "Electrode = 1\n Voltage = 100\n Box = -1, 10, 0, 1.03, -1, 1\nend\n"
                     "Electrode = 2\n Voltage = 0\n Box = -1, 10, 4.07, 100, -1, 1\nend\n");
    };
    const double volts[2] = {v0, 0};
    auto exact = [&](const Vec3& p) { return v0 * std::log(p.y / b) / std::log(a / b); };
    auto all = [](const Vec3&) { return true; };
    // Where the surfaces cut the grid lines moves with the step, and with it the error constant
    // of the fractional stencils (the same surface everywhere here, so nothing averages out):
    // single halvings give 3–3.7×, so the order is fitted over four steps.
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (double h : {0.2, 0.1, 0.05, 0.025}) {
        const double e = MaxError(geometry(h), volts, exact, all);
        if (h == 0.2) {
            EXPECT_LT(e, 0.05); // volts of 100
        }
        sx += std::log(h), sy += std::log(e), sxx += std::log(h) * std::log(h),
            sxy += std::log(h) * std::log(e);
    }
    const double order = (4 * sxy - sx * sy) / (4 * sxx - sx * sx);
    EXPECT_GT(order, 1.7);
}

TEST(LaplaceSolver, ConcentricSpheresFollowOneOverR) {
    const double a = 1.07, b = 3.93, v0 = 10;
    auto exact = [&](const Vec3& p) {
        const double r = p.Norm();
        return v0 * (1 / r - 1 / b) / (1 / a - 1 / b);
    };
    auto all = [](const Vec3&) { return true; };
    const double volts[2] = {v0, 0};
    // In a 3D array (one octant by three mirrors) and, through the axis rule, a cylindrical one.
    auto planar = [&](double h) {
        const int n = static_cast<int>(std::ceil(b / h)) + 2;
        const std::string ns = std::to_string(n);
        return Parse("Array = Planar3D\nNodes = " + ns + "," + ns + "," + ns +
                     "\nGridStep [mm] = " + std::to_string(h) +
                     "\nMirror = x y z\n"
                     "Electrode = 1\n Voltage = 10\n Sphere = 0, 0, 0, 1.07\nend\n"
                     "Electrode = 2\n Voltage = 0\n Box = -9, 9, -9, 9, -9, 9\n"
                     " Subtract = Sphere, 0, 0, 0, 3.93\nend\n");
    };
    auto cylindrical = [&](double h) {
        const int n = static_cast<int>(std::ceil(b / h)) + 2;
        const std::string ns = std::to_string(n);
        return Parse("Array = Cylindrical\nNodes = " + ns + "," + ns +
                     "\nGridStep [mm] = " + std::to_string(h) +
                     "\nMirror = x\n"
                     "Electrode = 1\n Voltage = 10\n Sphere = 0, 0, 0, 1.07\nend\n"
                     "Electrode = 2\n Voltage = 0\n Box = -9, 9, -9, 9, -9, 9\n"
                     " Subtract = Sphere, 0, 0, 0, 3.93\nend\n");
    };
    const double p1 = MaxError(planar(0.25), volts, exact, all);
    const double p2 = MaxError(planar(0.125), volts, exact, all);
    EXPECT_LT(p1, 0.05 * v0);
    EXPECT_GT(p1 / p2, 3.0) << p1 << " " << p2;
    const double c1 = MaxError(cylindrical(0.1), volts, exact, all);
    const double c2 = MaxError(cylindrical(0.05), volts, exact, all);
    EXPECT_LT(c1, 0.01 * v0);
    EXPECT_GT(c1 / c2, 3.0) << c1 << " " << c2;
}

TEST(LaplaceSolver, ParallelPlatesAreExactlyLinear) {
    // Planar 2D and 3D; a linear potential is exact in the fractional stencils too.
    const double volts[2] = {10, -5};
    auto exact = [&](const Vec3& p) { return 10 + (p.x - 0.37) * (-15 / (3.71 - 0.37)); };
    auto all = [](const Vec3&) { return true; };
    for (const char* kind : {"Planar2D\nNodes = 21, 7", "Planar3D\nNodes = 21, 7, 6"}) {
        const Geometry g = Parse(std::string("Array = ") + kind +
                                 "\nGridStep [mm] = 0.2\nFaces = Neumann\n"
                                 "Electrode = 1\n Voltage = 10\n HalfSpace = 0.37, 0, 0, -1, 0, 0\n"
                                 "end\nElectrode = 2\n Voltage = -5\n"
                                 " HalfSpace = 3.71, 0, 0, 1, 0, 0\nend\n");
        EXPECT_LT(MaxError(g, volts, exact, all), 1e-8) << kind;
    }
}

TEST(LaplaceSolver, IdealTrapIsQuadrupolarInside) {
    // Ring r² − 2z² = r0², end caps 2z² − r² = r0², ring at V0: V = V0/2 (1 + (r² − 2z²)/r0²)
    // wherever the truncation of the electrodes is far.
    const double r0 = 2.0, v0 = 100;
    auto geometry = [&](double h) {
        const int n = static_cast<int>(std::lround(8.0 / h)) + 1;
        const std::string ns = std::to_string(n);
        return Parse("Array = Planar3D\nNodes = " + ns + "," + ns + "," + ns +
                     "\nGridStep [mm] = " + std::to_string(h) +
                     "\nMirror = x y z\nFaces = Neumann\n"
                     "Electrode = 1\n Voltage = 100\n"
                     " Hyperboloid = Ring, 0, 0, 0, 0, 0, 1, 2, 1.41421356237, 20, 20\nend\n"
                     "Electrode = 2\n Voltage = 0\n"
                     " Hyperboloid = Caps, 0, 0, 0, 0, 0, 1, 2, 1.41421356237, 20, 20\nend\n");
    };
    auto exact = [&](const Vec3& p) {
        return v0 / 2 * (1 + (p.x * p.x + p.y * p.y - 2 * p.z * p.z) / (r0 * r0));
    };
    auto centre = [&](const Vec3& p) { return p.Norm() < 0.6 * r0; };
    const double volts[2] = {v0, 0};
    const double e1 = MaxError(geometry(0.25), volts, exact, centre);
    const double e2 = MaxError(geometry(0.125), volts, exact, centre);
    EXPECT_LT(e2, 0.01 * v0) << e1 << " " << e2;
}

TEST(LaplaceSolver, MultigridAgreesWithOverRelaxation) {
    const Geometry g = Parse("Array = Cylindrical\nNodes = 41, 17\nGridStep [mm] = 0.5\n"
                             "Electrode = 1\n Voltage = 7\n Tube = 2, 0, 0, 9, 0, 0, 3.3, 5\nend\n"
                             "Electrode = 2\n Voltage = -3\n Tube = 11, 0, 0, 18, 0, 0, 3.3, 5\n"
                             "end\n");
    const double volts[2] = {7, -3};
    LaplaceSolver mg, sor;
    std::string error;
    ASSERT_TRUE(mg.Build(g, 1, error)) << error;
    ASSERT_TRUE(sor.Build(g, 1, error)) << error;
    EXPECT_EQ(mg.Solve(volts, 1e-11).status, SolveStatus::Converged);
    EXPECT_EQ(sor.SolveSOR(volts, 1e-11, 100000).status, SolveStatus::Converged);
    for (std::size_t i = 0; i < mg.Potential().size(); ++i)
        ASSERT_NEAR(mg.Potential()[i], sor.Potential()[i], 1e-8) << i;
}

} // namespace
} // namespace morvik

namespace morvik {
namespace {

// Red-black sweeps, max-residual reductions and a thread count measured per solve: any
// number of threads gives the same bits.
TEST(LaplaceSolver, SameBitsOnAnyThreadCount) {
    const Geometry g = Parse("Array = Planar3D\nNodes = 45, 45, 45\nGridStep [mm] = 0.2\n"
                             "Mirror = x y\n"
                             "Electrode = 1\n Voltage = 30\n Tube = 0, 0, 1, 0, 0, 4, 3.1, 4\nend\n"
                             "Electrode = 2\n Voltage = -7\n Sphere = 1, 1, 6.5, 1.3\nend\n");
    const double volts[2] = {30, -7};
    std::vector<double> first;
    for (int threads : {1, 2}) {
        LaplaceSolver solver;
        std::string error;
        ASSERT_TRUE(solver.Build(g, threads, error)) << error;
        ASSERT_EQ(solver.Solve(volts, 1e-9).status, SolveStatus::Converged);
        const auto u = solver.Potential();
        if (first.empty())
            first.assign(u.begin(), u.end());
        else
            EXPECT_TRUE(std::equal(first.begin(), first.end(), u.begin()));
    }
}

} // namespace
} // namespace morvik
