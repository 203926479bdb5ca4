#pragma once

#include "core/EvalCache.h"
#include "core/Vec3.h"
#include "regions/Region.h"

namespace morvik {

class Simulation;

// The quantity a view shows at the region-frame point `local` of `region` (the variables of
// TARegion::RegionValue), with the space-charge potential of the run's ions as variable 9.
double PreviewValue(Simulation& sim, const TARegion& region, int variable, double t,
                    const Vec3& local, EvalCache& cache, const PreviewSwitches& view = {});

} // namespace morvik
