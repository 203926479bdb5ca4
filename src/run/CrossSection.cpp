/*
 * Models the cross section of an ion against buffer-gas molecules and precomputes the tables the
 * collision step samples from. Data-file cross sections are parsed into 1-based speed and sigma
 * arrays, which DataSigmaAt interpolates. For gas-dependent models, BuildCumulative integrates the
 * cross section over relative speed into S(w), and BuildRate turns differences of S into a rate
 * against ion speed. BuildGasSpeedTable then stores quantiles of the colliding molecule's speed
 * for each ion speed. PrepareTables runs these in that order because the rate reads Cumulative,
 * and it records a TableKey so NeedsTables can tell when the parameters, gas or data have changed;
 * CheckTables drives this from the first region's gas, and ReadBlock and WriteBlock carry the
 * settings in the work-bench text format.
 */
#include "run/CrossSection.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <utility>

#include "core/Messages.h"
#include "core/Numerics.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/FieldRegistry.h"
#include "regions/Region.h"
#include "run/CollisionModels.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

// Relative tolerance handed to QTRAP; after the lift in Integrate it acts relative to the
// integrand's scale rather than to the integral.
constexpr double kIntegrationTolerance = 1e-6;
constexpr int kIntegrationStages = 20;
// Samples per thermal speed of the fine grid on which each row of the molecule-speed
// distribution is summed before its quantiles are taken.
constexpr int kFineSteps = 200;
// A CS data file of a million samples is some 30 MB; anything larger is not a data file.
constexpr std::size_t kMaxDataFileBytes = std::size_t{64} << 20;

// QTRAP judges convergence relative to the integral, which never converges where the integrand
// vanishes (a cross section of zero over a stretch of speeds). Lifting the integrand by a
// constant of its own scale makes the tolerance relative to that scale instead.
template <class F> double Integrate(const F& f, double a, double b, double scale, Messages& msgs) {
    // A zero scale means every sampled value of the integrand was zero, so the piece counts as
    // zero and QTRAP is not called.
    if (!(scale > 0)) return 0;
    const double lifted = QTRAP([&](double x) { return f(x) + scale; }, a, b, kIntegrationTolerance,
                                kIntegrationStages, msgs);
    // The lift adds exactly scale·(b − a) to the integral, which is taken off here; for example, f
    // ≡ 0 over [0, 2] with scale 1 integrates to 2 and returns 0.
    return lifted - scale * (b - a);
}

// ASCII-only upper-casing used for the case-insensitive END and NO FILE checks; other bytes pass
// through unchanged.
std::string UpperCopy(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

} // namespace

// Linear search of the model list by exact word; an unknown or empty word selects
// ModelNoCollisions rather than failing.
int CollisionModelFromWord(std::string_view word) {
    for (const CollisionModelKind& kind : kCollisionModels)
        if (kind.word == word) return kind.code;
    return ModelNoCollisions;
}

std::string_view CollisionModelWord(int model) {
    return CollisionKind(model).word;
}

// Only models whose kind has tables need PrepareTables; NeedsTables and PrepareTables return early
// for the others.
bool TCSection::VelocityDependent() const {
    return CollisionKind(Model).tables != CollisionTables::None;
}

// Full tables depend on gas temperature and mass; the other kinds are in thermal units and shared
// by every gas, which CurrentKey and PrepareTables rely on.
bool TCSection::GasDependentTables() const {
    return CollisionKind(Model).tables == CollisionTables::Full;
}

// Sizes and thermal speed follow the default range and gas, so a fresh section is consistent
// before ReadBlock changes them.
TCSection::TCSection() {
    ComputeSizes();
    ThermalSpeed = ThermalSpeedKmS(TBuffer, Mbuffer);
}

double TCSection::TableRange() const {
    // An unset (NaN) range means 20 thermal speeds; set values are held to [1, kMaxVionRange] so
    // that table sizes stay bounded.
    if (std::isnan(VionRange)) return 20;
    return std::clamp(VionRange, 1.0, kMaxVionRange);
}

void TCSection::ComputeSizes() {
    const double range = TableRange();
    // Node counts include both ends: a range of 20 with a step of 0.5 would give 41 rate rows. The
    // speed table reaches kTailWidth past the range because BuildRate evaluates Cumulative at s +
    // f, with f up to kTailWidth.
    NRate = static_cast<int>(std::lround(range / kTableStep)) + 1;
    NTail = static_cast<int>(std::lround(kTailWidth / kTableStep)) + 1;
    NSpeed = static_cast<int>(std::lround((range + kTailWidth) / kTableStep)) + 1;
}

// ---------------------------------------------------------------------------------------------
// Cross sections

double TCSection::CrossSection(double v, Messages& msgs) const {
    // Without the ion's own cross section the hard sphere and the drag have none.
    return std::visit([&](const auto& model) { return model.Sigma(v, 0.0, msgs); },
                      EvaluatorOf(*this));
}

double TCSection::DataSigmaAt(double w, Messages& msgs) const {
    const int n = DataCount();
    // Arrays are 1-based with index 0 unused; no data or a non-positive speed gives zero.
    if (n < 1 || !(w > 0)) return 0;
    const double w1 = speeds_[1], wn = speeds_[static_cast<std::size_t>(n)];
    // Above the last sample the cross section stays at its last value; below the first it goes as
    // 1/w from the first sample, so w = w1/2 gives twice sigmas_[1].
    if (w > wn) return sigmas_[static_cast<std::size_t>(n)];
    if (w < w1) return sigmas_[1] * w1 / w;
    if (n == 1) return sigmas_[1];
    // SplineType 0 is linear: upper_bound finds the first sample above w, clamped to [2, n] so
    // that k − 1 and k bracket w. For speeds 1, 2, 3 and w = 2.5 it gives k = 3 and t = 0.5.
    if (SplineType == 0) {
        const auto it = std::upper_bound(speeds_.begin() + 1, speeds_.end(), w);
        const auto k = static_cast<std::size_t>(
            std::min<std::ptrdiff_t>(std::max<std::ptrdiff_t>(it - speeds_.begin(), 2), n));
        const double t = (w - speeds_[k - 1]) / (speeds_[k] - speeds_[k - 1]);
        return sigmas_[k - 1] + t * (sigmas_[k] - sigmas_[k - 1]);
    }
    // Other spline types use the second derivatives that ParseData stored in sigmas2_.
    return SPLINT(speeds_, sigmas_, sigmas2_, n, w, msgs);
}

// ---------------------------------------------------------------------------------------------
// Tables

TCSection::TableKey TCSection::CurrentKey(double T, double massDa) const {
    // The key is the signature of everything the tables depend on; equality with builtFor_ is what
    // keeps tables from being rebuilt.
    TableKey key;
    key.model = Model;
    key.range = TableRange();
    key.shape =
        std::visit([](const auto& model) { return model.TableShape(); }, EvaluatorOf(*this));
    // Tables of a gas-speed table alone, or of a shape, are the same for every gas in thermal
    // units.
    if (!GasDependentTables()) return key;
    // Gas-dependent tables also record the gas, every model parameter and dataVersion_, so any
    // change, including a reload of the data file, makes the key differ.
    key.T = T;
    key.M = massDa;
    key.equation = CSequation;
    key.splineType = SplineType;
    key.vmin = Vmin;
    key.vmax = Vmax;
    key.vref = Vref;
    key.refcs = RefCS;
    key.coeffs = CScoeffs;
    key.data = dataVersion_;
    return key;
}

bool TCSection::NeedsTables(double T, double massDa) const {
    if (!VelocityDependent()) return false;
    // TBuffer and Mbuffer are compared besides the key because the shape-only key leaves out the
    // gas, whose thermal speed must still follow the new T and mass.
    return !TablesReady || !(builtFor_ == CurrentKey(T, massDa)) || TBuffer != T ||
           Mbuffer != massDa;
}

bool TCSection::PrepareTables(double T, double massDa, Messages& msgs) {
    if (!VelocityDependent()) return true;
    // Non-positive, infinite or NaN gas values leave the stored gas and thermal speed as they
    // were.
    const bool gasOk = T > 0 && massDa > 0 && std::isfinite(T) && std::isfinite(massDa);
    if (gasOk) {
        TBuffer = T;
        Mbuffer = massDa;
        ThermalSpeed = ThermalSpeedKmS(T, massDa);
    }
    const TableKey key = CurrentKey(T, massDa);
    const CollisionEvaluator evaluator = EvaluatorOf(*this);
    // Only models with a GasSpeedWeight get a gas-speed table; the requires check is resolved per
    // variant alternative at compile time, so the other models compile to nothing here.
    auto buildGasSpeedTable = [&] {
        std::visit(
            [&](const auto& model) {
                if constexpr (requires { model.GasSpeedWeight(0.0, 0.0); })
                    BuildGasSpeedTable(
                        [&](double s, double f) { return model.GasSpeedWeight(s, f); });
            },
            evaluator);
    };
    // Shape-only tables are rebuilt only when the key changes, and they are built even for a bad
    // gas because they do not use it; the return value still reports the bad gas.
    if (!GasDependentTables()) {
        if (!TablesReady || !(builtFor_ == key)) {
            ComputeSizes();
            std::visit(
                [&](const auto& model) {
                    if constexpr (requires { model.ShapeDifference(0.0, 0.0); })
                        BuildRate([&](double s, double f) { return model.ShapeDifference(s, f); },
                                  msgs);
                },
                evaluator);
            buildGasSpeedTable();
            builtFor_ = key;
            TablesReady = true;
        }
        return gasOk;
    }
    // Gas-dependent tables always rebuild here, and callers use NeedsTables to avoid repeat work.
    // BuildCumulative must run first because the difference passed to BuildRate reads Cumulative.
    if (!gasOk) return false;
    ComputeSizes();
    BuildCumulative(msgs);
    BuildRate([&](double s, double f) { return Cumulative(s + f) - Cumulative(std::fabs(s - f)); },
              msgs);
    buildGasSpeedTable();
    builtFor_ = key;
    TablesReady = true;
    return true;
}

void TCSection::BuildCumulative(Messages& msgs) {
    // Node i (1-based) sits at w = (i − 1)·kTableStep in thermal units, with cum_[1] = 0 at w = 0.
    // Each step integrates over x = w², where sqrt(x)·σ dx = 2w²σ dw, so cum_ holds S(w) =
    // ∫2w²σ(c·w) dw.
    const double c = ThermalSpeed;
    const int n = NSpeed;
    const auto size = static_cast<std::size_t>(n) + 1;
    cum_.assign(size, 0.0);
    cum2_.assign(size, 0.0);
    auto integrand = [&](double x) { return std::sqrt(x) * CrossSection(c * std::sqrt(x), msgs); };
    for (int i = 1; i < n; ++i) {
        const double w0 = (i - 1) * kTableStep, w1 = i * kTableStep;
        const double x0 = w0 * w0, x1 = w1 * w1;
        // The scale is the largest magnitude of the integrand at both ends and the midpoint of the
        // step, which feeds the lift in Integrate.
        const double scale = std::max({std::fabs(integrand(x0)), std::fabs(integrand(x1)),
                                       std::fabs(integrand(0.5 * (x0 + x1)))});
        cum_[static_cast<std::size_t>(i) + 1] =
            cum_[static_cast<std::size_t>(i)] + Integrate(integrand, x0, x1, scale, msgs);
    }
    // The spline runs over w rather than x = w²: S grows as w³ near zero, which a cubic in w
    // follows exactly and a cubic in x cannot. Its end slopes are dS/dw = 2·w²·σ.
    const double wMax = (n - 1) * kTableStep;
    // The cross section at the last node is kept so that Cumulative and RelativeSpeedAt can extend
    // S past the table.
    tailSigma_ = CrossSection(c * wMax, msgs);
    SplineUniform(cum_, n, kTableStep, 0.0, 2.0 * wMax * wMax * tailSigma_, cum2_);
}

double TCSection::Cumulative(double w) const {
    // Zero, negative or NaN speeds and an unbuilt table give 0.
    if (!(w > 0) || cum_.empty()) return 0;
    const double wMax = (NSpeed - 1) * kTableStep;
    // Past the table σ is held at tailSigma_, so S adds (2/3)·σ·(w³ − wMax³), the integral of
    // 2w²σ.
    if (w >= wMax)
        return cum_[static_cast<std::size_t>(NSpeed)] +
               2.0 / 3.0 * tailSigma_ * (w * w * w - wMax * wMax * wMax);
    // The spline is evaluated in the bin that starts at 1-based node k + 1, at fraction pos − k; w
    // = 2.3 steps gives node 3 at t = 0.3.
    const double pos = w / kTableStep;
    const int k = static_cast<int>(pos);
    return SplintUniform(cum_, cum2_, k + 1, pos - k);
}

double TCSection::RelativeSpeedAt(double cumulative) const {
    // Inverts Cumulative, returning the w at which S(w) equals the given value; non-positive input
    // or an unbuilt table gives 0.
    if (cum_.empty() || !(cumulative > 0)) return 0;
    const double wMax = (NSpeed - 1) * kTableStep;
    const double last = cum_[static_cast<std::size_t>(NSpeed)];
    if (cumulative >= last) {
        // Beyond the table the cross section keeps its last value, so S grows as w³.
        if (!(tailSigma_ > 0)) return wMax;
        // Solves last + (2/3)·σ·(w³ − wMax³) = cumulative for w, the inverse of the extension in
        // Cumulative; a non-positive tail σ cannot grow S, so wMax is returned instead.
        return std::cbrt(wMax * wMax * wMax + 1.5 * (cumulative - last) / tailSigma_);
    }
    // upper_bound finds the first node above the value; clamping to [2, NSpeed] keeps a whole bin
    // inside the table.
    const auto it = std::upper_bound(cum_.begin() + 1, cum_.end(), cumulative);
    const int hi = static_cast<int>(std::clamp<std::ptrdiff_t>(it - cum_.begin(), 2, NSpeed));
    const int k = hi - 1; // the bin runs from node k to node k + 1
    // Halve the bin a few times on the spline (S goes as w³ in the first bins, far from a
    // straight line), then interpolate linearly in what is left.
    double a = 0, b = 1;
    double sa = cum_[static_cast<std::size_t>(k)], sb = cum_[static_cast<std::size_t>(hi)];
    // Six halvings narrow the bracket to 1/64 of a bin, with sa and sb tracking the spline's value
    // at the bracket's ends.
    for (int step = 0; step < 6; ++step) {
        const double mid = 0.5 * (a + b);
        const double sm = SplintUniform(cum_, cum2_, k, mid);
        if (sm < cumulative) {
            a = mid;
            sa = sm;
        } else {
            b = mid;
            sb = sm;
        }
    }
    // A flat bracket (sb ≤ sa) takes its left end. Node k lies at w = (k − 1)·kTableStep, hence
    // the k − 1.
    const double t = sb > sa ? std::clamp((cumulative - sa) / (sb - sa), 0.0, 1.0) : 0.0;
    return (k - 1 + a + t * (b - a)) * kTableStep;
}

template <class DeltaS> void TCSection::BuildRate(const DeltaS& deltaS, Messages& msgs) {
    // rate_ is 1-based over ion speeds s = (j − 1)·kTableStep in thermal units and holds (1/s)·∫
    // f·exp(−f²/2)·ΔS(s, f) df over molecule speeds f from 0 to kTailWidth.
    const int n = NRate;
    const auto size = static_cast<std::size_t>(n) + 1;
    rate_.assign(size, 0.0);
    rate2_.assign(size, 0.0);
    for (int j = 1; j <= n; ++j) {
        // At s = 0 the difference below vanishes together with the 1/s in front.
        const double s = std::max((j - 1) * kTableStep, 1e-3 * kTableStep);
        auto integrand = [&](double f) { return f * std::exp(-0.5 * f * f) * deltaS(s, f); };
        double scale = 0;
        // Fifty samples across (0, kTailWidth] set the scale for the lift in Integrate; f = 0 is
        // left out since the integrand vanishes there.
        for (int k = 1; k <= 50; ++k)
            scale = std::max(scale, std::fabs(integrand(k * kTailWidth / 50)));
        rate_[static_cast<std::size_t>(j)] = Integrate(integrand, 0.0, kTailWidth, scale, msgs) / s;
    }
    // The rate is even in s, hence the flat start.
    const double lastSlope = (rate_[size - 1] - rate_[size - 2]) / kTableStep;
    SplineUniform(rate_, n, kTableStep, 0.0, lastSlope, rate2_);
}

double TCSection::Rate(double s) const {
    // Fewer than three entries means no rate was built, and the rate is then zero.
    if (rate_.size() < 3) return 0;
    const auto n = static_cast<std::size_t>(NRate);
    const double sLast = (NRate - 1) * kTableStep;
    // Beyond the last row the rate continues in a straight line with the last step's slope; a
    // negative s is read as 0.
    if (s >= sLast) return rate_[n] + (s - sLast) * (rate_[n] - rate_[n - 1]) / kTableStep;
    const double pos = std::max(s, 0.0) / kTableStep;
    const int k = static_cast<int>(pos);
    return SplintUniform(rate_, rate2_, k + 1, pos - k);
}

template <class DeltaS> void TCSection::BuildGasSpeedTable(const DeltaS& deltaS) {
    // gasSpeed_ is row-major, with NRate rows of ion speed by NTail + 1 columns; column i holds
    // the molecule speed below which a fraction i/NTail of the row's weight lies.
    const int cols = NTail + 1;
    gasSpeed_.assign(static_cast<std::size_t>(NRate) * static_cast<std::size_t>(cols), 0.0);
    // The fine grid has kFineSteps points for each whole thermal speed in kTailWidth, and hf
    // spreads them over the full kTailWidth.
    const int fine = static_cast<int>(kTailWidth) * kFineSteps;
    const double hf = kTailWidth / fine;
    std::vector<double> density(static_cast<std::size_t>(fine) + 1);
    std::vector<double> cdf(density.size()), moment(density.size());
    for (int row = 0; row < NRate; ++row) {
        const double s = std::max(row * kTableStep, 1e-3 * kTableStep);
        for (int k = 0; k <= fine; ++k) {
            const double f = k * hf;
            // A negative cross section has no distribution; such data is flagged by the
            // collision step through its negative probability.
            density[static_cast<std::size_t>(k)] =
                std::max(0.0, f * std::exp(-0.5 * f * f) * deltaS(s, f));
        }
        // Trapezoid sums give the cumulative weight and its first moment in f, both zero at f = 0.
        for (int k = 1; k <= fine; ++k) {
            const auto i = static_cast<std::size_t>(k);
            const double f0 = (k - 1) * hf, f1 = k * hf;
            cdf[i] = cdf[i - 1] + 0.5 * hf * (density[i - 1] + density[i]);
            moment[i] = moment[i - 1] + 0.5 * hf * (f0 * density[i - 1] + f1 * density[i]);
        }
        double* q = &gasSpeed_[static_cast<std::size_t>(row) * static_cast<std::size_t>(cols)];
        const double total = cdf.back();
        // A row with no positive weight falls back to evenly spaced speeds over [0, kTailWidth] so
        // that draws still return a speed.
        if (!(total > 0)) {
            for (int i = 0; i < cols; ++i)
                q[i] = kTailWidth * i / NTail;
            continue;
        }
        int k = 0;
        double momentAtLast = 0;
        // Targets rise with i, so k only moves forward; inside a fine bin the quantile is linear
        // in the cumulative weight. The moment up to the last quantile is kept for the tail.
        for (int i = 0; i < NTail; ++i) {
            const double target = total * i / NTail;
            while (k < fine - 1 && cdf[static_cast<std::size_t>(k) + 1] <= target)
                ++k;
            const auto a = static_cast<std::size_t>(k);
            const double span = cdf[a + 1] - cdf[a];
            const double t = span > 0 ? std::clamp((target - cdf[a]) / span, 0.0, 1.0) : 0.0;
            q[i] = (k + t) * hf;
            if (i == NTail - 1) momentAtLast = moment[a] + t * (moment[a + 1] - moment[a]);
        }
        // The last quantile would be the end of the speed range; instead place it so that the
        // straight line through the last bin keeps the bin's mean speed, which the tail's
        // energy depends on.
        const double fa = q[NTail - 1];
        // Mean speed of the last slice, whose weight is total/NTail. For example, fa = 3 and a
        // mean of 3.4 put the end at 3.8, clamped into [fa, kTailWidth].
        const double mean = (moment.back() - momentAtLast) / (total / NTail);
        q[NTail] = std::clamp(2.0 * mean - fa, fa, kTailWidth);
    }
}

double TCSection::DrawGasSpeed(double s, double u) const {
    if (gasSpeed_.empty()) return 0;
    // The ion speed picks the nearest row, capped at the last one, with no interpolation between
    // rows.
    const int row = static_cast<int>(
        std::min<long>(std::lround(std::max(s, 0.0) / kTableStep), static_cast<long>(NRate) - 1));
    const double* q =
        &gasSpeed_[static_cast<std::size_t>(row) * (static_cast<std::size_t>(NTail) + 1)];
    // u in [0, 1] maps to NTail slices of equal weight. With NTail = 10, u = 0.37 gives b = 3.7,
    // which is 70% of the way from column 3 to column 4; u = 1 lands on the last column.
    const double b = u * NTail;
    const int col = std::clamp(static_cast<int>(b), 0, NTail - 1);
    return q[col] + (b - col) * (q[col + 1] - q[col]);
}

void CheckTables(Simulation& sim) {
    // Only the first region's gas sets the tables for every cross section.
    const TARegion& region0 = sim.Regions[0];
    const double T = region0.BufferTempreture;
    const double massDa = units::MassToDa(region0.BufferMass);
    // Either bad value leaves no thermal speed to build the tables on.
    const bool gasOk = T > 0 && massDa > 0;
    // The warning is shown once per call, at the first velocity-dependent section, however many
    // sections there are.
    bool reported = false;
    for (auto& item : sim.CSections) {
        TCSection& cs = *item;
        if (!cs.VelocityDependent()) continue;
        if (!gasOk && !reported) {
            sim.messages.ShowInfo("Negative Velocity or Temperature settings detected\r\nfor at "
                                  "least one Velocity Dependant Cross sections");
            reported = true;
        }
        // Sections whose tables are current are skipped, so their parameter errors are not shown
        // again.
        if (!cs.NeedsTables(T, massDa)) continue;
        // Said when the tables are made, not at every reset of a scan.
        if (const char* error = std::visit([](const auto& model) { return model.ParameterError(); },
                                           EvaluatorOf(cs)))
            sim.messages.ShowError(FormatText(
                "Cross section \"%s\": %s.\r\nIts ions fly without collisions.", cs.Title, error));
        // Tables are prepared even after a parameter error is shown; with a bad gas, PrepareTables
        // leaves gas-dependent tables as they were.
        cs.PrepareTables(T, massDa, sim.messages);
    }
}

// ---------------------------------------------------------------------------------------------
// Data files

bool TCSection::LoadFromFile(Simulation& sim, std::string_view name) {
    Messages& msgs = sim.messages;
    const std::filesystem::path path = DataFilePath(sim.workbench.Folder, name);
    msgs.Log(FormatText("Loading CS Data from file: %s", path.string()));
    std::error_code ec;
    // A missing path marks DataFile as "Not Found" and keeps the samples already loaded.
    if (!std::filesystem::is_regular_file(path, ec)) {
        msgs.ShowError("STOP in CSData.LoadFromFile()\r\n" +
                       FormatText("Data File not foun: %s", path.string()));
        DataFile = "Not Found";
        return false;
    }
    std::string text, error;
    // The read is capped at kMaxDataFileBytes; a failed read leaves DataFile and the samples
    // unchanged.
    if (!ReadTextFile(path, text, error, kMaxDataFileBytes)) {
        msgs.ShowError("STOP in CSData.LoadFromFile()\r\n" + error);
        return false;
    }
    // The name is stored as given, not as the resolved path.
    DataFile = std::string(name);
    ParseData(msgs, SplitLines(std::string_view(text)));
    return true;
}

void TCSection::LoadFromStrings(Messages& msgs, const std::vector<std::string_view>& lines) {
    msgs.Log("Loading CS Data from Strings");
    ParseData(msgs, lines);
}

void TCSection::ParseData(Messages& msgs, const std::vector<std::string_view>& lines) {
    std::vector<std::pair<double, double>> samples;
    int badLines = 0;
    std::size_t firstBad = 0;
    bool truncated = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = Trim(lines[i]);
        // A blank line, or a line whose first word is END in any case, ends the data and later
        // lines are ignored. Lines containing % anywhere are skipped without counting as bad.
        if (line.empty()) break;
        const std::vector<std::string> words = SplitTokens(line);
        if (!words.empty() && UpperCopy(words[0]) == "END") break;
        if (line.find('%') != std::string_view::npos) continue;
        double speed = 0, sigma = 0;
        // A line needs two numbers and a positive speed; extra words are ignored, and the cross
        // section may be zero or negative.
        if (words.size() < 2 || !TryParseDouble(words[0], speed) ||
            !TryParseDouble(words[1], sigma) || !(speed > 0)) {
            // Only the first bad line is kept for the warning, which shows it 1-based.
            if (badLines++ == 0) firstBad = i;
            continue;
        }
        // The cap is checked before adding, so truncation is reported only when a valid sample
        // exists beyond kMaxDataSamples.
        if (samples.size() >= static_cast<std::size_t>(kMaxDataSamples)) {
            truncated = true;
            break;
        }
        samples.emplace_back(speed, sigma);
    }
    if (badLines > 0)
        msgs.ShowWarning(FormatText("CS data: %d line(s) are not a positive speed [m/s] followed "
                                    "by a cross section [A**2] and were skipped; the first is "
                                    "line %d: %s",
                                    badLines, static_cast<int>(firstBad + 1),
                                    std::string(Trim(lines[firstBad]))));
    if (truncated)
        msgs.ShowWarning(
            FormatText("CS data: only the first %d samples were read.", kMaxDataSamples));
    // The interpolation needs increasing speeds; a hand-made table may not have them.
    const bool ordered = std::is_sorted(samples.begin(), samples.end(),
                                        [](auto& a, auto& b) { return a.first < b.first; });
    // The stable sort keeps file order among equal speeds, so unique then keeps the one read
    // first.
    std::stable_sort(samples.begin(), samples.end(),
                     [](auto& a, auto& b) { return a.first < b.first; });
    const auto last = std::unique(samples.begin(), samples.end(),
                                  [](auto& a, auto& b) { return a.first == b.first; });
    const bool repeated = last != samples.end();
    samples.erase(last, samples.end());
    if (!ordered || repeated)
        msgs.ShowWarning("CS data: the speeds are not increasing; the samples were sorted by "
                         "speed and repeated speeds keep their first cross section.");

    const int n = static_cast<int>(samples.size());
    // Index 0 stays unused so that the arrays are 1-based, as DataSigmaAt reads them.
    speeds_.assign(static_cast<std::size_t>(n) + 1, 0.0);
    sigmas_.assign(speeds_.size(), 0.0);
    sigmas2_.assign(speeds_.size(), 0.0);
    for (int i = 0; i < n; ++i) {
        speeds_[static_cast<std::size_t>(i) + 1] = samples[static_cast<std::size_t>(i)].first;
        sigmas_[static_cast<std::size_t>(i) + 1] = samples[static_cast<std::size_t>(i)].second;
    }
    // With fewer than two samples, or linear interpolation, no second derivatives are computed and
    // sigmas2_ stays zero. Type 2 clamps the end slopes to the chords of the end intervals.
    if (n >= 2 && SplineType != 0) {
        double yp1 = 1e31, ypn = 1e31; // natural ends
        if (SplineType == 2) {
            const auto m = static_cast<std::size_t>(n);
            yp1 = (sigmas_[2] - sigmas_[1]) / (speeds_[2] - speeds_[1]);
            ypn = (sigmas_[m] - sigmas_[m - 1]) / (speeds_[m] - speeds_[m - 1]);
        }
        Spline(speeds_, sigmas_, n, yp1, ypn, sigmas2_);
    }
    // A new data version changes the key of gas-dependent tables, and clearing TablesReady forces
    // a rebuild at the next CheckTables.
    ++dataVersion_;
    TablesReady = false;
    msgs.Log(FormatText("%d Samples LOADED", n));
}

// ---------------------------------------------------------------------------------------------
// Work-bench block

void TCSection::ReadBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                          std::size_t& index) {
    // index enters on the block's header line and leaves on the line that ends the block; unknown
    // keys are skipped.
    for (++index; index < lines.size(); ++index) {
        const KeyValueLine kv = SplitLine(lines[index]);
        const std::string& key = kv.key;
        const std::string& value = kv.value;
        if (IsEnd(key)) break;
        // Description and Title both set Title.
        if (key == "Description" || key == "Title")
            Title = value;
        else if (key == "DataFile")
            DataFile = value;
        else if (key == "SplineType")
            TryParseInt(value, SplineType);
        else if (key == "CSequation")
            TryParseInt(value, CSequation);
        else if (key == "Vmax")
            TryParseDouble(value, Vmax);
        else if (key == "Vmin")
            TryParseDouble(value, Vmin);
        else if (key == "Vref")
            TryParseDouble(value, Vref);
        else if (key == "RefCS")
            TryParseDouble(value, RefCS);
        else if (key == "VionRange")
            TryParseDouble(value, VionRange);
        else if (key == "Mbuffer")
            TryParseDouble(value, Mbuffer);
        else if (key == "TBuffer")
            TryParseDouble(value, TBuffer);
        else if (key == "VssDiameter")
            TryParseDouble(value, VssDiameter);
        else if (key == "VssTref")
            TryParseDouble(value, VssTref);
        else if (key == "VssOmega")
            TryParseDouble(value, VssOmega);
        else if (key == "VssAlpha")
            TryParseDouble(value, VssAlpha);
        else if (key == "SdsK0")
            TryParseDouble(value, SdsK0);
        else if (key == "CScoeffs") {
            // Coefficients fill CScoeffs in the order of the lines that follow; each line's key is
            // ignored and only its value is read. If two end lines follow the list, the first is
            // taken as the list's own.
            for (std::size_t k = 0; k < CScoeffs.size() && index + 1 < lines.size(); ++k) {
                const KeyValueLine c = SplitLine(lines[index + 1]);
                // A short list must not swallow the block's own end.
                if (IsEnd(c.key)) break;
                ++index;
                CScoeffs[k] = ParseDouble(c.value, 0);
            }
            // The list is closed by its own "end" in front of the block's "end".
            if (index + 2 < lines.size() && IsEnd(SplitLine(lines[index + 1]).key) &&
                IsEnd(SplitLine(lines[index + 2]).key))
                ++index;
        }
    }
    // Sizes and thermal speed are redone from the values just read; a non-positive gas keeps the
    // previous thermal speed.
    ComputeSizes();
    if (TBuffer > 0 && Mbuffer > 0) ThermalSpeed = ThermalSpeedKmS(TBuffer, Mbuffer);
    // Only the data-file model loads data; a file name of NO FILE (any case, with the folder
    // ignored) means there is none.
    if (Model == ModelDataFile &&
        UpperCopy(DataFilePath({}, DataFile).filename().string()) != "NO FILE")
        LoadFromFile(sim, DataFile);
}

void TCSection::WriteBlock(TextWriter& out, const std::string& indent) const {
    // Fields are indented three spaces past the header, and the units in brackets are part of the
    // written key.
    const std::string q = "   " + indent;
    out.Line(indent + "CSdata = " + std::string(CollisionModelWord(Model)));
    out.Line(q + "Description = " + Title);
    out.Line(q + "DataFile = " + DataFile);
    out.Line(q + "SplineType = " + FormatInt(SplineType));
    out.Line(q + "Vmax [km/s] = " + FormatGeneral(Vmax));
    out.Line(q + "Vmin [km/s] = " + FormatGeneral(Vmin));
    out.Line(q + "Vref [km/s] = " + FormatGeneral(Vref));
    out.Line(q + "RefCS [A**2] = " + FormatGeneral(RefCS));
    out.Line(q + "VionRange [Vt] = " + FormatGeneral(VionRange));
    out.Line(q + "Mbuffer [Da] = " + FormatGeneral(Mbuffer));
    out.Line(q + "TBuffer [K]  = " + FormatGeneral(TBuffer));
    // A model's own parameters are written only for it, so that the blocks of the other models
    // keep their lines.
    if (Model == ModelVariableSoftSphere) {
        out.Line(q + "VssDiameter [A] = " + FormatGeneral(VssDiameter));
        out.Line(q + "VssTref [K] = " + FormatGeneral(VssTref));
        out.Line(q + "VssOmega = " + FormatGeneral(VssOmega));
        out.Line(q + "VssAlpha = " + FormatGeneral(VssAlpha));
    }
    if (Model == ModelStatisticalDiffusion)
        out.Line(q + "SdsK0 [cm2/Vs] = " + FormatGeneral(SdsK0));
    out.Line(q + "CSequation  = " + FormatInt(CSequation));
    out.Line(q + "CScoeffs");
    // Fifteen coefficients are written, followed by the list's end and the block's end, the pair
    // ReadBlock looks for.
    for (int i = 0; i < 15; ++i)
        out.Line(q + "    " + FormatInt(i) + " = " +
                 FormatGeneral(CScoeffs[static_cast<std::size_t>(i)]));
    out.Line(q + "end");
    out.Line(indent + "end");
}

int ReadCSectionBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                      std::size_t& index) {
    // The header line's value names the model; ReadBlock then consumes the rest of the block, and
    // the section is handed to the simulation's list.
    auto cs = std::make_unique<TCSection>();
    cs->Model = CollisionModelFromWord(SplitLine(lines[index]).value);
    cs->ReadBlock(sim, lines, index);
    return sim.CSections.Add(std::move(cs));
}

} // namespace morvik
