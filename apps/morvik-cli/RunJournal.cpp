/*
 * Keeps finished run records in an append-only file so that a restarted job can take them up. Open
 * checks the header's magic text and key, reads whole records into a map keyed by round and index,
 * cuts the file after the last whole record and reopens it for appending; any other file is
 * rewritten with a fresh header. TakeUp then hands each round's records out once, Append writes
 * each new record through at once, and Remove closes and deletes the file. JournalKey makes the
 * key with 64-bit FNV-1a over the arguments, the input files' bytes and the seed.
 */
#include "RunJournal.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

namespace morvik::cli {

namespace {

// sizeof counts the terminating NUL, which the file does not hold: the header is 14 text bytes
// plus the 8-byte key, 22 bytes in all.
constexpr char kMagic[] = "MORVIK RUNS 1\n";
constexpr std::size_t kMagicSize = sizeof kMagic - 1;
// A record longer than this is not one Morvik wrote: the rest of the file is not taken up.
constexpr std::uint64_t kLongestRecord = std::uint64_t{1} << 30;

struct Fnv {
    std::uint64_t h = 0xcbf29ce484222325ull;
    void Add(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
            h = (h ^ p[i]) * 0x100000001b3ull;
    }
};

// Reads raw bytes in the host's byte order, as Append writes them; gives false on a short read.
template <class T> bool Read(std::istream& in, T& value) {
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}

} // namespace

RunJournal::~RunJournal() {
    if (file_) std::fclose(file_);
}

bool RunJournal::Open(const std::string& out, std::uint64_t key, std::string& error) {
    path_ = out + ".runs";
    std::error_code ec;
    std::uint64_t keep = 0; // bytes of the file that are whole records of this job
    if (std::filesystem::exists(path_, ec)) {
        std::ifstream in(path_, std::ios::binary);
        std::array<char, kMagicSize> magic{};
        std::uint64_t stored = 0;
        const bool ours = in.read(magic.data(), kMagicSize) &&
                          std::memcmp(magic.data(), kMagic, kMagicSize) == 0 && Read(in, stored) &&
                          stored == key;
        // A header cut short and a different key both make the file start afresh.
        replaced_ = !ours;
        if (ours) {
            keep = kMagicSize + sizeof stored;
            const std::uint64_t length = std::filesystem::file_size(path_, ec);
            for (;;) {
                std::int32_t round = 0;
                std::int64_t index = 0;
                std::uint64_t size = 0;
                const std::uint64_t head = sizeof round + sizeof index + sizeof size;
                // A length beyond the file's end is a record cut short (or not ours): nothing
                // is allocated for it.
                if (!Read(in, round) || !Read(in, index) || !Read(in, size) || ec ||
                    size > kLongestRecord || keep + head + size > length)
                    break;
                std::vector<std::byte> bytes(static_cast<std::size_t>(size));
                if (!in.read(reinterpret_cast<char*>(bytes.data()),
                             static_cast<std::streamsize>(size)))
                    break;
                // A repeated round and index keeps the later record.
                old_[{round, index}] = std::move(bytes);
                // Example: after the 22-byte header, a record of 100 bytes adds 20 for its head
                // plus its 100 bytes, so keep becomes 142.
                keep += sizeof round + sizeof index + sizeof size + size;
            }
            takenUp_ = old_.size();
        }
    }
    if (keep > 0) {
        // A record cut short goes, so that the next ones follow the last whole one.
        std::filesystem::resize_file(path_, keep, ec);
        if (!ec) file_ = std::fopen(path_.c_str(), "ab");
    } else {
        file_ = std::fopen(path_.c_str(), "wb");
        // The header is flushed at once, so a process killed before its first record still leaves
        // a file with this key.
        if (file_ && (std::fwrite(kMagic, 1, kMagicSize, file_) != kMagicSize ||
                      std::fwrite(&key, sizeof key, 1, file_) != 1 || std::fflush(file_) != 0)) {
            std::fclose(file_);
            file_ = nullptr;
        }
    }
    if (!file_) {
        error = "cannot keep the finished runs in " + path_ + ": " +
                (ec ? ec.message() : std::string(std::strerror(errno)));
        // When the journal is not kept, TakeUp hands nothing out.
        old_.clear();
        return false;
    }
    return true;
}

std::map<long long, std::vector<std::byte>> RunJournal::TakeUp(int round) {
    std::map<long long, std::vector<std::byte>> records;
    // Keys sort by round, then index, so a round's records start at (round, lowest index) and run
    // on until the round changes. Each is moved out and erased, so a second call for the same
    // round returns an empty map.
    for (auto it = old_.lower_bound({round, std::numeric_limits<long long>::min()});
         it != old_.end() && it->first.first == round;)
        records.emplace(it->first.second, std::move(it->second)), it = old_.erase(it);
    return records;
}

bool RunJournal::Append(int round, long long index, std::span<const std::byte> bytes) {
    if (!file_) return false;
    const std::int32_t r = round;
    const std::int64_t k = index;
    const std::uint64_t size = bytes.size();
    // The fixed-width fields match what Open reads, and the flush makes the record reach the file
    // before returning.
    const bool written = std::fwrite(&r, sizeof r, 1, file_) == 1 &&
                         std::fwrite(&k, sizeof k, 1, file_) == 1 &&
                         std::fwrite(&size, sizeof size, 1, file_) == 1 &&
                         (size == 0 || std::fwrite(bytes.data(), 1, bytes.size(), file_) == size) &&
                         std::fflush(file_) == 0;
    if (!written) {
        std::fclose(file_);
        file_ = nullptr;
    }
    return written;
}

void RunJournal::Remove() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    if (!path_.empty()) std::remove(path_.c_str());
}

std::uint64_t JournalKey(std::span<const std::string> args, std::span<const std::string> inputs,
                         std::uint64_t seed) {
    Fnv f;
    for (const std::string& a : args) {
        f.Add(a.data(), a.size());
        // A NUL after each argument keeps {"ab","c"} and {"a","bc"} apart.
        f.Add("", 1);
    }
    std::array<char, 65536> buffer;
    for (const std::string& file : inputs) {
        std::ifstream in(file, std::ios::binary);
        // The last, partial block fails read but its bytes are still counted through gcount; a
        // file that cannot be opened adds only its separator.
        while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
            f.Add(buffer.data(), static_cast<std::size_t>(in.gcount()));
        f.Add("", 1);
    }
    f.Add(&seed, sizeof seed);
    return f.h;
}

} // namespace morvik::cli
