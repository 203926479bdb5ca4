#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvik {

class Simulation;
class TextWriter;

// Collision cross-section data of one ion species in the buffer gas. Model 0: no collisions.
class TCSection {
public:
    virtual ~TCSection() = default;
    std::string Title = "NoCollisions";
    int Model = 0;

    // Reads the lines after the "CSdata = <model>" header up to "end" (left on it).
    virtual void ReadBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                           std::size_t& index);
    virtual void WriteBlock(TextWriter& out, const std::string& indent) const;
};

// The model word of a block header and back.
int CollisionModelFromWord(std::string_view word);
std::string_view CollisionModelWord(int model);

// Appends the cross section whose header is lines[index]; `index` is left on its "end".
int ReadCSectionBlock(Simulation& sim, const std::vector<std::string_view>& lines,
                      std::size_t& index);

} // namespace morvik
