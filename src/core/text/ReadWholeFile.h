#pragma once

// Shared by the text and binary file loaders: a whole-file read that checks the size before it
// allocates. Not for use outside src/core/text.

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace morvik::detail {

// `Buffer` is a contiguous container of byte-sized elements (std::string, std::vector<std::byte>).
template <typename Buffer>
bool ReadWholeFile(const std::filesystem::path& path, Buffer& out, std::string& error,
                   std::size_t maxBytes) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) {
        error = "file not found: " + path.string();
        return false;
    }
    if (!std::filesystem::is_regular_file(status)) {
        error = "not a regular file: " + path.string();
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot determine the size of " + path.string() + ": " + ec.message();
        return false;
    }
    if (size > maxBytes) {
        error = path.string() + " is " + std::to_string(size) +
                " bytes long, more than the limit of " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    Buffer content(static_cast<std::size_t>(size), typename Buffer::value_type{});
    in.read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        error = "read error in " + path.string() + " after " + std::to_string(in.gcount()) +
                " of " + std::to_string(size) + " bytes";
        return false;
    }
    out = std::move(content);
    return true;
}

} // namespace morvik::detail
