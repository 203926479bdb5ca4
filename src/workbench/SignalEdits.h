#pragma once

// Edits of the signal table that reach the rest of the model: the fields that use a signal
// follow a removal or a change of kind, and the user is asked first. The parameter grid and the
// window's actions use them.

#include <string>
#include <string_view>

#include "core/ParameterRows.h"

namespace morvik {

class Simulation;

// Appends a copy of the signal in `selectedSlot` (clamped to the table; slot 0 when the table is
// empty) titled "New Signal" and returns its slot.
int AddSignal(Simulation& sim, int selectedSlot);

// Removes signal k after asking when fields use it; their references become 0 and references to
// later signals move down with them. False when nothing was removed.
bool RemoveSignal(Simulation& sim, int k);

// Replaces signal `index` by a signal of the kind named as in the grid ("COSine", "DigitalSQWave",
// ...) that keeps the old signal's settings. RefreshTree when the kind changed.
EditResult ChangeSignalType(Simulation& sim, int index, std::string_view kindName);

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
