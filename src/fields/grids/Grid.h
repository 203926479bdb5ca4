#pragma once

#include <string>

namespace morvik {

// Base of the potential-array grids.
class TGrid {
public:
    virtual ~TGrid() = default;
    std::string FileName;
};

} // namespace morvik
