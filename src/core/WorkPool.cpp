#include "core/WorkPool.h"

#include <algorithm>
#include <exception>

namespace morvik {

WorkPool::WorkPool(int threads) {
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

void WorkPool::Work(int thread) {
    for (;;) {
        const std::int64_t begin = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (begin >= n_) return;
        call_(body_, thread, begin, std::min(n_, begin + chunk_));
    }
}

void WorkPool::Worker(int thread) {
    std::uint32_t seen = 0;
    for (;;) {
        // std::atomic::wait spins briefly and then sleeps on a futex: no core is held while
        // the run does its serial part between loops.
        generation_.wait(seen, std::memory_order_acquire);
        seen = generation_.load(std::memory_order_acquire);
        if (stop_) return;
        if (thread < use_) {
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
    next_.store(0, std::memory_order_relaxed);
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
        running_.wait(left, std::memory_order_acquire);
    if (error_) {
        std::exception_ptr error = std::move(error_);
        error_ = nullptr;
        std::rethrow_exception(error);
    }
}

void WorkPool::Fail() {
    // The others stop taking chunks; the first error is the one the caller sees.
    next_.store(n_, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(errorLock_);
    if (!error_) error_ = std::current_exception();
}

int ThreadChoice::Next() {
    if (threads_ < 2) return 1;
    if (probing_ == 0 && --countdown_ <= 0) {
        probing_ = 3;
        current_ = 1;
        trial_ = use_ == 1 ? threads_ : 1;
    }
    return current_ == 1 ? trial_ : use_;
}

void ThreadChoice::Took(double seconds, std::int64_t items) {
    if (threads_ < 2 || items <= 0) return;
    seconds_[current_] += seconds;
    items_[current_] += static_cast<double>(items);
    if (current_ == 0 || --probing_ > 0) return;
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
    current_ = 0;
    seconds_[0] = seconds_[1] = items_[0] = items_[1] = 0;
}

} // namespace morvik
