#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace morvik {

class Simulation;

// Kind words of the data-file detection.
inline constexpr std::string_view kNoFieldKind = "ftNoField";

// The kind of a field data file in `folder`: "ftPAcyl", "ftPApla2D", "ftPApla3D", "ftAX2D",
// "ftAX3D", "ftAX5_3D", "ftAX5_CYL", or "ftNoField". Only the file-name part of `name` is
// joined to the folder, so a model cannot reach files outside its folder.
std::string DetectFieldKind(Simulation& sim, const std::filesystem::path& folder,
                            std::string_view name);

// Appends the field a block header names ("UNIFORM", "QUAD", "LN" or a data file in the folder)
// to the field list and returns its slot. Unknown files give a plain field that answers zero.
int CreateFieldFromHeader(Simulation& sim, std::string_view text,
                          const std::filesystem::path& folder);

// The folder rule for every data file a model names.
std::filesystem::path DataFilePath(const std::filesystem::path& folder, std::string_view name);

} // namespace morvik
