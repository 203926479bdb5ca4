#pragma once

#include "run/FlyLoop.h"

namespace morvik {

class Simulation;

// What a front end sees of an analysis without a window of its own (acceptance, single-ion
// sampling): the runs' samples as any FlyObserver, and the analysis's own progress. Between runs
// and at samples the analysis calls ProcessEvents and polls `sim.run.StopRequested`.
class AnalysisObserver : public FlyObserver {
public:
    // done of total (samples, runs).
    virtual void Progress(Simulation& sim, double done, double total) {}
};

} // namespace morvik
