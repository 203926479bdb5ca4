#include "workbench/TrajectoryFile.h"

#include <cstring>
#include <random>
#include <vector>

#include "engine/Simulation.h"
#include "engine/text/BinaryIO.h"
#include "engine/text/Format.h"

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

bool ExportTrajectory(Simulation& sim, const std::filesystem::path& trajectory,
                      const std::filesystem::path& text) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(trajectory, ec)) return false;
    std::ifstream in(trajectory, std::ios::binary);
    const auto size = std::filesystem::file_size(trajectory, ec);
    if (!in || ec || size == 0) return false;
    std::vector<std::byte> head(28);
    if (size < head.size() || !in.read(reinterpret_cast<char*>(head.data()), 28)) {
        sim.messages.ShowError("STOP in ExportTrajectory()\r\n" + trajectory.string() +
                               " is not a trajectory file: its header is truncated.");
        return false;
    }
    BinaryReader header(head);
    header.ReadDouble("the version");
    header.ReadDouble("the first sample time");
    header.ReadDouble("the sampling interval");
    const std::int32_t n = header.ReadInt32("the ion count");
    if (n <= 0 || n >= kMaxTrajectoryIons || size < TrajectoryFile::HeaderSize(n)) {
        sim.messages.ShowError(FormatText("STOP in ExportTrajectory()\r\n%s is not a trajectory "
                                          "file: it announces %d ions.",
                                          trajectory.string(), n));
        return false;
    }
    in.seekg(std::streamoff(TrajectoryFile::HeaderSize(n)));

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
    std::vector<std::byte> record(TrajectoryFile::RecordSize(n));
    // A record cut short by a crash is left out.
    while (in.read(reinterpret_cast<char*>(record.data()), std::streamsize(record.size()))) {
        BinaryReader r(record);
        out << FormatText("%e", r.ReadDouble());
        for (std::int32_t i = 0; i < n; ++i) {
            double s[7];
            r.ReadDoubles(s);
            out << FormatText(", %e, %e, %e", s[1], s[2], s[3]);
        }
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
