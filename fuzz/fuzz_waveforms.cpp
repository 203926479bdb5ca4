// Waveform files of signals.
#include "FuzzSupport.h"
#include "signals/AnalogSignals.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    // The bytes are written as a .wf file and read as the waveform of a constant signal, with
    // messages recorded rather than shown.
    const auto path = fuzz::WriteInput(data, size, "input.wf");
    TsignalCONST signal;
    signal.Load_WFdata(path, c.messages);
    return 0;
}
