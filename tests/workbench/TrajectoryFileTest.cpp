#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../run/FlightFixture.h"
#include "run/FlyLoop.h"
#include "workbench/TrajectoryFile.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

struct Recorder : FlyObserver {
    TrajectoryFile file;
    int stopAfter = -1, samples = 0;
    void Sample(Simulation&) override { ++samples; }
    bool OpenTrajectory(Simulation& sim) override { return file.OpenTrajectoryFile(sim); }
    void WriteTrajectoryRecord(Simulation& sim) override { file.WriteTrajectoryRecord(sim); }
    void CloseTrajectory(Simulation&) override { file.CloseTrajectoryFile(); }
    void ProcessEvents(Simulation& sim) override {
        if (samples == stopAfter) sim.run.StopRequested = true;
    }
};

std::uintmax_t SizeOf(const std::filesystem::path& p) {
    return std::filesystem::file_size(p);
}

} // namespace

TEST(TrajectoryFile, LayoutStopContinueAndReset) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "morvik_trj";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Bench b;
    b.sim.workbench.Folder = dir;
    b.sim.workbench.TrajectoryName = "run.trj";
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}),
             Bench::MakeIon(200, 1, {0, 1, 0}, {0, 1, 0})});
    b.sim.run.RecordTrajectories = true;
    RunControls controls;
    controls.Tstop_ms = 0.01; // 10 µs, 1280 steps of 1/128 µs
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.SamplingStep = 1000; // one sample per µs
    Recorder rec;
    rec.stopAfter = 4;
    Fly(b.sim, controls, rec);
    const auto path = dir / "run.trj";
    ASSERT_TRUE(rec.file.IsOpen()); // stopped with ions flying: stays open
    rec.file.CloseTrajectoryFile();
    EXPECT_EQ(TrajectoryFile::HeaderSize(2), 36u);
    EXPECT_EQ(TrajectoryFile::RecordSize(2), 120u);
    EXPECT_EQ(SizeOf(path), 36u + 4 * 120u);

    // The first sample comes after the first step (the sampling start is 0); it holds the time
    // and both states as the store has them.
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    double t = 0, x = 0;
    std::memcpy(&t, bytes.data() + 36, 8);
    std::memcpy(&x, bytes.data() + 36 + 8 + 8, 8);
    EXPECT_EQ(t, 1.0 / 128);
    EXPECT_NEAR(x, 1.0 / 128, 1e-15);

    // A reset and a fresh run start a new file, which replaces the old one when it is closed
    // or published (the window does between runs); a continued run appends to it.
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}),
             Bench::MakeIon(200, 1, {0, 1, 0}, {0, 1, 0})});
    Recorder second;
    second.stopAfter = 2;
    Fly(b.sim, controls, second);
    EXPECT_EQ(SizeOf(path), 36u + 4 * 120u);
    second.file.Flush();
    EXPECT_EQ(SizeOf(path), 36u + 2 * 120u);
    second.stopAfter = -1;
    controls.Tstop_ms = 0.004;
    Fly(b.sim, controls, second); // continued run: samples at 2, 3 and 4 µs are appended
    EXPECT_EQ(SizeOf(path), 36u + 5 * 120u);
    second.file.CloseTrajectoryFile();
    std::filesystem::remove_all(dir);
}

TEST(TrajectoryFile, ExportOfThreeIons) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "morvik_trj_export";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Bench b;
    b.sim.workbench.Folder = dir;
    b.sim.workbench.TrajectoryName = "three.trj";
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0}),
             Bench::MakeIon(100, 1, {0, 2, 0}, {0, 0, 0}),
             Bench::MakeIon(100, 1, {0, 0, 3}, {0, 0, -1})});
    b.sim.run.RecordTrajectories = true;
    RunControls controls;
    controls.Tstop_ms = 0.002;
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.SamplingStep = 1000;
    Recorder rec;
    Fly(b.sim, controls, rec);
    rec.file.CloseTrajectoryFile();
    const auto text = dir / "three.txt";
    ASSERT_TRUE(ExportTrajectory(b.sim, dir / "three.trj", text));
    std::ifstream in(text, std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), {});
    std::istringstream lines(all);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "Trajectory data from Simulation file: three.trj\r");
    std::getline(lines, line);
    std::getline(lines, line);
    EXPECT_EQ(line, "t_us, _x1_mm, _y1_mm, _z1_mm, _x2_mm, _y2_mm, _z2_mm, _x3_mm, _y3_mm, _z3_mm "
                    "\r");
    int records = 0;
    while (std::getline(lines, line)) {
        ++records;
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 9) << line;
    }
    EXPECT_EQ(records, 3); // after the first step, at 1 µs and at 2 µs
    EXPECT_NE(all.find("2.00000000000000E+000, 2.00000000000000E+000"), std::string::npos);

    // The reader sees the same frames; a frame cut short by a crash of the writer is dropped.
    TrajectoryReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(dir / "three.trj", error)) << error;
    EXPECT_EQ(reader.IonCount(), 3);
    EXPECT_EQ(reader.Colours().size(), 3u);
    std::filesystem::resize_file(dir / "three.trj", SizeOf(dir / "three.trj") - 10);
    ASSERT_TRUE(reader.Open(dir / "three.trj", error));
    double time = 0;
    std::vector<std::array<double, 7>> states;
    int frames = 0;
    while (reader.NextFrame(time, states))
        ++frames;
    EXPECT_EQ(frames, 2);
    EXPECT_DOUBLE_EQ(time, 1.0);
    EXPECT_DOUBLE_EQ(states[1][2], 2.0); // the resting ion's y

    // A file that is not a trajectory is refused with a message; a missing one does nothing.
    std::ofstream(dir / "junk.trj") << "not a trajectory at all, just text of some length";
    EXPECT_FALSE(ExportTrajectory(b.sim, dir / "junk.trj", dir / "junk.txt"));
    EXPECT_TRUE(b.msgs.AnyShownContaining("is not a trajectory file"));
    EXPECT_FALSE(ExportTrajectory(b.sim, dir / "none.trj", dir / "none.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.txt"));
    std::filesystem::remove_all(dir);
}

TEST(TrajectoryFile, AFullDiskIsAnErrorAndKeepsThePreviousRecording) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "morvik_trj_full";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        std::ofstream old(dir / "run.trj", std::ios::binary);
        old << "previous";
    }
    Bench b;
    b.sim.workbench.Folder = dir;
    b.sim.workbench.TrajectoryName = "run.trj";
    b.AddCube(100);
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0})});
    b.sim.run.RecordTrajectories = true;
    RunControls controls;
    controls.Tstop_ms = 0.002;
    controls.IntegrationStep_ns = 1000.0 / 128;
    controls.SamplingStep = 1000;

    // A run that completes replaces the file; until then the previous one is in place.
    struct Checking : Recorder {
        std::filesystem::path path;
        bool oldSeen = false;
        void Sample(Simulation& sim) override {
            Recorder::Sample(sim);
            std::ifstream in(path);
            std::string text;
            in >> text;
            oldSeen |= text == "previous";
        }
    } ok;
    ok.path = dir / "run.trj";
    Fly(b.sim, controls, ok);
    EXPECT_TRUE(ok.oldSeen);
    EXPECT_EQ(SizeOf(dir / "run.trj"), 8u);
    EXPECT_TRUE(ok.file.CloseTrajectoryFile());
    EXPECT_EQ(SizeOf(dir / "run.trj"), 28u + 4 + 3 * 64u);

    // A file-size limit stands in for a full disk: writes past 100 bytes fail.
    std::filesystem::remove(dir / "run.trj");
    {
        std::ofstream old(dir / "run.trj", std::ios::binary);
        old << "previous";
    }
    b.Place({Bench::MakeIon(100, 1, {0, 0, 0}, {1, 0, 0})});
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tiny = saved;
    tiny.rlim_cur = 100;
    setrlimit(RLIMIT_FSIZE, &tiny);
    Recorder full;
    Fly(b.sim, controls, full);
    const bool closed = full.file.CloseTrajectoryFile();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(b.msgs.AnyShownContaining("File too large"));
    EXPECT_TRUE(b.msgs.AnyShownContaining("the previous trajectory file is kept"));
    EXPECT_EQ(SizeOf(dir / "run.trj"), 8u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary
    std::filesystem::remove_all(dir);
}
