/*
 * Turns a model's block header text into a field in the field list. Text that names an analytic
 * kind exactly picks that row of the kind table; any other text is taken as a data file, whose
 * kind is found from its extension and header and then looked up in the same table for its
 * factory. CreateFieldFromHeader adds the field to the list before loading it. Potential arrays
 * load through the grid store, while expansion and plain fields load through the messages.
 * DataFilePath keeps only the file-name part of a name and joins it to the model folder.
 */
#include "fields/FieldRegistry.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "fields/AxialFields.h"
#include "fields/Field.h"
#include "fields/MultipoleFields.h"
#include "fields/PAFields.h"
#include "fields/grids/PAFile.h"

namespace morvik {

namespace {

// The MaxOrder line of an ".AX5" file's key lines decides between the axisymmetric and the
// general kind.
FieldFileKind DetectAX5Kind(const std::filesystem::path& path) {
    std::string text, error;
    if (!ReadTextFile(path, text, error)) return FieldFileKind::None;
    const std::vector<std::string_view> lines = SplitLines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const KeyValueLine kv = SplitLine(lines[i]);
        if (IsEnd(kv.key)) break;
        if (kv.key != "MaxOrder") continue;
        int order = 0;
        if (!TryParseInt(kv.value, order)) return FieldFileKind::None;
        return order != 0 ? FieldFileKind::AX5_3D : FieldFileKind::AX5_Cyl;
    }
    return FieldFileKind::None;
}

// Each row's factory only default-constructs its kind; loading happens after the field has its
// slot.
template <class Kind> std::unique_ptr<TEField> Make() {
    return std::make_unique<Kind>();
}

using K = FieldFileKind;
using F = FieldFileFamily;
// Rows with a header word are analytic; rows with an empty header are data-file kinds. The two
// lookups below depend on that split, so a new data-file row must leave the header empty and use a
// file kind no other row has, since the first match wins.
constexpr FieldKindInfo kFieldKinds[] = {
    {"UNIFORM", K::None, "UNIFORM", F::None, "UNIFORM field  : A*x+B*y+C*z", "UNIFORM field",
     &Make<TField_Uniform>},
    {"QUAD", K::None, "QUAD", F::None, "QUADratic field : A*x**2+B*y**2+C*z**2", "QUADratic field",
     &Make<TField_Quad>},
    {"LN", K::None, "LN", F::None, "LN field             : Ln(r)", "LN field", &Make<TField_LN>},
    {{}, K::PACyl, "ftPAcyl", F::PotentialArray, {}, {}, &Make<TField_PACyl>},
    {{}, K::PApla2D, "ftPApla2D", F::PotentialArray, {}, {}, &Make<TField_PA2D>},
    {{}, K::PApla3D, "ftPApla3D", F::PotentialArray, {}, {}, &Make<TField_PA3D>},
    {{}, K::AX2D, "ftAX2D", F::HarmonicExpansion, {}, {}, &Make<TField_AX2D>},
    {{}, K::AX3D, "ftAX3D", F::HarmonicExpansion, {}, {}, &Make<TField_AX3D>},
    {{}, K::AX5_3D, "ftAX5_3D", F::AX5, {}, {}, &Make<TField_AX5_3D>},
    {{}, K::AX5_Cyl, "ftAX5_CYL", F::AX5, {}, {}, &Make<TField_AX5_Cyl>},
};

} // namespace

std::span<const FieldKindInfo> FieldKinds() {
    return kFieldKinds;
}

// The match is exact and case-sensitive, so "uniform" is not analytic and is taken as a file name.
const FieldKindInfo* AnalyticFieldKind(std::string_view header) {
    for (const FieldKindInfo& kind : kFieldKinds)
        if (!kind.header.empty() && kind.header == header) return &kind;
    return nullptr;
}

const FieldKindInfo* FieldKindOfFile(FieldFileKind fileKind) {
    if (fileKind == FieldFileKind::None) return nullptr;
    for (const FieldKindInfo& kind : kFieldKinds)
        if (kind.header.empty() && kind.fileKind == fileKind) return &kind;
    return nullptr;
}

std::string_view FieldFileKindWord(FieldFileKind fileKind) {
    const FieldKindInfo* kind = FieldKindOfFile(fileKind);
    return kind ? kind->word : kNoFieldKind;
}

std::filesystem::path DataFilePath(const std::filesystem::path& folder, std::string_view name) {
    // Names written on Windows may carry backslashes; only the last component counts.
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    // For example, "sub\\dir\\f.pa" and "../f.pa" both become folder / "f.pa".
    return folder / std::filesystem::path(text).filename();
}

FieldFileKind DetectFieldKind(Messages& messages, const std::filesystem::path& folder,
                              std::string_view name) {
    const std::filesystem::path path = DataFilePath(folder, name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        messages.ShowError("Filed data file " + path.string() + " does not exist ");
        return FieldFileKind::None;
    }
    // By the upper-cased extension, then the header; a file of no known kind gives a plain field.
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The exact extensions are tested before the first-letter rules, so an ".AX2D" file is not
    // opened here and ".AX5" never reaches the 'A' branch that reads a harmonic header's Nz.
    if (ext == ".AX2D") return FieldFileKind::AX2D;
    if (ext == ".AX5") return DetectAX5Kind(path);
    const char letter = ext.size() > 1 ? ext[1] : '\0';
    if (letter == 'A') {
        int nz = 0;
        std::string error;
        if (!ReadHarmonicNz(path, nz, error)) return FieldFileKind::None;
        // A harmonic file with more than one z plane is the 3D expansion; an Nz of 1 or less gives
        // the plane multipole.
        return nz > 1 ? FieldFileKind::AX3D : FieldFileKind::AX2D;
    }
    if (letter == 'E' || letter == 'I' || letter == 'P') {
        // Potential arrays, and the image files that share their header layout.
        PAHeader header;
        std::string error;
        if (!ReadPAHeaderWords(path, header, error)) return FieldFileKind::None;
        switch (KindOfHeader(header)) {
        case PAKind::Cylindrical:
            return FieldFileKind::PACyl;
        case PAKind::Planar2D:
            return FieldFileKind::PApla2D;
        default:
            // Any header kind other than cylindrical and planar 2D is taken as planar 3D.
            return FieldFileKind::PApla3D;
        }
    }
    return FieldFileKind::None;
}

int CreateFieldFromHeader(FieldStore store, std::string_view text,
                          const std::filesystem::path& folder) {
    std::unique_ptr<TEField> field;
    if (const FieldKindInfo* analytic = AnalyticFieldKind(text)) field = analytic->create();
    // Only text that names no analytic kind is a data file; an unknown or missing file then gets a
    // base TEField.
    const bool dataFile = !field;
    TField_PA* pa = nullptr;
    bool expansion = false;
    if (dataFile) {
        const FieldKindInfo* kind =
            FieldKindOfFile(DetectFieldKind(store.grids.messages, folder, text));
        field = kind ? kind->create() : std::make_unique<TEField>();
        pa = dynamic_cast<TField_PA*>(field.get());
        expansion = dynamic_cast<TField_AX5*>(field.get()) != nullptr ||
                    dynamic_cast<TField_AXX*>(field.get()) != nullptr;
    }
    // The list takes ownership, so the raw pointer is kept to finish the field after the move;
    // FieldIndex is set before any load.
    TEField* raw = field.get();
    const int slot = store.fields.Add(std::move(field));
    raw->FieldIndex = slot;
    if (pa) {
        pa->LoadDATA(store.grids, DataFilePath(folder, text));
    } else if (dataFile) {
        const std::filesystem::path path = DataFilePath(folder, text);
        std::error_code ec;
        // A missing file was reported by the detection; the plain field keeps its path.
        if (expansion || std::filesystem::exists(path, ec))
            raw->LoadDATA(path, store.grids.messages);
        else
            raw->FileName = path.string();
        if (!expansion && raw->Title.empty()) raw->Title = std::string(text);
    }
    return slot;
}

} // namespace morvik
