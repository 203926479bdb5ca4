/*
 * Edits of the signal table that affect the rest of the simulation: adding a copy of a signal,
 * removing a signal while renumbering the field and reference slots that point past it, and
 * replacing a signal with one of another kind. SignalEditor handles the parameter grid's edits for
 * one slot. It sends kind changes and file names through these helpers and passes every other
 * parameter to the signal itself.
 */
#include "workbench/SignalEdits.h"

#include <algorithm>
#include <filesystem>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "fields/Field.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik {

int AddSignal(Simulation& sim, int selectedSlot) {
    // The slot is clamped to 0..Count, so -5 copies slot 0, and 99 copies slot 3 when there are
    // three signals.
    const int from = std::clamp(selectedSlot, 0, sim.Signals.Count());
    const TASignal& original = sim.Signals[from];
    // The copy is created from the original's kind key, so it has the same concrete type before
    // CopyFrom fills in its settings.
    auto copy = CreateSignal(KindInfo(original.SignalType).key);
    copy->CopyFrom(original);
    copy->Title = "New Signal";
    // The copy is a new signal; only the one ReferenceSignal names is the reference.
    copy->IsReference = false;
    copy->ResetEvaluation(sim);
    return sim.Signals.Add(std::move(copy));
}

bool RemoveSignal(Simulation& sim, int k) {
    // Slot 0 and slots past the end are refused.
    if (k < 1 || k > sim.Signals.Count()) return false;

    std::string users;
    for (int f = 1; f <= sim.Fields.Count(); ++f) {
        const TEField& field = sim.Fields[f];
        if (field.SignalIndex != k) continue;
        if (!users.empty()) users += "\r\n";
        users += FormatText("Field \"%s\" in Region \"%s\"", field.Title,
                            RegionTitleOfField(sim.Regions, f));
    }
    if (!users.empty()) {
        const std::string question =
            FormatText("Signal \"%s\" is associated with :", sim.Signals[k].Title) + "\r\n" +
            users + "\r\n" + "Remove it from simulation?";
        // Declining leaves the fields, the reference and the table untouched.
        if (!sim.messages.AskYesNo(question)) return false;
    }

    // Removing signal 3 turns field references to 3 into 0 and 5 into 4, and leaves 1 and 2 as
    // they are.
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
    // A kind name that matches no grid name of codes 1 and above falls back to the "sConst" key.
    std::string key = "sConst";
    for (int code = 1; code < kSignalKindCount; ++code)
        if (kindName == KindInfo(code).gridName) key = KindInfo(code).key;
    auto replacement = CreateSignal(key);
    TASignal& old = sim.Signals[index];
    // A replacement of the same kind is dropped, and the old signal stays as it is.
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
            // Codes outside 0..kSignalKindCount-1 are refused before they index KindInfo.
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

} // namespace morvik
