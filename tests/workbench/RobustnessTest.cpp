// Damaged models must give messages, never a crash: every example cut at many points, and with
// bytes overwritten, is loaded, reset and flown a few steps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "run/FlyLoop.h"
#include "run/Simulation.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;

namespace {

// Reads the whole file as bytes, so cuts and overwrites act on the raw text.
std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void LoadAndFly(const std::string& text, const std::filesystem::path& path) {
    RecordingMessages m;
    // All six message switches are off. The load result is ignored, so even a failed load goes on
    // to Fly.
    m.switches = {false, false, false, false, false, false};
    Simulation sim(m, 1);
    LoadWorkBenchText(sim, text, path);
    RunControls controls;
    // 0.0002 ms at 10 ns per step is 20 steps.
    controls.Tstop_ms = 0.0002;
    controls.IntegrationStep_ns = 10;
    FlyObserver none;
    Fly(sim, controls, none);
}

} // namespace

TEST(WorkBenchRobustness, CutAndScrambledExamplesLoadWithoutCrashing) {
    int models = 0;
    for (const auto& entry : std::filesystem::directory_iterator(MORVIK_EXAMPLES)) {
        if (!entry.is_directory()) continue;
        for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
            if (file.path().extension() != ".wb8") continue;
            ++models;
            const std::string text = ReadAll(file.path());
            // Cuts fall every 97 bytes starting at 0, so the empty text is tried too. Afterwards,
            // every 131st byte from index 13 is overwritten with '9'.
            for (std::size_t cut = 0; cut < text.size(); cut += 97)
                LoadAndFly(text.substr(0, cut), file.path());
            std::string scrambled = text;
            for (std::size_t i = 13; i < scrambled.size(); i += 131)
                scrambled[i] = '9';
            LoadAndFly(scrambled, file.path());
        }
    }
    // At least five example models must be found, so an empty examples folder cannot pass.
    EXPECT_GE(models, 5);
}
