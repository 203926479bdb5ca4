#include "workbench/TrajectoryFile.h"

#include <cstring>
#include <random>
#include <vector>

#include "core/text/BinaryIO.h"
#include "core/text/Format.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

constexpr std::int32_t kMaxTrajectoryIons = 1000001;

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

bool TrajectoryFile::TRJ_File_Initialise(Simulation& sim) {
    const std::filesystem::path path = PathOf(sim);
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    CloseTrajectoryFile();
    if (std::filesystem::remove(path, ec) && !ec) return true;
    sim.messages.ShowError("STOP in TRJ_File_Initialise()\r\nUnable to initialise trajectory "
                           "file: " +
                           sim.workbench.TrajectoryName +
                           "\r\nTrajectory Recording will be omitted.");
    return false;
}

bool TrajectoryFile::OpenTrajectoryFile(Simulation& sim) {
    if (!TRJ_File_Initialise(sim)) return false;
    out_.open(PathOf(sim), std::ios::binary | std::ios::trunc);
    if (!out_) {
        sim.messages.ShowError("STOP in TRJ_File_Initialise()\r\nUnable to initialise trajectory "
                               "file: " +
                               sim.workbench.TrajectoryName +
                               "\r\nTrajectory Recording will be omitted.");
        return false;
    }
    ions_ = sim.run.TotalIons;
    BinaryWriter header;
    header.WriteDouble(sim.workbench.FileVersion);
    header.WriteDouble(sim.run.NextSampleTime);
    header.WriteDouble(sim.run.SampleStepTime);
    header.WriteInt32(ions_);
    for (std::int32_t i = 0; i < ions_; ++i)
        header.WriteInt32(sim.IonStore()[i].Color);
    const auto& bytes = header.Bytes();
    out_.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return static_cast<bool>(out_);
}

void TrajectoryFile::WriteTrajectoryRecord(const Simulation& sim) {
    if (!out_.is_open()) return;
    std::vector<std::byte> record;
    record.reserve(RecordSize(ions_));
    PutDouble(record, sim.run.SimTime);
    const auto& store = sim.IonStore();
    for (std::int32_t i = 0; i < ions_; ++i)
        for (double v : store[static_cast<std::size_t>(i)].State)
            PutDouble(record, v);
    out_.write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
    // Samples are rare next to steps: flushing each keeps the file readable while a run goes on
    // and complete up to the last sample if the process dies.
    out_.flush();
}

void TrajectoryFile::CloseTrajectoryFile() {
    if (out_.is_open()) out_.close();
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
    std::vector<std::byte> head(28);
    if (size < head.size() || !in_.read(reinterpret_cast<char*>(head.data()), 28)) {
        error = path.string() + " is not a trajectory file: its header is truncated.";
        return false;
    }
    BinaryReader header(head);
    header.ReadDouble("the version");
    start_ = header.ReadDouble("the first sample time");
    step_ = header.ReadDouble("the sampling interval");
    const std::int32_t n = header.ReadInt32("the ion count");
    if (n <= 0 || n >= kMaxTrajectoryIons || size < TrajectoryFile::HeaderSize(n)) {
        error = FormatText("%s is not a trajectory file: it announces %d ions.", path.string(), n);
        return false;
    }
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
    std::error_code ec;

    // Written beside the target and renamed, so a failed export never leaves half a table.
    std::filesystem::path temp = text;
    temp += ".tmp" + std::to_string(std::random_device{}());
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
        sim.messages.ShowError("STOP in ExportTrajectory()\r\nUnable to write " + text.string());
        return false;
    }
    out << "Trajectory data from Simulation file: " << trajectory.filename().string() << "\r\n";
    out << "-----------------------------------------------\r\n";
    out << "t_us";
    for (std::int32_t i = 1; i <= n; ++i)
        out << FormatText(", _x%d_mm, _y%d_mm, _z%d_mm", i, i, i);
    out << " \r\n";
    double time = 0;
    std::vector<std::array<double, 7>> states;
    while (reader.NextFrame(time, states)) {
        out << FormatText("%e", time);
        for (const auto& s : states)
            out << FormatText(", %e, %e, %e", s[1], s[2], s[3]);
        out << " \r\n";
    }
    out.close();
    if (!out || (std::filesystem::rename(temp, text, ec), ec)) {
        std::filesystem::remove(temp, ec);
        sim.messages.ShowError("STOP in ExportTrajectory()\r\nUnable to write " + text.string());
        return false;
    }
    return true;
}

} // namespace morvik
