/*
 * Saves the signals' amplitudes by title to a text file and loads such a file back. Loading
 * matches each "title = number" line to every signal of that title, ignoring letter case. It keeps
 * only the lines that would change an amplitude, lists them, and applies them only after the user
 * agrees.
 */
#include "workbench/SignalValues.h"

#include <vector>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik {

namespace {

// A list of a few hundred signals is a few kilobytes; a larger file is not an amplitude list.
constexpr std::size_t kMaxValuesFileBytes = std::size_t{16} << 20;

// Only ASCII letters are folded, by adding 32 to 'A'..'Z'; "Lens" matches "LENS", but all other
// bytes must be equal.
bool SameTitle(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// One accepted line: its title and its number text as written (for the question), the parsed
// value, and every signal slot with that title.
struct MatchedLine {
    std::string title;
    std::string numberText;
    double value;
    std::vector<int> slots;
};

} // namespace

// Each amplitude is written with %e, which gives six digits after the point.
bool SaveSignalValues(const Simulation& sim, const std::filesystem::path& path) {
    TextWriter out;
    out.Line("Signal values:");
    for (int i = 1; i <= sim.Signals.Count(); ++i)
        out.Line(FormatText(" %s = %e", sim.Signals[i].Title, sim.Signals[i].Amplitude));
    std::string error;
    if (out.Save(path, error)) return true;
    sim.messages.ShowError("STOP in SaveSignalValues()\r\n" + error);
    return false;
}

int LoadSignalValues(Simulation& sim, const std::filesystem::path& path) {
    std::string text, error;
    if (!ReadTextFile(path, text, error, kMaxValuesFileBytes)) {
        sim.messages.ShowError("STOP in LoadSignalValues()\r\n" + error);
        return 0;
    }
    const auto lines = SplitLines(text);

    // A line counts when its number differs from the amplitude of a signal of that title. Slot 0
    // is left out: it must stay at 0 V, whatever a file says about "No signal".
    std::vector<MatchedLine> matched;
    // The first line is skipped as the heading; lines without '=' or with an unparsable number are
    // ignored.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto equals = lines[i].find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view title = Trim(lines[i].substr(0, equals));
        const std::string_view numberText = Trim(lines[i].substr(equals + 1));
        double value = 0;
        if (!TryParseDouble(numberText, value)) continue;
        MatchedLine line{std::string(title), std::string(numberText), value, {}};
        bool differs = false;
        for (int s = 1; s <= sim.Signals.Count(); ++s) {
            if (!SameTitle(sim.Signals[s].Title, title)) continue;
            line.slots.push_back(s);
            // A line is kept when any of its matching slots differs, and then every one of those
            // slots gets the value, including those already equal.
            differs = differs || sim.Signals[s].Amplitude != value;
        }
        if (differs) matched.push_back(std::move(line));
    }

    if (matched.empty()) {
        sim.messages.ShowInfo("No Matching or Different Signals found.");
        return 0;
    }
    // The list shows the first matching signal's title and the number exactly as the file has it.
    std::string list;
    for (const MatchedLine& line : matched)
        list += sim.Signals[line.slots.front()].Title + "= " + line.numberText + "\r\n";
    const int count = static_cast<int>(matched.size());
    if (!sim.messages.AskYesNo(FormatText("%d Matching Signals found: %s\r\nUpdate?", count, list)))
        return 0;
    sim.messages.Log(FormatText("%d Signals updated: %s", count, list));
    for (const MatchedLine& line : matched)
        for (int s : line.slots)
            sim.Signals[s].Amplitude = line.value;
    // The count is of file lines, not signals: one line naming two signals of the same title
    // counts once.
    return count;
}

} // namespace morvik
