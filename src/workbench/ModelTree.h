#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ParameterRows.h"

namespace morvik {
class TGCollection;
}

namespace morvik {

class Simulation;

// What a node of the model tree stands for.
enum SelectionKind : int {
    SelWorkBench = 0,
    SelRegion = 1,
    SelField = 2,
    SelPressure = 3,
    SelVelocity = 4,
    SelTemperature = 5,
    SelGroup = 6,
    SelIons = 7,
    SelSignals = 8,
    SelSignal = 9,
    SelCSection = 10 // a cross-section item: the dialog edits it; no tree node leads to it
};

struct Selection {
    int kind = SelWorkBench;
    int index = 0; // region, group, signal or cross-section slot
    int sub = 0;   // field number (1-based) of a field node
    bool operator==(const Selection&) const = default;
};

struct ModelTreeNode {
    std::string text;
    int icon = 0;
    Selection selection;
    std::vector<ModelTreeNode> children;
};

// The three roots "WorkBench", "Ions" and "Signals" with their children and icons.
std::vector<ModelTreeNode> BuildModelTree(const Simulation& sim);

// "No signal assigned" followed by the titles of signals 1..count: the list a field offers.
std::vector<std::string> SignalTitles(const Simulation& sim);

// The rows of the selected object; `ionIndex` is the ion shown for collections.
void ShowParameters(Simulation& sim, const Selection& selection, ParameterList& rows,
                    int ionIndex = 0);

// An edited row comes back as (name, text): the selected object takes it, and the follow-ups run
// (regions rebuild the hierarchy, signals are primed again).
EditResult ApplyEdit(Simulation& sim, const Selection& selection, std::string_view name,
                     std::string_view text, int ionIndex = 0);

// The question a double click on a row asks ("Apply current Gas settings to all regions?" ...),
// or an empty text when the row has none.
std::string DoubleClickQuestion(const Simulation& sim, const Selection& selection,
                                std::string_view row);
// The group a selection edits as a collection of ions (a collection group, or the ion store's
// own collection), or null.
TGCollection* SelectedCollection(Simulation& sim, const Selection& selection);
// What a "yes" to that question does: the work bench's gas settings, or its pressure, velocity
// or temperature field, go to every region. True when something changed.
// For a collection, every ion takes the value the row shows for ion `ionIndex`; for another
// group, "Mass [Da]" turns its ions into electrons.
bool ApplyDoubleClick(Simulation& sim, const Selection& selection, std::string_view row,
                      int ionIndex = 0);

// Electrons for every generated ion of a group (the store's copies too): electron mass, the
// same kinetic energy, cross sections scaled by the mass ratio to the power 2/3, charge -1.
void UseElectrons(Simulation& sim, int groupSlot);

} // namespace morvik
