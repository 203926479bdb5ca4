#pragma once

// The processes of one runner job. The plain morvik-cli is one process; morvik-mpi, started by
// mpirun or srun, is one process of many, and the first of them (rank 0) writes every file.
// The studies share their runs through Runs(); everything else runs on the first process only.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/RunDistributor.h"
#include "run/IonExchange.h"

namespace morvik::cli {

class Cluster {
public:
    virtual ~Cluster() = default;
    virtual int Rank() const { return 0; }
    virtual int Size() const { return 1; }
    // The seed of a run: the given one, else one clock seed that every process shares.
    virtual std::optional<std::uint64_t> Seed(std::optional<std::uint64_t> given) { return given; }
    // The hand-out of a study's runs over the processes; null for one process.
    virtual RunDistributor* Runs() { return nullptr; }
    // Whether every process is ready for a run whose steps they take together (each says for
    // itself); a process that is not makes every one give up instead of waiting.
    virtual bool AllReady(bool ready) { return ready; }
    // The share of a run's ions between the processes of a fly; null for one process.
    virtual IonExchange* Ions() { return nullptr; }
    // After a study, on the first process: whether every run's record arrived (false after a
    // process failed; what arrived was taken).
    virtual bool Complete() const { return true; }
    // Keeps the records of a study's runs beside its file `out` as they finish (the first
    // process of morvik-mpi; see RunJournal), and takes up those a job of the same command,
    // input files (the model, and a study's state it continues from) and seed kept before it
    // was stopped.
    virtual void KeepRuns(const std::string& out, const std::vector<std::string>& inputs,
                          std::uint64_t seed) {}
    // Whether the job is being ended from outside: mpirun or the batch system sends SIGTERM to
    // every process when one of them dies, and a short while later SIGKILL. The first process
    // then ends its current run early (its record is dropped) and writes what finished.
    virtual bool Terminating() const { return false; }
    // Ends this process's part with its exit status and gives the status to exit with: a
    // failure anywhere makes every process exit with a failure.
    virtual int End(int status) { return status; }
};

// One process, or with morvik-mpi the process's place in the job. Takes the MPI arguments.
std::unique_ptr<Cluster> StartCluster(int& argc, char**& argv);

// Where the first process writes a study's file: `file`, or, when runs are missing because a
// process failed, "<file>.incomplete" (said on standard error), so that no script takes a part
// for the whole.
inline std::string StudyFile(const Cluster& cluster, const std::string& file) {
    if (cluster.Complete()) return file;
    std::fprintf(stderr,
                 "morvik-mpi: a process failed and runs are missing; the runs that "
                 "finished are written to %s.incomplete\n",
                 file.c_str());
    return file + ".incomplete";
}

} // namespace morvik::cli
