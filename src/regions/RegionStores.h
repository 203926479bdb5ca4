#pragma once

// The parts of a model that regions use: what their sums over fields read, what reading a
// region's block and image touches, and the region list with its lookup order. The simulation
// hands these out, so the regions depend on them and not on the whole run.

#include <vector>

#include "core/ModelList.h"
#include "fields/FieldStores.h"
#include "signals/Clock.h"

namespace morvik {

class Messages;
class TARegion;
class TEField;

// What a region's field, potential and gas sums read: the field list, and the signal table with
// the time that scales each field.
struct RegionFields {
    const ModelList<TEField>& fields;
    SignalContext signalContext;
};

// What reading a region's block and its electrode image uses: the fields an image region rescales
// when its grid step changes, where to report, and whether ideal grids leave the image ions
// splat on (the "RemoveGrids" setting).
struct RegionLoad {
    ModelList<TEField>& fields;
    Messages& messages;
    bool removeGrids = true;
};

// The region list with its lookup order, and what adding a region touches: the arrays found
// beside a region's file are loaded as fields of it.
struct RegionStore {
    ModelList<TARegion>& regions;
    std::vector<int>& priorityMap; // priorityMap[p]: the slot of the region whose Order is p
    bool& anyRotated;              // some region is turned against the work bench
    Messages& messages;
    FieldStore fields;
    bool removeGrids = true;

    operator RegionLoad() const { return {fields.fields, messages, removeGrids}; }
};

} // namespace morvik
