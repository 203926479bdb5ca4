#pragma once

// One memory budget for everything a model asks for by its counts (ions, grids, tables, lines
// of text): a few hundred bytes of file can name many gigabytes, so every reader charges what a
// count would cost before it allocates, and the sum over the whole model is what is limited.

#include <cstdint>
#include <string>
#include <string_view>

namespace morvik {

// The MORVIK_MEMORY_MB environment variable when it holds a limit, else a quarter of the
// physical memory, at most 4 GiB and at least 256 MiB: well below what the machine has, so that
// a refused model leaves room for everything else that runs. Under an address-space limit
// (ulimit -v) at most half of it.
std::uint64_t DefaultMemoryLimit();

// Ion-steps a run may take: MORVIK_MAX_ION_STEPS when it holds a positive number, else 1e10
// (hours of a single core at today's speed).
inline constexpr double kDefaultMaxIonSteps = 1e10;
double DefaultMaxIonSteps();
inline constexpr std::string_view kIonStepsHint =
    "Raise the limit with the runner's --max-ion-steps option or the MORVIK_MAX_ION_STEPS "
    "environment variable.";

// How a user raises the limit, named in every refusal.
inline constexpr std::string_view kMemoryLimitHint =
    "Raise the limit with the runner's --memory-mb option or the MORVIK_MEMORY_MB environment "
    "variable (megabytes).";

class MemoryBudget {
public:
    explicit MemoryBudget(std::uint64_t limitBytes = DefaultMemoryLimit()) : limit_(limitBytes) {}

    std::uint64_t Limit() const { return limit_; }
    void SetLimit(std::uint64_t bytes) { limit_ = bytes; }
    std::uint64_t Used() const { return used_; }

    // Adds count × bytesEach to what the model holds. False, with nothing added, when the
    // product overflows or the total would pass the limit; `error` then names `what`, its size,
    // the limit and how to raise it.
    bool Charge(std::uint64_t count, std::uint64_t bytesEach, std::string_view what,
                std::string& error);
    // Whether a charge would fit, without making it (for memory that is freed again soon).
    bool Fits(std::uint64_t count, std::uint64_t bytesEach, std::string_view what,
              std::string& error) const;
    void Release(std::uint64_t bytes) { used_ = bytes > used_ ? 0 : used_ - bytes; }
    void Clear() { used_ = 0; }

    // The text of a refusal, also used when an allocation failed anyway.
    std::string RefusalText(std::string_view what, std::uint64_t bytes) const;
    // The text for an allocation that failed although the budget allowed it.
    std::string AllocationFailedText(std::string_view what) const;

private:
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
};

// Reads a limit in megabytes (a positive number, 1e6 MB at most); false for anything else.
bool ParseMemoryLimitMB(std::string_view text, std::uint64_t& bytes);

} // namespace morvik
