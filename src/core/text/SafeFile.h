#pragma once

// Every file Morvik writes goes through here, so a failed save (full disk, no permission, a
// crash in the middle) never destroys the file that was there before.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace morvik {

// Writes `content` into a new temporary file in the target's folder, flushes and closes it,
// checks that every byte arrived and only then renames it over `target` (an atomic replacement
// on POSIX file systems). A symbolic link as target is followed, so the link survives. The
// permissions of an existing target are carried over. On any failure the temporary is removed,
// the old target is untouched, `error` says what went wrong and the result is false.
bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string& error);
bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::byte> content,
                         std::string& error);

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
