#pragma once

#include "signals/SignalBase.h"

namespace morvik {

// The analog kinds compute their value from the time alone and remember the last evaluation.
class TAnalogSignal : public TASignal {
public:
    bool CachesByTime() const override { return true; }

protected:
    using TASignal::TASignal;
};

// A windowed, scanned level; the offset is not added. Slot 0 of the signal list is one of these
// with amplitude 0, so a field with signal 0 carries no voltage.
class TsignalCONST : public TAnalogSignal {
public:
    TsignalCONST();
    double ValueAt(double t, const SignalTime& time) const override;
    bool UsesWindowAndScan() const override { return true; }
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// A cosine whose phase is counted from TimeStart.
class TsignalCOS : public TAnalogSignal {
public:
    TsignalCOS();
    double ValueAt(double t, const SignalTime& time) const override;
    bool UsesWindowAndScan() const override { return true; }
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// A square wave with the sign of the cosine of the same period and phase.
class TSignalSQW : public TAnalogSignal {
public:
    TSignalSQW();
    double ValueAt(double t, const SignalTime& time) const override;
    bool UsesWindowAndScan() const override { return true; }
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// Samples from a file played Ntimes from TimeStart, held or interpolated between samples.
class TSignalWF : public TAnalogSignal {
public:
    TSignalWF();
    double ValueAt(double t, const SignalTime& time) const override;
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// One pulse from TimeStart with a linear rising edge and an abrupt end.
class TSinglePulse : public TAnalogSignal {
public:
    TSinglePulse();
    double ValueAt(double t, const SignalTime& time) const override;
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

// A pulse at the start of every period, with the edge of TSinglePulse.
class TPeriodicPulses : public TAnalogSignal {
public:
    TPeriodicPulses();
    double ValueAt(double t, const SignalTime& time) const override;
    bool UsesWindowAndScan() const override { return true; }
    void ListParameters(ParameterList& rows, const SignalTime& time) const override;
};

} // namespace morvik
