// Devices of real electrodes, refined from the examples' geometry files and checked against
// theory: a Paul trap whose flown secular frequency must follow the quadrupole strength of the
// solved array, and round quadrupole rods whose multipole content must be the known one.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/Secular.h"
#include "core/Messages.h"
#include "fields/grids/PAFile.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "solver/Geometry.h"
#include "solver/Refine.h"
#include "workbench/WorkBenchFile.h"

namespace morvik {
namespace {

struct ZRecorder : FlyObserver {
    std::vector<double> t, z;
    void Sample(Simulation& sim) override {
        const TIon& ion = sim.IonStore().front();
        t.push_back(ion.State[0]);
        z.push_back(ion.State[3]);
    }
};

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Refines an example's geometry file into a fresh folder and returns the folder.
std::filesystem::path Refined(const std::filesystem::path& geo, const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("morvik-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Geometry g;
    std::string error;
    EXPECT_TRUE(LoadGeometry(geo, g, error)) << error;
    RefineOptions options;
    options.prefix = dir / geo.stem();
    const RefineReport report = RefineGeometry(g, {}, options);
    EXPECT_TRUE(report.ok) << report.error;
    return dir;
}

// Node values with the electrode marks removed, as a field reads them.
TPAdataArray ReadArray(const std::filesystem::path& path) {
    RecordingMessages m;
    std::string error;
    PAHeader header;
    EXPECT_TRUE(ReadPAHeader(path, header, error)) << error;
    const std::unique_ptr<TGrid> grid = MakeGrid(KindOfHeader(header));
    EXPECT_TRUE(ReadPA(*grid, path, m, error)) << error;
    return grid->Arrays() ? grid->Arrays()->V : TPAdataArray{};
}

TEST(ElectrodeDevices, TrapSecularFrequencyFollowsTheSolvedQuadrupole) {
    const std::filesystem::path source = MORVIK_EXAMPLES "/paul-trap-electrodes";
    const auto dir = Refined(source / "trap.geo", "electrode-trap");

    // The quadrupole strength of the ring's unit array: V = c + k (r² − 2z²)/r0² near the
    // centre, k = 1/2 for infinite hyperbolic electrodes. Least squares over the nodes within
    // 1 mm of the centre (one octant).
    const TPAdataArray values = ReadArray(dir / "trap.pa1");
    const int n = 101;
    ASSERT_EQ(values.size(), std::size_t{101} * 101 * 81);
    auto node = [&](int i, int j, int k) {
        return values[(static_cast<std::size_t>(k) * n + j) * n + i];
    };
    const double r0 = 5, h = 0.1;
    double s11 = 0, s12 = 0, s22 = 0, b1 = 0, b2 = 0;
    for (int k = 0; k <= 10; ++k)
        for (int j = 0; j <= 10; ++j)
            for (int i = 0; i <= 10; ++i) {
                const double x = i * h, y = j * h, z = k * h;
                if (x * x + y * y + z * z > 1.0) continue;
                const double f = (x * x + y * y - 2 * z * z) / (r0 * r0), v = node(i, j, k);
                s11 += 1, s12 += f, s22 += f * f, b1 += v, b2 += f * v;
            }
    const double kq = (s11 * b2 - s12 * b1) / (s11 * s22 - s12 * s12);
    EXPECT_NEAR(kq, 0.5, 0.025); // within 5 % of the ideal trap

    // One ion without gas, started 0.3 mm up the axis at rest.
    std::ifstream wbIn(source / "paul-trap-electrodes.wb8");
    std::stringstream wb;
    wb << wbIn.rdbuf();
    std::string text =
        Replace(wb.str(), "Buffer.Pressure [mTorr] = 1", "Buffer.Pressure [mTorr] = 0");
    text = Replace(text, "Nions = 200", "Nions = 1");
    text = Replace(text, "Xo  [mm] = 0, 0.5, 2", "Xo  [mm] = 0, 0, 0");
    text = Replace(text, "Yo  [mm] = 0, 0.5, 2", "Yo  [mm] = 0, 0, 0");
    text = Replace(text, "Zo  [mm] = 0, 0.5, 2", "Zo  [mm] = 0.3, 0, 0");
    for (const char* axis : {"Ex", "Ey", "Ez"})
        text = Replace(text, std::string(axis) + "  [eV] = 0, 0.025, 2",
                       std::string(axis) + "  [eV] = 0, 0, 0");
    std::ofstream(dir / "trap.wb8") << text;
    RecordingMessages m;
    Simulation sim(m, 1);
    ASSERT_TRUE(LoadWorkBench(sim, dir / "trap.wb8"));
    ResetSimulation(sim);
    RunControls controls;
    controls.Tstop_ms = 0.2;
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.SamplingStep = 1000.0 / 32;
    ZRecorder rec;
    Fly(sim, controls, rec);
    ASSERT_TRUE(sim.IonStore().front().Flying());
    // Averaged over each RF period the micromotion drops out; the secular period follows from
    // the first and last upward zero crossings of the averages.
    std::vector<double> tm, zm;
    for (std::size_t s = 0; s + 32 <= rec.z.size(); s += 32) {
        double a = 0, b = 0;
        for (std::size_t q = s; q < s + 32; ++q)
            a += rec.t[q], b += rec.z[q];
        tm.push_back(a / 32), zm.push_back(b / 32);
    }
    std::vector<double> crossings;
    for (std::size_t s = 1; s < zm.size(); ++s)
        if (zm[s - 1] < 0 && zm[s] >= 0)
            crossings.push_back(tm[s - 1] + (tm[s] - tm[s - 1]) * -zm[s - 1] / (zm[s] - zm[s - 1]));
    ASSERT_GE(crossings.size(), 10u);
    const double measuredKHz =
        1e3 * static_cast<double>(crossings.size() - 1) / (crossings.back() - crossings.front());

    QuadrupoleParameters p;
    p.r0Mm = r0;
    p.rfMHz = 1;
    p.massDa = 609;
    const double qIdeal = MathieuQ(p, 600);
    const double ideal = SecularFrequencyKHz(p, SineBeta(0, qIdeal));
    const double predicted = SecularFrequencyKHz(p, SineBeta(0, qIdeal * 2 * kq));
    EXPECT_NEAR(measuredKHz, predicted, 0.005 * predicted) << "ideal " << ideal;
    EXPECT_NEAR(measuredKHz, ideal, 0.05 * ideal);
    std::filesystem::remove_all(dir);
}

// Round rods of radius 1.1468 r0 cancel the dodecapole of the field (Denison, J. Vac. Sci.
// Technol. 8 (1971) 266); what is left is a quadrupole a few per mille stronger than the ideal
// one and a 20-pole term of about -0.25 %. The coefficients A_n of V = sum A_n (rho/r0)^n
// cos(n theta) are read on a circle of 0.75 r0 in the solved array (x rods +1 V, y rods -1 V).
TEST(ElectrodeDevices, RoundRodsHaveTheKnownMultipoles) {
    const auto dir = Refined(MORVIK_EXAMPLES "/mass-filter-round-rods/qmf.geo", "round-rods");
    const TPAdataArray v = ReadArray(dir / "qmf.pa");
    const int n = 281;
    ASSERT_EQ(v.size(), std::size_t{281} * 281);
    const double h = 0.05, r0 = 4, rho = 0.75 * r0;
    auto potential = [&](double x, double y) {
        const double X = std::fabs(x) / h, Y = std::fabs(y) / h;
        const int i = static_cast<int>(X), j = static_cast<int>(Y);
        const double u = X - i, w = Y - j;
        auto at = [&](int a, int b) { return v[static_cast<std::size_t>(b) * n + a]; };
        return (1 - u) * (1 - w) * at(i, j) + u * (1 - w) * at(i + 1, j) +
               (1 - u) * w * at(i, j + 1) + u * w * at(i + 1, j + 1);
    };
    auto coefficient = [&](int order) {
        const int points = 1440;
        double sum = 0;
        for (int p = 0; p < points; ++p) {
            const double t = 2 * std::numbers::pi * p / points;
            sum += potential(rho * std::cos(t), rho * std::sin(t)) * std::cos(order * t);
        }
        return 2 * sum / points / std::pow(rho / r0, order);
    };
    const double a2 = coefficient(2), a6 = coefficient(6), a10 = coefficient(10);
    EXPECT_NEAR(a2, 1.0, 0.01);
    EXPECT_LT(std::fabs(a6), 1e-3);
    EXPECT_GT(a10, -0.004);
    EXPECT_LT(a10, -0.001);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace morvik
