#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/Version.h"

namespace morvik {

class Simulation;

struct VersionInfo {
    double number = 0;
    std::string text = "Unknown";
};

// "Version a.b.c ..." → a + 0.01·b + 0.0001·c and "a.b.c"; anything else is "Unknown", 0.
VersionInfo ReadVersion(std::string_view line);

// The whole model as work bench text (CR LF lines).
std::string WriteWorkBenchText(const Simulation& sim);

// Writes the model to `path` (extension ".wb8"; a name without folder goes to the current work
// bench folder) through a temporary file. False when the user declines the overwrite or the write
// fails (the old file is then untouched).
bool SaveWorkBench(Simulation& sim, const std::filesystem::path& path);

// Replaces the model by the file's and resets the simulation. False when the file is missing,
// unreadable or not a ".wb7"/".wb8" file.
bool LoadWorkBench(Simulation& sim, const std::filesystem::path& path);

// The reading part of LoadWorkBench on text already in memory; `path` names the file for the
// folder rule and the messages.
bool LoadWorkBenchText(Simulation& sim, std::string_view text, const std::filesystem::path& path);

} // namespace morvik
