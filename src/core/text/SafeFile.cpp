#include "core/text/SafeFile.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

namespace morvik {

namespace {

// A name nobody else uses in the target's folder. Random rather than derived from the process id,
// so two writers in one process (scans writing results in parallel) cannot collide either.
std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
    std::random_device entropy;
    std::error_code ec;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const auto tag = (static_cast<unsigned long long>(entropy()) << 32) ^ entropy();
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".%016llx.tmp", tag);
        std::filesystem::path candidate = target;
        candidate += suffix;
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
            return candidate;
        }
    }
    return {};
}

bool WriteBytes(const std::filesystem::path& target, const char* data, std::size_t size,
                std::string& error) {
    std::error_code ec;
    std::filesystem::path destination = target;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(target, ec))) {
        destination = std::filesystem::weakly_canonical(target, ec);
        if (ec) {
            error = "cannot resolve the link " + target.string() + ": " + ec.message();
            return false;
        }
    }
    const auto existing = std::filesystem::status(destination, ec);
    if (std::filesystem::is_directory(existing)) {
        error = "cannot write " + destination.string() + ": it is a folder";
        return false;
    }

    const std::filesystem::path temporary = TemporaryBeside(destination);
    if (temporary.empty()) {
        error = "cannot find a free temporary name beside " + destination.string();
        return false;
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            error = "cannot create " + temporary.string() +
                    " (is the folder missing or write-protected?)";
            return false;
        }
        out.write(data, static_cast<std::streamsize>(size));
        out.flush();
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            error = "writing " + temporary.string() + " failed (is the disk full?)";
            return false;
        }
    }
    if (std::filesystem::file_size(temporary, ec) != size || ec) {
        std::filesystem::remove(temporary, ec);
        error = "writing " + temporary.string() + " stored fewer bytes than given";
        return false;
    }
    if (std::filesystem::exists(existing)) {
        std::filesystem::permissions(temporary, existing.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    }
    std::filesystem::rename(temporary, destination, ec);
    if (ec) {
        const std::string reason = ec.message();
        std::filesystem::remove(temporary, ec);
        error = "cannot replace " + destination.string() + ": " + reason;
        return false;
    }
    return true;
}

} // namespace

bool WriteFileAtomically(const std::filesystem::path& target, std::string_view content,
                         std::string& error) {
    return WriteBytes(target, content.data(), content.size(), error);
}

bool WriteFileAtomically(const std::filesystem::path& target, std::span<const std::byte> content,
                         std::string& error) {
    return WriteBytes(target, reinterpret_cast<const char*>(content.data()), content.size(), error);
}

void TextWriter::Line(std::string_view text) {
    if (!text.empty()) text_.append(static_cast<std::size_t>(level_ * kBlanksPerLevel), ' ');
    text_ += text;
    text_ += kLineEnd;
}

std::string TextWriter::Indentation(int level) {
    return std::string(static_cast<std::size_t>(level > 0 ? level * kBlanksPerLevel : 0), ' ');
}

} // namespace morvik
