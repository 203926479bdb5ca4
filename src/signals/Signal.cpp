/*
 * Holds the one constant table of signal kinds, checked at compile time so each row sits at its
 * kind code, and the lookups built on it: KindInfo by code, CreateSignal by key, SignalKey back to
 * a key. CachedSignalValue memoises values per slot in the caller's EvalCache and leaves the
 * signal untouched.
 */
#include "signals/Signal.h"

#include <algorithm>
#include <limits>

#include "core/EvalCache.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"

namespace morvik {

namespace {

template <class Kind> std::unique_ptr<TASignal> Make() {
    return std::make_unique<Kind>();
}

// Each row holds the kind code, the key that CreateSignal matches, two names, a number and the
// factory; a new kind needs a row at the position of its code.
constexpr SignalKindInfo kKinds[] = {
    {SignalConst, "sConst", "CONSTant", "Constant", 22, &Make<TsignalCONST>},
    {SignalCos, "sCosine", "COSine", "COSine", 16, &Make<TsignalCOS>},
    {SignalSQW, "sSQW", "analog SQuare Wave", "SquareWave", 16, &Make<TSignalSQW>},
    {SignalWF, "sWaveForm", "WaveForm", "WaveForm", 16, &Make<TSignalWF>},
    {SignalSinglePulse, "sSinglePulse", "SinglePulse", "SinglePulse", 16, &Make<TSinglePulse>},
    {SignalPeriodicPulses, "sPeriodicPulses", "PeriodicPulses", "PeriodicPulses", 16,
     &Make<TPeriodicPulses>},
    {SignalDigitalSQW, "sDSQW", "Digital Square Wave", "DigitalSQWave", 20, &Make<TDigitalSQW>},
    {SignalDigitalPDipole, "sPDipole", "Digital Pulsed Dipole", "DigitalPulsedAC", 20,
     &Make<TDigitalPDipole>},
    {SignalDigitalSine, "sDSine", "Digital Sine AC", "DigitalSINeAC", 20, &Make<TDigitalSINE>},
    {SignalDigitalWF, "sDWaveForm", "Digital WaveForm", "DigitalWaveForm", 20, &Make<TDigitalWF>},
};
static_assert(std::size(kKinds) == kSignalKindCount, "one row per signal kind code");

constexpr bool SignalCodesAreIndices() {
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
        if (kKinds[i].code != i) return false;
    return true;
}
static_assert(SignalCodesAreIndices(), "a signal kind's row must sit at its code");

} // namespace

const SignalKindInfo& KindInfo(int code) {
    // Codes outside the table, such as -1 or kSignalKindCount, fall back to the SignalConst row,
    // so the caller always gets a valid entry.
    return (code >= 0 && code < kSignalKindCount) ? kKinds[code] : kKinds[SignalConst];
}

std::unique_ptr<TASignal> CreateSignal(std::string_view key) {
    for (const SignalKindInfo& kind : kKinds)
        if (key == kind.key) return kind.create();
    return std::make_unique<TsignalCONST>();
}

std::string SignalKey(int code) {
    if (code >= 1 && code < kSignalKindCount) return KindInfo(code).key;
    return "Const";
}

double CachedSignalValue(const SignalContext& context, int slot, double t, EvalCache& cache) {
    const TASignal& signal = context.table.Resolve(slot);
    // Kinds that do not cache by time are evaluated on every call.
    if (!signal.CachesByTime()) return signal.ValueAt(t, context.time);
    auto& table = cache.signalValues.bySlot;
    const auto index = static_cast<std::size_t>(context.table.Valid(slot) ? slot : 0);
    // The table grows to one entry per list slot plus one; new ways hold NaN times, which compare
    // unequal to every t, so an empty way never gives a false hit.
    if (index >= table.size()) {
        SignalValueCache::Entry empty;
        for (int w = 0; w < SignalValueCache::kWays; ++w) {
            empty.t[w] = std::numeric_limits<double>::quiet_NaN();
            empty.v[w] = 0;
        }
        table.resize(static_cast<std::size_t>(context.table.Count()) + 1, empty);
    }
    SignalValueCache::Entry& e = table[index];
    for (int w = 0; w < SignalValueCache::kWays; ++w)
        if (e.t[w] == t) return e.v[w];
    const double v = signal.ValueAt(t, context.time);
    e.t[e.next] = t;
    e.v[e.next] = v;
    // Misses overwrite ways in round-robin order, so the way written longest ago is replaced
    // first.
    e.next = (e.next + 1) % SignalValueCache::kWays;
    return v;
}

} // namespace morvik
