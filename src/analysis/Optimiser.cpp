/*
 * Tunes the amplitudes of signals flagged Optimize with a Nelder–Mead simplex that minimises a
 * merit score computed from the ions after each flight. SignalOptimiser collects those signals and
 * acts as the simplex's OptimiserClient: each Evaluate call sets the amplitudes, flies the run and
 * scores it with EvaluateMerit using MeritSettings read from the form store.
 * SimplexOptimiser::Start builds and evaluates the initial simplex and then iterates. Continue
 * resumes by evaluating any missing vertices and iterating again. Log lines, status and evaluation
 * counts go back through the client to named labels of the observer.
 */
#include "analysis/Optimiser.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <tuple>

#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "run/Simulation.h"
#include "run/Statistics.h"
#include "signals/Signal.h"
#include "workbench/SettingsForms.h"

namespace morvik {

namespace {

// Separator line of 49 dashes in the optimisation log.
const std::string kHyphens(49, '-');

} // namespace

// --- Merit function -----------------------------------------------------------------------

MeritSettings MeritSettingsFromStore(const ControlStore& c) {
    MeritSettings s;
    // A negative choice becomes 0, and EvaluateMerit filters by region only for values of 1 or
    // more, so 0 means every region.
    s.DetectorRegion = std::max(0, FormChoice(c, form::ESBLB_OPT_RegionList));
    s.Account = FormChoice(c, form::RG_OPT_AccountFor);
    s.Reference = FormChoice(c, form::RG_OPT_Reference);
    s.Spread = FormChoice(c, form::RG_OPT_dStyle);
    s.LostScore = FormNumber(c, form::ESBEdit_OPT_LOSTscore);
    // Compilation fails if the form's target table and Targets differ in length, so each target
    // reads its own three controls.
    static_assert(std::size(form::kMeritTargets) == std::tuple_size_v<decltype(s.Targets)>);
    for (std::size_t k = 0; k < s.Targets.size(); ++k) {
        const form::MeritTargetForm& t = form::kMeritTargets[k];
        s.Targets[k].Value = FormNumber(c, t.value);
        s.Targets[k].MeanWeight = FormNumber(c, t.score);
        s.Targets[k].SpreadWeight = FormNumber(c, t.spread);
    }
    return s;
}

MeritValue EvaluateMerit(const Simulation& sim, const MeritSettings& settings) {
    MeritValue m;
    // Capping at the store size keeps the loop inside the store when TotalIons exceeds it.
    const int total = std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size()));
    m.Total = total;
    std::vector<std::int32_t> considered, splat, flying;
    for (int i = 0; i < total; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        // With DetectorRegion 0 every ion is considered; otherwise only ions in that region are.
        if (settings.DetectorRegion >= 1 && ion.Region != settings.DetectorRegion) continue;
        considered.push_back(i);
        if (ion.IonState == IonSplat) splat.push_back(i);
        if (ion.IonState == IonFlying) flying.push_back(i);
    }
    const std::vector<std::int32_t>& list = settings.Account == AccountSplat    ? splat
                                            : settings.Account == AccountFlying ? flying
                                                                                : considered;
    // Accounted is the list size only for splat or flying; any other Account counts all total
    // ions, so only those two modes can add a lost score.
    m.Accounted = settings.Account == AccountSplat || settings.Account == AccountFlying
                      ? static_cast<int>(list.size())
                      : total;
    int region = 0, reference = 0;
    // The region is passed to the statistics only for the detector reference with a detector
    // region chosen; the Ion0 reference passes reference 1.
    if (settings.Reference == ReferenceDetector && settings.DetectorRegion >= 1)
        region = settings.DetectorRegion;
    if (settings.Reference == ReferenceIon0) reference = 1;

    // Ions not accounted for cost LostScore each: with 100 ions, 80 of them splat and Account set
    // to splat, the score starts at 20 × LostScore. Ions outside the detector region also count as
    // not accounted for.
    m.Score = settings.LostScore * (total - m.Accounted);
    // An empty list leaves TOF, dT and dY at their defaults and the score at the lost part alone.
    if (list.empty()) return m;
    const int last = static_cast<int>(list.size()) - 1;
    const auto stats = [&](int code) {
        RmsStatistics s = Get_RMS_Statistics(sim, list, 0, last, code, 0, region, reference);
        // The statistics leave the mean of a single ion at 0; its own value is the mean here.
        if (s.Valid && s.Count == 1) s.Mean = s.Min;
        return s;
    };
    for (std::size_t k = 0; k < kMeritCodes.size(); ++k) {
        const MeritTarget& t = settings.Targets[k];
        // Targets with both weights 0 are skipped, which saves one statistics call each.
        if (t.MeanWeight == 0 && t.SpreadWeight == 0) continue;
        const RmsStatistics s = stats(kMeritCodes[k]);
        // Spread is the full range max − min or the deviation, as chosen; the mean term is the
        // absolute distance from the target value.
        const double spread = settings.Spread == SpreadFullWidth ? s.Max - s.Min : s.Deviation;
        m.Score += t.SpreadWeight * spread + t.MeanWeight * std::fabs(s.Mean - t.Value);
    }
    // Codes 0 and 2 are computed for the result fields whatever the targets are, after the score
    // is complete.
    const RmsStatistics t = stats(0);
    m.TOF = t.Mean;
    m.dT = t.Max - t.Min;
    const RmsStatistics y = stats(2);
    m.dY = y.Max - y.Min;
    return m;
}

// --- Simplex ------------------------------------------------------------------------------

SimplexSettings SimplexSettingsFromStore(const ControlStore& c) {
    SimplexSettings s;
    // NSteps is truncated toward zero from the form's number.
    s.NSteps = static_cast<int>(FormNumber(c, form::ESBEdit_Nsteps));
    s.XSize = FormNumber(c, form::ESBEdit_Xsize);
    s.XAbsErr = FormNumber(c, form::ESBEdit_XTAbs);
    s.XRelErr = FormNumber(c, form::ESBEdit_XTRel);
    s.FRelErr = FormNumber(c, form::ESBEdit_FTRel);
    return s;
}

// Maps each outcome to the text shown in the log and the status; any other outcome, NotRun
// included, gives an empty string.
std::string_view SimplexOutcomeText(SimplexOutcome outcome) {
    switch (outcome) {
    case SimplexOutcome::Converged:
        return "internal criteria of convergence satisfied";
    case SimplexOutcome::SizeBelowCritical:
        return "simplex size below critical value";
    case SimplexOutcome::StepsExhausted:
        return "number of steps exhausted";
    case SimplexOutcome::Stopped:
        return "Flag was not set by OptimizeProcedure";
    case SimplexOutcome::Declined:
        return "initial simplex declined";
    default:
        return "";
    }
}

// Builds n+1 vertices, each a copy of start plus an offset; the offsets form a regular simplex of
// edge length f centred on start. For n = 1 and size 1 the vertices are start − 0.5 and start +
// 0.5; for n = 2 and size 1 the edge is √(4/3) ≈ 1.155.
std::vector<std::vector<double>> InitialSimplex(std::span<const double> start, double size,
                                                int centre) {
    const int n = static_cast<int>(start.size());
    const double f = size * std::sqrt(2.0 * n / (n + 1.0));
    std::vector<std::vector<double>> v(static_cast<std::size_t>(n + 1),
                                       std::vector<double>(start.begin(), start.end()));
    for (int c = 0; c <= n; ++c)
        for (int i = 0; i < n; ++i) {
            const int l = i + 1;
            double d = 0;
            // Coordinate i gets a negative offset on vertices 0..i, a balancing positive offset on
            // vertex i+1 and none on later vertices, so the offsets in each coordinate sum to
            // zero.
            if (c < l)
                d = -f / std::sqrt(2.0 * l * (l + 1.0));
            else if (c == l)
                d = f * std::sqrt(l / (2.0 * l + 2.0));
            v[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] += d;
        }
    // A centre from 1 to n+1 moves the whole simplex so that vertex centre−1, rather than the
    // centroid, lands on start.
    if (centre >= 1 && centre <= n + 1) {
        const std::vector<double> shift = v[static_cast<std::size_t>(centre - 1)];
        for (auto& vertex : v)
            for (int i = 0; i < n; ++i)
                vertex[static_cast<std::size_t>(i)] +=
                    start[static_cast<std::size_t>(i)] - shift[static_cast<std::size_t>(i)];
    }
    return v;
}

// Returns the evaluated vertex with the lowest value; unevaluated vertices are ignored, and 0 is
// returned when none has been evaluated.
int SimplexOptimiser::BestIndex() const {
    int best = 0;
    for (std::size_t k = 1; k < values_.size(); ++k)
        if (evaluated_[k] && (!evaluated_[static_cast<std::size_t>(best)] ||
                              values_[k] < values_[static_cast<std::size_t>(best)]))
            best = static_cast<int>(k);
    return best;
}

double SimplexOptimiser::EvaluatePoint(const std::vector<double>& x, MeritValue& merit,
                                       OptimiserClient& client) {
    // Every call counts as one evaluation and updates lastValue_, which Report shows, including
    // trial points that are not kept.
    merit = client.Evaluate(x);
    ++evaluations_;
    lastValue_ = merit.Score;
    return merit.Score;
}

double SimplexOptimiser::Evaluate(std::size_t vertex, OptimiserClient& client) {
    // Stores the score and merit in the vertex's slot and marks it, so Continue and BestIndex know
    // the slot holds a real value.
    values_[vertex] = EvaluatePoint(vertices_[vertex], merits_[vertex], client);
    evaluated_[vertex] = true;
    return values_[vertex];
}

SimplexOutcome SimplexOptimiser::Start(std::span<const double> start, OptimiserClient& client) {
    const int n = static_cast<int>(start.size());
    // started_ stays false until the simplex is confirmed, so a declined simplex cannot be
    // continued.
    started_ = false;
    evaluations_ = iterations_ = updates_ = 0;
    reportedAny_ = false;
    client.LogLine(FormatText("Optimizing for %D signals", n));
    for (int i = 0; i < n; ++i) {
        // Variables beyond the named list are logged with index i+1 and an empty title.
        const SimplexVariable var = i < static_cast<int>(variables.size())
                                        ? variables[static_cast<std::size_t>(i)]
                                        : SimplexVariable{i + 1, ""};
        client.LogLine(FormatText("%d: %s = %e [V]", var.Index, var.Title,
                                  start[static_cast<std::size_t>(i)]));
    }
    client.LogLine(kHyphens);
    client.Status("Initializing...");

    // The vertices are rebuilt from start with settings.XSize, and every value and merit is reset
    // and marked unevaluated.
    vertices_ = InitialSimplex(start, settings.XSize);
    values_.assign(vertices_.size(), 0);
    merits_.assign(vertices_.size(), MeritValue{});
    evaluated_.assign(vertices_.size(), false);
    // The client sees all the vertices before any flight and can decline them.
    if (!client.ConfirmSimplex(vertices_)) return outcome_ = SimplexOutcome::Declined;
    started_ = true;

    outcome_ = SimplexOutcome::NotRun;
    // A stop during initialisation leaves the remaining vertices unevaluated; Continue evaluates
    // them before it iterates.
    for (std::size_t c = 0; c < vertices_.size(); ++c) {
        if (client.StopRequested()) {
            outcome_ = SimplexOutcome::Stopped;
            break;
        }
        const double value = Evaluate(c, client);
        std::string line =
            FormatText("Vertex #%3d: Fun= :", static_cast<int>(c) + 1) + FormatGeneral(value);
        for (double x : vertices_[c])
            line += FormatText("  %f", x);
        client.LogLine(line);
        client.EvaluationsText(FormatInt(evaluations_) + " Function evaluations");
        client.Status(FormatText("Initializing... Step %d of %d", static_cast<int>(c) + 1,
                                 static_cast<int>(vertices_.size())));
    }
    // Iterate needs every vertex evaluated, so a stop here goes straight to Finish.
    if (outcome_ != SimplexOutcome::Stopped && !client.StopRequested())
        outcome_ = Iterate(client);
    else
        Finish(client);

    client.LogLine(kHyphens);
    client.LogLine(FormatText("Result: Score= %12.6E", BestValue()));
    const std::vector<double>& best = Best();
    // Only variables with a named entry are printed in the result.
    for (int i = 0; i < n && i < static_cast<int>(variables.size()); ++i)
        client.LogLine(FormatText(
            "Signal%d: %s = %e [V]", variables[static_cast<std::size_t>(i)].Index,
            variables[static_cast<std::size_t>(i)].Title, best[static_cast<std::size_t>(i)]));
    client.LogLine(kHyphens);
    return outcome_;
}

SimplexOutcome SimplexOptimiser::Continue(OptimiserClient& client) {
    // Without a confirmed simplex from Start there is nothing to resume.
    if (!started_) return SimplexOutcome::NotRun;
    // Negative tolerances are raised to 0 before iterating again.
    settings.XAbsErr = std::max(0.0, settings.XAbsErr);
    settings.XRelErr = std::max(0.0, settings.XRelErr);
    settings.FRelErr = std::max(0.0, settings.FRelErr);
    // Vertices left unevaluated by a stopped initialisation are evaluated first, so Iterate has a
    // value for each one.
    for (std::size_t c = 0; c < vertices_.size(); ++c) {
        if (evaluated_[c]) continue;
        if (client.StopRequested()) {
            outcome_ = SimplexOutcome::Stopped;
            Finish(client);
            return outcome_;
        }
        Evaluate(c, client);
    }
    // Iterate resets iterations_, so a continued run gets another NSteps iterations.
    return outcome_ = Iterate(client);
}

// Runs Nelder–Mead steps on vertices that must all be evaluated, until a tolerance is met, NSteps
// iterations pass or a stop is requested. It then records the outcome and calls Finish.
SimplexOutcome SimplexOptimiser::Iterate(OptimiserClient& client) {
    iterations_ = 0;
    const std::size_t count = vertices_.size();
    const std::size_t n = count - 1;
    SimplexOutcome outcome = SimplexOutcome::StepsExhausted;
    // With zero variables there is a single vertex, nothing runs, and the outcome is
    // StepsExhausted.
    while (n > 0 && iterations_ < settings.NSteps) {
        if (client.StopRequested()) {
            outcome = SimplexOutcome::Stopped;
            break;
        }
        // Best, worst and second worst.
        std::size_t best = 0, worst = 0;
        for (std::size_t k = 1; k < count; ++k) {
            if (values_[k] < values_[best]) best = k;
            if (values_[k] > values_[worst]) worst = k;
        }
        // When all values are equal, best and worst coincide, so another vertex is taken as the
        // worst.
        if (worst == best) worst = best == 0 ? 1 : 0;
        // second is the highest value other than the worst: for values 3, 1, 5, best is index 1,
        // worst is index 2 and second is index 0.
        std::size_t second = best;
        for (std::size_t k = 0; k < count; ++k)
            if (k != worst && (second == best || values_[k] > values_[second])) second = k;
        if (second == worst) second = best;

        // The centroid averages the n vertices other than the worst.
        std::vector<double> centroid(n, 0.0);
        for (std::size_t k = 0; k < count; ++k)
            if (k != worst)
                for (std::size_t i = 0; i < n; ++i)
                    centroid[i] += vertices_[k][i] / static_cast<double>(n);
        const auto along = [&](const std::vector<double>& p, const std::vector<double>& q,
                               double a) {
            // p + a·(q − p)
            std::vector<double> r(n);
            for (std::size_t i = 0; i < n; ++i)
                r[i] = p[i] + a * (q[i] - p[i]);
            return r;
        };
        const auto replaceWorst = [&](std::vector<double> x, double f, const MeritValue& m) {
            vertices_[worst] = std::move(x);
            values_[worst] = f;
            merits_[worst] = m;
        };

        bool stopped = false;
        MeritValue mr;
        // along with a = 2 from the worst through the centroid gives the reflection 2·centroid −
        // worst.
        std::vector<double> r = along(vertices_[worst], centroid, 2.0);
        const double fr = EvaluatePoint(r, mr, client);
        stopped = client.StopRequested();
        // A reflection at least as good as the best tries the expansion centroid + 2·(r −
        // centroid); the expansion is kept only if it beats the best, with r as the fallback.
        if (!stopped && fr <= values_[best]) {
            MeritValue me;
            std::vector<double> e = along(centroid, r, 2.0);
            const double fe = EvaluatePoint(e, me, client);
            stopped = client.StopRequested();
            if (fe < values_[best])
                replaceWorst(std::move(e), fe, me);
            else
                replaceWorst(std::move(r), fr, mr);
        } else if (!stopped && fr >= values_[second]) {
            // A reflection no better than the second worst first replaces the worst if it improves
            // on it, then contracts halfway between the current worst and the centroid computed
            // earlier.
            if (fr < values_[worst]) replaceWorst(r, fr, mr);
            MeritValue mk;
            std::vector<double> k = along(vertices_[worst], centroid, 0.5);
            const double fk = EvaluatePoint(k, mk, client);
            stopped = client.StopRequested();
            // A contraction no better than the worst shrinks the simplex: every vertex except the
            // best moves halfway toward the best and is evaluated again, and a stop leaves the
            // remaining vertices untouched.
            if (!stopped && fk >= values_[worst]) {
                for (std::size_t v = 0; v < count && !stopped; ++v) {
                    if (v == best) continue;
                    vertices_[v] = along(vertices_[v], vertices_[best], 0.5);
                    Evaluate(v, client);
                    stopped = client.StopRequested();
                }
            } else if (fk < values_[worst]) {
                replaceWorst(std::move(k), fk, mk);
            }
        } else if (!stopped) {
            // A reflection between the best and the second worst simply replaces the worst.
            replaceWorst(std::move(r), fr, mr);
        }
        // On a stop, any replacement made so far is kept, but the iteration is not counted.
        if (stopped) {
            outcome = SimplexOutcome::Stopped;
            break;
        }
        ++iterations_;

        // fbest and fworst are taken over all vertices after this step.
        double fbest = values_[0], fworst = values_[0];
        for (double f : values_) {
            fbest = std::min(fbest, f);
            fworst = std::max(fworst, f);
        }
        const double denominator = std::fabs(fworst) + std::fabs(fbest);
        // Relative spread 2·|fworst − fbest| / (|fworst| + |fbest|): values 1.00 and 1.01 give
        // about 0.00995, which converges with FRelErr 0.01. Both values 0 give 0, and FRelErr 0
        // can never converge here.
        const double rel = denominator != 0 ? 2.0 * std::fabs(fworst - fbest) / denominator : 0;
        if (rel < settings.FRelErr) {
            outcome = SimplexOutcome::Converged;
            break;
        }
        // The simplex is small when every coordinate of every pair of vertices differs by less
        // than XAbsErr plus XRelErr times their mean magnitude; with XAbsErr 1e-3 and XRelErr 0,
        // all coordinates must lie within 1e-3 of each other.
        bool small = true;
        for (std::size_t a = 0; a < count && small; ++a)
            for (std::size_t b = a + 1; b < count && small; ++b)
                for (std::size_t i = 0; i < n && small; ++i) {
                    const double x = vertices_[a][i], y = vertices_[b][i];
                    small = std::fabs(x - y) <
                            settings.XAbsErr + settings.XRelErr * (std::fabs(x) + std::fabs(y)) / 2;
                }
        if (small) {
            outcome = SimplexOutcome::SizeBelowCritical;
            break;
        }
        // The last iteration skips Report because Finish reports.
        if (iterations_ >= settings.NSteps) break;
        Report(client);
    }
    outcome_ = outcome;
    Finish(client);
    return outcome;
}

void SimplexOptimiser::Report(OptimiserClient& client) {
    // A line is logged and Update sent only when the best value has changed since the last report,
    // so updates_ counts changes of the best value; the status and evaluation texts refresh every
    // time.
    const std::size_t best = static_cast<std::size_t>(BestIndex());
    const double value = values_[best];
    if (!reportedAny_ || value != lastReported_) {
        std::string line = FormatText("Update %3d: Fun= : ", updates_) + FormatGeneral(value);
        for (double x : vertices_[best])
            line += FormatText("  %10.6f", x);
        client.LogLine(line);
        client.Update(updates_, value, vertices_[best]);
        ++updates_;
        lastReported_ = value;
        reportedAny_ = true;
    }
    client.Status(FormatText("Optimizing... Update #%d", iterations_));
    client.EvaluationsText("Total of " + FormatInt(evaluations_) +
                           " function evaluations. FunValue=" + FormatGeneral(lastValue_));
}

void SimplexOptimiser::Finish(OptimiserClient& client) {
    // Reports once more, then writes the outcome text to both the log and the status.
    Report(client);
    const std::string_view text = SimplexOutcomeText(outcome_);
    client.LogLine(text);
    client.Status(text);
    client.EvaluationsText(FormatText("Total of %d function Evaluations", evaluations_));
}

// --- Signal amplitudes --------------------------------------------------------------------

std::vector<int> SignalOptimiser::Signals() const {
    std::vector<int> slots;
    // Signal slots are 1-based; each slot with Optimize set becomes one variable, in slot order.
    for (int k = 1; k <= sim_.Signals.Count(); ++k)
        if (sim_.Signals[k].Optimize) slots.push_back(k);
    return slots;
}

void SignalOptimiser::SetAmplitudes(std::span<const double> x) {
    for (std::size_t i = 0; i < signals_.size() && i < x.size(); ++i)
        if (signals_[i] <= sim_.Signals.Count()) sim_.Signals[signals_[i]].Amplitude = x[i];
}

SimplexOutcome SignalOptimiser::Run(bool start) {
    // An exception in a run leaves the amplitudes where they were before it.
    std::vector<double> before;
    // before holds the amplitudes at entry, which are also the starting point passed to Start.
    for (int s : signals_)
        before.push_back(sim_.Signals[s].Amplitude);
    // Guard writes before back from its destructor unless done was set, and done is set only after
    // normal completion.
    struct Guard {
        SignalOptimiser& self;
        std::vector<double>& values;
        bool done = false;
        ~Guard() {
            if (!done) self.SetAmplitudes(values);
        }
    } guard{*this, before};

    // The stop flag is cleared so that a stop from an earlier run does not end this one at once.
    sim_.run.StopRequested = false;
    SimplexOutcome outcome;
    if (start) {
        simplex.variables.clear();
        for (int s : signals_)
            simplex.variables.push_back({s, sim_.Signals[s].Title});
        outcome = simplex.Start(before, *this);
    } else {
        outcome = simplex.Continue(*this);
    }
    // On normal return the best vertex's amplitudes are applied when the simplex can continue;
    // otherwise the amplitudes stay as the last evaluation set them.
    if (simplex.CanContinue()) SetAmplitudes(simplex.Best());
    guard.done = true;
    return outcome;
}

SimplexOutcome SignalOptimiser::Start() {
    // The signal list is fixed here and reused by Continue and Reset.
    signals_ = Signals();
    if (signals_.empty()) return SimplexOutcome::NotRun;
    log.clear();
    // InitialAmplitude records each amplitude before optimisation so that Reset can restore it.
    for (int s : signals_)
        sim_.Signals[s].InitialAmplitude = sim_.Signals[s].Amplitude;
    return Run(true);
}

SimplexOutcome SignalOptimiser::Continue() {
    if (!simplex.CanContinue() || signals_.empty()) return SimplexOutcome::NotRun;
    return Run(false);
}

void SignalOptimiser::Reset() {
    // If Start has not fixed a list, the flagged signals are found again; each amplitude goes back
    // to its InitialAmplitude, and slots beyond the signal count are skipped.
    for (int s : signals_.empty() ? Signals() : signals_)
        if (s <= sim_.Signals.Count()) sim_.Signals[s].Amplitude = sim_.Signals[s].InitialAmplitude;
}

MeritValue SignalOptimiser::Evaluate(std::span<const double> x) {
    // Each evaluation is a full flight: the amplitudes are set, the run is reset and flown with
    // the observer, and the ions are scored before the observer processes events.
    SetAmplitudes(x);
    ResetAndFly(sim_, run, observer_);
    const MeritValue m = EvaluateMerit(sim_, merit);
    observer_.ProcessEvents(sim_);
    return m;
}

bool SignalOptimiser::StopRequested() {
    return sim_.run.StopRequested;
}

void SignalOptimiser::LogLine(std::string_view line) {
    log.emplace_back(line);
    observer_.LabelChanged("Memo_OPTlog", line);
}

void SignalOptimiser::Status(std::string_view text) {
    status = text;
    observer_.LabelChanged("Status", text);
}

void SignalOptimiser::EvaluationsText(std::string_view text) {
    observer_.LabelChanged("Label_NFunEval", text);
}

bool SignalOptimiser::ConfirmSimplex(const std::vector<std::vector<double>>&) {
    // Without the confirm switch the simplex is accepted without asking; the vertices themselves
    // are never shown.
    if (!sim_.messages.switches.confirm) return true;
    return sim_.messages.AskConfirm(
        "CONFIRM initial Simplex nodes and proceed\r\nto function computations by pressing "
        "YES.\r\nAlternatively press NO, change initial simplex\r\nsize \"XSize\" and restart "
        "Initialisation.");
}

} // namespace morvik
