#pragma once

// The signal room: every signal kind and the operations on the signal table of a simulation.

#include <memory>
#include <string>
#include <string_view>

#include "core/ParameterRows.h"
#include "signals/AnalogSignals.h"
#include "signals/DigitalSignals.h"
#include "signals/SignalBase.h"

namespace morvik {

class Simulation;

struct EvalCache;

// The value of signal `slot` at t for the run loop: the analog kinds are remembered per thread in
// the cache (they depend on t alone), the digital ones are read from the clock each time. Gives
// the same numbers as GetValue without changing the signal, so threads can share the model.
double CachedSignalValue(const Simulation& sim, int slot, double t, EvalCache& cache);

// A new signal for a block header key ("sCosine", "sDSQW", ...); any other key gives a constant.
std::unique_ptr<TASignal> CreateSignal(std::string_view key);

// The key of a kind code; codes without a key of their own give "Const", which CreateSignal
// turns into a constant signal.
std::string SignalKey(int code);

// Appends a copy of the signal in `selectedSlot` (clamped to the table; slot 0 when the table is
// empty) titled "New Signal" and returns its slot.
int AddSignal(Simulation& sim, int selectedSlot);

// Removes signal k after asking when fields use it; their references become 0 and references to
// later signals move down with them. False when nothing was removed.
bool RemoveSignal(Simulation& sim, int k);

// Replaces signal `index` by a signal of the kind named as in the grid ("COSine", "DigitalSQWave",
// ...) that keeps the old signal's settings. RefreshTree when the kind changed.
EditResult ChangeSignalType(Simulation& sim, int index, std::string_view kindName);

// The title of the region that holds field slot f, for messages about that field.
std::string RegionTitleOfField(const Simulation& sim, int f);

// The parameter grid's view of one signal slot. Edits that the signal cannot make alone go
// through the table: a new kind replaces the object, a file name loads a waveform.
class SignalEditor : public ParameterEditable {
public:
    SignalEditor(Simulation& sim, int slot) : sim_(sim), slot_(slot) {}
    void ListParameters(ParameterList& rows) const override;
    EditResult SetParameter(std::string_view name, std::string_view text) override;

private:
    Simulation& sim_;
    int slot_;
};

} // namespace morvik
