/*
 * Reconstructs a field from an axial multipole expansion. For each harmonic order n, samples
 * A_n(z) along the axis are extended by numerically built z derivatives. The potential near the
 * axis is the sum over n of Re((X+iY)^n) times a power series of those derivatives in s =
 * (X²+Y²)/4. TField_AX5 reads an AX5 text file (header keys, then one row of harmonic values per
 * sample), PrepareData fills the derivative blocks of the chosen harmonics, and Evaluate combines
 * LocateOnAxis, EvaluateAxialSeries, ComplexPowers and AddCosineTerm. LoadDATA runs the read, the
 * rotation setup and the preparation in that order, and evaluation gives nothing until preparation
 * has succeeded. WriteAX5File writes the same key layout back.
 */
#include "fields/AxialFields.h"

#include <algorithm>
#include <cmath>

#include "core/Messages.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

enum class Continuation { Even, Odd, Linear, Quadratic };

// The rule for continuing block `d` (the d-th derivative) beyond an end.
Continuation RuleFor(const AxialEnd& end, int d) {
    // The caller passes the order of the block being differentiated, so "even" means the function
    // itself, its second derivative and so on. Xmirror takes precedence over Ymirror, and both
    // over Deriv; with none set, the end is continued linearly. Ymirror flips the parity: the
    // function is continued as odd and its first derivative as even.
    const bool evenOrder = d % 2 == 0;
    if (end.Xmirror) return evenOrder ? Continuation::Even : Continuation::Odd;
    if (end.Ymirror) return evenOrder ? Continuation::Odd : Continuation::Even;
    if (end.Deriv) return Continuation::Quadratic;
    return Continuation::Linear;
}

// The value one sample beyond an end sample f0, with f1, f2 the next samples inwards.
double Ghost(Continuation rule, double f0, double f1, double f2, bool haveF2) {
    // Even mirrors about the end sample (f(-1) = f1). Odd and Linear extrapolate a straight line,
    // which is odd about f0. Quadratic fits a parabola through three samples: f0=1, f1=2, f2=4
    // gives 3-6+4 = 1. With only two samples, Quadratic falls back to the straight line.
    switch (rule) {
    case Continuation::Even:
        return f1;
    case Continuation::Quadratic:
        if (haveF2) return 3 * f0 - 3 * f1 + f2;
        [[fallthrough]];
    case Continuation::Odd:
    case Continuation::Linear:
    default:
        return 2 * f0 - f1;
    }
}

std::string BoolText(bool b) {
    return b ? "True" : "False";
}

} // namespace

void BuildZDerivatives(std::span<double> blocks, int stride, int derivs, double zstep,
                       const AxialEnd& left, const AxialEnd& right) {
    // Blocks lie back to back, `stride` samples each. Block 0 holds the function and block d its
    // d-th z derivative, computed from block d-1.
    if (stride < 1 || derivs < 1) return;
    const auto n = static_cast<std::size_t>(stride);
    // Only as many derivatives are built as there are blocks after the first; further requested
    // orders are ignored.
    const int usable = static_cast<int>(
        std::min<std::size_t>(blocks.size() / n - 1, static_cast<std::size_t>(derivs)));
    // Central difference over two steps: with f = {0, 1, 4}, zstep 1 and linear ends, the ghosts
    // are -1 and 7 and the derivative is {1, 2, 3}.
    const double half = 0.5 / zstep;
    for (int d = 1; d <= usable; ++d) {
        const double* f = blocks.data() + static_cast<std::size_t>(d - 1) * n;
        double* out = blocks.data() + static_cast<std::size_t>(d) * n;
        // A single sample has no slope to measure, so its derivatives are zero.
        if (n == 1) {
            out[0] = 0;
            continue;
        }
        const bool haveThird = n >= 3;
        const double ghostLeft =
            Ghost(RuleFor(left, d - 1), f[0], f[1], haveThird ? f[2] : 0, haveThird);
        const double ghostRight =
            Ghost(RuleFor(right, d - 1), f[n - 1], f[n - 2], haveThird ? f[n - 3] : 0, haveThird);
        for (std::size_t i = 0; i < n; ++i) {
            const double before = i > 0 ? f[i - 1] : ghostLeft;
            const double after = i + 1 < n ? f[i + 1] : ghostRight;
            out[i] = (after - before) * half;
        }
    }
}

std::optional<AxialPosition> LocateOnAxis(double zeta, int samples) {
    // zeta is the position in sample steps from sample 0. Negative, non-finite or past-the-last
    // positions have no data.
    if (samples < 1 || !std::isfinite(zeta) || zeta < 0) return std::nullopt;
    const double floorZeta = std::floor(zeta);
    if (floorZeta > samples - 1) return std::nullopt;
    // With one sample, all the weight goes on it.
    if (samples == 1) return AxialPosition{0, 1, 0};
    int k = static_cast<int>(floorZeta);
    // At the last sample the interval below it is used, so k+1 stays a valid index: with 5
    // samples, zeta 4 gives k = 3, w0 = 0, w1 = 1. zeta 2.3 gives k = 2, w0 = 0.7, w1 = 0.3.
    if (k == samples - 1) k = samples - 2;
    const double w1 = zeta - k;
    return AxialPosition{k, 1 - w1, w1};
}

AxialSeries EvaluateAxialSeries(int order, double s, std::span<const double> blocks, int stride,
                                int derivs, const AxialPosition& at) {
    AxialSeries r;
    // Too few values for one block gives an all-zero result.
    if (stride < 1 || blocks.size() < static_cast<std::size_t>(stride)) return r;
    const int available = static_cast<int>(blocks.size() / static_cast<std::size_t>(stride)) - 1;
    // If more derivatives are asked for than the blocks hold, only those present are used.
    derivs = std::clamp(derivs, 0, available);
    const auto value = [&](int d) {
        const double* b = blocks.data() + static_cast<std::size_t>(d) * stride;
        // A one-sample block has no k+1, so the missing neighbour counts as zero; its weight w1 is
        // 0 there.
        const double next = at.k + 1 < stride ? b[at.k + 1] : 0.0;
        return at.w0 * b[at.k] + at.w1 * next;
    };
    r.S = value(0);
    if (derivs >= 1) r.dSdz = value(1);
    double c = 1;
    // Each coefficient follows from the previous one: c_k = -c_(k-1)·s/(k·(k+n)), so c_k =
    // (-s)^k·n!/(k!·(k+n)!). For order 0 with two derivatives, S = A - s·A'' and dS/ds = -A''.
    for (int k = 1; 2 * k <= derivs; ++k) {
        const double previous = c;
        c = -previous * s / ((k + order) * static_cast<double>(k));
        const double even = value(2 * k);
        r.S += c * even;
        // dc_k/ds = k·c_k/s = -c_(k-1)/(k+n). This form never divides by s, which is 0 on the
        // axis.
        r.dSds += -previous / (k + order) * even;
        // An even derivative count leaves the odd block above it unprepared; the axial
        // gradient is then one term shorter than the potential.
        if (2 * k + 1 <= derivs) r.dSdz += c * value(2 * k + 1);
    }
    return r;
}

std::span<const double> ComplexPowers(double X, double Y, int maxOrder, EvalCache& cache) {
    // Stores two doubles per order, the real and imaginary parts of (X+iY)^n for n from 0 to
    // maxOrder. A negative maxOrder still gives the n = 0 entry.
    const auto needed = static_cast<std::size_t>(2 * (std::max(maxOrder, 0) + 1));
    auto& p = cache.expansionPowers;
    // The cache's buffer only grows, so repeated calls on one thread reuse it. The returned span
    // points into that buffer and lasts until a later call resizes it.
    if (p.size() < needed) p.resize(needed);
    p[0] = 1;
    p[1] = 0;
    // Each power is the previous one times X+iY: X = Y = 1 gives (1,0), (1,1), (0,2).
    for (std::size_t n = 2; n < needed; n += 2) {
        const double re = p[n - 2], im = p[n - 1];
        p[n] = re * X - im * Y;
        p[n + 1] = re * Y + im * X;
    }
    return {p.data(), needed};
}

void AddCosineTerm(ExpansionSum& sum, int n, std::span<const double> P, const AxialSeries& a,
                   double X, double Y) {
    const auto i = static_cast<std::size_t>(2 * n);
    const double re = P[i];
    // Adds the potential term Re((X+iY)^n)·S(s,z).
    sum.V += re * a.S;
    if (n > 0) {
        // ∂Re(P_n)/∂X = n·Re P_(n-1), ∂Re(P_n)/∂Y = −n·Im P_(n-1)
        sum.dX += n * P[i - 2] * a.S;
        sum.dY -= n * P[i - 1] * a.S;
    }
    // Chain rule through s = (X²+Y²)/4, with ds/dX = X/2 and ds/dY = Y/2.
    sum.dX += re * a.dSds * 0.5 * X;
    sum.dY += re * a.dSds * 0.5 * Y;
    sum.dZ += re * a.dSdz;
}

void AddSineTerm(ExpansionSum& sum, int n, std::span<const double> P, const AxialSeries& b,
                 double X, double Y) {
    const auto i = static_cast<std::size_t>(2 * n);
    const double im = P[i + 1];
    // The sine harmonic enters with the opposite sign of Im((X+iY)^n), and every derivative term
    // follows that sign.
    sum.V -= im * b.S;
    if (n > 0) {
        // ∂Im(P_n)/∂X = n·Im P_(n-1), ∂Im(P_n)/∂Y = n·Re P_(n-1)
        sum.dX -= n * P[i - 1] * b.S;
        sum.dY -= n * P[i - 2] * b.S;
    }
    sum.dX -= im * b.dSds * 0.5 * X;
    sum.dY -= im * b.dSds * 0.5 * Y;
    sum.dZ -= im * b.dSdz;
}

std::string HarmonicMapText(const std::vector<int>& orders) {
    std::string text;
    // Orders are joined by commas without blanks: {0, 2, 4} gives "0,2,4", and no orders give an
    // empty text.
    for (std::size_t i = 0; i < orders.size(); ++i)
        text += FormatText(i == 0 ? "%d" : ",%d", orders[i]);
    return text;
}

bool WriteAX5File(const std::filesystem::path& path, const AX5FileData& d, std::string& error) {
    TextWriter out;
    // Seventeen significant digits are enough for any double to read back exactly.
    const auto number = [](double v) { return FormatGeneral(v, 17); };
    // The version line goes first, unchanged; ReadFile only logs what it finds there.
    out.Line(d.Version);
    // There is no Field line when the title is empty.
    if (!d.Field.empty()) out.Line("Field = " + d.Field);
    out.Line("MaxOrder = " + FormatInt(d.MaxOrder));
    out.Line("Npoints = " + FormatInt(d.Npoints));
    out.Line("Zstep = " + number(d.Zstep));
    out.Line("Derivs = " + FormatInt(d.Derivs));
    out.Line("Xo = " + number(d.Xo));
    out.Line("Yo = " + number(d.Yo));
    out.Line("Phi = " + number(d.Phi));
    out.Line("Vnorm = " + number(d.Vnorm));
    out.Line("Rnorm = " + number(d.Rnorm));
    // Each end's flags go on their own line, as in "LSym.Xmirror = True", the form ReadFile splits
    // at the dot.
    for (const auto& [name, end] : {std::pair{"LSym", d.LSym}, std::pair{"RSym", d.RSym}}) {
        out.Line(std::string(name) + ".Xmirror = " + BoolText(end.Xmirror));
        out.Line(std::string(name) + ".Ymirror = " + BoolText(end.Ymirror));
        out.Line(std::string(name) + ".Deriv = " + BoolText(end.Deriv));
    }
    out.Line("Data");
    for (std::size_t p = 0; p < d.Samples.size(); ++p) {
        // Each data row is the sample index followed by that sample's values in harmonic order.
        std::string line = FormatInt(static_cast<long long>(p));
        for (double v : d.Samples[p])
            line += " " + number(v);
        out.Line(line);
    }
    out.Line("END");
    return WriteFileAtomically(path, out.Text(), error);
}

// ---------------------------------------------------------------------------------------------

bool TField_AX5::LoadDATA(const std::filesystem::path& path, Messages& messages) {
    // State is reset before reading, so a failed read leaves no earlier harmonics or derivative
    // blocks behind.
    FileName = path.string();
    MaxOrder = 0;
    harmonics.assign(1, T_AX5_Harmonic{});
    composition.assign(1, 1);
    LSym = RSym = AxialEnd{};
    ready_.clear();
    readyMaxOrder_ = 0;
    Loaded = false;
    std::string error;
    if (!ReadFile(path, messages, error)) {
        // On failure the harmonics and composition are emptied, so PrepareData and Evaluate find
        // nothing to use, and Loaded stays false.
        harmonics.clear();
        composition.clear();
        messages.ShowError("STOP in " + KindName() + ".LoadDATA()\r\n" + error);
        return false;
    }
    // The rotation is set up first, then the derivatives. PrepareData sets Loaded only when at
    // least one harmonic is chosen.
    BuildRotation();
    return PrepareData(messages);
}

bool TField_AX5::ReadFile(const std::filesystem::path& path, Messages& messages,
                          std::string& error) {
    std::string text;
    if (!ReadTextFile(path, text, error)) return false;
    const std::vector<std::string_view> lines = SplitLines(text);
    if (lines.empty()) {
        error = "Empty file : " + path.string();
        return false;
    }

    std::string versionText = "Unknown";
    const std::string_view first = Trim(lines[0]);
    // A version line is "V" followed by three dot-separated integers; anything else is logged as
    // "Unknown". The version does not change how the rest of the file is read.
    if (!first.empty() && (first[0] == 'V' || first[0] == 'v')) {
        std::vector<std::string> parts;
        std::string_view rest = first.substr(1);
        while (true) {
            const auto dot = rest.find('.');
            parts.emplace_back(Trim(rest.substr(0, dot)));
            if (dot == std::string_view::npos) break;
            rest = rest.substr(dot + 1);
        }
        int v[3] = {0, 0, 0};
        if (parts.size() == 3 && TryParseInt(parts[0], v[0]) && TryParseInt(parts[1], v[1]) &&
            TryParseInt(parts[2], v[2]))
            versionText = FormatText("%d.%d.%d", v[0], v[1], v[2]);
    }
    messages.Log("Reading AX5 Data file from QOR Version " + versionText);

    int maxOrder = 0, npoints = 0, derivs = 0;
    // Zstep defaults to 1 when the file does not give it. Npoints 0 is refused below, while
    // MaxOrder 0 and Derivs 0 are valid.
    double zstep = 1;
    bool haveData = false;
    std::size_t line = 1;
    for (; line < lines.size(); ++line) {
        const KeyValueLine kv = SplitLine(lines[line]);
        const std::string& k = kv.key;
        const std::string& v = kv.value;
        double number = 0;
        // The header ends at "end" (leaving no data block, which is an error) or at Data/Adata.
        // Keys not listed here are ignored.
        if (IsEnd(k)) break;
        if (k == "MaxOrder") {
            if (!TryParseInt(v, maxOrder)) maxOrder = 0;
        } else if (k == "Npoints") {
            if (!TryParseInt(v, npoints)) npoints = 0;
        } else if (k == "Xo") {
            TryParseDouble(v, Origin.x);
        } else if (k == "Yo") {
            TryParseDouble(v, Origin.y);
        } else if (k == "Phi") {
            // Radians, as the file gives it.
            if (TryParseDouble(v, number)) Phi = number;
        } else if (k == "Vnorm") {
            if (TryParseDouble(v, number)) SetNormVoltage(number);
        } else if (k == "LSym" || k == "RSym") {
            // The sub-key comes from the raw line between the first dot and "=": "LSym.Deriv =
            // True" gives Deriv. A line without a dot, or with "=" before the dot, is skipped, and
            // an unknown sub-key changes nothing.
            AxialEnd& end = k == "LSym" ? LSym : RSym;
            const std::string_view whole = Trim(lines[line]);
            const auto dot = whole.find('.');
            const auto eq = whole.find('=');
            if (dot == std::string_view::npos || eq == std::string_view::npos || eq < dot) continue;
            std::string_view sub = Trim(whole.substr(dot + 1, eq - dot - 1));
            sub = sub.substr(0, sub.find_first_of(" \t"));
            const bool flag = ParseFlag(v);
            if (sub == "Xmirror") end.Xmirror = flag;
            if (sub == "Ymirror") end.Ymirror = flag;
            if (sub == "Deriv") end.Deriv = flag;
        } else if (k == "Zstep") {
            TryParseDouble(v, zstep);
        } else if (k == "Derivs") {
            if (!TryParseInt(v, derivs)) derivs = 0;
        } else if (k == "Field") {
            Title = v;
        } else if (k == "Rnorm" || k == "Rcylinder") {
            TryParseDouble(v, Rnorm);
        } else if (k == "Data" || k == "Adata") {
            haveData = true;
            // Data rows start on the line after the Data keyword.
            ++line;
            break;
        }
    }
    if (!haveData) {
        error = "No data block in " + path.string();
        return false;
    }
    // Every count is checked against the file before anything is sized by it: each sample of
    // each harmonic needs at least a digit and a separator in the text.
    if (maxOrder < 0) {
        error = FormatText("MaxOrder = %d is negative", maxOrder);
        return false;
    }
    if (npoints < 1) {
        error = FormatText("Npoints = %d: no samples", npoints);
        return false;
    }
    if (!(zstep > 0) || !std::isfinite(zstep)) {
        error = "Zstep = " + FormatGeneral(zstep) + " is not a positive step";
        return false;
    }
    if (derivs < 0 || derivs > kMaxAxialDerivs) {
        error = FormatText("Derivs = %d is outside 0..%d", derivs, kMaxAxialDerivs);
        return false;
    }
    const long long perBlock = (static_cast<long long>(maxOrder) + 1) * npoints;
    // Each sample takes at least two characters, so a block larger than half the text cannot be
    // filled: MaxOrder 2 and Npoints 1000 need a text of at least 6000 bytes. The second bound
    // limits the size after PrepareData adds Derivs blocks per harmonic.
    if (perBlock > static_cast<long long>(text.size()) / 2 ||
        perBlock * (derivs + 1) > kMaxExpansionValues) {
        error = FormatText("MaxOrder = %d and Npoints = %d ask for more samples than the file "
                           "holds",
                           maxOrder, npoints);
        return false;
    }

    // Members change only after every check has passed.
    MaxOrder = maxOrder;
    Npoints = npoints;
    Derivs = derivs;
    Zstep = zstep;
    // This is the length of the sampled axis in grid units: 1000 samples at step 0.5 give 499.5.
    Lz = (npoints - 1) * zstep;
    harmonics.assign(static_cast<std::size_t>(maxOrder) + 1, T_AX5_Harmonic{});
    for (int n = 0; n <= maxOrder; ++n) {
        auto& h = harmonics[static_cast<std::size_t>(n)];
        h.Order = n;
        h.Blocks = 1;
        h.Stride = npoints;
        // Each harmonic starts as a single block of zeros, so samples missing from the file stay
        // 0.
        h.Data.assign(static_cast<std::size_t>(npoints), 0.0);
    }
    // Every order starts selected for reconstruction.
    composition.assign(static_cast<std::size_t>(maxOrder) + 1, 1);

    std::vector<double> row(static_cast<std::size_t>(maxOrder) + 1);
    for (; line < lines.size(); ++line) {
        if (IsEnd(SplitLine(lines[line]).key)) break;
        const std::vector<std::string> tokens = SplitTokens(lines[line]);
        int p = -1;
        // A row needs its index plus one value per order, and extra tokens are ignored. Rows with
        // an index outside 0..Npoints-1 are skipped.
        if (tokens.size() < row.size() + 1 || !TryParseInt(tokens[0], p) || p < 0 || p >= npoints)
            continue;
        bool ok = true;
        // Values are parsed into `row` first, so a row with a bad number changes no sample. A
        // repeated index overwrites the earlier row.
        for (std::size_t n = 0; n < row.size() && ok; ++n)
            ok = TryParseDouble(tokens[n + 1], row[n]);
        if (!ok) continue;
        for (std::size_t n = 0; n < row.size(); ++n)
            harmonics[n].Data[static_cast<std::size_t>(p)] = row[n];
    }
    return true;
}

bool TField_AX5::PrepareData(Messages& messages) {
    ready_.clear();
    readyMaxOrder_ = 0;
    Loaded = false;
    std::vector<int> chosen;
    for (const auto& h : harmonics) {
        const auto n = static_cast<std::size_t>(h.Order);
        // A harmonic is chosen when its order is selected in `composition` and it has samples. The
        // chosen list keeps the order of `harmonics`.
        if (n < composition.size() && composition[n] == 1 && h.Stride > 0)
            chosen.push_back(h.Order);
    }
    if (chosen.empty()) {
        messages.ShowError("STOP in " + KindName() +
                           ".PrepareData()\r\nNo harmonics for reconstruction is chosen!");
        return false;
    }
    messages.Log(FormatText(" ***Calculating derivatives for %d Harmonics: ",
                            static_cast<int>(chosen.size())));
    for (auto& h : harmonics) {
        if (std::find(chosen.begin(), chosen.end(), h.Order) == chosen.end()) continue;
        const auto stride = static_cast<std::size_t>(h.Stride);
        h.Blocks = Derivs + 1;
        // Growing the vector keeps block 0, the samples, and BuildZDerivatives fills the new
        // blocks. Calling PrepareData again rebuilds them from block 0.
        h.Data.resize(stride * static_cast<std::size_t>(h.Blocks));
        BuildZDerivatives(h.Data, h.Stride, Derivs, Zstep, LSym, RSym);
        for (int d = 1; d <= Derivs; ++d) {
            double amax = 0;
            for (std::size_t i = 0; i < stride; ++i)
                amax = std::max(amax, std::fabs(h.Data[static_cast<std::size_t>(d) * stride + i]));
            // The largest magnitude of each derivative block is logged and does not affect the
            // field.
            messages.Log(FormatText("   dA%d /dz_%d: AMax=%e", h.Order, d, amax));
        }
    }
    ready_ = chosen;
    // Sizes the complex powers that Evaluate needs.
    readyMaxOrder_ = *std::max_element(chosen.begin(), chosen.end());
    Loaded = true;
    return true;
}

bool TField_AX5::Evaluate(const Vec3& l, EvalCache& cache, ExpansionSum& sum) const {
    if (ready_.empty()) return false;
    // Coordinates are converted to grid units. The axial position in samples uses |z|, so the
    // field is mirrored about z = 0, where the samples start.
    const double g = InvGridStep;
    const auto at = LocateOnAxis(std::fabs(l.z * g) / Zstep, Npoints);
    if (!at) return false;
    const double X = l.x * g, Y = l.y * g;
    // s = r²/4 is the variable of the axial series.
    const double s = 0.25 * (X * X + Y * Y);
    const auto P = ComplexPowers(X, Y, readyMaxOrder_, cache);
    // Only cosine terms are added. The terms accumulate into `sum`, which the callers start empty.
    for (int n : ready_) {
        const auto& h = harmonics[static_cast<std::size_t>(n)];
        AddCosineTerm(sum, n, P, EvaluateAxialSeries(n, s, h.Data, h.Stride, Derivs, *at), X, Y);
    }
    return true;
}

// Stored axial models are built without a Reference offset, so none is added here, and the
// field is zero beyond its last sample, where it has no data.
double TField_AX5::GetPotential(const Vec3& p, EvalCache& cache) const {
    ExpansionSum sum;
    if (!Evaluate(ToLocal(p), cache, sum)) return 0;
    return sum.V * InvNormVoltage;
}

Vec3 TField_AX5::GetField(const Vec3& p, EvalCache& cache) const {
    const Vec3 l = ToLocal(p);
    ExpansionSum sum;
    if (!Evaluate(l, cache, sum)) return {};
    // The samples are read at |z|, so the axial slope changes sign with z.
    const double zSign = l.z > 0 ? 1.0 : -1.0;
    // The expansion's derivatives are per grid unit. Multiplying by InvGridStep converts them to
    // the local coordinates' units, and the minus sign turns the gradient into the field.
    const double scale = -InvGridStep * InvNormVoltage;
    return VectorToWorkBench({sum.dX * scale, sum.dY * scale, zSign * sum.dZ * scale});
}

void TField_AX5::ListCommonRows(ParameterList& rows, bool general) const {
    const std::string cat = "c. Axial Expansion";
    // The general list adds the order, the harmonic count and the harmonic map, and puts units in
    // the row names; the other list has only the sampling rows.
    if (general) {
        rows.Add("MaxOrder", "stat_text", FormatInt(MaxOrder), cat);
        rows.Add("MaxDerivs", "stat_text", FormatInt(Derivs), cat);
        rows.Add("Harmonics", "stat_text", FormatInt(static_cast<long long>(ready_.size())), cat);
        rows.Add("Harm. Map", "stat_text", HarmonicMapText(ready_), cat);
        rows.Add("Npoints", "stat_text", FormatInt(Npoints), cat);
        rows.Add("Lz", "stat_text", FormatGeneral(Lz), cat);
        rows.Add("Zstep [gu]", "stat_text", FormatGeneral(Zstep), cat);
        rows.Add("Rnorm [mm]", "stat_text", FormatGeneral(Rnorm), cat);
    } else {
        rows.Add("MaxDerivs", "stat_text", FormatInt(Derivs), cat);
        rows.Add("Npoints", "stat_text", FormatInt(Npoints), cat);
        rows.Add("Lz", "stat_text", FormatGeneral(Lz), cat);
        rows.Add("Zstep", "stat_text", FormatGeneral(Zstep), cat);
        rows.Add("Rnorm", "stat_text", FormatGeneral(Rnorm), cat);
    }
}

} // namespace morvik
