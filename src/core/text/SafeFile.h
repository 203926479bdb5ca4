#pragma once

// Every file Morvik writes goes through here, so a failed save (full disk, no permission, a
// crash in the middle) never destroys the file that was there before.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace morvik {

// Writes `content` into a new temporary file in the target's folder (its name cut to fit the
// file system's name length), checks every write, flushes it to the disk and only then renames
// it over `target` (an atomic replacement on POSIX file systems) and flushes the folder. A
// symbolic link as target is followed, so the link survives. The permissions of an existing
// target are carried over. On any failure the temporary is removed, the old target is
// untouched, `error` says what went wrong and the result is false.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string& error);
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::byte> content,
                         std::string& error);

// A file written piece by piece (a trajectory recorded sample by sample) with the same care:
// the pieces go into a temporary beside the target, every write is checked, and only Commit
// puts the file in the target's place, so the previous file survives a full disk, a failed
// run or a crash. Commit flushes the data to the disk before the rename and the folder after
// it, so a power cut leaves either the old file or the new one.
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
    // An uncommitted temporary is removed.
    ~AtomicFileWriter() { Discard(); }

    // Creates the temporary for `target` (a symbolic link is followed, so the link survives).
    bool Open(const std::filesystem::path& target, std::string& error);
    // False from the first failed write on; Error() says why.
    bool Write(const void* data, std::size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    // Makes the data durable and replaces the target, keeping its permissions. False (the old
    // target untouched, the temporary removed) after any failure.
    bool Commit(std::string& error);
    // Puts what was written so far in the target's place now and goes on writing into it, for
    // a reader that must see a recording that is still going on (the window's replay). From
    // here the old target is gone and a later failure leaves the file cut (it is reported).
    bool Publish(std::string& error);
    void Discard();
    bool IsOpen() const { return fd_ >= 0; }
    bool Failed() const { return !error_.empty(); }
    const std::string& Error() const { return error_; }
    // Where the pieces go until Commit.
    const std::filesystem::path& TemporaryPath() const { return temporary_; }

private:
    int fd_ = -1;
    // Makes the written data durable and renames the temporary over the target.
    bool Replace();

    std::filesystem::path destination_, temporary_;
    std::string error_;
    bool published_ = false;
};

// Collects the lines of a text file with CR LF line ends, the form every Morvik text file has.
// Indentation is three blanks per level; it helps the human reader only.
class TextWriter {
public:
    static constexpr std::string_view kLineEnd = "\r\n";
    static constexpr int kBlanksPerLevel = 3;

    // `text` at the current indentation, then CR LF. An empty text gives an empty line without
    // trailing blanks.
    void Line(std::string_view text = {});
    void Indent() { ++level_; }
    void Outdent() {
        if (level_ > 0) --level_;
    }
    int Level() const { return level_; }

    static std::string Indentation(int level);

    const std::string& Text() const { return text_; }
    std::string TakeText() { return std::move(text_); }
    bool Save(const std::filesystem::path& target, std::string& error) const {
        return WriteFileAtomically(target, text_, error);
    }

private:
    std::string text_;
    int level_ = 0;
};

} // namespace morvik
