#pragma once

// One run's ions shared by several processes (the cluster runner): in each step every process
// advances its share of the flying ions and then takes the others' shares, so that every process
// holds the whole cloud again before the next step's space charge. The loop only asks for the
// share and calls the exchange; how the ions travel is the runner's business.

#include <utility>

namespace morvik {

class Simulation;

class IonExchange {
public:
    virtual ~IonExchange() = default;
    // Of the `flying` ions at the front of the active list, the positions [first, last) this
    // process advances in the step that starts. `first` is even and `last` even or `flying`,
    // so the pairs the advance makes stay whole.
    virtual std::pair<int, int> Share(Simulation& sim, int flying) = 0;
    // After the advance, before the active list is compacted: the ions at the positions
    // [0, flying) that other processes advanced are copied into the store, with what their
    // advance counted (collisions).
    virtual void Exchange(Simulation& sim, int flying) = 0;
};

} // namespace morvik
