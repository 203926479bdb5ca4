#pragma once

// One run's ions shared by several processes (the cluster runner): in each step every process
// advances its share of the flying ions and then takes the others' shares, so that every process
// holds the whole cloud again before the next step's space charge. The loop only asks for the
// share and calls the exchange; how the ions travel is the runner's business.

#include <cstdint>
#include <span>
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

    // The space charge of the step: every process builds the same tree from the whole cloud,
    // then computes the fields of the tree's groups first, first + stride, ... (neighbouring
    // groups cost alike, so taking every stride-th one shares the work evenly) ...
    virtual std::pair<std::int64_t, std::int64_t> FieldPart() { return {0, 1}; }
    // ... and takes the others': `mine` lists the store slots whose SCField it computed. A field
    // travels as its bits, so each ion's field is the one a single process computes.
    virtual void ShareFields(Simulation& sim, std::span<const std::int32_t> mine) {}
};

} // namespace morvik
