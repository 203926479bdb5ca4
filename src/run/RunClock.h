#pragma once

// The run's side of the signal clock: reset from the reference signal before a run, and one tick
// per step. They read and set the whole model (signals, fields, the run state), so they live
// with the run rather than with the signals.

#include <string>

#include "signals/Clock.h"

namespace morvik {

class Simulation;
struct RunState;

// What the main window shows after Check_Signals: whether it is in DDS mode (a digital
// reference), the captions of its sampling edits and the value of its "DDS steps" edit.
struct ClockDisplay {
    bool ddsMode = false;
    std::string sampleStepCaption = "Sample step, ns";
    std::string sampleStartCaption = "Sample start, ns";
    int ddsSteps = 128;
};

// Prepares every signal for a run and resets the clock from the reference signal. Fields that
// reference a signal that does not exist are pointed at signal 0, with an information message.
ClockDisplay Check_Signals(Simulation& sim);

// One clock tick, after all ions have been advanced by the current integration step.
void AdvanceDDSClock(Simulation& sim);
// The same tick on a copy of the run's clock, to look ahead at the steps to come.
void AdvanceClock(RunState& run, SignalClock& clock);

} // namespace morvik
