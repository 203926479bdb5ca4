#include "core/WorkPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

namespace morvik {
namespace {

// Every index is done exactly once, by a thread the loop was allowed to use, over many loops in
// a row (a worker that missed a loop or ran one twice would show here).
TEST(WorkPool, EveryIndexOnceForAnyShareOfThreads) {
    WorkPool pool(3);
    ASSERT_EQ(pool.Threads(), 3);
    for (int loop = 0; loop < 300; ++loop) {
        const int use = 1 + loop % 4; // 4 asks for more than the pool has
        const std::int64_t n = loop % 7 == 0 ? 0 : 1 + (loop * 37) % 1000;
        const std::int64_t chunk = 1 + loop % 13;
        std::vector<std::atomic<int>> done(static_cast<std::size_t>(n));
        std::atomic<bool> wrongThread{false};
        pool.For(n, chunk, use, [&](int thread, std::int64_t begin, std::int64_t end) {
            if (thread < 0 || thread >= std::min(use, 3)) wrongThread = true;
            ASSERT_LE(end - begin, chunk);
            for (std::int64_t i = begin; i < end; ++i)
                done[static_cast<std::size_t>(i)].fetch_add(1);
        });
        EXPECT_FALSE(wrongThread) << "loop " << loop;
        for (std::int64_t i = 0; i < n; ++i)
            ASSERT_EQ(done[static_cast<std::size_t>(i)].load(), 1) << "loop " << loop << " i " << i;
    }
}

TEST(WorkPool, ErrorOfAChunkReachesTheCallerAndThePoolGoesOn) {
    WorkPool pool(2);
    EXPECT_THROW(pool.For(10000, 10, 2,
                          [](int, std::int64_t begin, std::int64_t) {
                              if (begin == 5000) throw std::runtime_error("chunk failed");
                          }),
                 std::runtime_error);
    std::atomic<std::int64_t> sum{0};
    pool.For(100, 3, 2, [&](int, std::int64_t begin, std::int64_t end) {
        for (std::int64_t i = begin; i < end; ++i)
            sum += i;
    });
    EXPECT_EQ(sum.load(), 4950);
}

// Feeds the choice the cost per item of each setting and counts the steps it gives to each.
struct Machine {
    double costOne, costMany; // seconds per item on one thread, on every thread
    int threads;
    // The first `coldSteps` steps of a run and the first after a change of setting cost
    // `coldFactor` times more: the data is not yet in memory, or sits in another core's cache.
    double coldFactor = 1;
    int coldSteps = 1;
};

// Steps of `items` items: 10^4 make a millisecond on one thread.
std::vector<int> Choices(ThreadChoice& choice, const Machine& m, int steps, double items = 1e4) {
    std::vector<int> used;
    for (int s = 0; s < steps; ++s) {
        const int use = choice.Next();
        const bool cold = s < m.coldSteps || use != used.back();
        used.push_back(use);
        choice.Took((use == 1 ? m.costOne : m.costMany) * items * (cold ? m.coldFactor : 1),
                    static_cast<std::int64_t>(items));
    }
    return used;
}

int OneThreadSteps(const std::vector<int>& used) {
    return static_cast<int>(std::count(used.begin(), used.end(), 1));
}

TEST(ThreadChoice, SharesOnAQuietMachineAndLeavesABusyOneMostlyAlone) {
    {
        ThreadChoice choice(2);
        const auto used = Choices(choice, {1e-7, 0.55e-7, 2}, 4000);
        int one = 0;
        for (int u : used)
            one += u == 1;
        EXPECT_EQ(used.back(), 2);
        EXPECT_LT(one, 40); // the trials of one thread, ever rarer
    }
    {
        // The run's first steps and the first step after every change of setting cost ten
        // settled steps, as measured: sharing may lose the first trial to the cold start but
        // wins the next (it once lost every trial to the cold step it began with).
        ThreadChoice choice(2);
        const auto used = Choices(choice, {1e-7, 0.55e-7, 2, 10, 8}, 4000);
        int one = 0;
        for (int u : used)
            one += u == 1;
        EXPECT_EQ(used.back(), 2);
        EXPECT_LT(one, 100); // the first 32 steps and the trials (stuck, it was 3975)
    }
    {
        // Another program holds a core: sharing is four times slower.
        ThreadChoice choice(2);
        const auto used = Choices(choice, {1e-7, 4e-7, 2}, 4000);
        double cost = 0;
        for (int u : used)
            cost += u == 1 ? 1 : 4;
        EXPECT_EQ(used.back(), 1);
        // The trials of sharing cost little against a run on one thread throughout.
        EXPECT_LT(cost / used.size(), 1.1);
    }
    ThreadChoice single(1);
    EXPECT_EQ(Choices(single, {1e-7, 1e-8, 1}, 100), std::vector<int>(100, 1));
}

// Steps of 100 ms on one thread, as a large cloud with space charge takes: the trials of one
// thread cost a few per cent of any run, short or long (a 16-step run spent 4 steps on its
// first), and a busy machine is still left alone.
TEST(ThreadChoice, TrialsOfLongStepsCostLittle) {
    for (int steps : {16, 200, 2000}) {
        ThreadChoice choice(2);
        const auto used = Choices(choice, {1e-6, 0.52e-6, 2, 2, 1}, steps, 1e5);
        EXPECT_EQ(used.back(), 2) << steps;
        EXPECT_LE(OneThreadSteps(used), steps / 16) << steps;
    }
    ThreadChoice choice(2);
    const auto used = Choices(choice, {1e-6, 4e-6, 2, 2, 1}, 200, 1e5);
    EXPECT_EQ(used.back(), 1);
    EXPECT_GT(OneThreadSteps(used), 150);
}

} // namespace
} // namespace morvik
