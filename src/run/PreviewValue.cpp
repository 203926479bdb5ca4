/*
 * Gives the value a view shows at a region point; variable 9 is the ions' space-charge potential.
 */
#include "run/PreviewValue.h"

#include "run/Simulation.h"
#include "run/SpaceCharge.h"

namespace morvik {

double PreviewValue(Simulation& sim, const TARegion& region, int variable, double t,
                    const Vec3& local, EvalCache& cache, const PreviewSwitches& view) {
    if (variable != 9) return region.RegionValue(sim, variable, t, local, cache, view);
    // A disabled region shows 0 for it.
    return region.Enabled ? SCPotential(sim, t, region.PointToWorkBench(local)) : 0;
}

} // namespace morvik
