#pragma once

#include <string>

namespace morvik {

// Base of the region kinds: a part of space with fields and buffer gas.
class TARegion {
public:
    virtual ~TARegion() = default;
    std::string Title;
};

// A rectangular box region; slot 0 of the region list is the work bench itself.
class TBoxRegion : public TARegion {};

} // namespace morvik
