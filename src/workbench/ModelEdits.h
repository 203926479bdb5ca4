#pragma once

// Edits of the model that the window's buttons make and that reach beyond one object: a region's
// priority among the others, a field added to a region or to one of its gas slots, the reference
// signal. They live here so that the runner, Python and the tests make them exactly as the window
// does.

#include <filesystem>
#include <string>
#include <string_view>

namespace morvik {

class Simulation;

// Adds a region made from a file (a box for anything that is not an image) with the lowest
// priority and grows the work bench around it. The first region of a model that has no file yet
// names the model after itself, in its folder, so that its data files are found there. Returns
// the region's slot.
int AddRegionToModel(Simulation& sim, const std::filesystem::path& file);

// Moves region `region` `delta` places up (negative) or down the priority order, swapping with
// the region it passes, and rebuilds the hierarchy. False when it is already at that end.
bool MoveRegion(Simulation& sim, int region, int delta);

// Where a new field goes in its region.
enum class FieldSlotRole { Field, Pressure, Velocity, Temperature };

// What AddFieldToRegion did: the new field's slot, or an error for the user (slot 0).
struct AddedField {
    int slot = 0;
    std::string error;
};

// Adds the field a header names ("UNIFORM", "QUAD", "LN" or a data file) to region `region`
// (0: the work bench),
// as one of its fields or as the source of one of its gas quantities. A data file must lie in
// the model's folder, since the model finds its files there by name alone; the file's name is
// what the block then holds.
AddedField AddFieldToRegion(Simulation& sim, int region, std::string_view header,
                            FieldSlotRole role);

// Makes signal `slot` the reference of the clock and settles the clock mode. False for a slot
// outside the table.
bool SetReferenceSignal(Simulation& sim, int slot);

} // namespace morvik
