#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace morvik::cli {

// Registers image-charge, acceptance, sample, preview-signal, preview-potential and secular.
// The returned function runs the one that was chosen and gives its exit status, or -1 when
// none of them was.
std::function<int()> AddAnalysisCommands(CLI::App& app);

} // namespace morvik::cli
