// Potential arrays, read into the grid cache.
#include "FuzzSupport.h"
#include "fields/grids/PAFile.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    const auto path = fuzz::WriteInput(data, size, "input.pa");
    ReturnPAgrid(c.sim, path);
    return 0;
}
