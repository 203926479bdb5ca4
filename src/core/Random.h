#pragma once

#include <cstdint>

namespace morvik {

// A small, fast generator (xoshiro256++) with a uniform draw on [0, 1) and a normal draw by the
// polar method. Streams are cheap to create from (seed, key...) so that parallel work can draw
// from per-ion streams and give the same numbers whatever the number of threads.
namespace random_detail {

inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kKey1 = 0xD1B54A32D192ED03ull;
inline constexpr std::uint64_t kKey2 = 0xABC98388FB8FAC03ull;

inline std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

inline std::uint64_t SplitMix(std::uint64_t& x) {
    return Mix(x += kGolden);
}

inline std::uint64_t Rotl(std::uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

} // namespace random_detail

// Creating a stream and drawing from it are inline: a stream per ion and step is made on the
// gas path of every step, where a call cost as much as the mixing.
class RandomStream {
public:
    explicit RandomStream(std::uint64_t seed = 0, std::uint64_t key1 = 0, std::uint64_t key2 = 0) {
        using random_detail::SplitMix;
        // Mix the keys through SplitMix so that neighbouring keys give unrelated streams.
        std::uint64_t x = seed;
        std::uint64_t h = SplitMix(x);
        x = h ^ (key1 * random_detail::kKey1);
        h = SplitMix(x);
        x = h ^ (key2 * random_detail::kKey2);
        for (auto& s : s_)
            s = SplitMix(x);
    }

    std::uint64_t NextBits() {
        using random_detail::Rotl;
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
    // Uniform on [0, 1); 53 random bits.
    double Uniform() { return static_cast<double>(NextBits() >> 11) * 0x1.0p-53; }
    // Standard normal (mean 0, deviation 1) by the polar method; the second value is kept.
    double Normal();

private:
    std::uint64_t s_[4];
    double spare_ = 0;
    bool hasSpare_ = false;
};

// The first Uniform() of RandomStream(seed, key1, key2), with `head` = StreamHead(seed): the
// part of the stream one draw needs, in plain integer operations that a loop over many streams
// (the lanes of a batch, each ion with its own) can run in vector registers.
inline std::uint64_t StreamHead(std::uint64_t seed) {
    return random_detail::Mix(seed + random_detail::kGolden);
}
// What FirstUniform draws from seed and key1 alone: an ion's part of every stream it is given
// step by step (key2), worked out once rather than at every step.
inline std::uint64_t StreamKey1(std::uint64_t head, std::uint64_t key1) {
    using namespace random_detail;
    return Mix((head ^ (key1 * kKey1)) + kGolden);
}
// FirstUniform(head, key1, key2) from StreamKey1(head, key1).
inline double FirstUniformOf(std::uint64_t keyed, std::uint64_t key2) {
    using namespace random_detail;
    const std::uint64_t x = keyed ^ (key2 * kKey2);
    const std::uint64_t s0 = Mix(x + kGolden), s3 = Mix(x + 4 * kGolden);
    // 53 bits convert as a signed number to the same double, without the unsigned conversion's
    // branch.
    return static_cast<double>(static_cast<std::int64_t>((Rotl(s0 + s3, 23) + s0) >> 11)) *
           0x1.0p-53;
}
inline double FirstUniform(std::uint64_t head, std::uint64_t key1, std::uint64_t key2) {
    return FirstUniformOf(StreamKey1(head, key1), key2);
}

// The simulation's generator: seeded from the clock unless a seed is given, and able to tell the
// seed in force so that a run can be repeated exactly.
class Random {
public:
    Random();                            // seed from the clock
    explicit Random(std::uint64_t seed); // explicit seed
    void Reseed(std::uint64_t seed);
    std::uint64_t Seed() const { return seed_; }

    double Uniform() { return main_.Uniform(); }
    double Normal() { return main_.Normal(); }
    // Restarts the draws of Uniform and Normal on the stream of one run of a study, so that a
    // run draws the same numbers whichever runs came before it (or ran on another process).
    void StartRun(std::uint64_t run) { main_ = RandomStream(seed_, 0, run + 1); }
    // An independent stream for one piece of work (e.g. ion, step); same inputs, same stream.
    RandomStream Stream(std::uint64_t key1, std::uint64_t key2 = 0) const {
        return RandomStream(seed_, key1 + 1, key2);
    }

    static std::uint64_t ClockSeed();

private:
    std::uint64_t seed_ = 0;
    RandomStream main_;
};

} // namespace morvik
