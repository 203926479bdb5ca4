#pragma once

#include <string_view>

#include "core/Messages.h"

namespace morvik::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitRunFailed = 1;
inline constexpr int kExitUsage = 2;

// Reports to standard error, counting errors: an error while loading makes the load count as
// failed, so a script never mistakes a half-read model for the real one.
class ErrorCounter : public StreamMessages {
public:
    using StreamMessages::StreamMessages;
    int errors = 0;

protected:
    void Reported(MessageLevel level, std::string_view text) override {
        if (level == MessageLevel::Error) ++errors;
        StreamMessages::Reported(level, text);
    }
};

} // namespace morvik::cli
