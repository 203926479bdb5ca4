/*
 * Works out the default memory and ion-step limits from environment variables and the machine, and
 * keeps a running byte total that readers charge before they allocate. Fits tests a count times a
 * per-item size against the room left without overflowing. Charge adds the product only when Fits
 * agrees. The two text builders word refusals in rounded-up megabytes, with the limit and what is
 * already used.
 */
#include "core/MemoryBudget.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"

namespace morvik {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string Megabytes(std::uint64_t bytes) {
    // Rounds up, so 1.5 MiB shows as 2 MB and any non-zero byte count shows as at least 1 MB.
    return FormatText("%.0f MB", std::ceil(static_cast<double>(bytes) / kMiB));
}

} // namespace

std::uint64_t DefaultMemoryLimit() {
    std::uint64_t chosen = 0;
    if (const char* text = std::getenv("MORVIK_MEMORY_MB");
        text && ParseMemoryLimitMB(text, chosen))
        return chosen;
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // When sysconf cannot give the physical memory, 4 GiB is assumed, which the quarter rule below
    // turns into a 1 GiB limit.
    std::uint64_t physical = 4096 * kMiB;
    if (pages > 0 && pageSize > 0)
        physical = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    // Example: 16 GiB of RAM gives 4 GiB; 512 MiB of RAM gives 128 MiB, raised to the 256 MiB
    // floor.
    std::uint64_t limit = std::clamp(physical / 4, 256 * kMiB, 4096 * kMiB);
    // Under an address-space limit (ulimit -v) the libraries and thread stacks need room too.
    rlimit space{};
    // The halving comes after the clamp, so it can take the limit below the 256 MiB floor.
    if (getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        limit = std::min<std::uint64_t>(limit, space.rlim_cur / 2);
    return limit;
}

double DefaultMaxIonSteps() {
    double steps = 0;
    // A value below 1, or one that does not parse, falls back to the default.
    if (const char* text = std::getenv("MORVIK_MAX_ION_STEPS");
        text && TryParseDouble(text, steps) && steps >= 1)
        return steps;
    return kDefaultMaxIonSteps;
}

bool MemoryBudget::Fits(std::uint64_t count, std::uint64_t bytesEach, std::string_view what,
                        std::string& error) const {
    // Room is zero once used_ has reached or passed the limit, which SetLimit can lower below
    // used_.
    const std::uint64_t room = limit_ > used_ ? limit_ - used_ : 0;
    // Dividing the room instead of multiplying keeps the test free of overflow: with 100 bytes of
    // room and 30 bytes each, 3 items fit and 4 do not. A zero size always fits.
    if (bytesEach != 0 && count > room / bytesEach) {
        // The product is needed only for the message; the maximum value marks one that cannot be
        // represented, and RefusalText words it as more than the address space.
        const bool overflows = count > std::numeric_limits<std::uint64_t>::max() / bytesEach;
        error = RefusalText(what, overflows ? std::numeric_limits<std::uint64_t>::max()
                                            : count * bytesEach);
        return false;
    }
    return true;
}

bool MemoryBudget::Charge(std::uint64_t count, std::uint64_t bytesEach, std::string_view what,
                          std::string& error) {
    if (!Fits(count, bytesEach, what, error)) return false;
    // Fits has shown that count × bytesEach is no more than the room, so this sum neither
    // overflows nor passes the limit.
    used_ += count * bytesEach;
    return true;
}

std::string MemoryBudget::RefusalText(std::string_view what, std::uint64_t bytes) const {
    const std::string size = bytes == std::numeric_limits<std::uint64_t>::max()
                                 ? std::string("more than the address space")
                                 : Megabytes(bytes);
    return FormatText("Not enough memory: %s would take %s, and the model may use %s in all "
                      "(%s are taken already).\r\n%s",
                      std::string(what), size, Megabytes(limit_), Megabytes(used_),
                      std::string(kMemoryLimitHint));
}

std::string MemoryBudget::AllocationFailedText(std::string_view what) const {
    return FormatText("Not enough memory: %s ran out of memory with %s of the model's %s taken.\r\n"
                      "Free memory, or lower the limit so that a model this large is refused "
                      "before it is read (--memory-mb, MORVIK_MEMORY_MB).",
                      std::string(what), Megabytes(used_), Megabytes(limit_));
}

bool ParseMemoryLimitMB(std::string_view text, std::uint64_t& bytes) {
    double mb = 0;
    // The negated test also rejects NaN. Example: "2.5" gives 2621440 bytes.
    if (!TryParseDouble(text, mb) || !(mb >= 1) || mb > 1e6) return false;
    bytes = static_cast<std::uint64_t>(mb * static_cast<double>(kMiB));
    return true;
}

} // namespace morvik
