#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace morvik {

// One row of the parameter grid: every model object lists its editable properties as rows and
// takes edits back as (name, text). The type tag ("text", "uint", "float", "boolean", "color",
// "signal_type", ...) tells a front end which editor to offer; the category groups rows.
struct ParameterRow {
    using Value = std::variant<std::string, long long, double, bool>;

    std::string name;
    std::string type;
    Value value;
    std::string category;

    // The value as the text an editor hands back.
    std::string ValueText() const;
};

class ParameterList {
public:
    void Add(std::string name, std::string type, ParameterRow::Value value, std::string category);
    const std::vector<ParameterRow>& Rows() const { return rows_; }
    const ParameterRow* Find(std::string_view name) const;
    std::size_t size() const { return rows_.size(); }
    void Clear() { rows_.clear(); }

private:
    std::vector<ParameterRow> rows_;
};

// What an edited row reports back to the front end.
enum class EditResult {
    Unchanged,   // nothing to refresh
    Changed,     // the row's value changed
    RefreshRows, // the object's rows must be listed again
    RefreshTree, // the model tree must be rebuilt (titles, kinds)
    Rejected     // the text was not acceptable; the object is unchanged
};

// The shared rule of numeric edits: a text changes the target only when it parses as a number
// and differs from the stored value.
bool SetNumberIfChanged(std::string_view text, double& target);
inline EditResult ChangedIf(bool changed) {
    return changed ? EditResult::Changed : EditResult::Unchanged;
}

// Implemented by every model object the parameter grid can edit.
class ParameterEditable {
public:
    virtual ~ParameterEditable() = default;
    virtual void ListParameters(ParameterList& rows) const = 0;
    virtual EditResult SetParameter(std::string_view name, std::string_view text) = 0;
};

} // namespace morvik
