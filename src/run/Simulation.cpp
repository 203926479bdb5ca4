/*
 * Constructs a Simulation around default slot-0 entries of each model list and exposes the ion
 * store held by the slot-0 group.
 */
#include "run/Simulation.h"

#include <algorithm>

#include <omp.h>

#include "fields/Field.h"
#include "fields/grids/Grid.h"
#include "groups/Group.h"
#include "regions/RegionList.h"
#include "signals/Signal.h"

namespace morvik {

int GlobalSettings::ThreadCount() const {
    // A positive setting wins; otherwise OpenMP's maximum, never below 1.
    return Threads > 0 ? Threads : std::max(1, omp_get_max_threads());
}

namespace {

std::unique_ptr<TAGroup> MakeStoreGroup() {
    auto store = std::make_unique<TGCollection>();
    store->Title = "All ions of Simulation";
    return store;
}

} // namespace

// With a seed, Random starts from it; otherwise Random is default-constructed. Slot 0 of IonGroups
// is the collection from MakeStoreGroup.
Simulation::Simulation(Messages& messages_, std::optional<std::uint64_t> seed)
    : messages(messages_), random(seed ? Random(*seed) : Random()),
      Signals(std::make_unique<TsignalCONST>()), Grids(std::make_unique<TGrid>()),
      Fields(std::make_unique<TEField>()), CSections(std::make_unique<TCSection>()),
      IonGroups(MakeStoreGroup()), Regions(std::make_unique<TBoxRegion>()) {
    // A simple group takes slot 1.
    auto reserpine = std::make_unique<TGSimple>();
    reserpine->Title = "Reserpine ions";
    IonGroups.Add(std::move(reserpine));
}

Simulation::~Simulation() = default;

TGCollection& Simulation::StoreGroup() {
    // The static_cast relies on slot 0 still being the collection made in the constructor.
    return static_cast<TGCollection&>(IonGroups[0]);
}

std::vector<TIon>& Simulation::IonStore() {
    return StoreGroup().StoredIons;
}

const std::vector<TIon>& Simulation::IonStore() const {
    return static_cast<const TGCollection&>(IonGroups[0]).StoredIons;
}

void Simulation::ClearModel() {
    Signals.Clear();
    Grids.Clear();
    Fields.Clear();
    CSections.Clear();
    IonGroups.Clear();
    Regions.Clear();
}

} // namespace morvik
