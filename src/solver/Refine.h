#pragma once

// From a geometry to potential-array files: the array with every electrode at its voltage
// ("name.pa"), one array per fast-adjust electrode at 1 V with the others grounded ("name.pa1",
// "name.pa2", …) and, when there are fixed electrodes, their array at their voltages
// ("name.pa0"). Every array marks every electrode node, so each one can make the grid-image
// region that splats ions on the electrodes.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "solver/Geometry.h"
#include "solver/Laplace.h"

namespace morvik {

class Simulation;

struct RefineOptions {
    std::filesystem::path prefix; // "dir/name" → dir/name.pa …; empty: beside the geometry file
    double tolerance = 0;         // volts; 0: the geometry's own (or 1e-6 of the largest voltage)
    int threads = 0;              // 0: every core
    int maxCycles = 200;
};

struct RefinedArray {
    std::filesystem::path path;
    int number = -1;       // -1: every electrode at its voltage; 0: the fixed ones; n: electrode n
    std::string title;     // the electrodes it holds
    double voltage = 0;    // the voltage the fast-adjust signal starts at
    double maxVoltage = 0; // written in the header; a field divides by a tenth of it
    SolveResult solve;
};

struct RefineReport {
    bool ok = false;
    bool stopped = false;
    std::string error;
    std::vector<RefinedArray> arrays;
    std::size_t solverBytes = 0;
    int levels = 0;
    double step = 1;  // mm per grid unit of the arrays
    std::string name; // the arrays' common name, the region's title
};

// Called after every multigrid cycle with the array being solved; returning false stops the
// refine, and then no file is written.
using RefineProgress = std::function<bool(const RefinedArray&, const SolveProgress&)>;

// Solves every array of the geometry and writes the files, all of them or none: they are written
// to temporary files beside their targets and renamed only when every solve has converged.
RefineReport RefineGeometry(const Geometry& geometry, const std::filesystem::path& geometryFile,
                            const RefineOptions& options, const RefineProgress& progress = {});

// The bytes of a potential-array file for one solution: the header, then every node with the
// electrode nodes marked (value + 2·maxVoltage).
std::vector<std::byte> PotentialArrayBytes(const Geometry& geometry, const LaplaceSolver& solver,
                                           double maxVoltage);

// Adds the refined arrays to a model in one step: a grid-image region made of the full array,
// and for each fast-adjust array (and the fixed one) a field in that region driven by a new
// constant signal titled after its electrodes at their voltage. Returns the region's slot, 0
// with an error message when the arrays are not in the model's folder or cannot be read.
int AddRefinedArrays(Simulation& sim, const RefineReport& report);

} // namespace morvik
