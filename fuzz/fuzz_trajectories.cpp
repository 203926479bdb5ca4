// Trajectory files and their export.
#include "FuzzSupport.h"
#include "workbench/TrajectoryFile.h"

using namespace morvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Context c;
    const auto path = fuzz::WriteInput(data, size, "input.trj");
    TrajectoryReader reader;
    std::string error;
    // An input the reader refuses ends the test. Otherwise every frame is read until NextFrame
    // returns false, and then the same file goes through the export.
    if (!reader.Open(path, error)) return 0;
    double time = 0;
    std::vector<std::array<double, 7>> states;
    while (reader.NextFrame(time, states)) {
    }
    ExportTrajectory(c.sim, path, fuzz::Folder() / "export.txt");
    return 0;
}
