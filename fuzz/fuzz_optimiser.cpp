// Grid-of-starts optimiser files.
#include "FuzzSupport.h"
#include "analysis/Glbo.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    GlboSearch search;
    // The optimiser reads the bytes directly as text, so no file is written. "m.wb8" is only the
    // name it is given.
    search.Read(std::string_view(reinterpret_cast<const char*>(data), size), "m.wb8", c.messages);
    return 0;
}
