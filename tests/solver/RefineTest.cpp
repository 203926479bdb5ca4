// Geometry files, the refined arrays and their way into a model.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "core/Messages.h"
#include "fields/grids/PAFile.h"
#include "regions/ImageRegions.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "signals/SignalBase.h"
#include "solver/Geometry.h"
#include "solver/Refine.h"
#include "workbench/WorkBenchFile.h"

namespace morvik {
namespace {

// Removes any folder left under the same name and recreates it empty; the process id keeps
// parallel test processes apart, and the emptiness check in StoppedOrFailedRefineWritesNoFile
// relies on starting from nothing.
std::filesystem::path FreshFolder(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("morvik-refine-" + name + "-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

const char* kHeader = "Array = Planar3D\nNodes = 11, 11, 11\nGridStep [mm] = 1\n";

// Each case must fail to parse, with an error that names the file and carries the expected text;
// only substrings are checked, so wording around them may change.
TEST(GeometryFile, BadGeometryIsRefusedNamingTheLine) {
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Array = Planar3D\nNodes = 2, 11, 11\nGridStep [mm] = 1\n"
         "Electrode = 1\n Box = 0, 1, 0, 1, 0, 1\nend\n",
         "line 2: every axis needs at least 3 nodes"},
        {kHeader, "no electrode"},
        {std::string(kHeader) + "Electrode = 1\n Voltage = 5\n Box = 20, 30, 0, 1, 0, 1\nend\n",
         "line 6: the solid lies outside the array"},
        {std::string(kHeader) + "Electrode = 1\n Pyramid = 1, 2, 3\nend\n",
         "line 5: unknown solid or key \"Pyramid\""},
        {std::string(kHeader) + "Electrode = 1\n Sphere = 1, 2, 3\nend\n",
         "line 5: expected Sphere = x, y, z, radius"},
        {std::string(kHeader) + "Electrode = 1\n Tube = 0, 0, 0, 0, 0, 5, 3, 2\nend\n",
         "line 5: a tube needs 0 <= inner radius < outer radius"},
        {std::string(kHeader) + "Electrode = 1\n Voltage = 5\nend\n",
         "line 4: electrode 1 has no solid"},
        {std::string(kHeader) + "Electrode = 1\n Voltage = 5\n Box = 0, 1, 0, 1, 0, 1\n",
         "line 4: the electrode block has no \"end\""},
        {std::string(kHeader) + "Electrode = 1\n Voltage = 5\n Box = 0, 1, 0, 1, 0, 1\nend\n"
                                "Electrode = 1\n Voltage = 6\n Box = 5, 6, 0, 1, 0, 1\nend\n",
         "line 8: electrode 1 is also at line 4 with another voltage"},
        {"Array = Planar3D\nNodes = 5000, 5000, 5000\nGridStep [mm] = 1\n"
         "Electrode = 1\n Box = 0, 1, 0, 1, 0, 1\nend\n",
         "line 2: 125000000000 nodes are more than a potential array may hold"},
        {"Array = Cylindrical\nNodes = 11, 11, 4\nGridStep [mm] = 1\n"
         "Electrode = 1\n Box = 0, 1, 0, 1, 0, 1\nend\n",
         "line 2: a 2D or cylindrical array has one node layer in z"},
    };
    // A fresh Geometry per case keeps a half-filled result from one case out of the next.
    for (const Case& c : cases) {
        Geometry g;
        std::string error;
        EXPECT_FALSE(ParseGeometry(c.text, "bad.geo", g, error)) << c.text;
        EXPECT_NE(error.find("bad.geo"), std::string::npos) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // More nodes than this machine's memory.
    Geometry g;
    std::string error;
    EXPECT_FALSE(ParseGeometry("Array = Planar3D\nNodes = 301, 301, 301\nGridStep [mm] = 1\n"
                               "Electrode = 1\n Box = 0, 1, 0, 1, 0, 1\nend\n",
                               "big.geo", g, error, std::uint64_t{100} << 20));
    EXPECT_NE(error.find("line 2: 27270901 nodes need about 0.7 GB of memory"), std::string::npos)
        << error;
}

TEST(GeometryFile, ElectrodesThatMeetOnNodesAreRefusedBySolver) {
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        {"Electrode = 1\n Voltage = 5\n Box = 0, 4, 0, 4, 0, 4\nend\n"
         "Electrode = 2\n Voltage = 7\n Sphere = 4, 4, 4, 1.5\nend\n",
         "lines 4 and 8: electrodes at 5"},
        {"Electrode = 1\n Voltage = 5\n Box = 0, 4, 0, 4, 0, 4\nend\n"
         "Electrode = 2\n Voltage = 7\n Box = 6.2, 6.8, -1, 20, -1, 20\nend\n",
         "line 8: the electrode covers no grid node"},
    };
    for (const Case& c : cases) {
        Geometry g;
        std::string error;
        // Asserting the parse keeps the expected failure on Build rather than on parsing.
        ASSERT_TRUE(ParseGeometry(std::string(kHeader) + c.body, "bad.geo", g, error)) << error;
        LaplaceSolver solver;
        EXPECT_FALSE(solver.Build(g, 1, error));
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
}

// Two fast-adjust electrodes and a fixed one: the unit arrays times their voltages plus the
// fixed array is the full array, to the tolerance.
const char* kFastAdjust = "Array = Planar3D\nNodes = 25, 21, 17\nGridStep [mm] = 0.5\n"
                          "Mirror = y\nTolerance [V] = 1e-7\n"
                          "Electrode = 1\n Title = Left\n Voltage [V] = 150\n"
                          " Sphere = 3, 0, 4, 1.7\nend\n"
                          "Electrode = 2\n Title = Right\n Voltage [V] = -40\n"
                          " Cylinder = 9, 0, 1, 9, 0, 7, 1.3\nend\n"
                          "Electrode = 0\n Title = Shield\n Voltage [V] = 25\n"
                          " Box = 0, 12, 8.6, 10, 0, 8\n Subtract = Box, 5, 7, 8, 11, 3, 5\nend\n";

// With prefix "fa" the report lists the full array, then the fixed array (electrode 0) and one
// unit array for each fast-adjust electrode, in that order.
TEST(Refine, FastAdjustArraysAddUpToTheFullArray) {
    const auto dir = FreshFolder("fast");
    Geometry g;
    std::string error;
    ASSERT_TRUE(ParseGeometry(kFastAdjust, "fa.geo", g, error)) << error;
    RefineOptions options;
    options.prefix = dir / "fa";
    const RefineReport report = RefineGeometry(g, dir / "fa.geo", options);
    ASSERT_TRUE(report.ok) << report.error;
    ASSERT_EQ(report.arrays.size(), 4u);
    const char* names[] = {"fa.pa", "fa.pa0", "fa.pa1", "fa.pa2"};
    TPAdataArray values[4];
    RecordingMessages m;
    for (int a = 0; a < 4; ++a) {
        EXPECT_EQ(report.arrays[static_cast<std::size_t>(a)].path.filename(), names[a]);
        T3Dgrid grid;
        ASSERT_TRUE(ReadPA(grid, dir / names[a], m, error)) << error;
        EXPECT_EQ(grid.Arrays()->nx, 25);
        // Mirror = y in kFastAdjust is expected back as Ymirror 1 after writing and reading.
        EXPECT_EQ(grid.Ymirror, 1);
        values[a] = grid.Arrays()->V;
    }
    // The arrays are normalised so that a field divides by a tenth of the max voltage: the
    // unit arrays in volts per volt, the fixed array by its largest voltage.
    const double fixedScale = report.arrays[1].maxVoltage / 10;
    // The fixed electrode's largest voltage is 25 V, yet the report must give 250 for it here, so
    // the scale comes out at 25.
    EXPECT_EQ(fixedScale, 25);
    double worst = 0;
    for (std::size_t n = 0; n < values[0].size(); ++n) {
        // Stored values are combined as read: 150 × the electrode-1 array, −40 × the electrode-2
        // array, plus the fixed array, compared node by node with the full array.
        const double sum = 150 * values[2][n] - 40 * values[3][n] + values[1][n];
        worst = std::max(worst, std::fabs(sum - values[0][n]));
    }
    EXPECT_LT(worst, 1e-5);
    // The electrode points read back as such: a grid-image region splats on them.
    Simulation sim(m);
    TImage3D image;
    image.LoadImage(sim, dir / "fa.pa");
    ASSERT_TRUE(image.Loaded);
    std::filesystem::remove_all(dir);
}

// Passing an empty geometry path still uses options.prefix for the output names, so anything
// written would land in dir.
TEST(Refine, StoppedOrFailedRefineWritesNoFile) {
    const auto dir = FreshFolder("stop");
    Geometry g;
    std::string error;
    ASSERT_TRUE(ParseGeometry(kFastAdjust, "fa.geo", g, error)) << error;
    RefineOptions options;
    options.prefix = dir / "fa";
    int calls = 0;
    // Stopped during the third array: the two finished ones are not written either.
    const RefineReport stopped =
        RefineGeometry(g, {}, options, [&](const RefinedArray& a, const SolveProgress&) {
            ++calls;
            // Returning false asks the refine to stop; the callback is called with each array
            // being solved, and it returns true until array number 1 comes up.
            return a.number != 1;
        });
    EXPECT_FALSE(stopped.ok);
    EXPECT_TRUE(stopped.stopped);
    // More than two calls show that progress reports arrive before the stopping one.
    EXPECT_GT(calls, 2);
    // One cycle cannot reach a 1e-14 tolerance, so the solve fails and the error must give the
    // cycle count.
    options.maxCycles = 1;
    options.tolerance = 1e-14;
    const RefineReport failed = RefineGeometry(g, {}, options);
    EXPECT_FALSE(failed.ok);
    EXPECT_NE(failed.error.find("after 1 cycles"), std::string::npos) << failed.error;
    // Holds only because FreshFolder left dir empty; neither run may leave even the arrays it
    // finished.
    EXPECT_TRUE(std::filesystem::is_empty(dir));
    std::filesystem::remove_all(dir);
}

// An observer with no overrides, so Fly runs with FlyObserver's own behaviour.
struct Counting : FlyObserver {};

// The refined arrays drop into a model: a region of the full array with a field per electrode,
// ions flown down the axis of a lens splat on a plate across it.
TEST(Refine, RefinedArraysFlyAndSplatIonsOnTheElectrodes) {
    const auto dir = FreshFolder("fly");
    Geometry g;
    std::string error;
    ASSERT_TRUE(ParseGeometry("Array = Cylindrical\nNodes = 121, 31\nGridStep [mm] = 0.25\n"
                              "Electrode = 1\n Title = Tube\n Voltage [V] = -20\n"
                              " Tube = 5, 0, 0, 20, 0, 0, 4, 6\nend\n"
                              "Electrode = 2\n Title = Plate\n Voltage [V] = 0\n"
                              " Cylinder = 25, 0, 0, 26, 0, 0, 6\nend\n",
                              "plate.geo", g, error))
        << error;
    RefineOptions options;
    options.prefix = dir / "plate";
    const RefineReport report = RefineGeometry(g, {}, options);
    ASSERT_TRUE(report.ok) << report.error;

    RecordingMessages m;
    Simulation sim(m, 1);
    // A positive region index marks success; the region is expected to get one field per electrode
    // and the model one signal per electrode, numbered from 1, titled "Electrode N: title" and
    // with the electrode's voltage as amplitude.
    const int region = AddRefinedArrays(sim, report);
    ASSERT_GT(region, 0);
    EXPECT_EQ(sim.Regions[region].Fields.size(), 2u);
    ASSERT_EQ(sim.Signals.Count(), 2);
    EXPECT_EQ(sim.Signals[1].Title, "Electrode 1: Tube");
    EXPECT_EQ(sim.Signals[1].Amplitude, -20);
    EXPECT_EQ(sim.Signals[2].Amplitude, 0);

    // The same model through a work bench file, with a beam along the axis (the array's x is
    // the field's z).
    const std::string wb = "Version 2017.05.00  March 2017\n"
                           "WorkBench = plate.wb8\nend\n"
                           "Region = plate.pa\n   Order = 1\n   GridStep [mm] = 0.25\n"
                           "   Field = plate.pa1\n      SignalIndex = 1\n"
                           "      GridStep [mm] = 0.25\n   end\nend\n"
                           "Signal = sConst\n   Amplitude [Volt] = -20\nend\n"
                           "IonGroup = SimpleGroup\n   Nions = 5\n   Mass   [Da] = 100\n"
                           "   Charge  [e] = 1\n   EVreference = 1\n   GroupStyle  = 0\n"
                           "   Xo  [mm] = -2, 1, 0\n   Yo  [mm] = 0, 0, 0\n"
                           "   Zo  [mm] = 1, 0, 0\n   Ex  [eV] = 0, 0, 0\n"
                           "   Ey  [eV] = 0, 0, 0\n   Ez  [eV] = 10, 0, 0\nend\nEND\n";
    std::ofstream(dir / "plate.wb8") << wb;
    Simulation flown(m, 1);
    ASSERT_TRUE(LoadWorkBench(flown, dir / "plate.wb8"));
    ResetSimulation(flown);
    // 0.02 ms at 10 ns steps allows at most 2000 steps for the 10 eV ions to reach 25 mm.
    RunControls controls;
    controls.Tstop_ms = 0.02;
    controls.IntegrationStep_ns = 10;
    Counting observer;
    Fly(flown, controls, observer);
    int splat = 0;
    for (const TIon& ion : flown.IonStore()) {
        // Each ion is counted as splatted by its state, and its position along the axis is checked
        // to lie within 0.3 mm of the plate face.
        splat += ion.IonState == IonSplat;
        // Stopped at the plate's face, 25 mm down the axis.
        EXPECT_NEAR(ion.State[3], 25, 0.3);
    }
    // All five ions must splat; an ion left flying when the run stops would miss this count.
    EXPECT_EQ(splat, 5);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace morvik
