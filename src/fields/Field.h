#pragma once

#include <string>

namespace morvik {

// Base of every field source: potential and field per unit signal in its region's frame.
class TEField {
public:
    virtual ~TEField() = default;
    std::string Title;
};

} // namespace morvik
