#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace morvik::cli {

class Cluster;

// Registers image-charge, acceptance, sample, preview-signal, preview-potential and secular.
// The returned function runs the one that was chosen and gives its exit status, or -1 when
// none of them was.
// The acceptance map shares its runs over the processes of `cluster`.
std::function<int()> AddAnalysisCommands(CLI::App& app, Cluster& cluster);

} // namespace morvik::cli
