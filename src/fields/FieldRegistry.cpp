#include "fields/FieldRegistry.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/Simulation.h"
#include "fields/Field.h"
#include "fields/PAFields.h"
#include "fields/grids/PAFile.h"

namespace morvik {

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
    // The data-file kinds (potential arrays, expansions) register their detection here as they
    // are added; a file of no known kind gives a plain field.
    std::string ext = path.extension().string();
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const char letter = ext.size() > 1 ? ext[1] : '\0';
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
    if (dataFile) {
        const std::string kind = DetectFieldKind(sim, folder, text);
        if (kind == "ftPAcyl")
            field = std::make_unique<TField_PACyl>();
        else if (kind == "ftPApla2D")
            field = std::make_unique<TField_PA2D>();
        else if (kind == "ftPApla3D")
            field = std::make_unique<TField_PA3D>();
        else
            field = std::make_unique<TEField>();
        pa = dynamic_cast<TField_PA*>(field.get());
    }
    TEField* raw = field.get();
    const int slot = sim.Fields.Add(std::move(field));
    raw->FieldIndex = slot;
    if (pa) {
        pa->LoadDATA(sim, DataFilePath(folder, text));
    } else if (dataFile) {
        raw->FileName = DataFilePath(folder, text).string();
        if (raw->Title.empty()) raw->Title = std::string(text);
    }
    return slot;
}

} // namespace morvik
