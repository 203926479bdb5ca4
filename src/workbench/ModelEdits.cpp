/*
 * Carries out the model edits that reach beyond one object, each followed by the update it needs:
 * adding a region recomputes the work bench box, moving one rebuilds the region hierarchy, and
 * setting the reference signal reruns the signal check. Regions are slots 1..Count, and slot 0 is
 * the work bench. A region's priority is its Order, and PriorityMap maps an order back to the slot
 * that holds it.
 */
#include "workbench/ModelEdits.h"

#include <system_error>

#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/RunClock.h"
#include "run/Simulation.h"

namespace morvik {

// Only the first region of a model with no file yet names it: the region's stem plus ".wb8" in the
// region's folder, so /data/lens.png gives /data/lens.wb8 and the folder /data.
int AddRegionToModel(Simulation& sim, const std::filesystem::path& file) {
    if (sim.Regions.Count() == 0 && sim.workbench.File.empty()) {
        sim.workbench.Folder = file.parent_path();
        sim.workbench.File = file.parent_path() / (file.stem().string() + ".wb8");
    }
    const int slot = AddRegion(sim, file);
    ComputeWorkBenchBox(sim);
    return slot;
}

bool MoveRegion(Simulation& sim, int region, int delta) {
    if (region < 1 || region > sim.Regions.Count()) return false;
    TARegion& r = sim.Regions[region];
    // Adding delta to Order moves the region; for example, Order 3 with delta -1 targets order 2,
    // and the region holding order 2 takes order 3.
    const int target = r.Order + delta;
    if (target < 1 || target > sim.Regions.Count()) return false;
    // The swap changes only the two Order values, which is why the hierarchy is rebuilt right
    // after it.
    const int other = sim.PriorityMap[static_cast<std::size_t>(target)];
    sim.Regions[other].Order = r.Order;
    r.Order = target;
    BuildRegionHierarchy(sim);
    return true;
}

AddedField AddFieldToRegion(Simulation& sim, int region, std::string_view header,
                            FieldSlotRole role) {
    // Slot 0 is the work bench itself, which takes fields like any region.
    if (region < 0 || region > sim.Regions.Count())
        return {0, "Select a region in the model tree first."};
    std::string name(header);
    // Analytic headers pass unchanged; anything else is a path reduced to its file name. A bare
    // name with no parent path skips the folder check, and so does any path while the model has no
    // folder.
    if (!AnalyticFieldKind(header)) {
        const std::filesystem::path chosen(name);
        std::error_code ec;
        if (!sim.workbench.Folder.empty() && chosen.has_parent_path() &&
            !std::filesystem::equivalent(chosen.parent_path(), sim.workbench.Folder, ec)) {
            return {0, "The field data file " + chosen.filename().string() +
                           " is not in the model's folder " + sim.workbench.Folder.string() +
                           ".\r\nThe model finds its data files in its own folder only: "
                           "copy the file there."};
        }
        name = chosen.filename().string();
    }
    const int slot = CreateFieldFromHeader(sim, name, sim.workbench.Folder);
    TARegion& r = sim.Regions[region];
    TEField& field = sim.Fields[slot];
    // The three gas roles store the slot in the region's matching gas member; FieldSlotRole::Field
    // leaves this null and appends the slot to the region's field list.
    int* gasSlot = role == FieldSlotRole::Pressure      ? &r.PressureField
                   : role == FieldSlotRole::Velocity    ? &r.VelocityField
                   : role == FieldSlotRole::Temperature ? &r.TemperatureField
                                                        : nullptr;
    if (gasSlot) {
        *gasSlot = slot;
        r.AttachGasField(field);
    } else {
        r.AddField(field, slot);
    }
    return {slot, {}};
}

bool SetReferenceSignal(Simulation& sim, int slot) {
    if (slot < 1 || slot > sim.Signals.Count()) return false;
    sim.settings.ReferenceSignal = slot;
    Check_Signals(sim);
    return true;
}

} // namespace morvik
