#pragma once

#include "signals/SignalBase.h"

namespace morvik {

// The digital kinds read the synthesiser clock instead of computing a phase from the time, so
// they switch exactly on clock steps and follow a scanned reference period without a jump.
// They have neither time window nor voltage scan, and nothing to remember between calls.

// High for the first half of every reference period.
class TDigitalSQW : public TASignal {
public:
    TDigitalSQW();
    double ValueAt(double t, const SignalTime& time) const override;
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// On for parB steps of the clock's dipole cycle.
class TDigitalPDipole : public TASignal {
public:
    TDigitalPDipole();
    double ValueAt(double t, const SignalTime& time) const override;
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// A sine at Fac_Frf times the reference frequency, continuous in phase across period changes.
class TDigitalSINE : public TASignal {
public:
    TDigitalSINE();
    double ValueAt(double t, const SignalTime& time) const override;
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// One waveform sample per clock step.
class TDigitalWF : public TASignal {
public:
    TDigitalWF();
    double ValueAt(double t, const SignalTime& time) const override;
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

} // namespace morvik
