#include "fields/FieldRegistry.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/Simulation.h"
#include "fields/Field.h"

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
    if (dataFile) {
        DetectFieldKind(sim, folder, text);
        field = std::make_unique<TEField>();
    }
    TEField* raw = field.get();
    const int slot = sim.Fields.Add(std::move(field));
    raw->FieldIndex = slot;
    if (dataFile) {
        raw->FileName = DataFilePath(folder, text).string();
        if (raw->Title.empty()) raw->Title = std::string(text);
    }
    return slot;
}

} // namespace morvik
