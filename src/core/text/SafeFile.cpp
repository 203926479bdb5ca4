/*
 * Implements the atomic save. A writer creates a uniquely named temporary beside the target with
 * O_EXCL, appends to it through a checked write loop, then fsyncs it, renames it over the target
 * and fsyncs the folder. AtomicFileWriter keeps one descriptor, the two paths, the first error
 * text and whether the temporary has already taken the target's place. Open comes first, Write may
 * repeat, and Commit or Discard ends the cycle; Publish can rename early while the same descriptor
 * keeps writing. The WriteFileAtomically overloads run the cycle once, and TextWriter collects CR
 * LF text that Save hands to them.
 */
#include "core/text/SafeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>

namespace morvik {

namespace {

// The longest file name the folder takes; 255 on every common file system.
std::size_t NameMax(const std::filesystem::path& folder) {
    // pathconf returns -1 when the limit is unknown or the call fails, and the fallback covers
    // that case.
    const long n = pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : 255;
}

// A name nobody else uses in the target's folder. Random rather than derived from the process id,
// so two writers in one process (scans writing results in parallel) cannot collide either. The
// target's name is cut so that the temporary name fits the folder's limit too.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    std::random_device entropy;
    std::error_code ec;
    const std::filesystem::path folder = target.parent_path();
    const std::string name = target.filename().string();
    // The suffix is a dot, sixteen hex digits and ".tmp", 21 characters in all. With a 255 limit
    // the stem keeps at most 234 characters of the target's name.
    constexpr std::size_t kSuffix = 21; // ".%016llx.tmp"
    const std::size_t room = NameMax(folder) > kSuffix ? NameMax(folder) - kSuffix : 0;
    const std::string stem = name.substr(0, std::min(name.size(), room));
    // Two 32-bit draws form the 64-bit tag. If 16 tries all hit existing names, the result is an
    // empty path, which Open reports.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto tag = (static_cast<unsigned long long>(entropy()) << 32) ^ entropy();
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", tag);
        std::filesystem::path candidate = folder / (stem + suffix);
        // symlink_status makes a dangling link with this name count as taken. The check only
        // filters, because Open's O_EXCL still refuses a name that appeared in between.
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
            return candidate;
        }
    }
    return {};
}

std::string SystemError(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Flushes a folder's entries (the rename) to the disk. Not every file system can; a folder that
// cannot be opened or synced is no reason to call the save failed.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

bool WriteBytes(const std::filesystem::path& target, const char* data, std::size_t size,
                std::string& error) {
    // Uses the same writer as piecewise saving, so both paths share the fsync, permission and
    // rename steps.
    AtomicFileWriter out;
    if (!out.Open(target, error)) return false;
    out.Write(data, size);
    return out.Commit(error);
}

} // namespace

bool AtomicFileWriter::Open(const std::filesystem::path& target, std::string& error) {
    // Discard first drops any earlier temporary and descriptor, so one writer can be reopened for
    // another target. Clearing error_ makes Failed() refer to this file only.
    Discard();
    error_.clear();
    std::error_code ec;
    destination_ = target;
    // Only a link is resolved, so the rename replaces the file the link points to and not the link
    // itself. weakly_canonical also accepts a link whose target does not exist yet.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        destination_ = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            error = "cannot resolve the link " + target.string() + ": " + ec.message();
            return false;
        }
    }
    if (std::filesystem::is_directory(std::filesystem::status(destination_, ec))) {
        error = "cannot write " + destination_.string() + ": it is a folder";
        return false;
    }
    temporary_ = TemporaryBeside(destination_);
    if (temporary_.empty()) {
        error = "cannot find a free temporary name beside " + destination_.string();
        return false;
    }
    // O_EXCL fails if the name appeared after TemporaryBeside checked it. 0666 is reduced by the
    // process umask, and Replace later copies an existing target's permissions over it.
    fd_ = open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        // errno is saved before the string building below can change it.
        const int code = errno;
        error = "cannot create a file in " + temporary_.parent_path().string() + " to write " +
                destination_.filename().string() + ": " + SystemError(code);
        // Clearing the path keeps Discard from removing a file this writer did not create.
        temporary_.clear();
        return false;
    }
    return true;
}

bool AtomicFileWriter::Write(const void* data, std::size_t size) {
    // Once error_ is set, every later write is refused, so a caller can write all pieces and check
    // only at Commit.
    if (fd_ < 0 || Failed()) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd_, p, size);
        // A signal interrupted the call before anything was written, so it is retried.
        if (n < 0 && errno == EINTR) continue;
        // write may take fewer bytes than asked, and the loop advances by what it took. A return
        // of 0 sets no errno, so it is reported as ENOSPC.
        if (n <= 0) {
            error_ = "writing " + destination_.string() +
                     " failed: " + SystemError(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::Replace() {
    // The fsync runs on every call, also after Publish, so data written since then is flushed too.
    // Its failure becomes the writer's error.
    if (!Failed() && fsync(fd_) != 0)
        error_ = "writing " + destination_.string() + " to the disk failed: " + SystemError(errno);
    // After Publish the descriptor already writes into the target, so no second rename is done.
    if (Failed() || published_) return !Failed();
    std::error_code ec;
    const auto existing = std::filesystem::status(destination_, ec);
    // The existing target's permission bits are put on the temporary before the rename. An error
    // from this step is not reported, because rename reuses ec.
    if (std::filesystem::exists(existing))
        std::filesystem::permissions(temporary_, existing.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    std::filesystem::rename(temporary_, destination_, ec);
    if (ec) {
        error_ = "cannot replace " + destination_.string() + ": " + ec.message();
        return false;
    }
    // After the rename the temporary's name no longer exists, and clearing it leaves Discard
    // nothing to remove.
    temporary_.clear();
    published_ = true;
    SyncFolder(destination_.parent_path());
    return true;
}

bool AtomicFileWriter::Publish(std::string& error) {
    // With no open file there is nothing to publish, which counts as success.
    if (fd_ < 0) return true;
    if (Replace()) return true;
    error = error_;
    return false;
}

bool AtomicFileWriter::Commit(std::string& error) {
    if (fd_ < 0) {
        // Without an open file Commit fails, either with the stored error or because no Open
        // succeeded.
        error = Failed() ? error_ : "nothing to commit for " + destination_.string();
        return false;
    }
    // The result is not used here. Any failure is in error_ and is checked after close, which can
    // also report a delayed write error.
    Replace();
    if (close(fd_) != 0 && !Failed())
        error_ = "writing " + destination_.string() + " failed: " + SystemError(errno);
    fd_ = -1;
    // Reset so that the writer can be opened again.
    published_ = false;
    if (Failed()) {
        // Removes the temporary if the rename never happened. After a rename temporary_ is empty,
        // so the new target stays.
        Discard();
        error = error_;
        return false;
    }
    return true;
}

void AtomicFileWriter::Discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    published_ = false;
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
        temporary_.clear();
    }
}

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string& error) {
    return WriteBytes(target, content.data(), content.size(), error);
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::byte> content,
                         std::string& error) {
    return WriteBytes(target, reinterpret_cast<const char*>(content.data()), content.size(), error);
}

void TextWriter::Line(std::string_view text) {
    // Blank lines get no indentation, so they carry no trailing blanks.
    if (!text.empty()) text_.append(static_cast<std::size_t>(level_ * kBlanksPerLevel), ' ');
    text_ += text;
    text_ += kLineEnd;
}

std::string TextWriter::Indentation(int level) {
    // A negative level gives no indentation.
    return std::string(static_cast<std::size_t>(level > 0 ? level * kBlanksPerLevel : 0), ' ');
}

} // namespace morvik
