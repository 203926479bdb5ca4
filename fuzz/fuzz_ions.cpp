// Ion lists read into a collection.
#include "FuzzSupport.h"
#include "groups/Group.h"
#include "groups/IonFiles.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    const auto path = fuzz::WriteInput(data, size, "input.ion");
    // A fresh collection receives the ions. The result of the load and any ions it kept are
    // dropped together with the collection.
    TGCollection group;
    Load_Ions(c.sim, path, group);
    return 0;
}
