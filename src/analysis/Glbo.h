#pragma once

// The grid-of-starts search: the simplex optimiser started from every node of a grid over the
// optimised amplitudes, with a shrinking initial simplex, keeping the best run of each node.
// Its state can be saved to a ".dat" file and continued after loading it.

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/Optimiser.h"

namespace morvik {

class RunDistributor;

struct GlboLimit {
    double Min = 0, Max = 0;
    int Steps = 1;
    double Step() const { return Steps > 0 ? (Max - Min) / Steps : 0; }
};

// One grid node.
struct TGLBOdata {
    std::vector<double> Start, Final;
    double FunValue = 1e32;
    double TOF = 0, dT = 0, dY = 0; // µs, time spread × 1000, mm
    bool Done = false;
};

struct GlboSettings {
    double XSizeInit = 1; // ESBEdit_XsizeInit
    double XSizeDiv = 2;  // ESBEdit_XsizeDiv
    int NOptIter = 1;     // ESBIntEdit_NOptIter
};

// What one optimiser start gives back.
struct GlboRunResult {
    std::vector<double> Final;
    MeritValue Merit;
};

// The grid holds at most this many nodes: a grid beyond it would take years of runs and its
// records alone gigabytes.
inline constexpr long long kMaxGlboNodes = 1000000;
// Optimiser starts per node: each is a whole optimisation, so more than this is a slip, and the
// per-start histogram of a file's count would otherwise be allocated as read.
inline constexpr int kMaxGlboIterations = 10000;

class GlboSearch {
public:
    GlboSettings settings;
    std::vector<GlboLimit> limits;   // one per optimised signal
    std::vector<std::string> titles; // the signals' titles, for the limits rows of the file
    std::vector<TGLBOdata> nodes;
    int lastCompleted = -1;
    int bestNode = -1;
    std::vector<int> histogram; // per run index of a node: how often it was the node's best

    // MIN < MAX and STEPS >= 1 for every row (and a grid of at most kMaxGlboNodes nodes), and
    // 1..kMaxGlboIterations starts per node.
    bool LimitsValid() const;
    // The same, with the Information "Signal Limits are invalid. Unable to start Optimization".
    bool CheckLimits(Messages& messages) const;
    long long NodeCount() const;
    // Odometer indices of a node, the first signal varying fastest.
    std::vector<int> NodeIndices(long long node) const;
    // MIN + (index + 0.5)·step per signal.
    std::vector<double> NodeStart(long long node) const;

    // Runs every node after the last completed one until done or `stop`: NOptIter optimiser
    // starts per node (`optimise(start, xsize)`), each from where the previous one ended, the
    // size divided by XSizeDiv after each. False when the limits are invalid.
    using Optimise = std::function<GlboRunResult(std::span<const double> start, double xsize)>;
    // A node is one run of `distributor` when one is given (RunDistributor.h); with `sim` each
    // node draws from its own random stream.
    bool Run(Messages& messages, const Optimise& optimise, const std::function<bool()>& stop,
             StudyObserver* observer = nullptr, Simulation* sim = nullptr,
             RunDistributor* distributor = nullptr);

    // The ".dat" file.
    void Write(TextWriter& out, std::string_view modelName) const;
    bool Save(Simulation& sim, const std::filesystem::path& file) const;
    // Refuses a file of another model with the Information "GLB Data file from a different
    // Model. Unable to continue!" and leaves the search as it was.
    bool Read(std::string_view text, std::string_view modelName, Messages& messages);
    bool Load(Simulation& sim, const std::filesystem::path& file);

private:
    void PrepareNodes();
    void FindBest();
};

// The model name a ".dat" file is tied to: the work bench file name.
std::string GlboModelName(const Simulation& sim);

// The search over the optimised signals of `optimiser`: confirmations are switched off for the
// rest of the session, as a search runs unattended.
bool RunGlbo(Simulation& sim, GlboSearch& search, SignalOptimiser& optimiser,
             StudyObserver& observer, RunDistributor* distributor = nullptr);

} // namespace morvik
