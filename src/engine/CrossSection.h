#pragma once

#include <string>

namespace morvik {

// Collision cross-section data of one ion species in the buffer gas. Model 0: no collisions.
class TCSection {
public:
    virtual ~TCSection() = default;
    std::string Title;
    int Model = 0;
};

} // namespace morvik
