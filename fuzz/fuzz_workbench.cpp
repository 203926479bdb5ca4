// The work bench reader, then a save and a second load: whatever the reader accepts, the writer
// must write in a form the reader takes back as the same model.
#include <cstdlib>

#include "FuzzSupport.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context first;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!LoadWorkBenchText(first.sim, text, fuzz::Folder() / "fuzz.wb8")) return 0;
    const std::string saved = WriteWorkBenchText(first.sim);
    fuzz::Context second;
    if (!LoadWorkBenchText(second.sim, saved, fuzz::Folder() / "fuzz.wb8")) std::abort();
    if (WriteWorkBenchText(second.sim) != saved) std::abort();
    return 0;
}
