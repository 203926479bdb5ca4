#pragma once

// Optimisation of signal amplitudes: a merit function ("Score", lower is better) read from the
// ion statistics after a whole run, minimised by the downhill simplex method of Nelder and Mead.
// The simplex works on any objective (OptimiserClient); SignalOptimiser binds it to the
// amplitudes of the signals flagged Optimize and to runs of the simulation.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/StudyObserver.h"

namespace morvik {

class ControlStore;

// --- Merit function -----------------------------------------------------------------------

enum AccountFor : int { AccountSplat = 0, AccountFlying = 1, AccountAll = 2 };
enum MeritReference : int { ReferenceWorkBench = 0, ReferenceDetector = 1, ReferenceIon0 = 2 };
enum SpreadStyle : int { SpreadDeviation = 0, SpreadFullWidth = 1 };

// Target and score weights of one measured parameter.
struct MeritTarget {
    double Value = 0;        // target of the mean
    double MeanWeight = 0;   // weight of |mean − target|
    double SpreadWeight = 0; // weight of the spread
};

// The measured parameters in order t, X, Y, Z, Ex, Ey, Ez, with their ion-parameter codes.
inline constexpr std::array<int, 7> kMeritCodes{0, 1, 2, 3, 7, 8, 9};

struct MeritSettings {
    int DetectorRegion = 0;               // ESBLB_OPT_RegionList; 0: none
    int Account = AccountSplat;           // RG_OPT_AccountFor
    int Reference = ReferenceWorkBench;   // RG_OPT_Reference
    int Spread = SpreadDeviation;         // RG_OPT_dStyle
    double LostScore = 0;                 // ESBEdit_OPT_LOSTscore
    std::array<MeritTarget, 7> Targets{}; // t, X, Y, Z, Ex, Ey, Ez
};
MeritSettings MeritSettingsFromStore(const ControlStore& controls);

struct MeritValue {
    double Score = 0;
    double TOF = 0; // mean time of the accounted ions, µs
    double dT = 0;  // max − min of their times, µs
    double dY = 0;  // max − min of their Y, mm
    int Accounted = 0, Total = 0;
};

// The score of the ions as the last run left them.
MeritValue EvaluateMerit(const Simulation& sim, const MeritSettings& settings);

// --- Simplex ------------------------------------------------------------------------------

struct SimplexSettings {
    int NSteps = 100;      // ESBEdit_Nsteps: iterations per start or continue
    double XSize = 1;      // ESBEdit_Xsize
    double XAbsErr = 0;    // ESBEdit_XTAbs
    double XRelErr = 0;    // ESBEdit_XTRel
    double FRelErr = 1e-4; // ESBEdit_FTRel
};
SimplexSettings SimplexSettingsFromStore(const ControlStore& controls);

enum class SimplexOutcome {
    NotRun,
    Converged,
    SizeBelowCritical,
    StepsExhausted,
    Stopped,
    Declined
};
// "internal criteria of convergence satisfied", "simplex size below critical value", "number of
// steps exhausted", "Flag was not set by OptimizeProcedure"...
std::string_view SimplexOutcomeText(SimplexOutcome outcome);

// The n + 1 vertices of a regular simplex of size s around `start`: all edges are
// s·√(2n/(n + 1)) long and the centroid is the start. A centre vertex m in 1..n+1 shifts the
// simplex so that vertex m − 1 is the start.
std::vector<std::vector<double>> InitialSimplex(std::span<const double> start, double size,
                                                int centre = 0);

// One optimised variable as the log names it: its signal index and title.
struct SimplexVariable {
    int Index = 0;
    std::string Title;
};

// The objective and the front end of a simplex run.
class OptimiserClient {
public:
    virtual ~OptimiserClient() = default;
    virtual MeritValue Evaluate(std::span<const double> x) = 0;
    virtual bool StopRequested() { return false; }
    virtual void LogLine(std::string_view line) {}
    virtual void Status(std::string_view text) {}
    virtual void EvaluationsText(std::string_view text) {} // Label_NFunEval
    // A new best value: the point of the optimisation log chart.
    virtual void Update(int update, double value, std::span<const double> x) {}
    // Whether to evaluate this initial simplex.
    virtual bool ConfirmSimplex(const std::vector<std::vector<double>>& vertices) { return true; }
};

class SimplexOptimiser {
public:
    SimplexSettings settings;
    std::vector<SimplexVariable> variables;

    // Starts from `start`: the log's head, the initial simplex (after the client's confirmation),
    // its evaluation and the iterations, then the log's result lines.
    SimplexOutcome Start(std::span<const double> start, OptimiserClient& client);
    // More iterations from the current simplex with the current settings (negative tolerances
    // count as 0). Vertices a stop left unevaluated are evaluated first.
    SimplexOutcome Continue(OptimiserClient& client);
    bool CanContinue() const { return started_; }

    const std::vector<std::vector<double>>& Vertices() const { return vertices_; }
    const std::vector<double>& Values() const { return values_; }
    int BestIndex() const;
    const std::vector<double>& Best() const {
        return vertices_[static_cast<std::size_t>(BestIndex())];
    }
    double BestValue() const {
        return values_.empty() ? 0 : values_[static_cast<std::size_t>(BestIndex())];
    }
    const MeritValue& BestMerit() const { return merits_[static_cast<std::size_t>(BestIndex())]; }
    int Evaluations() const { return evaluations_; }
    int Iterations() const { return iterations_; }
    SimplexOutcome Outcome() const { return outcome_; }

private:
    double Evaluate(std::size_t vertex, OptimiserClient& client);
    double EvaluatePoint(const std::vector<double>& x, MeritValue& merit, OptimiserClient& client);
    SimplexOutcome Iterate(OptimiserClient& client);
    void Report(OptimiserClient& client);
    void Finish(OptimiserClient& client);

    std::vector<std::vector<double>> vertices_;
    std::vector<double> values_;
    std::vector<MeritValue> merits_;
    std::vector<bool> evaluated_;
    int evaluations_ = 0, iterations_ = 0;
    int updates_ = 0;
    double lastReported_ = 0;
    bool reportedAny_ = false;
    double lastValue_ = 0;
    bool started_ = false;
    SimplexOutcome outcome_ = SimplexOutcome::NotRun;
};

// --- Signal amplitudes --------------------------------------------------------------------

// The simplex over the amplitudes of the signals flagged Optimize, each evaluation a reset and
// a run. Front ends take the log and texts through the StudyObserver (LabelChanged with
// "Memo_OPTlog" for log lines, "Status" for the status line, "Label_NFunEval").
class SignalOptimiser : public OptimiserClient {
public:
    SignalOptimiser(Simulation& sim, StudyObserver& observer) : sim_(sim), observer_(observer) {}

    RunControls run;
    MeritSettings merit;
    SimplexOptimiser simplex;

    // The optimised signals, in table order.
    std::vector<int> Signals() const;
    // The start: amplitudes saved (for Reset) and taken as the start point; NotRun without
    // optimised signals. The amplitudes end at the best vertex.
    SimplexOutcome Start();
    SimplexOutcome Continue();
    // The optimised signals get their saved amplitudes back.
    void Reset();

    std::vector<std::string> log;
    std::string status;

    MeritValue Evaluate(std::span<const double> x) override;
    bool StopRequested() override;
    void LogLine(std::string_view line) override;
    void Status(std::string_view text) override;
    void EvaluationsText(std::string_view text) override;
    bool ConfirmSimplex(const std::vector<std::vector<double>>& vertices) override;

private:
    void SetAmplitudes(std::span<const double> x);
    SimplexOutcome Run(bool start);

    Simulation& sim_;
    StudyObserver& observer_;
    std::vector<int> signals_;
};

} // namespace morvik
