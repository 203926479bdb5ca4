/*
 * Turns the model into the tree the window shows and routes the tree's selections to parameter
 * rows. BuildModelTree makes nodes whose Selection names a kind and a slot. ShowParameters fills
 * the row list for that selection, and ApplyEdit hands an edited row back to the same object and
 * runs the follow-up updates. A double click first asks DoubleClickQuestion, and ApplyDoubleClick
 * acts only on a row that has a question. Because selections hold slots, most handlers check the
 * slot against the current tables before using it.
 */
#include "workbench/ModelTree.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/Units.h"
#include "core/text/NumberText.h"
#include "fields/Field.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/CrossSectionEditor.h"
#include "workbench/SignalEdits.h"

namespace morvik {

namespace {

// Group icons come in pairs, with the disabled icon right after the enabled one.
int GroupIcon(const TAGroup& g) {
    return GroupKindOf(g.GroupType).treeIcon + (g.Enabled ? 0 : 1);
}

// The gas nodes carry sub -1, -2 and -3 so that they never match a field node, whose sub counts
// from 1 through the region's field list.
void AddRegionChildren(const Simulation& sim, int slot, ModelTreeNode& node) {
    node.children.push_back({"Pressure", 26, {SelPressure, slot, -1}, {}});
    node.children.push_back({"Velocity", 27, {SelVelocity, slot, -2}, {}});
    node.children.push_back({"Temperature", 28, {SelTemperature, slot, -3}, {}});
    const TARegion& r = sim.Regions[slot];
    for (std::size_t k = 0; k < r.Fields.size(); ++k) {
        const TEField& f = sim.Fields.Resolve(r.Fields[k]);
        node.children.push_back(
            {f.Title, f.Enabled ? 4 : 5, {SelField, slot, static_cast<int>(k) + 1}, {}});
    }
}

TEField* SelectedField(Simulation& sim, const Selection& s) {
    TARegion* r = sim.Regions.At(s.index);
    // Because sub is 1-based, a gas node's negative sub, a sub of 0, or a sub past the list all
    // give null.
    if (!r || s.sub < 1 || s.sub > static_cast<int>(r->Fields.size())) return nullptr;
    return sim.Fields.At(r->Fields[static_cast<std::size_t>(s.sub - 1)]);
}

TEField* GasField(Simulation& sim, const Selection& s) {
    TARegion* r = sim.Regions.At(s.index);
    if (!r) return nullptr;
    // Any kind other than pressure or velocity reads the temperature slot; a slot of 0 or less
    // means no field is attached.
    const int slot = s.kind == SelPressure   ? r->PressureField
                     : s.kind == SelVelocity ? r->VelocityField
                                             : r->TemperatureField;
    return slot > 0 ? sim.Fields.At(slot) : nullptr;
}

} // namespace

std::vector<ModelTreeNode> BuildModelTree(const Simulation& sim) {
    std::vector<ModelTreeNode> roots;
    ModelTreeNode bench{"WorkBench", 2, {SelWorkBench, 0, 0}, {}};
    AddRegionChildren(sim, 0, bench);
    // Regions follow priority order from PriorityMap[1] on, skipping invalid entries and the work
    // bench. Any region that is not in the map is appended afterwards in slot order, so it is
    // still listed.
    std::vector<int> order;
    for (std::size_t p = 1; p < sim.PriorityMap.size(); ++p)
        if (sim.Regions.Valid(sim.PriorityMap[p]) && sim.PriorityMap[p] > 0)
            order.push_back(sim.PriorityMap[p]);
    for (int i = 1; i <= sim.Regions.Count(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    for (int slot : order) {
        const TARegion& r = sim.Regions[slot];
        ModelTreeNode node{r.Title, r.Enabled ? 6 : 7, {SelRegion, slot, 0}, {}};
        AddRegionChildren(sim, slot, node);
        bench.children.push_back(std::move(node));
    }
    roots.push_back(std::move(bench));

    ModelTreeNode ions{"Ions", 8, {SelIons, 0, 0}, {}};
    for (int i = 1; i <= sim.IonGroups.Count(); ++i)
        ions.children.push_back(
            {sim.IonGroups[i].Title, GroupIcon(sim.IonGroups[i]), {SelGroup, i, 0}, {}});
    roots.push_back(std::move(ions));

    ModelTreeNode signals{"Signals", 14, {SelSignals, 0, 0}, {}};
    for (int i = 1; i <= sim.Signals.Count(); ++i) {
        const TASignal& s = sim.Signals[i];
        signals.children.push_back(
            {s.Title, KindInfo(s.SignalType).treeIcon, {SelSignal, i, 0}, {}});
    }
    roots.push_back(std::move(signals));
    return roots;
}

std::vector<std::string> SignalTitles(const Simulation& sim) {
    std::vector<std::string> titles{"No signal assigned"};
    for (int i = 1; i <= sim.Signals.Count(); ++i)
        titles.push_back(sim.Signals[i].Title);
    return titles;
}

void ShowParameters(Simulation& sim, const Selection& s, ParameterList& rows, int ionIndex) {
    // The rows are cleared first, so a selection that matches no case, or whose slot no longer
    // exists, leaves an empty list.
    rows.Clear();
    switch (s.kind) {
    case SelWorkBench: {
        const std::string a = "a. WorkBench Description";
        rows.Add("Title", "stat_text", sim.Regions[0].Title, a);
        rows.Add("FileName", "stat_text", sim.workbench.File.filename().string(), a);
        rows.Add("Regions", "stat_text", static_cast<long long>(sim.Regions.Count()), a);
        rows.Add("Fields", "stat_text", static_cast<long long>(sim.Fields.Count()), a);
        rows.Add("Signals", "stat_text", static_cast<long long>(sim.Signals.Count()), a);
        rows.Add("IonGroups", "stat_text", static_cast<long long>(sim.IonGroups.Count()), a);
        ParameterList own;
        // The work bench's own region rows go into a separate list so that their Title row can be
        // dropped; Title was already added at the top.
        sim.Regions[0].ListParameters(own);
        for (const auto& r : own.Rows())
            if (r.name != "Title") rows.Add(r.name, r.type, r.value, r.category);
        break;
    }
    case SelRegion:
        if (TARegion* r = sim.Regions.At(s.index)) r->ListParameters(rows);
        break;
    case SelField:
        if (TEField* f = SelectedField(sim, s)) {
            f->ListParameters(rows);
            ParameterList shown;
            const auto titles = SignalTitles(sim);
            // Each row is copied so that the AssignedSignal value can become a signal title.
            // Titles[0] is the placeholder, so SignalIndex 2 shows signal 2's title, and any index
            // outside the list shows "No signal assigned".
            for (auto row : rows.Rows()) {
                if (row.name == "AssignedSignal")
                    row.value =
                        f->SignalIndex >= 0 && f->SignalIndex < static_cast<int>(titles.size())
                            ? titles[static_cast<std::size_t>(f->SignalIndex)]
                            : titles[0];
                shown.Add(row.name, row.type, row.value, row.category);
            }
            rows = shown;
        }
        break;
    case SelPressure:
    case SelVelocity:
    case SelTemperature:
        if (TARegion* r = sim.Regions.At(s.index)) {
            const std::string cat = s.kind == SelPressure   ? "a. Pressure Field Parameters"
                                    : s.kind == SelVelocity ? "a. Velocity Field Parameters"
                                                            : "a. Temperature Field Parameters";
            // A gas node shows the region's buffer gas rows first, then the attached field's rows
            // under the category of that gas quantity.
            rows.Add("BufferMass [Da]", "float", units::MassToDa(r->BufferMass), "a. Buffer Gas");
            rows.Add("BufferTempreture [K]", "float", r->BufferTempreture, "a. Buffer Gas");
            rows.Add("BufferPressure [mTorr]", "pressure_dialog", r->BufferPressure,
                     "a. Buffer Gas");
            if (TEField* f = GasField(sim, s)) {
                ParameterList gas;
                f->ListParameters(gas);
                for (const auto& row : gas.Rows())
                    rows.Add(row.name, row.type, row.value, cat);
            }
        }
        break;
    case SelGroup:
        // Group slot 0 is reached only through the Ions node, never as a group node.
        if (sim.IonGroups.At(s.index) && s.index > 0)
            GroupEditor(sim, s.index, ionIndex).ListParameters(rows);
        break;
    case SelIons:
        GroupEditor(sim, 0, ionIndex).ListParameters(rows);
        break;
    case SelSignal:
        if (sim.Signals.At(s.index) && s.index > 0) SignalEditor(sim, s.index).ListParameters(rows);
        break;
    case SelCSection:
        CrossSectionEditor(sim, s.index).ListParameters(rows);
        break;
    default:
        break;
    }
}

EditResult ApplyEdit(Simulation& sim, const Selection& s, std::string_view name,
                     std::string_view text, int ionIndex) {
    EditResult result = EditResult::Unchanged;
    switch (s.kind) {
    case SelWorkBench:
        if (name == "SpaceCharge") {
            // The text "True" keeps a space-charge model that is already chosen, or picks model 1;
            // any other text turns space charge off (0).
            const int model = text == "True" ? std::max(1, sim.settings.SpaceChargeModel) : 0;
            if (model == sim.settings.SpaceChargeModel) return EditResult::Unchanged;
            sim.settings.SpaceChargeModel = model;
            return EditResult::Changed;
        }
        // Every other work bench row goes to region slot 0 like a region's row.
        result = sim.Regions[0].SetParameter(name, text);
        break;
    case SelRegion:
        if (TARegion* r = sim.Regions.At(s.index)) result = r->SetParameter(name, text);
        break;
    case SelField:
        if (TEField* f = SelectedField(sim, s))
            result = name == "AssignedSignal" ? f->SetAssignedSignal(text, SignalTitles(sim))
                                              : f->SetParameter(name, text);
        break;
    case SelPressure:
    case SelVelocity:
    case SelTemperature:
        if (TARegion* r = sim.Regions.At(s.index)) {
            result = r->SetParameter(name, text);
            // Region rows are tried first; a row the region reports as Unchanged is then offered
            // to the attached gas field.
            if (result == EditResult::Unchanged)
                if (TEField* f = GasField(sim, s)) result = f->SetParameter(name, text);
        }
        break;
    case SelGroup:
        if (s.index > 0 && sim.IonGroups.At(s.index))
            result = GroupEditor(sim, s.index, ionIndex).SetParameter(name, text);
        break;
    case SelIons:
        result = GroupEditor(sim, 0, ionIndex).SetParameter(name, text);
        break;
    case SelSignal:
        if (s.index > 0 && sim.Signals.At(s.index)) {
            result = SignalEditor(sim, s.index).SetParameter(name, text);
            // After an accepted change, the signal's evaluation is reset and the signal is
            // evaluated once at the current simulation time.
            if (result != EditResult::Unchanged && result != EditResult::Rejected) {
                sim.Signals[s.index].ResetEvaluation(sim);
                sim.Signals[s.index].GetValue(sim.run.SimTime, sim);
            }
        }
        break;
    case SelCSection:
        result = CrossSectionEditor(sim, s.index).SetParameter(name, text);
        break;
    default:
        break;
    }
    // Geometry and hierarchy are updated only after an accepted change to the bench or a region.
    // The lookup uses s.index, which is 0 for the work bench node.
    if ((s.kind == SelWorkBench || s.kind == SelRegion) && result != EditResult::Unchanged &&
        result != EditResult::Rejected) {
        if (TARegion* r = sim.Regions.At(s.index)) r->UpdateGeometry();
        BuildRegionHierarchy(sim);
    }
    return result;
}

namespace {

bool IsGasRow(std::string_view row) {
    return row == "BufferMass [Da]" || row == "BufferPressure [mTorr]" ||
           row == "BufferTempreture [K]";
}

} // namespace

// Only the Ions node (slot 0) and a group slot in 1..Count qualify; the dynamic_cast then gives
// null for a group that is not a collection.
TGCollection* SelectedCollection(Simulation& sim, const Selection& s) {
    int slot = -1;
    if (s.kind == SelIons) slot = 0;
    if (s.kind == SelGroup && s.index >= 1 && s.index <= sim.IonGroups.Count()) slot = s.index;
    if (slot < 0) return nullptr;
    return dynamic_cast<TGCollection*>(&sim.IonGroups[slot]);
}

namespace {

// The electron mass in daltons; the group's Mass is set to it, and it is converted to internal
// mass units for the ions.
constexpr double kElectronMassDa = 0.00054857990945;

// The rows a double click copies to every ion of a collection, with their questions.
constexpr std::pair<std::string_view, std::string_view> kCollectionQuestions[] = {
    {"Color", "Apply current Color to all ions?"},
    {"Mass [Da]", "Apply current Mass to all ions?"},
    {"Charge [u]", "Apply current Charge to all ions?"},
    {"ChFactor", "Apply current Charge Factor to all ions?"},
    {"CrosSection [sqA]", "Apply current Cros Section to all ions?"},
    {"Tof [us]", "Apply current Time Of Flight to all ions?"},
    {"Xo [mm]", "Apply current X position to all ions?"},
    {"Yo [mm]", "Apply current Y position to all ions?"},
    {"Zo [mm]", "Apply current Z position to all ions?"},
    {"Vx [m/s]", "Apply current Vx velocity to all ions?"},
    {"Vy [m/s]", "Apply current Vy velocity to all ions?"},
    {"Vz [m/s]", "Apply current Vz velocity to all ions?"},
    {"Ex [eV]", "Apply current Ex energy to all ions?"},
    {"Ey [eV]", "Apply current Ey energy to all ions?"},
    {"Ez [eV]", "Apply current Ez energy to all ions?"},
};

// A row that is not in the table gives an empty question, which means the double click does
// nothing.
std::string_view CollectionQuestion(std::string_view row) {
    for (const auto& [name, question] : kCollectionQuestions)
        if (name == row) return question;
    return {};
}

bool IsGroupSelection(const Simulation& sim, const Selection& s) {
    return s.kind == SelGroup && s.index >= 1 && s.index <= sim.IonGroups.Count();
}

} // namespace

// The checks run in this order: the work bench's gas rows, the bench's gas nodes (index 0), any
// collection row, and finally the mass row of a group that is not a collection. The two bench
// questions need at least one region to copy to.
std::string DoubleClickQuestion(const Simulation& sim, const Selection& s, std::string_view row) {
    if (s.kind == SelWorkBench && sim.Regions.Count() > 0 && IsGasRow(row))
        return "Apply current Gas settings to all regions?";
    if (s.index == 0 && sim.Regions.Count() > 0) {
        if (s.kind == SelPressure) return "Apply current Pressure Field to all regions?";
        if (s.kind == SelVelocity) return "Apply current Velocity Field to all regions?";
        if (s.kind == SelTemperature) return "Apply current Temperature Field to all regions?";
    }
    // SelectedCollection takes a mutable model; here it only looks the group up.
    auto& mutableSim = const_cast<Simulation&>(sim);
    if (SelectedCollection(mutableSim, s)) return std::string(CollectionQuestion(row));
    if (IsGroupSelection(sim, s) && row == "Mass [Da]") return "Use Electrons?";
    return {};
}

void UseElectrons(Simulation& sim, int slot) {
    if (slot < 1 || slot > sim.IonGroups.Count()) return;
    TAGroup& g = sim.IonGroups[slot];
    const double electron = units::DaToMass(kElectronMassDa);
    auto convert = [&](TIon& ion) {
        // Ions with no positive mass are left unchanged, which also avoids dividing by zero.
        if (ion.Mass <= 0) return;
        // For a 100 Da ion, ratio is about 5.49e-6, speedUp is about 427, and the cross section is
        // scaled by ratio^(2/3), about 3.1e-4.
        const double ratio = electron / ion.Mass;
        // The same kinetic energy: v scales with the square root of the inverse mass ratio.
        const double speedUp = std::sqrt(1.0 / ratio);
        // State entries 4 to 6 are the ones scaled as velocity.
        for (int k = 4; k < 7; ++k)
            ion.State[static_cast<std::size_t>(k)] *= speedUp;
        ion.CrossSection *= std::cbrt(ratio * ratio);
        ion.SetMassCharge(electron, -units::ElementaryCharge);
        // The birth state and its copy take the converted state, so both record the electron
        // rather than the heavy ion.
        ion.BirthState = ion.State;
        ion.BirthCopy = ion.State;
    };
    for (TIon& ion : g.Ions)
        convert(ion);
    auto& store = sim.IonStore();
    // The store range is clamped to 0 and to the store's size, so a group whose last index lies
    // below its first converts no store ions.
    for (int i = std::max(g.FirstStoreIndex, 0);
         i <= g.LastStoreIndex && i < static_cast<int>(store.size()); ++i)
        convert(store[static_cast<std::size_t>(i)]);
    g.Charge = -1;
    g.CSection = 0;
    // The group's own mass too, or the next reset would generate heavy negative "electrons".
    g.Mass = kElectronMassDa;
    g.Title = "Electrons";
}

bool ApplyDoubleClick(Simulation& sim, const Selection& s, std::string_view row, int ionIndex) {
    const std::string question = DoubleClickQuestion(sim, s, row);
    if (question.empty()) return false;
    // For a collection, the value shown for ion ionIndex is read back as text and set on ions
    // 1..IonCount. The result is true if at least one ion did not reject it.
    if (TGCollection* c = SelectedCollection(sim, s)) {
        ParameterList rows;
        c->ListParameters(sim, rows, ionIndex);
        const ParameterRow* shown = rows.Find(row);
        if (!shown) return false;
        const std::string text = shown->ValueText();
        bool changed = false;
        for (int k = 1; k <= c->IonCount(); ++k)
            changed |= c->SetParameter(sim, row, text, k) != EditResult::Rejected;
        return changed;
    }
    if (question == "Use Electrons?") {
        UseElectrons(sim, s.index);
        return true;
    }
    // Only the bench questions remain at this point, and default covers SelTemperature. Field slot
    // numbers are copied, so every region then refers to the same field slots as the work bench.
    const TARegion& bench = sim.Regions[0];
    for (int i = 1; i <= sim.Regions.Count(); ++i) {
        TARegion& r = sim.Regions[i];
        switch (s.kind) {
        case SelWorkBench:
            r.BufferMass = bench.BufferMass;
            r.BufferPressure = bench.BufferPressure;
            r.BufferTempreture = bench.BufferTempreture;
            break;
        case SelPressure:
            r.PressureField = bench.PressureField;
            break;
        case SelVelocity:
            r.VelocityField = bench.VelocityField;
            break;
        default:
            r.TemperatureField = bench.TemperatureField;
        }
    }
    return true;
}

} // namespace morvik
