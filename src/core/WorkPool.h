#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace morvik {

// Threads kept for the length of a run, sharing loops in chunks that each thread takes as it
// becomes free. Each thread starts on a share of its own, the same share every loop, and takes
// chunks from its front; one that runs dry takes from the back of another's share. So a thread
// whose core is taken away holds up little, and on a quiet machine each item stays with one
// core from loop to loop (the ion records of a step stay in that core's cache: handing chunks
// out from one counter sent half of them across cores every step). A thread that waits (for work,
// or for the others at the end of a loop) sleeps in the kernel after a brief spin: on a machine
// whose other cores are busy, a spinning waiter would hold the core that the stalled thread, or
// another program, needs; a sleeping one lets the scheduler move the stalled thread onto it.
class WorkPool {
public:
    // `threads` counts the calling thread; fewer than 2 starts none.
    explicit WorkPool(int threads);
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    int Threads() const { return static_cast<int>(workers_.size()) + 1; }

    // Calls body(thread, begin, end) over [0, n) in chunks of `chunk`, shared by the first `use`
    // threads (the caller is thread 0), and returns when every chunk is done. Which thread gets
    // which chunk varies; the chunks do not.
    template <class Body> void For(std::int64_t n, std::int64_t chunk, int use, Body&& body) {
        Run(n, chunk, use, &CallBody<std::remove_reference_t<Body>>, &body);
    }

private:
    using Trampoline = void (*)(void*, int, std::int64_t, std::int64_t);
    template <class Body>
    static void CallBody(void* body, int thread, std::int64_t begin, std::int64_t end) {
        (*static_cast<Body*>(body))(thread, begin, end);
    }
    void Run(std::int64_t n, std::int64_t chunk, int use, Trampoline call, void* body);
    void Work(int thread);
    bool Take(int owner, bool front, std::int64_t& index);
    void Worker(int thread);
    void Fail();

    // A thread's share of the chunks of the current loop: [first, end) packed in one word, so
    // the owner taking the first and a thief taking the last cannot both take the same one.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> span{0};
    };

    std::vector<std::thread> workers_;
    // The job of the current loop, written before `generation_` moves on.
    Trampoline call_ = nullptr;
    void* body_ = nullptr;
    std::int64_t n_ = 0, chunk_ = 1;
    int use_ = 1;
    std::vector<Share> shares_;
    std::atomic<std::uint32_t> generation_{0};
    std::atomic<int> running_{0}; // workers still in the current loop
    bool stop_ = false;
    std::mutex errorLock_;
    std::exception_ptr error_; // what a chunk threw, rethrown by For
};

// Chooses how many of a pool's threads share each step of a run. On a quiet machine every
// thread gains; when another program holds a core, a thread that loses its core holds up the
// end of every step, and one thread is faster. The choice is made from the measured cost of
// steps: now and then a few steps run on the other setting, and the cheaper per item wins; a
// setting that lost is tried again less and less often. The first steps after a change are not
// counted: they move the items' data into other cores' caches (or, at the start, into memory
// at all), and a woken thread shares its waker's core until the scheduler moves it. Counted,
// they cost up to ten settled steps, made a quiet machine look busy and kept runs on one
// thread for thousands of steps.
class ThreadChoice {
public:
    explicit ThreadChoice(int threads) : threads_(threads), use_(threads) {}
    // Threads for the next step of `items` items.
    int Next();
    // The step just run with Next()'s threads took `seconds` for `items` items.
    void Took(double seconds, std::int64_t items);

private:
    void Settle(bool toMore);
    static double TrialSeconds(double step);

    int threads_, use_;
    int trial_ = 1;              // the setting under trial
    std::int64_t countdown_ = 8; // steps until the next trial: the first comes soon
    std::int64_t interval_ = 32;
    // Per setting, [0] the kept one and [1] the trial: items done, seconds taken and steps
    // counted since the last trial.
    double items_[2] = {0, 0};
    double seconds_[2] = {0, 0};
    int steps_[2] = {0, 0};
    int current_ = 0; // which of the two the step being run uses
    // After a change of setting, and at the start (the first steps of a run are cold), steps
    // run uncounted for a while.
    bool settling_ = true;
    bool changed_ = false; // the settling follows a change of setting, not the run's start
    int settleSteps_ = 0;
    double settleSeconds_ = 0, settleFor_ = 5e-3;
};

} // namespace morvik
