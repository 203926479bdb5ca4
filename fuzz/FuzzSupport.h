#pragma once

// What every fuzz target shares: the input as a file of a given extension (most readers take a
// path), and a simulation whose messages are recorded, never shown.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/Messages.h"
#include "run/Simulation.h"

namespace morvik::fuzz {

// A folder of this process for the inputs; removed by nobody, the system's temporary folder is.
inline std::filesystem::path Folder() {
    static const std::filesystem::path folder = [] {
        auto f = std::filesystem::temp_directory_path() /
                 ("morvik-fuzz-" + std::to_string(static_cast<long>(getpid())));
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

inline std::filesystem::path WriteInput(const std::uint8_t* data, std::size_t size,
                                        std::string_view name) {
    const std::filesystem::path path = Folder() / std::string(name);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}

// Quiet messages and a budget that keeps every input inside the fuzzer's memory limit.
struct Context {
    RecordingMessages messages;
    Simulation sim{messages, 1};
    Context() {
        messages.switches = {false, false, false, false, false, false};
        sim.memory.SetLimit(std::uint64_t{256} << 20);
        sim.workbench.Folder = Folder();
    }
};

} // namespace morvik::fuzz
