#pragma once

#include <cstdint>

namespace morvik {

// Caller-owned scratch for evaluating fields and regions. Each thread that evaluates the model
// has its own, so evaluation changes no model object; interpolation caches and their call
// counters live here and are summed when reported.
struct EvalCache {
    std::int64_t TotalCalls = 0;
    std::int64_t SavedCalls = 0;
};

} // namespace morvik
