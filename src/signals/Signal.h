#pragma once

// The signal room: every signal kind, the kind table and the run loop's signal values.

#include <memory>
#include <string>
#include <string_view>

#include "core/ParameterRows.h"
#include "signals/AnalogSignals.h"
#include "signals/DigitalSignals.h"
#include "signals/SignalBase.h"

namespace morvik {

struct EvalCache;

// The value of signal `slot` at t for the run loop: the analog kinds are remembered per thread in
// the cache (they depend on t alone), the digital ones are read from the clock each time. Gives
// the same numbers as GetValue without changing the signal, so threads can share the model.
double CachedSignalValue(const SignalContext& context, int slot, double t, EvalCache& cache);

// A new signal for a block header key ("sCosine", "sDSQW", ...); any other key gives a constant.
std::unique_ptr<TASignal> CreateSignal(std::string_view key);

// The key of a kind code; codes without a key of their own give "Const", which CreateSignal
// turns into a constant signal.
std::string SignalKey(int code);

} // namespace morvik
