#include "core/WorkPool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>

namespace morvik {

namespace {

// How long a thread that has just shared a loop polls for the next one before it sleeps. The
// serial part of a step between two loops is tens of microseconds; a futex wake-up costs about
// as much again on a virtual machine, every step, on every thread: with 10^4 ions a step's loop
// is 0.2 ms a thread, so sleeping between steps cost a third of the second thread's gain.
constexpr auto kSpinBudget = std::chrono::microseconds(150);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Polls `value` until it differs from `old` or the budget is spent; true if it changed.
template <class T> bool SpinWhileEqual(const std::atomic<T>& value, T old) {
    const auto until = std::chrono::steady_clock::now() + kSpinBudget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (value.load(std::memory_order_acquire) != old) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= until) return false;
    }
}

// A thread's share of a loop's chunks, [first, end), in one word.
constexpr std::uint64_t Pack(std::uint64_t first, std::uint64_t end) {
    return first << 32 | end;
}

} // namespace

WorkPool::WorkPool(int threads) : shares_(static_cast<std::size_t>(std::max(threads, 1))) {
    for (int t = 1; t < threads; ++t)
        workers_.emplace_back([this, t] { Worker(t); });
}

WorkPool::~WorkPool() {
    stop_ = true;
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    for (std::thread& w : workers_)
        w.join();
}

// Takes the first chunk of `owner`'s share, or its last for a thief; false when it is empty.
bool WorkPool::Take(int owner, bool front, std::int64_t& index) {
    std::atomic<std::uint64_t>& span = shares_[static_cast<std::size_t>(owner)].span;
    std::uint64_t now = span.load(std::memory_order_relaxed);
    for (;;) {
        const std::uint64_t first = now >> 32, end = now & 0xffffffffu;
        if (first >= end) return false;
        const std::uint64_t next = front ? Pack(first + 1, end) : Pack(first, end - 1);
        if (span.compare_exchange_weak(now, next, std::memory_order_relaxed)) {
            index = static_cast<std::int64_t>(front ? first : end - 1);
            return true;
        }
    }
}

void WorkPool::Work(int thread) {
    auto call = [&](std::int64_t index) {
        const std::int64_t begin = index * chunk_;
        call_(body_, thread, begin, std::min(n_, begin + chunk_));
    };
    std::int64_t index = 0;
    while (Take(thread, true, index))
        call(index);
    // Then the others' shares from their backs, the next thread's first.
    for (int k = 1; k < use_; ++k) {
        const int victim = (thread + k) % use_;
        while (Take(victim, false, index))
            call(index);
    }
}

void WorkPool::Worker(int thread) {
    std::uint32_t seen = 0;
    bool shared = false; // this thread took part in the last loop
    for (;;) {
        // A thread that shares the loops polls a little for the next one (the serial part of
        // a step is short); one left out, as on a busy machine where one thread runs alone,
        // sleeps at once and holds no core. std::atomic::wait then sleeps on a futex.
        if (!shared || !SpinWhileEqual(generation_, seen))
            generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_) return;
        shared = thread < use_;
        if (shared) {
            try {
                Work(thread);
            } catch (...) {
                Fail();
            }
        }
        if (running_.fetch_sub(1, std::memory_order_acq_rel) == 1) running_.notify_one();
    }
}

void WorkPool::Run(std::int64_t n, std::int64_t chunk, int use, Trampoline call, void* body) {
    use = std::clamp(use, 1, Threads());
    chunk = std::max<std::int64_t>(1, chunk);
    if (use == 1 || n <= chunk) {
        for (std::int64_t begin = 0; begin < n; begin += chunk)
            call(body, 0, begin, std::min(n, begin + chunk));
        return;
    }
    call_ = call;
    body_ = body;
    n_ = n;
    chunk_ = chunk;
    use_ = use;
    const std::int64_t chunks = (n + chunk - 1) / chunk;
    if (chunks > 0xffffffffLL) throw std::length_error("WorkPool: too many chunks in one loop");
    for (int t = 0; t < use; ++t)
        shares_[static_cast<std::size_t>(t)].span.store(
            Pack(static_cast<std::uint64_t>(chunks * t / use),
                 static_cast<std::uint64_t>(chunks * (t + 1) / use)),
            std::memory_order_relaxed);
    // Every worker answers each loop (those beyond `use` at once), so none can still be reading
    // the job when the next one is written.
    running_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    generation_.fetch_add(1, std::memory_order_release);
    generation_.notify_all();
    try {
        Work(0);
    } catch (...) {
        Fail();
    }
    for (int left = running_.load(std::memory_order_acquire); left != 0;
         left = running_.load(std::memory_order_acquire))
        if (!SpinWhileEqual(running_, left)) running_.wait(left, std::memory_order_acquire);
    if (error_) {
        std::exception_ptr error = std::move(error_);
        error_ = nullptr;
        std::rethrow_exception(error);
    }
}

void WorkPool::Fail() {
    // The others stop taking chunks; the first error is the one the caller sees.
    for (int t = 0; t < use_; ++t)
        shares_[static_cast<std::size_t>(t)].span.store(0, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(errorLock_);
    if (!error_) error_ = std::current_exception();
}

namespace {

// A change of setting settles for at least this long before its steps count. To more threads:
// a thread woken after a spell of one-thread steps is put on the waker's core and runs there,
// sharing it, until the scheduler moves it (up to a tick, 4 ms), and the data must follow it.
// To fewer: only the data moves back, in a step or two.
constexpr double kSettleSeconds = 5e-3, kSettleFewerSeconds = 1e-3;
// A trial measures at least this long, and so does the kept setting before a trial begins.
constexpr double kTrialSeconds = 3e-3;
// Bounds in steps, for steps so short that the times above would be hundreds of them.
constexpr int kMaxSettleSteps = 64, kMinTrialSteps = 3, kMaxTrialSteps = 64;
// A step this many times longer than a settling time holds the settling in its noise, and one
// step this long measures a setting alone: a trial of a 100 ms space-charge step took four steps
// on the slower setting, a quarter of a short run.
constexpr double kLongStepFactor = 10, kLongTrialSeconds = 30e-3;
// A trial costs about its own length again (on a quiet machine, one thread takes twice as long):
// the kept setting runs at least this many times a trial's expected length between trials, so
// that trials cost at most a few per cent of any run, whatever its steps' length. (Counted in
// steps alone, a run of sixteen long steps spent four of them on one thread.)
constexpr double kTrialShare = 16;

} // namespace

int ThreadChoice::Next() {
    if (threads_ < 2) return 1;
    // The kept setting is measured settled for as long as a trial before one begins: the first
    // trial otherwise compared against the cold first steps of a run.
    if (current_ == 0 && !settling_ && --countdown_ <= 0 &&
        (steps_[0] >= kMaxTrialSteps ||
         (steps_[0] >= kMinTrialSteps && seconds_[0] >= kTrialSeconds)) &&
        seconds_[0] >= kTrialShare * TrialSeconds(seconds_[0] / steps_[0])) {
        current_ = 1;
        trial_ = use_ == 1 ? threads_ : 1;
        Settle(trial_ > use_);
    }
    return current_ == 1 ? trial_ : use_;
}

void ThreadChoice::Settle(bool toMore) {
    settleFor_ = toMore ? kSettleSeconds : kSettleFewerSeconds;
    settleSteps_ = 0;
    settleSeconds_ = 0;
    settling_ = true;
    changed_ = true;
}

// The expected length of a trial of steps that take `step` seconds: a settling step and what
// measures the setting.
double ThreadChoice::TrialSeconds(double step) {
    if (step >= kLongTrialSeconds) return step;
    const double measure =
        std::min(kMaxTrialSteps * step, std::max(kTrialSeconds, kMinTrialSteps * step));
    return (step >= kLongStepFactor * kSettleFewerSeconds ? 0 : step) + measure;
}

void ThreadChoice::Took(double seconds, std::int64_t items) {
    if (threads_ < 2 || items <= 0) return;
    if (settling_) {
        // After a change, a long step is counted: settling is a small part of it. The cold
        // start of a run is not (its first step may take the whole memory's first touch).
        if (changed_ && seconds >= kLongStepFactor * settleFor_) {
            settling_ = false;
        } else {
            settleSeconds_ += seconds;
            ++settleSteps_;
            settling_ = settleSeconds_ < settleFor_ && settleSteps_ < kMaxSettleSteps;
            return;
        }
    }
    seconds_[current_] += seconds;
    items_[current_] += static_cast<double>(items);
    ++steps_[current_];
    if (current_ == 0) return;
    if (steps_[1] < kMaxTrialSteps && seconds_[1] < kLongTrialSeconds &&
        (steps_[1] < kMinTrialSteps || seconds_[1] < kTrialSeconds))
        return;
    // The trial is over: keep whichever setting cost less per item, with a margin against noise.
    const double kept = items_[0] > 0 ? seconds_[0] / items_[0] : 0;
    const double trial = seconds_[1] / items_[1];
    if (kept > 0 && trial < 0.95 * kept) {
        use_ = trial_;
        interval_ = 32;
    } else {
        interval_ = std::min<std::int64_t>(2 * interval_, 2048);
    }
    countdown_ = interval_;
    Settle(use_ > trial_);
    current_ = 0;
    seconds_[0] = seconds_[1] = items_[0] = items_[1] = 0;
    steps_[0] = steps_[1] = 0;
}

} // namespace morvik
