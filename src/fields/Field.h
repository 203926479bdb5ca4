#pragma once

#include <string>

namespace morvik {

// Base of every field source: potential and field per unit signal in its region's frame.
class TEField {
public:
    virtual ~TEField() = default;
    std::string Title;
    bool Enabled = true;
    int SignalIndex = 0; // slot of the signal that scales this field; 0: none
    int FieldIndex = 0;  // own slot in the field list
};

} // namespace morvik
