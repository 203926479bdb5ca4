#pragma once

#include <string>

namespace morvik {

// Base of every signal kind: a time-dependent voltage that drives fields.
class TASignal {
public:
    virtual ~TASignal() = default;
    std::string Title = "No signal";
};

// A constant level; slot 0 of the signal list always gives 0 V.
class TsignalCONST : public TASignal {};

} // namespace morvik
