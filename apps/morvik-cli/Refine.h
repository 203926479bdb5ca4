#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace morvik::cli {

// Registers "refine": a geometry file solved into potential arrays. The returned function runs
// it when it was chosen and gives its exit status, or -1 when it was not.
std::function<int()> AddRefineCommand(CLI::App& app);

} // namespace morvik::cli
