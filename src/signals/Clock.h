#pragma once

namespace morvik {

// State of the synthesiser (DDS) clock that the digital signals share, beyond the clock
// variables of RunState.
struct SignalClock {
    int DDSstep = 0; // current step within the reference period
};

} // namespace morvik
