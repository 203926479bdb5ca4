#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik::testing_support {

// A simulation with recorded messages and a private folder for the files a test writes.
class SignalFixture : public ::testing::Test {
protected:
    SignalFixture() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = std::filesystem::path(::testing::TempDir()) /
                 (std::string("morvik_signals_") + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    ~SignalFixture() override { std::filesystem::remove_all(folder); }

    std::filesystem::path WriteFile(const std::string& name, const std::string& content) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Appends a signal of the kind with the given block key and returns it.
    template <class Kind = TASignal> Kind& Add(const char* key) {
        const int slot = sim.Signals.Add(CreateSignal(key));
        return dynamic_cast<Kind&>(sim.Signals[slot]);
    }

    RecordingMessages msgs;
    Simulation sim{msgs, 1};
    std::filesystem::path folder;
};

} // namespace morvik::testing_support
