#pragma once

// The hand-out of a study's independent runs. A study asks which run to do next, does it, and
// hands back what the run measured as a record of bytes; the process that collects gets every
// record in the order of the runs, whoever did them. One process does every run in order as it
// always did; the cluster runner (morvik-mpi) hands the runs out to its processes as they
// become free, since runs differ in length. Every run starts from the same model and draws
// from its own random stream (Random::StartRun), so the collected records, and the files
// written from them, are the same for any number of processes.

#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace morvik {

// A run's measurements as bytes: values of plain types in the order they were put. Both ends
// run the same program on the same kind of machine, so the bytes are the values themselves.
class RunRecord {
public:
    RunRecord() = default;
    explicit RunRecord(std::span<const std::byte> bytes) : bytes_(bytes.begin(), bytes.end()) {}

    template <class T> void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        const auto* p = reinterpret_cast<const std::byte*>(&value);
        bytes_.insert(bytes_.end(), p, p + sizeof(T));
    }
    template <class T> void PutVector(const std::vector<T>& values) {
        Put(static_cast<std::uint64_t>(values.size()));
        for (const T& v : values)
            Put(v);
    }
    // False (and `value` untouched) past the end of the record.
    template <class T> bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (bytes_.size() - read_ < sizeof(T)) return false;
        std::memcpy(&value, bytes_.data() + read_, sizeof(T));
        read_ += sizeof(T);
        return true;
    }
    template <class T> bool GetVector(std::vector<T>& values) {
        std::uint64_t n = 0;
        if (!Get(n) || n > (bytes_.size() - read_) / sizeof(T)) return false;
        values.resize(static_cast<std::size_t>(n));
        for (T& v : values)
            if (!Get(v)) return false;
        return true;
    }
    const std::vector<std::byte>& Bytes() const { return bytes_; }
    std::vector<std::byte> Take() { return std::move(bytes_); }

private:
    std::vector<std::byte> bytes_;
    std::size_t read_ = 0;
};

inline constexpr long long kOpenEndedRuns = std::numeric_limits<long long>::max();

class RunDistributor {
public:
    using Take = std::function<void(long long index, RunRecord& record)>;
    virtual ~RunDistributor() = default;

    // A study of `count` runs (kOpenEndedRuns: until stopped) starts; `take` is what the
    // collecting process does with each run's record.
    virtual void Begin(long long count, Take take) = 0;
    // The next run for this process, or -1 when none is left or the study is ending.
    virtual long long Next() = 0;
    // What run `index`, done here, measured.
    virtual void Done(long long index, RunRecord record) = 0;
    // The study's loop is over here: the collecting process takes the records of the other
    // processes (in the order of the runs) once they have all finished.
    virtual void Finish() = 0;
    // Whether this process writes the study's files.
    virtual bool Collects() const { return true; }
};

// Every run in order on this process, each record taken as soon as its run is done (a window
// shows each run as it ends).
class SequentialRuns : public RunDistributor {
public:
    void Begin(long long count, Take take) override {
        count_ = count;
        next_ = 0;
        take_ = std::move(take);
    }
    long long Next() override { return next_ < count_ ? next_++ : -1; }
    void Done(long long index, RunRecord record) override {
        if (take_) take_(index, record);
    }
    void Finish() override {}

private:
    long long count_ = 0, next_ = 0;
    Take take_;
};

// The loop every study runs: `run(k)` does run k and returns its record, `take` gets the records
// on the collecting process, `stop()` ends the hand-out on this process before the next run.
// With no distributor the runs are done here, in order.
void DistributeRuns(RunDistributor* runs, long long count,
                    const std::function<RunRecord(long long)>& run,
                    const RunDistributor::Take& take, const std::function<bool()>& stop);

} // namespace morvik
