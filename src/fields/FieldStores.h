#pragma once

// The parts of a model that loading a field needs: the grid cache with the memory budget that
// bounds it, the field list, and where to report. The simulation hands these out, so the field
// kinds depend on them and not on the whole run.

#include "core/ModelList.h"

namespace morvik {

class Messages;
class MemoryBudget;
class TEField;
class TGrid;

struct GridStore {
    ModelList<TGrid>& grids;
    Messages& messages;
    MemoryBudget& memory;
};

struct FieldStore {
    ModelList<TEField>& fields;
    GridStore grids;
};

} // namespace morvik
