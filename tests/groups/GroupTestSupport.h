/*
 * Gives each group test a one-simulation `Simulation` that records its messages, plus a folder of
 * its own under the test temp directory for the files the test writes. Tests use `WriteFile` and
 * `ReadFile` to move text through that folder. `BlockText` and `ReadBlock` turn a group into its
 * work bench block and back. `Add` appends a group of a chosen kind and returns it typed.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "run/Simulation.h"

namespace morvik::testing_support {

// A simulation with recorded messages and a private folder for the files a test writes.
class GroupFixture : public ::testing::Test {
protected:
    // The folder name joins suite and test name, e.g. IonFile and SaveSimpleGroup give
    // morvik_groups_IonFile_SaveSimpleGroup, and it is emptied first so files left by an earlier
    // run cannot leak in.
    GroupFixture() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::path(::testing::TempDir()) /
                 (std::string("morvik_groups_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~GroupFixture() override { std::filesystem::remove_all(folder); }

    // Binary mode writes "\r\n" exactly as given, so the readers see the same line ends on every
    // platform.
    std::filesystem::path WriteFile(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static std::string BlockText(const TAGroup& g) {
        TextWriter out;
        g.WriteWB(out);
        return out.Text();
    }

    // Reads a group block (header line first) into a new slot as the work bench reader does.
    TAGroup& ReadBlock(const std::string& text) {
        text_ = text;
        const auto lines = SplitLines(text_);
        std::size_t index = 0;
        // The index starts on the header line and `ReadIonGroupBlock` returns the slot of the
        // group it created.
        const int slot = ReadIonGroupBlock(sim, lines, index);
        return sim.IonGroups[slot];
    }

    template <class Kind> Kind& Add() {
        const int slot = sim.IonGroups.Add(std::make_unique<Kind>());
        // The static_cast holds because the slot was just filled with a `Kind`.
        return static_cast<Kind&>(sim.IonGroups[slot]);
    }

    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    std::filesystem::path folder;

private:
    std::string text_;
};

} // namespace morvik::testing_support
