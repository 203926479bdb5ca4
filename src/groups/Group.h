#pragma once

#include <string>
#include <vector>

#include "engine/Ion.h"

namespace morvik {

// Base of the ion-group kinds: a description of an ion population.
class TAGroup {
public:
    virtual ~TAGroup() = default;
    std::string Title = "All Ions";
    bool Enabled = true;
    int FirstStoreIndex = 0; // 0-based store indices of the group's ions after generation
    int LastStoreIndex = -1;
};

// Explicitly stored ions. The slot-0 collection owns the simulation's ion store.
class TGCollection : public TAGroup {
public:
    std::vector<TIon> StoredIons;
};

// A species with statistical initial conditions.
class TGSimple : public TAGroup {};

} // namespace morvik
