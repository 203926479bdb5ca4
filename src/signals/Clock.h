#pragma once

#include <cstdint>

#include "core/ModelList.h"

namespace morvik {

// State of the synthesiser (DDS) clock that the digital signals share, beyond the clock
// variables of RunState (SimTime, IntegrationStep, ClockPeriod, StepsPerPeriod, StepCounter,
// SamplingByDDS). Check_Signals resets it and AdvanceDDSClock moves it on once per step.
struct SignalClock {
    int DDSstep = 0;            // current step within the reference period, 0..StepsPerPeriod-1
    int HalfSteps = 64;         // StepsPerPeriod div 2
    double ClockPeriodStep = 0; // µs added to ClockPeriod every WavesPerStep periods
    int WavesPerStep = 1;
    int PeriodCounter = 0; // periods completed since the last period increment
    // Counter and limits of the pulsed dipole; 64-bit because a delay of up to 2^32 steps plus
    // a pulse length does not fit 32 bits.
    std::int64_t DipoleCounter = 0;
    std::int64_t DipoleCycle = 128;
    std::int64_t DipoleStart = 0;
    std::int64_t DipoleStop = 0;
    double SineFactor = 0;
    double SineOmega = 0; // rad/µs
    double SinePhase = 0; // rad at SimTime, kept in [0, 2π]
    int DipoleSignal = 0; // highest slot of a pulsed dipole, 0 for none
    int SineSignal = 0;   // highest slot of a digital sine, 0 for none
};

// What a signal reads of the run when it is evaluated: the synthesiser clock, the run's time in
// µs and the clock steps per reference period. The simulation hands it out, so signals depend on
// the clock and not on the whole run.
struct SignalTime {
    const SignalClock& clock;
    double SimTime = 0;
    int StepsPerPeriod = 0;
};

class TASignal;

// The signal table with the time to evaluate its signals at.
struct SignalContext {
    const ModelList<TASignal>& table;
    SignalTime time;
};

} // namespace morvik
