#include "core/Random.h"

#include <chrono>
#include <cmath>

namespace morvik {

namespace {

std::uint64_t SplitMix(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t Rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

} // namespace

RandomStream::RandomStream(std::uint64_t seed, std::uint64_t key1, std::uint64_t key2) {
    // Mix the keys through SplitMix so that neighbouring keys give unrelated streams.
    std::uint64_t x = seed;
    std::uint64_t h = SplitMix(x);
    x = h ^ (key1 * 0xD1B54A32D192ED03ull);
    h = SplitMix(x);
    x = h ^ (key2 * 0xABC98388FB8FAC03ull);
    for (auto& s : s_)
        s = SplitMix(x);
}

std::uint64_t RandomStream::NextBits() {
    const std::uint64_t result = Rotl(s_[0] + s_[3], 23) + s_[0];
    const std::uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = Rotl(s_[3], 45);
    return result;
}

double RandomStream::Normal() {
    if (hasSpare_) {
        hasSpare_ = false;
        return spare_;
    }
    double v1, v2, r;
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
