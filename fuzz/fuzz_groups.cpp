// Ion group description files.
#include "FuzzSupport.h"
#include "groups/IonFiles.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    // The input is written under an .ig5 name and read as ion groups. The result of the load is
    // ignored.
    const auto path = fuzz::WriteInput(data, size, "input.ig5");
    Load_IonGroups(c.sim, path);
    return 0;
}
