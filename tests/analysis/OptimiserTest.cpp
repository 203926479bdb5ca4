// The merit function, the Nelder–Mead simplex on analytic functions, the signal optimiser on a
// small bench, and the grid-of-starts search with its ".dat" file.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "analysis/Glbo.h"
#include "analysis/Optimiser.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "run/FlightFixture.h"

namespace morvik {
namespace {

using testing::Bench;

// An analytic objective that counts its evaluations and can raise stop after some of them.
class FunctionClient : public OptimiserClient {
public:
    // Evaluate puts only this function's value into Score and leaves every other MeritValue field
    // at its default.
    std::function<double(std::span<const double>)> f;
    // Counts every Evaluate call, so tests can check it against Evaluations() and see how many
    // evaluations ran before a stop.
    int calls = 0;
    // A negative value turns stopping off. Otherwise StopRequested turns true once calls reaches
    // it, so 2 stops a 2-D start after two of its three vertex evaluations.
    int stopAfter = -1;
    // Returned by ConfirmSimplex. When false, Start returns Declined before it evaluates anything.
    bool confirm = true;
    std::vector<std::string> log;
    // Collects the Status texts in order; tests read the last one as the reported reason for the
    // stop.
    std::vector<std::string> status;

    explicit FunctionClient(std::function<double(std::span<const double>)> fn) : f(std::move(fn)) {}
    MeritValue Evaluate(std::span<const double> x) override {
        ++calls;
        MeritValue m;
        m.Score = f(x);
        return m;
    }
    bool StopRequested() override { return stopAfter >= 0 && calls >= stopAfter; }
    void LogLine(std::string_view line) override { log.emplace_back(line); }
    void Status(std::string_view text) override { status.emplace_back(text); }
    bool ConfirmSimplex(const std::vector<std::vector<double>>&) override { return confirm; }
};

// Its minimum is 0 at (1, 1), at the bottom of a narrow curved valley, so the start (−1.2, 1) must
// follow the bend to get there.
double Rosenbrock(std::span<const double> x) {
    return 100 * std::pow(x[1] - x[0] * x[0], 2) + std::pow(1 - x[0], 2);
}

// Euclidean distance over a's length; b must have at least as many entries.
double Distance(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(s);
}

// --- Simplex ------------------------------------------------------------------------------

TEST(Simplex, InitialSimplexIsRegularAroundTheStart) {
    for (int n : {1, 2, 5}) {
        std::vector<double> start(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            start[static_cast<std::size_t>(i)] = 10.0 * i - 3;
        const double size = 0.7;
        const auto v = InitialSimplex(start, size);
        ASSERT_EQ(v.size(), static_cast<std::size_t>(n + 1));
        // The spacing of a regular simplex built with this size: n = 1 gives 0.7, n = 2 gives
        // 0.7·√(4/3) ≈ 0.808. Every pair of vertices must sit this far apart, and the vertex mean
        // must equal the start.
        const double edge = size * std::sqrt(2.0 * n / (n + 1));
        for (std::size_t a = 0; a < v.size(); ++a)
            for (std::size_t b = a + 1; b < v.size(); ++b)
                EXPECT_NEAR(Distance(v[a], v[b]), edge, 1e-12) << n;
        for (int i = 0; i < n; ++i) {
            double mean = 0;
            for (const auto& vertex : v)
                mean += vertex[static_cast<std::size_t>(i)] / (n + 1);
            EXPECT_NEAR(mean, start[static_cast<std::size_t>(i)], 1e-12);
        }
        // A centre vertex puts that vertex on the start.
        const auto shifted = InitialSimplex(start, size, 2);
        for (int i = 0; i < n; ++i)
            EXPECT_NEAR(shifted[1][static_cast<std::size_t>(i)], start[static_cast<std::size_t>(i)],
                        1e-12);
    }
}

TEST(Simplex, ReachesTheMinimumOfTheRosenbrockFunction) {
    FunctionClient client(Rosenbrock);
    SimplexOptimiser opt;
    // The first entry is NSteps, the second XSize and the last FRelErr, as later assignments show.
    // With 5000 steps available, the run must end on the 1e-10 third entry, which reports
    // SizeBelowCritical.
    opt.settings = {5000, 0.5, 1e-10, 0, 0};
    const std::vector<double> start{-1.2, 1};
    EXPECT_EQ(opt.Start(start, client), SimplexOutcome::SizeBelowCritical);
    EXPECT_NEAR(opt.Best()[0], 1, 1e-5);
    EXPECT_NEAR(opt.Best()[1], 1, 1e-5);
    EXPECT_LT(opt.BestValue(), 1e-9);
    // Each evaluation the optimiser counts went through the client; none are hidden or cached.
    EXPECT_EQ(opt.Evaluations(), client.calls);
    EXPECT_EQ(client.status.back(), "simplex size below critical value");
}

TEST(Simplex, StopCriteriaAndTheirTexts) {
    // Its only minimum is at the origin, and the unequal weights keep the simplex from being
    // symmetric.
    const auto quadratic = [](std::span<const double> x) { return x[0] * x[0] + 3 * x[1] * x[1]; };
    const std::vector<double> start{2, 1};
    {
        // Every tolerance 0: exactly NSteps iterations.
        FunctionClient client(quadratic);
        SimplexOptimiser opt;
        // With every tolerance at zero, only the step count can end the run.
        opt.settings = {25, 1, 0, 0, 0};
        EXPECT_EQ(opt.Start(start, client), SimplexOutcome::StepsExhausted);
        EXPECT_EQ(opt.Iterations(), 25);
        EXPECT_EQ(client.status.back(), "number of steps exhausted");
        // Continue goes on from the simplex left behind, with a fresh count.
        const double before = opt.BestValue();
        // Continue keeps the simplex from Start and restarts the iteration count, so the best
        // value can only stay the same or drop.
        opt.settings.NSteps = 10;
        EXPECT_EQ(opt.Continue(client), SimplexOutcome::StepsExhausted);
        EXPECT_EQ(opt.Iterations(), 10);
        EXPECT_LE(opt.BestValue(), before);
    }
    {
        // A flat score: the function criterion ends after one iteration only when FRelErr > 0.
        FunctionClient flat([](std::span<const double>) { return 0.0; });
        SimplexOptimiser opt;
        opt.settings = {7, 1, 0, 0, 1e-6};
        EXPECT_EQ(opt.Start(start, flat), SimplexOutcome::Converged);
        EXPECT_EQ(opt.Iterations(), 1);
        EXPECT_EQ(flat.status.back(), "internal criteria of convergence satisfied");
        opt.settings.FRelErr = 0;
        EXPECT_EQ(opt.Start(start, flat), SimplexOutcome::StepsExhausted);
        EXPECT_EQ(opt.Iterations(), 7);
    }
    {
        // NSteps 0 iterates not at all.
        FunctionClient client(quadratic);
        SimplexOptimiser opt;
        opt.settings = {0, 1, 0, 0, 0};
        EXPECT_EQ(opt.Start(start, client), SimplexOutcome::StepsExhausted);
        EXPECT_EQ(opt.Iterations(), 0);
        // The three calls are the n + 1 initial vertex evaluations of a 2-D start; no iteration
        // follows.
        EXPECT_EQ(client.calls, 3);
    }
}

TEST(Simplex, StopEndsAtOnceAndContinueFinishesTheSimplex) {
    FunctionClient client(Rosenbrock);
    // The stop arrives while the three initial vertices are being evaluated, after two of them.
    client.stopAfter = 2; // during the initial evaluations
    SimplexOptimiser opt;
    opt.settings = {50, 0.5, 0, 0, 0};
    const std::vector<double> start{-1.2, 1};
    EXPECT_EQ(opt.Start(start, client), SimplexOutcome::Stopped);
    EXPECT_EQ(client.calls, 2);
    EXPECT_EQ(client.status.back(), "Flag was not set by OptimizeProcedure");
    client.stopAfter = -1;
    // Continue first finishes the vertices the stop left unevaluated and then runs all 50 steps.
    // Afterwards each stored value must equal the function at its vertex.
    EXPECT_EQ(opt.Continue(client), SimplexOutcome::StepsExhausted);
    EXPECT_EQ(opt.Iterations(), 50);
    for (std::size_t k = 0; k < opt.Vertices().size(); ++k)
        EXPECT_DOUBLE_EQ(opt.Values()[k], Rosenbrock(opt.Vertices()[k]));

    // The stop comes five calls later. Each iteration costs at least one evaluation, so fewer than
    // five iterations can finish.
    client.stopAfter = client.calls + 5; // during the iterations
    EXPECT_EQ(opt.Continue(client), SimplexOutcome::Stopped);
    EXPECT_LT(opt.Iterations(), 5);
}

TEST(Simplex, DeclinedSimplexIsNotEvaluated) {
    FunctionClient client(Rosenbrock);
    client.confirm = false;
    SimplexOptimiser opt;
    EXPECT_EQ(opt.Start(std::vector<double>{0, 0}, client), SimplexOutcome::Declined);
    EXPECT_EQ(client.calls, 0);
    // A declined simplex leaves nothing to continue, so Continue returns NotRun rather than
    // evaluating.
    EXPECT_FALSE(opt.CanContinue());
    EXPECT_EQ(opt.Continue(client), SimplexOutcome::NotRun);
}

TEST(Simplex, LogTexts) {
    FunctionClient client([](std::span<const double> x) { return (x[0] - 1) * (x[0] - 1); });
    SimplexOptimiser opt;
    opt.settings = {3, 1, 0, 0, 0};
    // The variable's number and title appear in the log as "4: RF" and "Signal4: RF".
    opt.variables = {{4, "RF"}};
    opt.Start(std::vector<double>{100}, client);
    const std::vector<std::string>& log = client.log;
    ASSERT_GE(log.size(), 8u);
    EXPECT_EQ(log[0], "Optimizing for 1 signals");
    // The start value is printed in 15-digit exponent form with the volt unit.
    EXPECT_EQ(log[1], "4: RF = 1.00000000000000E+002 [V]");
    EXPECT_EQ(log[2], std::string(49, '-'));
    EXPECT_EQ(log[3].substr(0, 19), "Vertex #  1: Fun= :");
    // Vertex 1 of a one-dimensional simplex of size 1 lies half the size below the start.
    EXPECT_EQ(log[3], "Vertex #  1: Fun= :9702.25  99.50");
    // In one dimension there are two vertex lines (log[3], log[4]), so log[5] is the first update.
    EXPECT_EQ(log[5].substr(0, 19), "Update   0: Fun= : ");
    // The log ends with a rule, the result score, one line per signal and a closing rule.
    EXPECT_EQ(log[log.size() - 4], std::string(49, '-'));
    EXPECT_EQ(log[log.size() - 3].substr(0, 15), "Result: Score= ");
    EXPECT_EQ(log[log.size() - 2].substr(0, 12), "Signal4: RF ");
    EXPECT_EQ(log.back(), std::string(49, '-'));
}

// --- Merit function -----------------------------------------------------------------------

struct MeritBench : Bench {
    MeritBench() {
        AddCube(10);
        AddCube(8); // a detector region
        sim.Regions[2].Order = 1;
        sim.Regions[1].Order = 2;
        // Four ions: splat at x = 1 and 3 in region 2, one splat elsewhere, one flying.
        Place({MakeIon(100, 1, {1, 0, 0}, {0, 0, 0}), MakeIon(100, 1, {3, 0, 0}, {0, 0, 0}),
               MakeIon(100, 1, {5, 0, 0}, {0, 0, 0}), MakeIon(100, 1, {7, 2, 0}, {0, 0, 0})});
        for (int i = 0; i < 3; ++i)
            Ion(i).IonState = IonSplat;
        Ion(0).Region = Ion(1).Region = 2;
        Ion(2).Region = 1;
        // These State[0] values, 2 and 4, of the two detector ions give the TOF of 3 and the dT of
        // 2 checked below.
        Ion(0).State[0] = 2;
        Ion(1).State[0] = 4;
    }
};

TEST(OptimiserMerit, ScoreFromLostIonsMeansAndSpreads) {
    MeritBench b;
    MeritSettings m;
    m.DetectorRegion = 2;
    m.LostScore = 10;
    // Ions 2 and 3 are outside the detector, so they are lost: 2·10. The X mean of 1 and 3 is 2,
    // and their standard deviation (n − 1) is √2. With SpreadFullWidth the spread becomes 3 − 1 =
    // 2.
    m.Targets[1] = {0, 1, 1}; // X: |mean − 0| + spread
    MeritValue v = EvaluateMerit(b.sim, m);
    EXPECT_EQ(v.Accounted, 2);
    EXPECT_EQ(v.Total, 4);
    EXPECT_DOUBLE_EQ(v.Score, 10 * 2 + 2 + std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(v.TOF, 3);
    EXPECT_DOUBLE_EQ(v.dT, 2);
    EXPECT_DOUBLE_EQ(v.dY, 0);

    m.Spread = SpreadFullWidth;
    EXPECT_DOUBLE_EQ(EvaluateMerit(b.sim, m).Score, 10 * 2 + 2 + 2);

    // Without a detector every splat ion counts; "All ions" loses none.
    m.DetectorRegion = 0;
    m.Targets[1] = {};
    EXPECT_DOUBLE_EQ(EvaluateMerit(b.sim, m).Score, 10 * 1);
    m.Account = AccountFlying;
    EXPECT_DOUBLE_EQ(EvaluateMerit(b.sim, m).Score, 10 * 3);
    m.Account = AccountAll;
    EXPECT_DOUBLE_EQ(EvaluateMerit(b.sim, m).Score, 0);
}

TEST(OptimiserMerit, SingleIonAndReferences) {
    MeritBench b;
    MeritSettings m;
    m.Account = AccountFlying;
    // Only one ion is accounted, so the Y mean is its own y = 2, and |2 − 5| = 3. The zero third
    // entry adds no spread.
    m.Targets[2] = {5, 1, 0};                           // Y of the flying ion at y = 2
    EXPECT_DOUBLE_EQ(EvaluateMerit(b.sim, m).Score, 3); // its own value is the mean
    // Relative to the first ion (at x = 1): the flying ion's X is 6.
    m.Targets[2] = {};
    m.Targets[1] = {0, 1, 0};
    m.Reference = ReferenceIon0;
    EXPECT_DOUBLE_EQ(EvaluateMerit(b.sim, m).Score, 6);
}

// A bench where the score is (V − 2)² read back from the ions: one ion starts at x = 0 and is
// pushed to x = K·V·t²/2 by a uniform field of V volts; the target X puts the optimum at
// the voltage that brings it to that place.
struct OptimiserBench : Bench {
    int signal = 0;
    OptimiserBench() {
        AddCube(50);
        ComputeWorkBenchBox(sim);
        sim.Regions[1].BufferPressure = 0;
        signal = AddConstSignal(1);
        sim.Signals[signal].Optimize = true;
        sim.Signals[signal].Title = "Push";
        AddField<TField_Uniform>(1, signal).parA = -1;
        auto g = std::make_unique<TGSimple>();
        g->Mass = 100;
        // With all ranges zero, the single ion starts at rest at the origin, so only the field
        // moves it.
        g->Xo = g->Yo = g->Zo = {0, 0};
        g->Ex = g->Ey = g->Ez = {0, 0};
        g->CSdata = 0;
        g->SetCapacity(1);
        g->Nions = 1;
        sim.IonGroups.Add(std::move(g));
    }
};

class QuietObserver : public StudyObserver {
public:
    std::vector<std::string> labels;
    // Records each label as "name: text" so the test can search for a given label.
    void LabelChanged(std::string_view label, std::string_view text) override {
        labels.push_back(std::string(label) + ": " + std::string(text));
    }
};

TEST(Optimiser, TunesASignalAmplitudeAndResetsIt) {
    OptimiserBench b;
    QuietObserver obs;
    SignalOptimiser opt(b.sim, obs);
    // A 1 µs flight in 64 integration steps.
    opt.run.Tstop_ms = 0.001;
    opt.run.IntegrationStep_ns = 1000.0 / 64;
    opt.run.SamplingStep = 1000;
    const double K = units::AccelFactor(units::EToCharge(1), units::DaToMass(100));
    opt.merit.Account = AccountFlying;
    // x = K·V·t²/2 with t = 1 µs and V = 2 gives K·2/2, so the score is lowest at 2 V.
    opt.merit.Targets[1] = {K * 2.0 / 2, 1, 0}; // x at 1 µs for V = 2
    opt.simplex.settings = {200, 0.5, 1e-6, 0, 0};
    EXPECT_EQ(opt.Start(), SimplexOutcome::SizeBelowCritical);
    EXPECT_NEAR(b.sim.Signals[b.signal].Amplitude, 2, 1e-4);
    // Optimising changes Amplitude only. InitialAmplitude keeps the starting 1, and Reset puts it
    // back.
    EXPECT_EQ(b.sim.Signals[b.signal].InitialAmplitude, 1);
    EXPECT_EQ(opt.log.front(), "Optimizing for 1 signals");
    EXPECT_EQ(opt.status, "simplex size below critical value");
    EXPECT_NE(std::find(obs.labels.begin(), obs.labels.end(),
                        "Label_NFunEval: Total of " + std::to_string(opt.simplex.Evaluations()) +
                            " function Evaluations"),
              obs.labels.end());
    opt.Reset();
    EXPECT_EQ(b.sim.Signals[b.signal].Amplitude, 1);

    // Nothing to optimise: Start does nothing.
    b.sim.Signals[b.signal].Optimize = false;
    SignalOptimiser none(b.sim, obs);
    // No signal is flagged Optimize, so Start returns NotRun and writes no log.
    EXPECT_EQ(none.Start(), SimplexOutcome::NotRun);
    EXPECT_TRUE(none.log.empty());
}

// --- Grid of starts -----------------------------------------------------------------------

TEST(Glbo, NodesRunLikeAnOdometerFromTheCellCentres) {
    GlboSearch g;
    // Each limit is {Min, Max, Steps}. Node starts are cell centres: [0,4] in 2 cells gives 1 and
    // 3, and [0,3] in 3 cells gives 0.5, 1.5, 2.5. The first dimension changes fastest.
    g.limits = {{0, 4, 2}, {0, 3, 3}};
    EXPECT_EQ(g.NodeCount(), 6);
    EXPECT_EQ(g.NodeStart(0), (std::vector<double>{1, 0.5}));
    EXPECT_EQ(g.NodeStart(1), (std::vector<double>{3, 0.5}));
    EXPECT_EQ(g.NodeStart(2), (std::vector<double>{1, 1.5}));
    EXPECT_EQ(g.NodeStart(5), (std::vector<double>{3, 2.5}));
    // A single step puts the start at the middle of each range.
    g.limits = {{-1, 3, 1}, {10, 20, 1}};
    EXPECT_EQ(g.NodeCount(), 1);
    EXPECT_EQ(g.NodeStart(0), (std::vector<double>{1, 15}));
}

TEST(Glbo, InvalidLimitsAreRefused) {
    RecordingMessages msgs;
    for (const GlboLimit bad :
         {GlboLimit{1, 1, 2}, GlboLimit{2, 1, 2}, GlboLimit{0, 1, 0}, GlboLimit{0, 1, 1001}}) {
        GlboSearch g;
        g.limits = {bad, {0, 1, 1000}};
        int calls = 0;
        EXPECT_FALSE(g.Run(
            msgs, [&](std::span<const double>, double) { return ++calls, GlboRunResult{}; }, {}));
        EXPECT_EQ(calls, 0);
    }
    EXPECT_TRUE(msgs.AnyShownContaining("Signal Limits are invalid. Unable to start Optimization"));
}

// A tilted double well: local minima near x = ±1, the global one at x ≈ −1.
double DoubleWell(std::span<const double> x) {
    return std::pow(x[0] * x[0] - 1, 2) + 0.2 * x[0];
}

// Adapts the simplex optimiser to the search's callback and records each requested size. The
// lambda captures by reference, so client, opt and sizes must outlive it.
GlboSearch::Optimise SimplexOn(FunctionClient& client, SimplexOptimiser& opt,
                               std::vector<double>& sizes) {
    return [&](std::span<const double> start, double size) {
        sizes.push_back(size);
        opt.settings.XSize = size;
        opt.Start(start, client);
        return GlboRunResult{opt.Best(), opt.BestMerit()};
    };
}

TEST(Glbo, KeepsTheBestRunOfEveryNodeAndTheBestNode) {
    FunctionClient client(DoubleWell);
    SimplexOptimiser opt;
    opt.settings = {200, 1, 1e-8, 0, 0};
    std::vector<double> sizes;
    RecordingMessages msgs;
    GlboSearch g;
    g.limits = {{-2, 2, 2}};
    // These are XSizeInit, XSizeDiv and NOptIter: each node runs 3 times with sizes 0.4, 0.2 and
    // 0.1. Two nodes give the six sizes checked below.
    g.settings = {0.4, 2, 3};
    ASSERT_TRUE(g.Run(msgs, SimplexOn(client, opt, sizes), {}));
    EXPECT_EQ(sizes, (std::vector<double>{0.4, 0.2, 0.1, 0.4, 0.2, 0.1}));
    // lastCompleted is the index of the last finished node, so it is 1 for two nodes.
    EXPECT_EQ(g.lastCompleted, 1);
    ASSERT_EQ(g.bestNode, 0);
    const TGLBOdata& best = g.nodes[0];
    EXPECT_EQ(best.Start.size(), 1u);
    // Node 0 starts at −1, the centre of [−2, 0], and reaches the lower left minimum. Node 1
    // starts at 1 and reaches the right one at 0.974.
    EXPECT_NEAR(best.Final[0], -1.0246, 1e-3); // 4x³ − 4x + 0.2 = 0
    EXPECT_LT(best.FunValue, g.nodes[1].FunValue);
    EXPECT_NEAR(g.nodes[1].Final[0], 0.9740, 1e-3);
    int total = 0;
    for (int h : g.histogram)
        total += h;
    // The histogram holds one entry per node.
    EXPECT_EQ(total, 2);
}

TEST(Glbo, DataFileRoundTripAndContinue) {
    FunctionClient client(DoubleWell);
    SimplexOptimiser opt;
    opt.settings = {200, 1, 1e-8, 0, 0};
    std::vector<double> sizes;
    RecordingMessages msgs;
    GlboSearch g;
    g.limits = {{-2, 2, 2}, {0, 1, 2}};
    g.titles = {"RF amp", "DC"};
    g.settings = {0.5, 4, 1};
    // Stop after the second node.
    ASSERT_TRUE(g.Run(msgs, SimplexOn(client, opt, sizes), [&] { return g.lastCompleted >= 1; }));
    EXPECT_EQ(g.lastCompleted, 1);

    TextWriter out;
    g.Write(out, "trap.wb8");
    const std::string text = out.Text();
    EXPECT_EQ(text.substr(0, text.find("          ##")),
              " Optimization for model= trap.wb8\r\n Optimization settings : \r\n"
              " OPT_NDim  = 2\r\n XSizeInit = 0.50\r\n XSizeDiv  = 4.00\r\n NOptIter  = 1\r\n");
    // Each dimension line holds its number from 1, its title, Min, Max and Steps.
    EXPECT_NE(text.find("           1      RF amp       -2.00        2.00           2 \r\n"),
              std::string::npos);
    // The node lines begin with node 0 at its start (−1.00, 0.25), the cell centres of [−2, 2] and
    // [0, 1].
    EXPECT_NE(text.find("\r\n \r\n0  -1.00  0.25  "), std::string::npos);

    GlboSearch other;
    // A file written for another model is refused and leaves the limits empty.
    EXPECT_FALSE(other.Read(text, "other.wb8", msgs));
    EXPECT_TRUE(
        msgs.AnyShownContaining("GLB Data file from a different Model. Unable to continue!"));
    EXPECT_TRUE(other.limits.empty());

    GlboSearch loaded;
    ASSERT_TRUE(loaded.Read(text, "trap.wb8", msgs));
    EXPECT_EQ(loaded.titles, g.titles);
    EXPECT_EQ(loaded.limits.size(), 2u);
    EXPECT_EQ(loaded.limits[0].Steps, 2);
    EXPECT_EQ(loaded.limits[1].Max, 1);
    EXPECT_EQ(loaded.settings.XSizeInit, 0.5);
    EXPECT_EQ(loaded.settings.NOptIter, 1);
    EXPECT_EQ(loaded.lastCompleted, 1);
    EXPECT_EQ(loaded.bestNode, g.bestNode);
    // The file holds two decimals, which is why the 0.005 tolerance is used.
    EXPECT_NEAR(loaded.nodes[0].Final[0], g.nodes[0].Final[0], 0.005);
    EXPECT_NEAR(loaded.nodes[1].FunValue, g.nodes[1].FunValue, 0.005);

    // Continuing runs only the nodes after the last completed one.
    sizes.clear();
    ASSERT_TRUE(loaded.Run(msgs, SimplexOn(client, opt, sizes), {}));
    // Only nodes 2 and 3 run, once each since NOptIter is 1, and the last completed node becomes
    // 3.
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_EQ(loaded.lastCompleted, 3);
}

} // namespace
} // namespace morvik
