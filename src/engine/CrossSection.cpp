/*
 * Reads and writes the "CSdata = <model>" block of a collision cross section. The header's word
 * picks the model number, and ReadBlock takes the block's description up to "end".
 */
#include "engine/CrossSection.h"

#include <memory>

#include "engine/Simulation.h"
#include "engine/text/LineGrammar.h"
#include "engine/text/SafeFile.h"

namespace morvik {

namespace {
constexpr std::string_view kModelWords[] = {"NoCollisions", "LinearDrag", "HardSphere",
                                            "Langevine",    "Equation",   "DataFile"};
}

int CollisionModelFromWord(std::string_view word) {
    // A linear search over the six words; an unknown word gives 0, the no-collision model.
    for (int i = 0; i < 6; ++i)
        if (kModelWords[i] == word) return i;
    return 0;
}

std::string_view CollisionModelWord(int model) {
    // Out-of-range numbers are written as the no-collision word, so every written header maps back
    // through CollisionModelFromWord.
    return model >= 0 && model < 6 ? kModelWords[model] : kModelWords[0];
}

void TCSection::ReadBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                          std::size_t& index) {
    // Starts on the line after the header and skips keys other than Description and Title. With no
    // "end", the index stops at lines.size().
    for (++index; index < lines.size(); ++index) {
        const KeyValueLine kv = SplitLine(lines[index]);
        if (IsEnd(kv.key)) return;
        if (kv.key == "Description" || kv.key == "Title") Title = kv.value;
    }
}

void TCSection::WriteBlock(TextWriter& out, const std::string& indent) const {
    out.Line(indent + "CSdata = " + std::string(CollisionModelWord(Model)));
    // Three extra blanks indent the body under its header.
    out.Line(indent + "   Description = " + Title);
    out.Line(indent + "end");
}

int ReadCSectionBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                      std::size_t& index) {
    auto cs = std::make_unique<TCSection>();
    cs->Model = CollisionModelFromWord(SplitLine(lines[index]).value);
    cs->ReadBlock(sim, lines, index);
    return sim.CSections.Add(std::move(cs));
}

} // namespace morvik
