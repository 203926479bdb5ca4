/*
 * Holds the polar-method normal draw and the seeding of Random. Reseed rebuilds the main stream
 * from the new seed, which drops any normal value a stream has kept.
 */
#include "core/Random.h"

#include <chrono>
#include <cmath>

namespace morvik {

double RandomStream::Normal() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    double v1, v2, r;
    // Draws a point in the square and keeps it only inside the unit disc, excluding the origin,
    // where log(r)/r has no value. About 21% of pairs are drawn again.
    do {
        v1 = 2.0 * Uniform() - 1.0;
        v2 = 2.0 * Uniform() - 1.0;
        r = v1 * v1 + v2 * v2;
    } while (r >= 1.0 || r == 0.0);
    const double fac = std::sqrt(-2.0 * std::log(r) / r);
    spare_ = v1 * fac;
    hasSpare_ = true;
    return v2 * fac;
}

std::uint64_t Random::ClockSeed() {
    return static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
}

Random::Random() : Random(ClockSeed()) {}

Random::Random(std::uint64_t seed) : seed_(seed), main_(seed) {}

void Random::Reseed(std::uint64_t seed) {
    seed_ = seed;
    main_ = RandomStream(seed);
}

} // namespace morvik
