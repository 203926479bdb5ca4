#pragma once

// Ion files (".ic8", ".ic7" read alike): an explicit list of ions in their current state.
// Group files (".ig5"): ion-group blocks as the work bench file holds them.

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/Ion.h"
#include "core/Version.h"

namespace morvik {

struct GroupContext;
class TAGroup;
class TextWriter;

// One ion line without indentation: the 1-based number, " = " and thirteen fields (mass Da,
// charge e, cross section Å², t, x, y, z, vx, vy, vz, colour, charge factor, cross-section slot).
std::string FormatIonLine(int number, const TIon& ion);
// The ion of a line. Missing or unparsable fields keep their defaults (609 Da, 1 e, 280 Å², state
// 0, colour 255, charge factor 1, slot 0). The ion is flying, born in the state read.
TIon ParseIonLine(std::string_view line);
// "Ions = ", one line per ion, "end", at the writer's indentation.
void WriteIonList(TextWriter& out, std::span<const TIon> ions);

// Writes the group's generated ions (for the slot-0 collection: the ion store, so a population
// can be saved after a flight) to `path` with the extension ".ic8". Asks before overwriting and
// offers to change the group's title. False when nothing was written.
bool SaveIons(const GroupContext& model, TAGroup& group, std::filesystem::path path);

// Reads an ion file into a group (a collection takes the ions; other kinds only the file name).
// False when the file is missing (error), has another extension than ".ic8"/".ic7" (silently)
// or cannot be read.
bool Load_Ions(const GroupContext& model, const std::filesystem::path& path, TAGroup& group);

// Writes the version line and the block of every group (slots 1..count) to `path` with the
// extension ".ig5". False when nothing was written.
bool SaveGroups(const GroupContext& model, std::filesystem::path path);

// Reads the groups of an ".ig5" file, replacing or appending to the existing ones as the user
// answers. Returns the number of groups added (0 also for other extensions and failures).
int Load_IonGroups(const GroupContext& model, const std::filesystem::path& path);

} // namespace morvik
