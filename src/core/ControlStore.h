#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

class TextWriter;

// The window state a work bench file keeps: one element per control, by control name, with its
// property lines as written. Front ends bind their widgets to it; the headless runner reads the
// run controls from it; the writer writes back what it holds, so controls it does not know
// survive a load and save.
class ControlStore {
public:
    struct Property {
        std::string key; // "Text", "AsFloat", "Checked", "ItemIndex", ...
        std::string value;
    };
    struct Element {
        std::string kind; // "Edit", "CheckBox", "Chart", "MainForm", ...
        std::string name; // the control name; empty for "MainForm"
        std::vector<Property> properties;
        std::vector<std::string> items; // a list box's saved items
        bool hasItems = false;
        std::vector<std::string> rawLines; // elements kept verbatim ("GLBOlimits")
    };

    // The element kinds a reader recognises (compared without regard to letter case).
    static bool IsElementKind(std::string_view word);

    // Reads one element starting at lines[index] (its header) and leaves `index` on its "end".
    void ReadElement(const std::vector<std::string_view>& lines, std::size_t& index);
    // Writes every element with the element indentation of the settings block.
    void Write(TextWriter& out) const;

    const Element* Find(std::string_view name) const;
    Element& Ensure(std::string_view kind, std::string_view name);
    void Clear() { elements_.clear(); }
    const std::vector<Element>& Elements() const { return elements_; }

    // A property of a control, if present.
    std::optional<std::string> Get(std::string_view name, std::string_view key) const;
    void Set(std::string_view kind, std::string_view name, std::string_view key,
             std::string_view value);
    // The numeric value of an edit, whatever property holds it ("Text", "AsFloat", "AsInteger",
    // "StoreValue"); `fallback` when the control is absent or its text is not a number.
    double Number(std::string_view name, double fallback) const;
    std::string Text(std::string_view name, std::string_view fallback) const;
    bool Checked(std::string_view name, bool fallback) const;
    int ItemIndex(std::string_view name, int fallback) const;

private:
    std::vector<Element> elements_;
};

} // namespace morvik
