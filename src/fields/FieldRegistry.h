#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "fields/FieldStores.h"

namespace morvik {

class Messages;
class TEField;

// What the detection makes of a data file.
enum class FieldFileKind : std::uint8_t {
    None,
    PACyl,
    PApla2D,
    PApla3D,
    AX2D,
    AX3D,
    AX5_3D,
    AX5_Cyl
};

// The data-file families of the add-field dialog's buttons.
enum class FieldFileFamily : std::uint8_t { None, PotentialArray, AX5, HarmonicExpansion };

// One row of the field kind table. Analytic kinds are chosen by their header word; data-file
// kinds by what DetectFieldKind finds. CreateFieldFromHeader, the add-field dialog's texts and
// checks, and the window's header test all read it.
struct FieldKindInfo {
    std::string_view header;     // analytic kinds: the block header word; empty for data files
    FieldFileKind fileKind;      // data-file kinds: the detected kind
    std::string_view word;       // the detection's word ("ftPAcyl"); the header word if analytic
    FieldFileFamily family;      // which button of the add-field dialog takes the file
    std::string_view dialogItem; // analytic kinds: the add-field dialog's radio item
    std::string_view selection;  // analytic kinds: the dialog's selection text
    std::unique_ptr<TEField> (*create)();
};

// Every field kind, the analytic ones first in the order of the dialog's radio group.
std::span<const FieldKindInfo> FieldKinds();
// The analytic kind a header word names exactly, or null (the text is then a file name).
const FieldKindInfo* AnalyticFieldKind(std::string_view header);
// The row of a detected kind, or null for FieldFileKind::None.
const FieldKindInfo* FieldKindOfFile(FieldFileKind kind);

// The detection's word of a kind: "ftPAcyl" ... "ftNoField".
inline constexpr std::string_view kNoFieldKind = "ftNoField";
std::string_view FieldFileKindWord(FieldFileKind kind);

// The kind of a field data file in `folder`; None for a missing file, an unknown extension or
// an unreadable header. Only the file-name part of `name` is joined to the folder, so a model
// cannot reach files outside its folder.
FieldFileKind DetectFieldKind(Messages& messages, const std::filesystem::path& folder,
                              std::string_view name);

// Appends the field a block header names ("UNIFORM", "QUAD", "LN" or a data file in the folder)
// to the field list and returns its slot. Unknown files give a plain field that answers zero.
int CreateFieldFromHeader(FieldStore store, std::string_view text,
                          const std::filesystem::path& folder);

// The folder rule for every data file a model names.
std::filesystem::path DataFilePath(const std::filesystem::path& folder, std::string_view name);

} // namespace morvik
