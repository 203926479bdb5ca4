#pragma once

// Laplace's equation on the nodes of a geometry's potential array, by geometric multigrid.
//
// Every grid level is a discretisation of the geometry itself (the solids are tested at that
// level's nodes), so the coarse levels see the electrodes and a full-multigrid start is possible.
// Where an electrode surface falls between two nodes, the difference formula uses the true
// distance to it (Shortley–Weller), which keeps curved electrodes second order. Cylindrical
// arrays use the axisymmetric operator with the limit 2·∂²V/∂r² on the axis; mirror planes and
// zero-normal-field faces are reflections.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "solver/Geometry.h"

namespace morvik {

struct SolveProgress {
    int cycle = 0;
    double residual = 0; // volts: the largest change one relaxation would still make
    double seconds = 0;
};

enum class SolveStatus { Converged, Stopped, NotConverged };

struct SolveResult {
    SolveStatus status = SolveStatus::NotConverged;
    int cycles = 0;
    double residual = 0;
    double seconds = 0;
};

class LaplaceSolver {
public:
    LaplaceSolver();
    ~LaplaceSolver();
    LaplaceSolver(const LaplaceSolver&) = delete;
    LaplaceSolver& operator=(const LaplaceSolver&) = delete;

    // Discretises the geometry on every level. Fails, with `error` naming the electrodes' lines,
    // when two electrodes of different voltages share a node or an electrode covers no node.
    // `threads` 0 means every core.
    bool Build(const Geometry& geometry, int threads, std::string& error);

    // Solves with electrode e (index in the geometry's list) at voltages[e]. `progress` is called
    // after every cycle and stops the solve by returning false. The last solution stays in
    // Potential() until the next solve.
    SolveResult Solve(std::span<const double> voltages, double tolerance,
                      const std::function<bool(const SolveProgress&)>& progress = {},
                      int maxCycles = 100);

    // Plain successive over-relaxation with the optimal factor of the box, on the finest level
    // only: the baseline of the benchmark and the oracle of the tests.
    SolveResult SolveSOR(std::span<const double> voltages, double tolerance, int maxSweeps);

    // Node values of the finest level, x fastest, then y, then z.
    std::span<const double> Potential() const;
    // The electrode (index in the geometry's list) a node of the finest level belongs to, or -1.
    int ElectrodeAt(std::int64_t node) const;
    int Levels() const;
    std::size_t MemoryBytes() const;

private:
    struct Level;
    void Sweep(Level& level, int colour) const;
    void SweepRelaxed(Level& level, int colour, double omega) const;
    double Residual(Level& level, bool store, int onlyColour = -1) const;
    void Restrict(const Level& fine, Level& coarse) const;
    void Prolong(const Level& coarse, Level& fine, bool add) const;
    void SetBoundary(Level& level, bool full, std::span<const double> voltages) const;
    double VCycle(std::size_t index, double stopAt);
    void SolveCoarsest(Level& level) const;
    bool BuildLevel(Level& level, int scale, std::string& error);
    int Threads(const Level& level) const;
    void CalibrateThreads(Level& level);

    const Geometry* geometry_ = nullptr;
    int threads_ = 1;
    int threadCap_ = 1;       // threads in force for this solve
    bool calibrated_ = false; // the thread count has been measured for this solve
    // V(2,2): measured on the benchmark lenses, fewer sweeps need more cycles for the same time
    // and an over-relaxed smoother makes the cycle diverge near the fractional stencils.
    int preSweeps_ = 2, postSweeps_ = 2;
    double smoothingFactor_ = 1;
    std::vector<std::unique_ptr<Level>> levels_;
};

} // namespace morvik
