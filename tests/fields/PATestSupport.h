/*
 * Test helpers: TempFolder gives each test its own temporary folder, removed on destruction, and
 * WriteArray writes an array with WritePA and returns its path so a write can nest inside a load.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "fields/grids/PAFile.h"

namespace morvik::testing {

// A fresh folder per test for the arrays the test writes with our own writer.
class TempFolder {
public:
    TempFolder() {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("morvik_pa_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::filesystem::path WriteArray(const std::filesystem::path& file, const PAFileData& d) {
    std::string error;
    // A failed write is recorded with WritePA's error text, but the path is still returned.
    EXPECT_TRUE(WritePA(file, d, error)) << error;
    return file;
}

} // namespace morvik::testing
