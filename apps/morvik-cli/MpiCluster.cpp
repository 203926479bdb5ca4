// The job of morvik-mpi: the first process hands out the runs of a study as the processes ask
// for them (runs differ in length, so a fixed share would leave processes idle), keeps the
// records of every run, and writes the files; the other processes load the same model, do the
// runs they are given and send their records back.
//
// On the first process a server thread answers the others while the main thread does runs of
// its own; it is the only thread that calls MPI while a study runs. Waiting is a probe and a
// short sleep rather than a blocking receive: an MPI library spins in a blocking call, and on a
// machine with as many processes as cores that spin would take a core from a run.
#include <mpi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "CliCommon.h"
#include "Cluster.h"
#include "RunJournal.h"
#include "core/Ion.h"
#include "core/Random.h"
#include "run/Simulation.h"

namespace morvik::cli {

namespace {

enum Tag : int {
    kRequest = 1, // a process asks for its next run
    kNext = 2,    // the run it gets: an index, or -1 for none
    kResult = 3,  // a run's index and record
    kFail = 4,    // a process cannot go on: why
    kBye = 5,     // a process is done with the job: its exit status
    kEnd = 6,     // the job's exit status, from the first process to every other
};

// Set by SIGTERM on the first process. A signal handler can reach nothing but a static; the
// process has one job, so one flag is all there is to set. Lock-free, so the handler may set it
// and the server thread read it.
std::atomic<bool> termRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
extern "C" void OnTerminate(int) {
    termRequested.store(true, std::memory_order_relaxed);
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Waits for a message of `tag` from `source` without spinning.
MPI_Status WaitFor(int source, int tag) {
    MPI_Status status;
    for (int flag = 0;;) {
        MPI_Iprobe(source, tag, MPI_COMM_WORLD, &flag, &status);
        if (flag) return status;
        Pause();
    }
}

// The ions of one run over the processes: each advances a block of the flying ions, then every
// process gathers every block, so each holds the whole store for the next step's space charge
// and every ion was advanced by exactly one process from the same inputs: the result is the
// single process's, bit for bit. Only the part of each record that a step may change travels
// (kStepBytes: the first two cache lines of the record, not its 320 bytes).
class MpiIonExchange : public IonExchange {
public:
    MpiIonExchange(int rank, int size) : rank_(rank), size_(size) {
        MPI_Type_contiguous(static_cast<int>(kStepBytes), MPI_BYTE, &ionType_);
        MPI_Type_commit(&ionType_);
        MPI_Type_contiguous(static_cast<int>(sizeof(SharedField)), MPI_BYTE, &fieldType_);
        MPI_Type_commit(&fieldType_);
    }
    // Before MPI_Finalize.
    void Release() {
        MPI_Type_free(&ionType_);
        MPI_Type_free(&fieldType_);
    }

    std::pair<int, int> Share(Simulation& sim, int flying) override {
        collisionsBefore_ = static_cast<long long>(sim.run.CollisionCount);
        return Block(rank_, flying);
    }

    void Exchange(Simulation& sim, int flying) override {
        std::vector<TIon>& store = sim.IonStore();
        const std::int32_t* active = sim.ActiveList.data();
        counts_.resize(static_cast<std::size_t>(size_));
        displs_.resize(static_cast<std::size_t>(size_));
        for (int r = 0; r < size_; ++r) {
            const auto [first, last] = Block(r, flying);
            counts_[static_cast<std::size_t>(r)] = last - first;
            displs_[static_cast<std::size_t>(r)] = first;
        }
        const auto [first, last] = Block(rank_, flying);
        mine_.resize(static_cast<std::size_t>(last - first));
        for (int k = first; k < last; ++k)
            std::memcpy(mine_[static_cast<std::size_t>(k - first)].bytes.data(),
                        &store[static_cast<std::size_t>(active[k])], kStepBytes);
        all_.resize(static_cast<std::size_t>(flying));
        const int mineCount = last - first; // a lambda may not name a structured binding (clang)
        Wait([&](MPI_Request* r) {
            MPI_Iallgatherv(mine_.data(), mineCount, ionType_, all_.data(), counts_.data(),
                            displs_.data(), ionType_, MPI_COMM_WORLD, r);
        });
        for (int k = 0; k < flying; ++k)
            if (k < first || k >= last)
                std::memcpy(static_cast<void*>(&store[static_cast<std::size_t>(active[k])]),
                            all_[static_cast<std::size_t>(k)].bytes.data(), kStepBytes);
        // Collisions are counted by whoever advanced the ion; the count is a whole number, so
        // the sum is the single process's count exactly.
        long long mineCounted = static_cast<long long>(sim.run.CollisionCount) - collisionsBefore_;
        long long counted = 0;
        MPI_Allreduce(&mineCounted, &counted, 1, MPI_LONG_LONG, MPI_SUM, MPI_COMM_WORLD);
        sim.run.CollisionCount = collisionsBefore_ + counted;
    }

    std::pair<std::int64_t, std::int64_t> FieldPart() override { return {rank_, size_}; }

    void ShareFields(Simulation& sim, std::span<const std::int32_t> mine) override {
        std::vector<TIon>& store = sim.IonStore();
        fieldsMine_.clear();
        for (std::int32_t slot : mine)
            if (slot >= 0 && static_cast<std::size_t>(slot) < store.size())
                fieldsMine_.push_back({slot, store[static_cast<std::size_t>(slot)].SCField});
        int count = static_cast<int>(fieldsMine_.size());
        counts_.resize(static_cast<std::size_t>(size_));
        displs_.resize(static_cast<std::size_t>(size_));
        Wait([&](MPI_Request* r) {
            MPI_Iallgather(&count, 1, MPI_INT, counts_.data(), 1, MPI_INT, MPI_COMM_WORLD, r);
        });
        int total = 0;
        for (int r = 0; r < size_; ++r) {
            displs_[static_cast<std::size_t>(r)] = total;
            total += counts_[static_cast<std::size_t>(r)];
        }
        fieldsAll_.resize(static_cast<std::size_t>(total));
        Wait([&](MPI_Request* r) {
            MPI_Iallgatherv(fieldsMine_.data(), count, fieldType_, fieldsAll_.data(),
                            counts_.data(), displs_.data(), fieldType_, MPI_COMM_WORLD, r);
        });
        for (const SharedField& f : fieldsAll_)
            if (f.slot >= 0 && static_cast<std::size_t>(f.slot) < store.size())
                store[static_cast<std::size_t>(f.slot)].SCField = f.field;
    }

private:
    struct StepPart {
        std::array<std::byte, kStepBytes> bytes;
    };
    struct SharedField {
        std::int32_t slot;
        std::array<double, 3> field;
    };

    // Starts a collective and waits for it without the blocking call, which would spin for as
    // long as the slower process takes, on a core it may need. A large gather moves only while
    // a process is in MPI, piece by piece, so the first two milliseconds poll without sleeping
    // (a pause per piece made a 28 MB gather take 100 ms); a longer wait sleeps between polls.
    template <class Start> static void Wait(Start start) {
        MPI_Request request;
        start(&request);
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        for (int done = 0;;) {
            MPI_Test(&request, &done, MPI_STATUS_IGNORE);
            if (done) break;
            if (std::chrono::steady_clock::now() < spinUntil)
                std::this_thread::yield();
            else
                Pause();
        }
    }

    // Whole pairs of positions per process, as even as they go.
    std::pair<int, int> Block(int r, int flying) const {
        const long long pairs = (flying + 1) / 2;
        const int first = static_cast<int>(2 * (pairs * r / size_));
        const int last =
            static_cast<int>(std::min<long long>(flying, 2 * (pairs * (r + 1) / size_)));
        return {first, last};
    }

    int rank_, size_;
    MPI_Datatype ionType_, fieldType_;
    long long collisionsBefore_ = 0;
    std::vector<int> counts_, displs_;
    std::vector<StepPart> mine_, all_;
    std::vector<SharedField> fieldsMine_, fieldsAll_;
};

class MpiCluster : public Cluster, public RunDistributor {
public:
    MpiCluster(int rank, int size, std::uint64_t seed, std::vector<std::string> args)
        : rank_(rank), size_(size), seed_(seed), args_(std::move(args)), ions_(rank, size) {}
    ~MpiCluster() override {
        if (server_.joinable()) server_.join();
    }

    int Rank() const override { return rank_; }
    int Size() const override { return size_; }
    std::optional<std::uint64_t> Seed(std::optional<std::uint64_t> given) override {
        return given ? given : std::optional<std::uint64_t>(seed_);
    }
    RunDistributor* Runs() override { return this; }
    bool AllReady(bool ready) override {
        int mine = ready ? 1 : 0, all = 0;
        MPI_Allreduce(&mine, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
        return all == 1;
    }
    IonExchange* Ions() override { return size_ > 1 ? &ions_ : nullptr; }
    bool Complete() const override { return complete_; }
    void KeepRuns(const std::string& out, const std::vector<std::string>& inputs,
                  std::uint64_t seed) override {
        if (rank_ != 0 || out.empty() || journal_.IsOpen()) return;
        std::string error;
        if (!journal_.Open(out, JournalKey(args_, inputs, seed), error)) {
            std::cerr << "morvik-mpi: " << error << "\n";
            return;
        }
        if (journal_.Replaced())
            std::cerr << "morvik-mpi: " << journal_.Path()
                      << " held the runs of another command, model or seed; it starts afresh\n";
        if (journal_.TakenUp() > 0)
            std::cerr << "morvik-mpi: " << journal_.TakenUp() << " finished runs taken up from "
                      << journal_.Path() << "\n";
    }
    bool Terminating() const override {
        return rank_ == 0 && termRequested.load(std::memory_order_relaxed);
    }

    // --- RunDistributor ---------------------------------------------------------------------

    void Begin(long long count, Take take) override {
        count_ = count;
        take_ = std::move(take);
        ++round_;
        if (journal_.IsOpen()) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto& [index, bytes] : journal_.TakeUp(round_))
                records_[index] = std::move(bytes);
        }
        if (rank_ == 0 && !server_.joinable()) server_ = std::thread([this] { Serve(); });
        // Only the first process of a study has anything to save when the job is ended; the
        // others, and a fly, keep the default and die at once.
        if (rank_ == 0 && size_ > 1) std::signal(SIGTERM, OnTerminate);
    }

    long long Next() override {
        if (rank_ == 0) return HandOut();
        if (ended_) return -1;
        if (!asked_) MPI_Send(nullptr, 0, MPI_BYTE, 0, kRequest, MPI_COMM_WORLD);
        WaitFor(0, kNext);
        long long k = -1;
        MPI_Recv(&k, 1, MPI_LONG_LONG, 0, kNext, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        asked_ = false;
        if (k < 0) {
            ended_ = true;
            return -1;
        }
        // The run after this one is asked for now, so that its number is here when this one
        // ends: runs of a few milliseconds lost a tenth of their time to the round trip to a
        // server that polls. The study's loop takes every run it is given until it hears -1.
        MPI_Send(nullptr, 0, MPI_BYTE, 0, kRequest, MPI_COMM_WORLD);
        asked_ = true;
        return k;
    }

    void Done(long long index, RunRecord record) override {
        if (rank_ == 0) {
            // A run ended early by the job's end measured only part of what it should.
            if (Terminating()) return;
            std::lock_guard<std::mutex> lock(mutex_);
            Keep(index, record.Take());
            return;
        }
        std::vector<std::byte> message(sizeof index);
        std::memcpy(message.data(), &index, sizeof index);
        const std::vector<std::byte>& bytes = record.Bytes();
        message.insert(message.end(), bytes.begin(), bytes.end());
        MPI_Send(message.data(), static_cast<int>(message.size()), MPI_BYTE, 0, kResult,
                 MPI_COMM_WORLD);
    }

    void Finish() override {
        if (rank_ != 0) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            firstDone_ = true; // no more runs are handed out
        }
        // Every other process says goodbye once its study is over (End), and the records of
        // its runs come before that.
        if (server_.joinable()) server_.join();
        complete_ = !failed_ && count_ != kOpenEndedRuns &&
                    static_cast<long long>(records_.size()) == count_;
        for (auto& [index, bytes] : records_) {
            RunRecord record(bytes);
            if (take_) take_(index, record);
        }
        records_.clear();
    }

    // --- the end of the job -----------------------------------------------------------------

    int End(int status) override {
        if (rank_ != 0) {
            if (status != kExitOk) {
                const std::string why = FormatFailure(status);
                MPI_Send(why.data(), static_cast<int>(why.size()), MPI_CHAR, 0, kFail,
                         MPI_COMM_WORLD);
            }
            MPI_Send(&status, 1, MPI_INT, 0, kBye, MPI_COMM_WORLD);
            WaitFor(0, kEnd);
            int job = kExitOk;
            MPI_Recv(&job, 1, MPI_INT, 0, kEnd, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
            ions_.Release();
            MPI_Finalize();
            return status != kExitOk ? status : job;
        }
        // The job is being ended from outside: nobody is left to answer or to wait for, and
        // SIGKILL follows; what finished is written already.
        if (Terminating()) {
            if (server_.joinable()) server_.join();
            std::cerr << "morvik-mpi: the job was ended from outside (a process died or was "
                         "killed)\n";
            return kExitRunFailed;
        }
        // A study that never started here (bad options, a model that did not load) still
        // answers the others until they are all done.
        if (!server_.joinable() && byes_ < size_ - 1) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                firstDone_ = true;
                if (status != kExitOk) failed_ = true;
            }
            Serve();
        }
        if (server_.joinable()) server_.join();
        for (const std::string& f : failures_)
            std::cerr << "morvik-mpi: " << f << "\n";
        int job = status;
        if (job == kExitOk && (failed_ || worst_ != kExitOk)) job = kExitRunFailed;
        // The study's file is written whole: its runs need no keeping.
        if (job == kExitOk && complete_) journal_.Remove();
        for (int r = 1; r < size_; ++r)
            MPI_Send(&job, 1, MPI_INT, r, kEnd, MPI_COMM_WORLD);
        ions_.Release();
        MPI_Finalize();
        return job;
    }

private:
    std::string FormatFailure(int status) const {
        return "process " + std::to_string(rank_) + " of " + std::to_string(size_) +
               " failed (exit status " + std::to_string(status) +
               "; its reasons are on its standard error above)";
    }

    // Under the lock: a record of the study and its journal entry.
    void Keep(long long index, std::vector<std::byte> bytes) {
        journal_.Append(round_, index, bytes);
        records_[index] = std::move(bytes);
    }
    // Under the lock: the next run without a record (one taken up from the journal is done).
    void SkipKept() {
        while (next_ < count_ && records_.count(next_) > 0)
            ++next_;
    }
    long long HandOut() {
        std::lock_guard<std::mutex> lock(mutex_);
        SkipKept();
        if (failed_ || firstDone_ || next_ >= count_) return -1;
        return next_++;
    }
    long long HandOutToOther() {
        std::lock_guard<std::mutex> lock(mutex_);
        SkipKept();
        if (failed_ || next_ >= count_) return -1;
        return next_++;
    }

    // The first process's side of the job until every other process has said goodbye.
    void Serve() {
        while (byes_ < size_ - 1) {
            if (Terminating()) {
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;
                return;
            }
            int flag = 0;
            MPI_Status st;
            MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &st);
            if (!flag) {
                Pause();
                continue;
            }
            int bytes = 0;
            MPI_Get_count(&st, MPI_BYTE, &bytes);
            std::vector<std::byte> buffer(static_cast<std::size_t>(std::max(bytes, 0)));
            MPI_Recv(buffer.data(), bytes, MPI_BYTE, st.MPI_SOURCE, st.MPI_TAG, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
            switch (st.MPI_TAG) {
            case kRequest: {
                const long long k = HandOutToOther();
                MPI_Send(&k, 1, MPI_LONG_LONG, st.MPI_SOURCE, kNext, MPI_COMM_WORLD);
                break;
            }
            case kResult: {
                long long index = -1;
                if (buffer.size() < sizeof index) break;
                std::memcpy(&index, buffer.data(), sizeof index);
                std::lock_guard<std::mutex> lock(mutex_);
                Keep(index, std::vector<std::byte>(buffer.begin() + sizeof index, buffer.end()));
                break;
            }
            case kFail: {
                std::lock_guard<std::mutex> lock(mutex_);
                failed_ = true;
                failures_.emplace_back(reinterpret_cast<const char*>(buffer.data()), buffer.size());
                break;
            }
            case kBye: {
                int status = kExitOk;
                if (buffer.size() >= sizeof status)
                    std::memcpy(&status, buffer.data(), sizeof status);
                worst_ = std::max(worst_, status);
                ++byes_;
                break;
            }
            default:
                break;
            }
        }
    }

    int rank_, size_;
    std::uint64_t seed_;
    std::vector<std::string> args_; // the job's arguments, for the journal's key
    RunJournal journal_;            // the first process: the records kept beside the file
    int round_ = 0;                 // the study's hand-outs so far
    long long count_ = 0, next_ = 0;
    Take take_;
    bool ended_ = false;    // another process: the hand-out said there is no more
    bool asked_ = false;    // another process: its request for the next run is on its way
    bool complete_ = false; // the first process: every record arrived
    std::thread server_;
    std::mutex mutex_;
    bool failed_ = false, firstDone_ = false;
    int byes_ = 0, worst_ = kExitOk;
    std::vector<std::string> failures_;
    std::map<long long, std::vector<std::byte>> records_;
    MpiIonExchange ions_;
};

} // namespace

std::unique_ptr<Cluster> StartCluster(int& argc, char**& argv) {
    int provided = 0;
    MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided);
    if (provided < MPI_THREAD_SERIALIZED) {
        std::fprintf(stderr, "morvik-mpi: the MPI library cannot serve calls from a second "
                             "thread\n");
        MPI_Abort(MPI_COMM_WORLD, kExitRunFailed);
    }
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    std::uint64_t seed = rank == 0 ? Random::ClockSeed() : 0;
    MPI_Bcast(&seed, 1, MPI_UINT64_T, 0, MPI_COMM_WORLD);
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    return std::make_unique<MpiCluster>(rank, size, seed, std::move(args));
}

} // namespace morvik::cli
