#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text/SafeFile.h"

namespace morvik {

class Messages;

class Simulation;

// The binary trajectory file: a header (file version, next sample time, sampling interval, ion
// count, one colour per ion) and one record per sample (the time, then the seven-double state of
// every ion of the store). Little-endian on every host.
class TrajectoryFile {
public:
    static constexpr std::size_t HeaderSize(std::int32_t ions) {
        return 28 + 4 * std::size_t(ions);
    }
    static constexpr std::size_t RecordSize(std::int32_t ions) {
        return 8 + 56 * std::size_t(ions);
    }

    // The file of the current model: its folder and the trajectory name.
    static std::filesystem::path PathOf(const Simulation& sim);

    // Starts a new recording and writes the header. The records go into a temporary beside the
    // file; the previous trajectory stays in place until CloseTrajectoryFile completes the new
    // one. False (with a message) when the temporary cannot be made.
    bool OpenTrajectoryFile(Simulation& sim);
    // Appends the state of every ion. The first failed write (a full disk) is reported as an
    // error; recording stops there and the previous file is kept.
    void WriteTrajectoryRecord(const Simulation& sim);
    // Completes the recording and puts it in the file's place. False (with a message) when a
    // write failed or the file cannot be replaced; true when nothing was being recorded.
    bool CloseTrajectoryFile();
    bool IsOpen() const { return out_.IsOpen(); }
    bool Failed() const { return out_.Failed(); }
    // Puts the records written so far in the file's place and goes on recording into it, so a
    // replay sees them while recording goes on (the window between runs). The previous file is
    // replaced from here.
    void Flush();

private:
    void ReportFailure(const std::string& error);

    AtomicFileWriter out_;
    Messages* messages_ = nullptr;
    std::int32_t ions_ = 0;
    bool reported_ = false;
};

// Reads a trajectory file frame by frame (the section view replays it, the text export
// tabulates it). A frame cut short by a crash of the writer ends the file.
class TrajectoryReader {
public:
    // False, with the reason in `error`, when the file is missing, empty or not a trajectory
    // file (a header cut short, an ion count outside 1..1000000).
    bool Open(const std::filesystem::path& path, std::string& error);
    std::int32_t IonCount() const { return ions_; }
    const std::vector<std::int32_t>& Colours() const { return colours_; }
    double StartTime() const { return start_; }
    double SamplingStep() const { return step_; }
    // The next frame: its time and the seven-double state of every ion. False at the end.
    bool NextFrame(double& time, std::vector<std::array<double, 7>>& states);

private:
    std::ifstream in_;
    std::int32_t ions_ = 0;
    double start_ = 0, step_ = 0;
    std::vector<std::int32_t> colours_;
    std::vector<std::byte> record_;
};

// Writes the text table of positions of a trajectory file. False (with a message) when the file
// is missing or is not a trajectory file; an empty file writes nothing.
bool ExportTrajectory(Simulation& sim, const std::filesystem::path& trajectory,
                      const std::filesystem::path& text);

} // namespace morvik
