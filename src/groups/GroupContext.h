#pragma once

// The parts of a model that ion groups use: the group list (whose slot 0 holds the ion store),
// the regions ions are placed relative to, the random numbers they are drawn with, where to
// report and the memory budget that bounds what they hold. The simulation hands these out, so
// the groups depend on them and not on the whole run.

#include "core/ModelList.h"

namespace morvik {

class MemoryBudget;
class Messages;
class Random;
class TAGroup;
class TARegion;

struct GroupContext {
    ModelList<TAGroup>& groups; // slot 0: the collection whose stored ions are the ion store
    const ModelList<TARegion>& regions;
    int crossSections = 0; // cross-section slots a group or an ion may name: 1..crossSections
    Random& random;
    Messages& messages;
    MemoryBudget& memory;
    int totalIons = 0; // records of the ion store in use
};

} // namespace morvik
