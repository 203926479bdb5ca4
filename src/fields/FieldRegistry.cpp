#include "fields/FieldRegistry.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/Simulation.h"
#include "engine/text/LineGrammar.h"
#include "engine/text/NumberText.h"
#include "fields/AxialFields.h"
#include "fields/Field.h"
#include "fields/MultipoleFields.h"
#include "fields/PAFields.h"
#include "fields/grids/PAFile.h"

namespace morvik {

namespace {

// The MaxOrder line of an ".AX5" file's key lines decides between the axisymmetric and the
// general kind.
std::string DetectAX5Kind(const std::filesystem::path& path) {
    std::string text, error;
    if (!ReadTextFile(path, text, error)) return "ftNofield";
    const std::vector<std::string_view> lines = SplitLines(text);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const KeyValueLine kv = SplitLine(lines[i]);
        if (IsEnd(kv.key)) break;
        if (kv.key != "MaxOrder") continue;
        int order = 0;
        if (!TryParseInt(kv.value, order)) return "ftNofield";
        return order != 0 ? "ftAX5_3D" : "ftAX5_CYL";
    }
    return "ftNofield";
}

} // namespace

std::filesystem::path DataFilePath(const std::filesystem::path& folder, std::string_view name) {
    // Names written on Windows may carry backslashes; only the last component counts.
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', '/');
    return folder / std::filesystem::path(text).filename();
}

std::string DetectFieldKind(Simulation& sim, const std::filesystem::path& folder,
                            std::string_view name) {
    const std::filesystem::path path = DataFilePath(folder, name);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        sim.messages.ShowError("Filed data file " + path.string() + " does not exist ");
        return std::string(kNoFieldKind);
    }
    // By the upper-cased extension, then the header; a file of no known kind gives a plain field.
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (ext == ".AX2D") return "ftAX2D";
    if (ext == ".AX5") return DetectAX5Kind(path);
    const char letter = ext.size() > 1 ? ext[1] : '\0';
    if (letter == 'A') {
        int nz = 0;
        std::string error;
        if (!ReadHarmonicNz(path, nz, error)) return std::string(kNoFieldKind);
        return nz > 1 ? "ftAX3D" : "ftAX2D";
    }
    if (letter == 'E' || letter == 'I' || letter == 'P') {
        // Potential arrays, and the image files that share their header layout.
        PAHeader header;
        std::string error;
        if (!ReadPAHeaderWords(path, header, error)) return std::string(kNoFieldKind);
        switch (KindOfHeader(header)) {
        case PAKind::Cylindrical:
            return "ftPAcyl";
        case PAKind::Planar2D:
            return "ftPApla2D";
        default:
            return "ftPApla3D";
        }
    }
    return std::string(kNoFieldKind);
}

int CreateFieldFromHeader(Simulation& sim, std::string_view text,
                          const std::filesystem::path& folder) {
    std::unique_ptr<TEField> field;
    if (text == "UNIFORM")
        field = std::make_unique<TField_Uniform>();
    else if (text == "QUAD")
        field = std::make_unique<TField_Quad>();
    else if (text == "LN")
        field = std::make_unique<TField_LN>();
    const bool dataFile = !field;
    TField_PA* pa = nullptr;
    bool expansion = false;
    if (dataFile) {
        const std::string kind = DetectFieldKind(sim, folder, text);
        if (kind == "ftPAcyl")
            field = std::make_unique<TField_PACyl>();
        else if (kind == "ftPApla2D")
            field = std::make_unique<TField_PA2D>();
        else if (kind == "ftPApla3D")
            field = std::make_unique<TField_PA3D>();
        else if (kind == "ftAX2D")
            field = std::make_unique<TField_AX2D>();
        else if (kind == "ftAX3D")
            field = std::make_unique<TField_AX3D>();
        else if (kind == "ftAX5_3D")
            field = std::make_unique<TField_AX5_3D>();
        else if (kind == "ftAX5_CYL")
            field = std::make_unique<TField_AX5_Cyl>();
        else
            field = std::make_unique<TEField>();
        pa = dynamic_cast<TField_PA*>(field.get());
        expansion = dynamic_cast<TField_AX5*>(field.get()) != nullptr ||
                    dynamic_cast<TField_AXX*>(field.get()) != nullptr;
    }
    TEField* raw = field.get();
    const int slot = sim.Fields.Add(std::move(field));
    raw->FieldIndex = slot;
    if (pa) {
        pa->LoadDATA(sim, DataFilePath(folder, text));
    } else if (expansion) {
        raw->LoadDATA(DataFilePath(folder, text), sim.messages);
    } else if (dataFile) {
        raw->FileName = DataFilePath(folder, text).string();
        if (raw->Title.empty()) raw->Title = std::string(text);
    }
    return slot;
}

} // namespace morvik
