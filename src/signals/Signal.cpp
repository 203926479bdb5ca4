#include "signals/Signal.h"

#include <algorithm>
#include <limits>

#include "core/EvalCache.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "fields/Field.h"
#include "regions/Region.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

template <class Kind> std::unique_ptr<TASignal> Make() {
    return std::make_unique<Kind>();
}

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

std::string RegionTitleOfField(const Simulation& sim, int f) {
    for (int r = 0; r <= sim.Regions.Count(); ++r) {
        const TARegion& region = sim.Regions[r];
        if (std::find(region.Fields.begin(), region.Fields.end(), f) != region.Fields.end())
            return region.Title;
    }
    // A field that no region holds is named without a region rather than with a wrong one.
    return "";
}

int AddSignal(Simulation& sim, int selectedSlot) {
    const int from = std::clamp(selectedSlot, 0, sim.Signals.Count());
    const TASignal& original = sim.Signals[from];
    auto copy = CreateSignal(KindInfo(original.SignalType).key);
    copy->CopyFrom(original);
    copy->Title = "New Signal";
    // The copy is a new signal; only the one ReferenceSignal names is the reference.
    copy->IsReference = false;
    copy->ResetEvaluation(sim);
    return sim.Signals.Add(std::move(copy));
}

bool RemoveSignal(Simulation& sim, int k) {
    if (k < 1 || k > sim.Signals.Count()) return false;

    std::string users;
    for (int f = 1; f <= sim.Fields.Count(); ++f) {
        const TEField& field = sim.Fields[f];
        if (field.SignalIndex != k) continue;
        if (!users.empty()) users += "\r\n";
        users +=
            FormatText("Field \"%s\" in Region \"%s\"", field.Title, RegionTitleOfField(sim, f));
    }
    if (!users.empty()) {
        const std::string question =
            FormatText("Signal \"%s\" is associated with :", sim.Signals[k].Title) + "\r\n" +
            users + "\r\n" + "Remove it from simulation?";
        if (!sim.messages.AskYesNo(question)) return false;
    }

    for (int f = 0; f <= sim.Fields.Count(); ++f) {
        int& index = sim.Fields[f].SignalIndex;
        if (index == k)
            index = 0;
        else if (index > k)
            --index;
    }
    // The reference follows its signal like the field references do; a removed reference is
    // chosen anew by Check_Signals.
    int& ref = sim.settings.ReferenceSignal;
    if (ref == k)
        ref = 0;
    else if (ref > k)
        --ref;

    sim.Signals.Remove(k);
    return true;
}

EditResult ChangeSignalType(Simulation& sim, int index, std::string_view kindName) {
    if (index < 1 || index > sim.Signals.Count()) return EditResult::Rejected;
    std::string key = "sConst";
    for (int code = 1; code < kSignalKindCount; ++code)
        if (kindName == KindInfo(code).gridName) key = KindInfo(code).key;
    auto replacement = CreateSignal(key);
    TASignal& old = sim.Signals[index];
    if (replacement->SignalType == old.SignalType) return EditResult::Unchanged;
    replacement->CopyFrom(old);
    replacement->ResetEvaluation(sim);
    sim.Signals.Replace(index, std::move(replacement));
    return EditResult::RefreshTree;
}

void SignalEditor::ListParameters(ParameterList& rows) const {
    if (const TASignal* s = sim_.Signals.At(slot_)) s->ListParameters(rows, sim_);
}

EditResult SignalEditor::SetParameter(std::string_view name, std::string_view text) {
    if (!sim_.Signals.Valid(slot_)) return EditResult::Rejected;
    if (name == "SignalType") {
        // The grid hands back either the kind's name or its code.
        int code = 0;
        if (TryParseInt(text, code)) {
            if (code < 0 || code >= kSignalKindCount) return EditResult::Rejected;
            return ChangeSignalType(sim_, slot_, KindInfo(code).gridName);
        }
        return ChangeSignalType(sim_, slot_, text);
    }
    if (name == "FileName") {
        // Even a failed load may rename the file ("File Not Found"), so the rows are renewed.
        sim_.Signals[slot_].Load_WFdata(std::filesystem::path(std::string(text)), sim_.messages);
        return EditResult::RefreshRows;
    }
    return sim_.Signals[slot_].SetParameter(name, text);
}

double CachedSignalValue(const Simulation& sim, int slot, double t, EvalCache& cache) {
    const TASignal& signal = sim.Signals.Resolve(slot);
    if (!signal.CachesByTime()) return signal.ValueAt(t, sim);
    auto& table = cache.signalValues.bySlot;
    const auto index = static_cast<std::size_t>(sim.Signals.Valid(slot) ? slot : 0);
    if (index >= table.size()) {
        SignalValueCache::Entry empty;
        for (int w = 0; w < SignalValueCache::kWays; ++w) {
            empty.t[w] = std::numeric_limits<double>::quiet_NaN();
            empty.v[w] = 0;
        }
        table.resize(static_cast<std::size_t>(sim.Signals.Count()) + 1, empty);
    }
    SignalValueCache::Entry& e = table[index];
    for (int w = 0; w < SignalValueCache::kWays; ++w)
        if (e.t[w] == t) return e.v[w];
    const double v = signal.ValueAt(t, sim);
    e.t[e.next] = t;
    e.v[e.next] = v;
    e.next = (e.next + 1) % SignalValueCache::kWays;
    return v;
}

} // namespace morvik
