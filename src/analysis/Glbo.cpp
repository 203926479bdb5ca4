/*
 * Runs the grid-of-starts search and keeps its state as text. The grid has one axis per optimised
 * signal, cut into Steps cells. Node numbers run like an odometer, and each node starts at its
 * cells' centres. Run hands the nodes after lastCompleted to a RunDistributor: one lambda packs a
 * node's optimiser starts into a RunRecord, and another unpacks the records in node order into
 * nodes, histogram, lastCompleted and bestNode. Write and Read convert the search to and from the
 * ".dat" text, so a loaded search continues where it stopped; RunGlbo ties the search to a
 * SignalOptimiser's signals.
 */
#include "analysis/Glbo.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "analysis/RunDistributor.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik {

bool GlboSearch::LimitsValid() const {
    if (limits.empty()) return false;
    for (const GlboLimit& l : limits)
        if (!(l.Min < l.Max) || l.Steps < 1) return false;
    if (settings.NOptIter < 1 || settings.NOptIter > kMaxGlboIterations) return false;
    // NodeCount saturates, so an oversized grid is refused here without overflowing.
    return NodeCount() <= kMaxGlboNodes;
}

bool GlboSearch::CheckLimits(Messages& messages) const {
    if (LimitsValid()) return true;
    messages.ShowInfo("Signal Limits are invalid. Unable to start Optimization");
    return false;
}

long long GlboSearch::NodeCount() const {
    if (limits.empty()) return 0;
    // For example, Steps 4, 3 and 5 give 60 nodes. Once n is past kMaxGlboNodes it stops growing;
    // a value of at most 1e6 times an int stays far inside long long.
    long long n = 1;
    for (const GlboLimit& l : limits) {
        // A row with no steps makes an empty grid.
        if (l.Steps < 1) return 0;
        // Saturate rather than overflow; anything this large is refused anyway.
        n = n > kMaxGlboNodes ? n : n * l.Steps;
    }
    return n;
}

std::vector<int> GlboSearch::NodeIndices(long long node) const {
    std::vector<int> index(limits.size(), 0);
    for (std::size_t j = 0; j < limits.size(); ++j) {
        const int steps = std::max(1, limits[j].Steps);
        // For example, with Steps 4 and 3, node 7 gives 7 % 4 = 3, then 7 / 4 = 1 and 1 % 3 = 1,
        // so the indices are (3, 1).
        index[j] = static_cast<int>(node % steps);
        node /= steps;
    }
    return index;
}

std::vector<double> GlboSearch::NodeStart(long long node) const {
    const std::vector<int> index = NodeIndices(node);
    std::vector<double> start(limits.size());
    for (std::size_t j = 0; j < limits.size(); ++j)
        start[j] = limits[j].Min + (index[j] + 0.5) * limits[j].Step();
    return start;
}

void GlboSearch::PrepareNodes() {
    // The nodes are resized only when the count changes, so loaded or finished nodes survive a
    // rerun of the same grid.
    const std::size_t count = static_cast<std::size_t>(NodeCount());
    if (nodes.size() != count) nodes.resize(count);
    const int starts = std::clamp(settings.NOptIter, 0, kMaxGlboIterations);
    // The histogram only ever grows, so counts from earlier runs are kept.
    if (histogram.size() < static_cast<std::size_t>(starts))
        histogram.resize(static_cast<std::size_t>(starts), 0);
}

void GlboSearch::FindBest() {
    // The best node is the Done node with the lowest FunValue; ties keep the earlier node, and the
    // result is -1 when no node is Done.
    bestNode = -1;
    for (std::size_t k = 0; k < nodes.size(); ++k)
        if (nodes[k].Done &&
            (bestNode < 0 ||
             nodes[k].FunValue < nodes[static_cast<std::size_t>(bestNode)].FunValue))
            bestNode = static_cast<int>(k);
}

bool GlboSearch::Run(Messages& messages, const Optimise& optimise,
                     const std::function<bool()>& stop, StudyObserver* observer, Simulation* sim,
                     RunDistributor* distributor) {
    if (!CheckLimits(messages)) return false;
    PrepareNodes();
    const long long count = NodeCount();
    // The search resumes after the last node taken in order, or at 0 when nothing has been done.
    const long long first = lastCompleted + 1;
    long long expected = first;
    bool stopped = false;
    // A node is one run of the hand-out: its starts follow each other, so they stay together.
    const auto run = [&](long long node) {
        if (observer)
            observer->LabelChanged("Label_CurGLBOstep",
                                   FormatText("Step %d of %d", node + 1, count));
        // With a simulation, each node draws from a random stream keyed by its own number.
        if (sim) sim->random.StartRun(static_cast<std::uint64_t>(node));
        TGLBOdata record;
        std::vector<double> start = NodeStart(node);
        double size = settings.XSizeInit;
        int bestRun = -1;
        bool cut = false;
        // Each start begins from the previous start's end point. The record keeps only a start
        // whose score is strictly below the best so far, beginning at 1e32, so a node whose scores
        // never drop below that stays not Done with bestRun -1.
        for (int run = 0; run < settings.NOptIter; ++run) {
            const GlboRunResult r = optimise(start, size);
            if (r.Merit.Score < record.FunValue) {
                record.Start = start;
                record.Final = r.Final;
                record.FunValue = r.Merit.Score;
                record.TOF = r.Merit.TOF;
                record.dT = r.Merit.dT * 1000;
                record.dY = r.Merit.dY;
                record.Done = true;
                bestRun = run;
            }
            start = r.Final;
            // A divisor that cannot shrink the simplex leaves its size as it is.
            if (settings.XSizeDiv > 0) size /= settings.XSizeDiv;
            // The stop is checked after each start; stopping there cuts the node short and marks
            // it cut.
            if ((cut = stop && stop())) break;
        }
        // The field order here must match the Get calls in take: cut, bestRun, Start, Final, the
        // four values, then Done.
        RunRecord out;
        out.Put(cut);
        out.Put(bestRun);
        out.PutVector(record.Start);
        out.PutVector(record.Final);
        for (double v : {record.FunValue, record.TOF, record.dT, record.dY})
            out.Put(v);
        out.Put(record.Done);
        return out;
    };
    // Only the next node in order is accepted, so the taken nodes and lastCompleted always form an
    // unbroken run from node 0.
    const auto take = [&](long long node, RunRecord& in) {
        bool cut = false;
        int bestRun = -1;
        in.Get(cut);
        // A node cut short is not complete: continuing runs it again. Nor is a node after one
        // that is missing, as the search continues after the last completed node.
        if (cut || node != expected || stopped) {
            // After one node is refused every later one is too, and the stop predicate passed
            // below sees stopped and ends the hand-out.
            stopped = true;
            return;
        }
        // The record is cleared before reading, so nothing from an earlier run of this node
        // remains.
        TGLBOdata& record = nodes[static_cast<std::size_t>(node)];
        record = TGLBOdata{};
        in.Get(bestRun);
        in.GetVector(record.Start);
        in.GetVector(record.Final);
        for (double* v : {&record.FunValue, &record.TOF, &record.dT, &record.dY})
            in.Get(*v);
        in.Get(record.Done);
        // bestRun is below NOptIter, which is within the histogram size set by PrepareNodes.
        if (bestRun >= 0) ++histogram[static_cast<std::size_t>(bestRun)];
        lastCompleted = static_cast<int>(node);
        ++expected;
        FindBest();
        if (observer && sim) observer->Progress(*sim, static_cast<double>(node + 1), count);
    };
    // The hand-out counts from 0; the nodes from the first not yet completed.
    struct Offset : RunDistributor {
        RunDistributor& inner;
        long long first;
        Offset(RunDistributor& d, long long f) : inner(d), first(f) {}
        void Begin(long long n, Take t) override {
            // The take callback is wrapped as well, so take receives true node numbers.
            inner.Begin(n, [this, t](long long k, RunRecord& r) { t(k + first, r); });
        }
        long long Next() override {
            const long long k = inner.Next();
            return k < 0 ? -1 : k + first;
        }
        // Done receives a node number and passes the hand-out index on.
        void Done(long long k, RunRecord r) override { inner.Done(k - first, std::move(r)); }
        void Finish() override { inner.Finish(); }
        bool Collects() const override { return inner.Collects(); }
    };
    // Used only when no distributor is given.
    SequentialRuns here;
    Offset offset(distributor ? *distributor : here, first);
    // Only the count − first remaining nodes are handed out; a finished grid hands out none and
    // still returns true.
    DistributeRuns(&offset, std::max(0LL, count - first), run, take,
                   [&] { return stopped || (stop && stop()); });
    return true;
}

// The header lines come first, then the limits table in 12-wide right-aligned cells, a blank line,
// and one line per node: number, Start, Final, FunValue, TOF, dT, dY. Read expects this layout.
void GlboSearch::Write(TextWriter& out, std::string_view modelName) const {
    out.Line(FormatText(" Optimization for model= %s", modelName));
    out.Line(" Optimization settings : ");
    out.Line(FormatText(" OPT_NDim  = %d", static_cast<int>(limits.size())));
    out.Line(FormatText(" XSizeInit = %f", settings.XSizeInit));
    out.Line(FormatText(" XSizeDiv  = %f", settings.XSizeDiv));
    out.Line(FormatText(" NOptIter  = %d", settings.NOptIter));
    std::string row;
    for (std::string_view cell : {"##", "Signal", "MIN", "MAX", "STEPS"})
        row += FormatText("%12s", cell);
    out.Line(row + " ");
    for (std::size_t j = 0; j < limits.size(); ++j) {
        row = FormatText("%12s", FormatText("%d", static_cast<int>(j) + 1));
        row += FormatText("%12s", j < titles.size() ? titles[j] : std::string());
        row += FormatText("%12s", FormatText("%f", limits[j].Min));
        row += FormatText("%12s", FormatText("%f", limits[j].Max));
        row += FormatText("%12s", FormatText("%d", limits[j].Steps));
        out.Line(row + " ");
    }
    out.Line(" ");
    // Only nodes up to lastCompleted are written. Missing Start or Final entries are written as 0,
    // so each line has the 1 + 2·dims + 4 fields Read requires.
    for (int node = 0; node <= lastCompleted && node < static_cast<int>(nodes.size()); ++node) {
        const TGLBOdata& d = nodes[static_cast<std::size_t>(node)];
        row = FormatText("%d", node);
        for (std::size_t j = 0; j < limits.size(); ++j)
            row += FormatText("  %f", j < d.Start.size() ? d.Start[j] : 0.0);
        for (std::size_t j = 0; j < limits.size(); ++j)
            row += FormatText("  %f", j < d.Final.size() ? d.Final[j] : 0.0);
        for (double v : {d.FunValue, d.TOF, d.dT, d.dY})
            row += FormatText("  %f", v);
        out.Line(row + " ");
    }
}

std::string GlboModelName(const Simulation& sim) {
    return sim.workbench.File.filename().string();
}

bool GlboSearch::Save(Simulation& sim, const std::filesystem::path& file) const {
    TextWriter out;
    Write(out, GlboModelName(sim));
    return SaveTextExport(sim, file, out);
}

namespace {

// Splits on whitespace; runs of blanks give no empty words.
std::vector<std::string> Tokens(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> t;
    for (std::string word; in >> word;)
        t.push_back(word);
    return t;
}

} // namespace

bool GlboSearch::Read(std::string_view text, std::string_view modelName, Messages& messages) {
    // The text is parsed into a separate search that replaces this one only at the end, so an
    // error leaves this search unchanged.
    const std::vector<std::string_view> lines = SplitLines(text);
    const auto bad = [&](std::string_view why) {
        messages.ShowError("STOP in GlboSearch::Read()\r\n" + std::string(why));
        return false;
    };
    constexpr std::string_view kModel = "Optimization for model=";
    // The first line must begin with the model key, and the rest of it, trimmed, must equal
    // modelName.
    if (lines.empty() || Trim(lines[0]).substr(0, kModel.size()) != kModel)
        return bad("Not a global optimisation data file");
    if (Trim(Trim(lines[0]).substr(kModel.size())) != Trim(modelName)) {
        messages.ShowInfo("GLB Data file from a different Model. Unable to continue!");
        return false;
    }
    GlboSearch read;
    int dims = -1;
    std::size_t k = 1;
    // Header keys are read until NOptIter, which ends the header; keys that are absent keep the
    // GlboSettings defaults.
    for (; k < lines.size(); ++k) {
        const KeyValueLine kv = SplitLine(lines[k]);
        if (kv.key == "OPT_NDim") dims = ParseInt(kv.value, -1);
        if (kv.key == "XSizeInit") read.settings.XSizeInit = ParseDouble(kv.value, 1);
        if (kv.key == "XSizeDiv") read.settings.XSizeDiv = ParseDouble(kv.value, 2);
        if (kv.key == "NOptIter") {
            read.settings.NOptIter = ParseInt(kv.value, 1);
            ++k;
            break;
        }
    }
    if (dims < 1 || dims > 1000) return bad("Invalid number of signals");
    if (read.settings.NOptIter < 1 || read.settings.NOptIter > kMaxGlboIterations)
        return bad(FormatText("NOptIter = %d is outside 1..%d", read.settings.NOptIter,
                              kMaxGlboIterations));
    // The limits rows up to the blank line: "##", title, MIN, MAX, STEPS; a title may hold
    // blanks, so the numbers are taken from the end.
    for (; k < lines.size() && !Trim(lines[k]).empty(); ++k) {
        const std::vector<std::string> t = Tokens(lines[k]);
        // The table's header row starts with "##" and is skipped.
        if (t.empty() || t[0] == "##") continue;
        if (t.size() < 4) return bad("Invalid limits row");
        GlboLimit l;
        const std::size_t n = t.size();
        // For example, "1 Lens volts 0.5 20 4" gives Min 0.5, Max 20, Steps 4 and the title "Lens
        // volts"; the leading row number is dropped.
        if (!TryParseDouble(t[n - 3], l.Min) || !TryParseDouble(t[n - 2], l.Max) ||
            !TryParseInt(t[n - 1], l.Steps))
            return bad("Invalid limits row");
        std::string title;
        for (std::size_t w = 1; w + 3 < n; ++w)
            title += (title.empty() ? "" : " ") + t[w];
        read.limits.push_back(l);
        read.titles.push_back(title);
    }
    if (static_cast<int>(read.limits.size()) != dims) return bad("Limits do not match OPT_NDim");
    if (!read.LimitsValid()) return bad("Signal Limits are invalid");
    // Sizes nodes and histogram from the limits just read, before the node lines fill them.
    read.PrepareNodes();
    for (; k < lines.size(); ++k) {
        const std::vector<std::string> t = Tokens(lines[k]);
        if (t.empty()) continue;
        int node = -1;
        // A node line holds its number, dims Start values, dims Final values and four more values;
        // with 2 signals that makes 9 fields.
        if (!TryParseInt(t[0], node) || node < 0 || node >= static_cast<int>(read.nodes.size()) ||
            t.size() != static_cast<std::size_t>(1 + 2 * dims + 4))
            return bad(FormatText("Invalid node line %d", static_cast<int>(k) + 1));
        std::vector<double> v(t.size() - 1);
        for (std::size_t w = 1; w < t.size(); ++w)
            if (!TryParseDouble(t[w], v[w - 1]))
                return bad(FormatText("Invalid node line %d", static_cast<int>(k) + 1));
        TGLBOdata& d = read.nodes[static_cast<std::size_t>(node)];
        d.Start.assign(v.begin(), v.begin() + dims);
        d.Final.assign(v.begin() + dims, v.begin() + 2 * dims);
        d.FunValue = v[static_cast<std::size_t>(2 * dims)];
        d.TOF = v[static_cast<std::size_t>(2 * dims + 1)];
        d.dT = v[static_cast<std::size_t>(2 * dims + 2)];
        d.dY = v[static_cast<std::size_t>(2 * dims + 3)];
        d.Done = true;
        // lastCompleted becomes the highest node number read.
        read.lastCompleted = std::max(read.lastCompleted, node);
    }
    read.FindBest();
    *this = std::move(read);
    return true;
}

bool GlboSearch::Load(Simulation& sim, const std::filesystem::path& file) {
    std::string text, error;
    if (!ReadTextFile(file, text, error)) {
        sim.messages.ShowError("STOP in GlboSearch::Load()\r\n" + error);
        return false;
    }
    return Read(text, GlboModelName(sim), sim.messages);
}

bool RunGlbo(Simulation& sim, GlboSearch& search, SignalOptimiser& optimiser,
             StudyObserver& observer, RunDistributor* distributor) {
    // The optimiser's signals must match the limits one to one, in order.
    const std::vector<int> signals = optimiser.Signals();
    if (signals.size() != search.limits.size()) {
        sim.messages.ShowInfo("Signal Limits are invalid. Unable to start Optimization");
        return false;
    }
    // Titles are taken from the current signals, so a saved file names them.
    search.titles.clear();
    for (int s : signals)
        search.titles.push_back(sim.Signals[s].Title);
    sim.messages.switches.confirm = false;
    sim.run.StopRequested = false;
    // Each start sets the optimised amplitudes to the start point, sets the simplex size, runs the
    // optimiser and returns its best point and merit.
    const auto optimise = [&](std::span<const double> start, double size) {
        for (std::size_t j = 0; j < signals.size(); ++j)
            sim.Signals[signals[j]].Amplitude = start[j];
        optimiser.simplex.settings.XSize = size;
        optimiser.Start();
        GlboRunResult r;
        r.Final = optimiser.simplex.Best();
        r.Merit = optimiser.simplex.BestMerit();
        return r;
    };
    return search.Run(
        sim.messages, optimise, [&] { return sim.run.StopRequested; }, &observer, &sim,
        distributor);
}

} // namespace morvik
