#pragma once

// The records of a study's finished runs, kept in a file beside the study's own as they arrive,
// so that a job stopped early (its first process killed, the batch system's time limit reached)
// loses none of them: the same command run again takes them up and does only the runs that are
// missing, and writes the very file an uninterrupted job writes. The file is "<out>.runs"; it
// goes once the study's file is written whole.
//
// Layout: the line "MORVIK RUNS 1", the job's key (8 bytes), then per record its round (4 bytes:
// the study's n-th hand-out of runs), its index (8), its length (8) and its bytes. A record cut
// short by the end of a killed process is dropped when the file is taken up.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace morvik::cli {

class RunJournal {
public:
    RunJournal() = default;
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;
    ~RunJournal();

    // Opens the journal of `out` for a job whose command, model and seed make `key`: takes up
    // the records of a journal of the same key, starts afresh over any other file. False, with
    // `error`, when the file cannot be read or written (the study then runs without one).
    bool Open(const std::string& out, std::uint64_t key, std::string& error);
    bool IsOpen() const { return file_ != nullptr; }
    const std::string& Path() const { return path_; }
    // How many records the file held when it was opened, and whether it belonged to another
    // job (and was started afresh).
    std::size_t TakenUp() const { return takenUp_; }
    bool Replaced() const { return replaced_; }

    // The records taken up for round `round`, by run index (each handed over once).
    std::map<long long, std::vector<std::byte>> TakeUp(int round);
    // Adds a finished run's record; written through at once, so a process killed a moment later
    // keeps it. A write that fails closes the journal (false).
    bool Append(int round, long long index, std::span<const std::byte> bytes);
    // The study's file is written whole: the journal goes.
    void Remove();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::size_t takenUp_ = 0;
    bool replaced_ = false;
    std::map<std::pair<int, long long>, std::vector<std::byte>> old_;
};

// The key of a job: its arguments, the bytes of its input files and its seed.
std::uint64_t JournalKey(std::span<const std::string> args, std::span<const std::string> inputs,
                         std::uint64_t seed);

} // namespace morvik::cli
