#pragma once

// What the add-field dialog shows about a choice, computed here so the window only displays it:
// the analytic kinds of the radio group and the header panels of the data files.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

inline constexpr std::string_view kNothingSelected = "Nothing Selected";
inline constexpr std::string_view kAX5Selection = "Axial Expansion AX5 format";

// The items of the analytic radio group, item 0 first ("Non Analytical").
std::vector<std::string> AnalyticFieldItems();

// What an item of the radio group chooses: the text handed to CreateFieldFromHeader ("NoField"
// for item 0 and anything unknown), the selection text and whether OK may be pressed.
struct AnalyticFieldChoice {
    std::string Kind;
    std::string Selection;
    bool Valid = false;
};
AnalyticFieldChoice ChooseAnalyticField(int item);

// A file's panel: the selection text and the labels, in the order the panel shows them.
struct FieldFilePanel {
    std::string Selection;
    std::vector<std::string> Labels;
};

// The potential-array panel from the 32-byte header; `extended` picks the ".EPA" wording.
bool PotentialArrayPanel(const std::filesystem::path& path, bool extended, FieldFilePanel& panel,
                         std::string& error);
// The harmonic header panel of a binary harmonic-distribution file.
bool HarmonicHeaderPanel(const std::filesystem::path& path, FieldFilePanel& panel,
                         std::string& error);

} // namespace morvik
