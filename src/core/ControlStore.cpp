/*
 * Holds a settings block's controls as elements of kind, name and property lines, reads them from
 * a list of lines and writes them back in the same layout. ReadElement parses a "Kind = Name"
 * header and the lines up to its "end". GLBOlimits lines are kept verbatim and a list box's Items
 * form their own nested block. Find, Get and Set look elements up by name and properties by the
 * first matching key; Number and Text use the first of kValueKeys present.
 */
#include "core/ControlStore.h"

#include <algorithm>
#include <cctype>

#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

// IsElementKind compares against these without regard to letter case.
constexpr std::string_view kKinds[] = {"MainForm",   "OpenDialog", "Chart",     "ComboBox",
                                       "RadioGroup", "CheckBox",   "Edit",      "ListBox",
                                       "Panel",      "Shape",      "GLBOlimits"};

// The property keys that hold the value of an edit, in the order they are looked for.
constexpr std::string_view kValueKeys[] = {"Text", "AsFloat", "AsInteger", "StoreValue"};

} // namespace

bool ControlStore::IsElementKind(std::string_view word) {
    return std::any_of(std::begin(kKinds), std::end(kKinds),
                       [&](std::string_view k) { return SameIgnoringCase(k, word); });
}

void ControlStore::ReadElement(const std::vector<std::string_view>& lines, std::size_t& index) {
    // Example: "Edit = Edit1" gives kind "Edit" and name "Edit1". A header without '=' becomes the
    // kind, with an empty name.
    const std::string_view header = Trim(lines[index]);
    const std::size_t eq = header.find('=');
    Element element;
    element.kind = std::string(Trim(header.substr(0, eq)));
    if (eq != std::string_view::npos) element.name = std::string(Trim(header.substr(eq + 1)));
    // GLBOlimits body lines are stored trimmed, not split into key and value, but still end at
    // "end".
    const bool verbatim = SameIgnoringCase(element.kind, "GLBOlimits");
    for (++index; index < lines.size(); ++index) {
        const KeyValueLine kv = SplitLine(lines[index]);
        if (IsEnd(kv.key)) break;
        if (verbatim) {
            element.rawLines.emplace_back(Trim(lines[index]));
            continue;
        }
        // Lines with an empty key are dropped.
        if (kv.key.empty()) continue;
        // The count after "Items =" is not read; Write writes the real number of items instead.
        // The inner loop stops on the list's own "end", and the outer loop's increment then steps
        // past it.
        if (kv.key == "Items") {
            // A list box's items run to their own "end".
            element.hasItems = true;
            for (++index; index < lines.size(); ++index) {
                if (IsEnd(SplitLine(lines[index]).key)) break;
                element.items.emplace_back(Trim(lines[index]));
            }
            continue;
        }
        // Repeated keys are all kept in order; Get returns the first.
        element.properties.push_back({kv.key, kv.value});
    }
    // A later element of the same control replaces the earlier one.
    auto same = std::find_if(elements_.begin(), elements_.end(), [&](const Element& e) {
        // Unnamed elements, such as MainForm, never replace one another, so each is appended.
        return !element.name.empty() && e.name == element.name;
    });
    if (same != elements_.end())
        *same = std::move(element);
    else
        elements_.push_back(std::move(element));
}

void ControlStore::Write(TextWriter& out) const {
    const std::string in = "   ", props = "      ", items = "         ";
    for (const Element& e : elements_) {
        // Elements come out in the order they were read or created, with verbatim lines before
        // properties.
        out.Line(in + e.kind + (e.name.empty() ? "" : " = " + e.name));
        for (const auto& line : e.rawLines)
            out.Line(props + line);
        for (const auto& p : e.properties)
            out.Line(props + p.key + " = " + p.value);
        if (e.hasItems) {
            out.Line(props + "Items = " + std::to_string(e.items.size()));
            for (const auto& item : e.items)
                out.Line(items + item);
            out.Line(props + "end");
        }
        out.Line(in + "end");
    }
}

const ControlStore::Element* ControlStore::Find(std::string_view name) const {
    for (const auto& e : elements_)
        if (e.name == name) return &e;
    return nullptr;
}

ControlStore::Element& ControlStore::Ensure(std::string_view kind, std::string_view name) {
    // A match goes by name only, so an existing element keeps its own kind.
    for (auto& e : elements_)
        if (e.name == name) return e;
    elements_.push_back({std::string(kind), std::string(name), {}, {}, false, {}});
    return elements_.back();
}

std::optional<std::string> ControlStore::Get(std::string_view name, std::string_view key) const {
    if (const Element* e = Find(name))
        for (const auto& p : e->properties)
            if (p.key == key) return p.value;
    return std::nullopt;
}

void ControlStore::Set(std::string_view kind, std::string_view name, std::string_view key,
                       std::string_view value) {
    Element& e = Ensure(kind, name);
    for (auto& p : e.properties)
        if (p.key == key) {
            p.value = value;
            return;
        }
    e.properties.push_back({std::string(key), std::string(value)});
}

double ControlStore::Number(std::string_view name, double fallback) const {
    // The first key present decides. If Text is "abc" and AsFloat is "2.5", the result is
    // fallback.
    for (std::string_view key : kValueKeys)
        if (auto v = Get(name, key)) {
            double d = 0;
            return TryParseDouble(*v, d) ? d : fallback;
        }
    return fallback;
}

std::string ControlStore::Text(std::string_view name, std::string_view fallback) const {
    for (std::string_view key : kValueKeys)
        if (auto v = Get(name, key)) return *v;
    return std::string(fallback);
}

bool ControlStore::Checked(std::string_view name, bool fallback) const {
    // Only the Checked property counts.
    if (auto v = Get(name, "Checked")) return ParseFlag(*v);
    return fallback;
}

int ControlStore::ItemIndex(std::string_view name, int fallback) const {
    if (auto v = Get(name, "ItemIndex")) return ParseInt(*v, fallback);
    return fallback;
}

} // namespace morvik
