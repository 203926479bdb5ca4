// Electrode images of image regions.
#include "FuzzSupport.h"
#include "regions/ImageRegions.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    // The input is written as an .ip7 file and loaded as the image of a fresh region. The result
    // is ignored.
    const auto path = fuzz::WriteInput(data, size, "input.ip7");
    TImage3D region;
    region.LoadImage(c.sim, path);
    return 0;
}
