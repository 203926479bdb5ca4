#pragma once

// Amplitude lists: the amplitudes of all signals by title in a small text file, so that a set of
// voltages found by hand or by the optimiser can be kept and applied again later.

#include <filesystem>

namespace morvik {

class Simulation;

// Writes "Signal values:" and one " title = amplitude" line per signal 1..count. False (with an
// error message) when the file cannot be written; an existing file then stays as it was.
bool SaveSignalValues(const Simulation& sim, const std::filesystem::path& path);

// Reads such a file, asks before applying the amplitudes that match a signal's title (letter
// case ignored) and differ from its amplitude, and returns how many lines were applied.
int LoadSignalValues(Simulation& sim, const std::filesystem::path& path);

} // namespace morvik
