/*
 * Turns row values into editor text, stores and looks up rows, and applies the shared rule for
 * numeric edits.
 */
#include "core/ParameterRows.h"

#include <type_traits>

#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"

namespace morvik {

// Strings pass through unchanged, booleans become "True" or "False", integers use std::to_string
// and doubles go through FormatGeneral.
std::string ParameterRow::ValueText() const {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return v;
            else if constexpr (std::is_same_v<T, bool>)
                return v ? "True" : "False";
            else if constexpr (std::is_same_v<T, long long>)
                return std::to_string(v);
            else
                return FormatGeneral(v);
        },
        value);
}

void ParameterList::Add(std::string name, std::string type, ParameterRow::Value value,
                        std::string category) {
    rows_.push_back({std::move(name), std::move(type), std::move(value), std::move(category)});
}

bool SetNumberIfChanged(std::string_view text, double& target) {
    double v = 0;
    // Unparsable text or an equal value leaves target as it was.
    if (!TryParseDouble(text, v) || v == target) return false;
    target = v;
    return true;
}

const ParameterRow* ParameterList::Find(std::string_view name) const {
    // Linear search: with duplicate names the first row added wins, and null means no row has that
    // name.
    for (const auto& r : rows_)
        if (r.name == name) return &r;
    return nullptr;
}

} // namespace morvik
