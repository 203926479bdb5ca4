// Collision cross-section data files.
#include "FuzzSupport.h"
#include "run/CrossSection.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    const auto path = fuzz::WriteInput(data, size, "input.csd");
    // The section loads the bare name "input.csd", the same name WriteInput gave the file. The
    // outcome of the load is not checked.
    TCSection section;
    section.LoadFromFile(c.sim, "input.csd");
    return 0;
}
