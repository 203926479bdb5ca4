/*
 * Writes a binary trajectory recording, reads it back, and exports it as a text table.
 * TrajectoryFile opens the file with a header (version, first sample time, sample step, ion count
 * and one colour per ion). Each later call appends one record: the simulation time followed by
 * every ion's state doubles, with the ion count fixed when the file was opened. Only the first
 * failure after an open is reported. TrajectoryReader checks the header against the file size and
 * yields the records as frames, which ExportTrajectory turns into x, y and z columns per ion.
 */
#include "workbench/TrajectoryFile.h"

#include <cstring>
#include <vector>

#include "core/text/BinaryIO.h"
#include "core/text/Format.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

// The count read from a header must be below this value, so at most 1000000 ions are accepted.
constexpr std::int32_t kMaxTrajectoryIons = 1000001;

// Bytes are appended lowest first, so the file layout does not depend on the host's byte order.
void PutDouble(std::vector<std::byte>& buffer, double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        buffer.push_back(static_cast<std::byte>(bits >> (8 * i)));
}

} // namespace

std::filesystem::path TrajectoryFile::PathOf(const Simulation& sim) {
    const std::string name =
        sim.workbench.TrajectoryName.empty() ? "Morvik.trj" : sim.workbench.TrajectoryName;
    return sim.workbench.Folder / name;
}

void TrajectoryFile::ReportFailure(const std::string& error) {
    // Until an open sets messages_ there is nowhere to report to, and after the first report any
    // later failures stay silent.
    if (reported_ || !messages_) return;
    reported_ = true;
    messages_->ShowError("STOP in WriteTrajectoryRecord()\r\n" + error +
                         "\r\nTrajectory recording is stopped; the previous trajectory file is "
                         "kept.");
}

bool TrajectoryFile::OpenTrajectoryFile(Simulation& sim) {
    // A file still open from an earlier run is committed first, and the report flag is reset so
    // that this recording can report its own failure.
    CloseTrajectoryFile();
    messages_ = &sim.messages;
    reported_ = false;
    std::string error;
    if (!out_.Open(PathOf(sim), error)) {
        sim.messages.ShowError("STOP in TRJ_File_Initialise()\r\nUnable to initialise trajectory "
                               "file: " +
                               sim.workbench.TrajectoryName + "\r\n" + error +
                               "\r\nTrajectory Recording will be omitted.");
        return false;
    }
    // The ion count is read once here; every later record uses it, even if TotalIons changes.
    ions_ = sim.run.TotalIons;
    BinaryWriter header;
    header.WriteDouble(sim.workbench.FileVersion);
    header.WriteDouble(sim.run.NextSampleTime);
    header.WriteDouble(sim.run.SampleStepTime);
    header.WriteInt32(ions_);
    for (std::int32_t i = 0; i < ions_; ++i)
        header.WriteInt32(sim.IonStore()[i].Color);
    const auto& bytes = header.Bytes();
    if (!out_.Write(bytes.data(), bytes.size())) {
        ReportFailure(out_.Error());
        // If the header cannot be written, the output is discarded rather than committed.
        out_.Discard();
        return false;
    }
    return true;
}

void TrajectoryFile::WriteTrajectoryRecord(const Simulation& sim) {
    // Without an open file, or after a failed write, records are dropped quietly; the failure has
    // already been reported once.
    if (!out_.IsOpen() || out_.Failed()) return;
    std::vector<std::byte> record;
    record.reserve(RecordSize(ions_));
    PutDouble(record, sim.run.SimTime);
    const auto& store = sim.IonStore();
    for (std::int32_t i = 0; i < ions_; ++i)
        for (double v : store[static_cast<std::size_t>(i)].State)
            PutDouble(record, v);
    if (!out_.Write(record.data(), record.size())) ReportFailure(out_.Error());
}

void TrajectoryFile::Flush() {
    std::string error;
    if (!out_.Publish(error)) ReportFailure(error);
}

bool TrajectoryFile::CloseTrajectoryFile() {
    if (!out_.IsOpen()) return true;
    std::string error;
    if (out_.Commit(error)) return true;
    ReportFailure(error);
    return false;
}

bool TrajectoryReader::Open(const std::filesystem::path& path, std::string& error) {
    in_.close();
    ions_ = 0;
    colours_.clear();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "Trajectory file " + path.filename().string() + " does not exits.";
        return false;
    }
    const auto size = std::filesystem::file_size(path, ec);
    in_.open(path, std::ios::binary);
    if (!in_ || ec || size == 0) {
        error = path.string() + " is empty.";
        return false;
    }
    // The header is 28 bytes: three 8-byte doubles and the 4-byte ion count.
    std::vector<std::byte> head(28);
    if (size < head.size() || !in_.read(reinterpret_cast<char*>(head.data()), 28)) {
        error = path.string() + " is not a trajectory file: its header is truncated.";
        return false;
    }
    BinaryReader header(head);
    // The version is read only to move past it; its value is not checked.
    header.ReadDouble("the version");
    start_ = header.ReadDouble("the first sample time");
    step_ = header.ReadDouble("the sampling interval");
    const std::int32_t n = header.ReadInt32("the ion count");
    // The count must be positive and below the limit, and the file must be long enough for the
    // header and the colour block it announces, so a damaged count stops here before anything is
    // sized from it.
    if (n <= 0 || n >= kMaxTrajectoryIons || size < TrajectoryFile::HeaderSize(n)) {
        error = FormatText("%s is not a trajectory file: it announces %d ions.", path.string(), n);
        return false;
    }
    // Each colour takes 4 bytes, so 3 ions take 12 bytes after the 28-byte header.
    std::vector<std::byte> colours(4 * static_cast<std::size_t>(n));
    in_.read(reinterpret_cast<char*>(colours.data()), std::streamsize(colours.size()));
    BinaryReader c(colours);
    colours_.resize(static_cast<std::size_t>(n));
    for (auto& colour : colours_)
        colour = c.ReadInt32();
    ions_ = n;
    record_.resize(TrajectoryFile::RecordSize(n));
    return true;
}

bool TrajectoryReader::NextFrame(double& time, std::vector<std::array<double, 7>>& states) {
    // A frame is returned only when a whole record can be read; a truncated last record ends the
    // frames just as the end of the file does.
    if (ions_ <= 0 ||
        !in_.read(reinterpret_cast<char*>(record_.data()), std::streamsize(record_.size())))
        return false;
    BinaryReader r(record_);
    time = r.ReadDouble();
    states.resize(static_cast<std::size_t>(ions_));
    for (auto& s : states)
        r.ReadDoubles(s);
    return true;
}

bool ExportTrajectory(Simulation& sim, const std::filesystem::path& trajectory,
                      const std::filesystem::path& text) {
    TrajectoryReader reader;
    std::string error;
    if (!reader.Open(trajectory, error)) {
        // A missing or empty file is the caller's to report; a damaged one is ours.
        std::error_code ec;
        if (std::filesystem::is_regular_file(trajectory, ec) &&
            std::filesystem::file_size(trajectory, ec) > 0)
            sim.messages.ShowError("STOP in ExportTrajectory()\r\n" + error);
        return false;
    }
    const std::int32_t n = reader.IonCount();

    // Through the safe writer: a failed export never leaves half a table, and a link or the
    // mode of an existing table are kept.
    AtomicFileWriter out;
    if (!out.Open(text, error)) {
        sim.messages.ShowError("STOP in ExportTrajectory()\r\nUnable to write " + text.string() +
                               "\r\n" + error);
        return false;
    }
    std::string line = "Trajectory data from Simulation file: " + trajectory.filename().string() +
                       "\r\n-----------------------------------------------\r\nt_us";
    // For 2 ions the heading ends "t_us, _x1_mm, _y1_mm, _z1_mm, _x2_mm, _y2_mm, _z2_mm".
    for (std::int32_t i = 1; i <= n; ++i)
        line += FormatText(", _x%d_mm, _y%d_mm, _z%d_mm", i, i, i);
    line += " \r\n";
    out.Write(line);
    double time = 0;
    std::vector<std::array<double, 7>> states;
    // Reading stops at the first failed write or at the end of the complete records; Commit then
    // reports any write failure.
    while (!out.Failed() && reader.NextFrame(time, states)) {
        line = FormatText("%e", time);
        // Only elements 1 to 3 of each state are written, as the x, y and z columns.
        for (const auto& s : states)
            line += FormatText(", %e, %e, %e", s[1], s[2], s[3]);
        line += " \r\n";
        out.Write(line);
    }
    if (!out.Commit(error)) {
        sim.messages.ShowError("STOP in ExportTrajectory()\r\nUnable to write " + text.string() +
                               "\r\n" + error);
        return false;
    }
    return true;
}

} // namespace morvik
