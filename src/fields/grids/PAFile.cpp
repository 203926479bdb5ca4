/*
 * Reads and writes potential-array files and keeps the model's list of loaded grids. A load runs
 * ReturnPAgrid, then ReadPAHeader (raw header words, then checks), a memory charge, MakeGrid by
 * header kind, and ReadPA. ReadPA restores electrode-flagged node values, hands them to the grid
 * and, for ".EPA" names, reads three field blocks through ReadExtended. The statistics functions
 * move call counters from the evaluation cache onto the grids and report them. MakePAData and
 * WritePA build and write files in the same layout.
 */
#include "fields/grids/PAFile.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <fstream>

#include "core/EvalCache.h"
#include "core/MemoryBudget.h"
#include "core/Messages.h"
#include "core/text/BinaryIO.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

std::string Upper(std::string s) {
    // Characters go through unsigned char because std::toupper is undefined for negative char
    // values.
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string UpperExtension(const std::filesystem::path& path) {
    return Upper(path.extension().string());
}

// Reads `count` little-endian doubles starting at byte `offset`.
bool ReadDoublesAt(const std::filesystem::path& path, std::uint64_t offset, std::int64_t count,
                   TPAdataArray& out, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path.string();
        return false;
    }
    in.seekg(static_cast<std::streamoff>(offset));
    out.assign(static_cast<std::size_t>(count), 0.0);
    in.read(reinterpret_cast<char*>(out.data()),
            static_cast<std::streamsize>(count * static_cast<std::int64_t>(sizeof(double))));
    // A short read leaves gcount below count·8, including when the file ends before offset, and
    // clears out so no partial data is returned.
    if (in.gcount() != static_cast<std::streamsize>(count * 8)) {
        out.clear();
        error = FormatText("%s ends before the %d values its header promises", path.string(),
                           static_cast<long long>(count));
        return false;
    }
    // The file holds little-endian doubles, so on big-endian hosts each value's eight bytes are
    // reversed. The loop moves the lowest byte of bits into swapped on each round.
    if constexpr (std::endian::native == std::endian::big) {
        for (double& v : out) {
            std::uint64_t bits = std::bit_cast<std::uint64_t>(v), swapped = 0;
            for (int b = 0; b < 8; ++b, bits >>= 8)
                swapped = (swapped << 8) | (bits & 0xFF);
            v = std::bit_cast<double>(swapped);
        }
    }
    return true;
}

} // namespace

PAKind KindOfHeader(const PAHeader& h) {
    // Symmetry is tested first, so a cylindrical header with nz > 1 is still cylindrical.
    if (h.symmetry == 0) return PAKind::Cylindrical;
    return h.nz == 1 ? PAKind::Planar2D : PAKind::Planar3D;
}

std::unique_ptr<TGrid> MakeGrid(PAKind kind) {
    switch (kind) {
    case PAKind::Cylindrical:
        return std::make_unique<TCYLgrid>();
    case PAKind::Planar2D:
        return std::make_unique<T2Dgrid>();
    default:
        return std::make_unique<T3Dgrid>();
    }
}

bool IsPotentialArrayName(const std::filesystem::path& path) {
    const std::string ext = UpperExtension(path);
    // rfind at position 0 is a prefix test, so ".PA0" and ".PAX" match as well. ".EPA" needs its
    // own test because it does not begin with ".PA".
    return ext.rfind(".PA", 0) == 0 || ext.rfind(".EPA", 0) == 0;
}

bool IsExtendedArrayName(const std::filesystem::path& path) {
    return UpperExtension(path).rfind(".EPA", 0) == 0;
}

bool ReadPAHeaderWords(const std::filesystem::path& path, PAHeader& h, std::string& error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = "File not found : " + path.string();
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::array<std::byte, kPAHeaderBytes> bytes{};
    in.read(reinterpret_cast<char*>(bytes.data()), kPAHeaderBytes);
    if (in.gcount() != static_cast<std::streamsize>(kPAHeaderBytes)) {
        error = FormatText("%s is too short for a potential-array header (%d bytes)", path.string(),
                           static_cast<long long>(kPAHeaderBytes));
        return false;
    }
    BinaryReader r(bytes);
    // Two int32 words, a double and four int32 words make 32 bytes, which matches kPAHeaderBytes.
    h.mode = r.ReadInt32("mode");
    h.symmetry = r.ReadInt32("symmetry");
    h.maxVoltage = r.ReadDouble("max voltage");
    h.nx = r.ReadInt32("nx");
    h.ny = r.ReadInt32("ny");
    h.nz = r.ReadInt32("nz");
    h.mirror = r.ReadInt32("mirror");
    return true;
}

bool ReadPAHeader(const std::filesystem::path& path, PAHeader& h, std::string& error) {
    if (!ReadPAHeaderWords(path, h, error)) return false;
    std::error_code ec;
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    // An unreadable size counts as 0, so the length check below fails rather than passes.
    if (ec) size = 0;
    if (h.nx < 1 || h.ny < 1 || h.nz < 1) {
        error =
            FormatText("%s: node counts %d*%d*%d are not valid", path.string(), h.nx, h.ny, h.nz);
        return false;
    }
    // Points saturates, so an overflowing node product still exceeds kMaxGridPoints instead of
    // wrapping below it.
    const std::int64_t points = h.Points();
    if (points > kMaxGridPoints) {
        error = FormatText("%s: %d*%d*%d nodes exceed the limit of %d nodes per array",
                           path.string(), h.nx, h.ny, h.nz, static_cast<long long>(kMaxGridPoints));
        return false;
    }
    if (!std::isfinite(h.maxVoltage) || h.maxVoltage <= 0) {
        error = FormatText("%s: the max voltage %g is not a positive number", path.string(),
                           h.maxVoltage);
        return false;
    }
    // An ".EPA" file holds the node values plus three field blocks. A 10×10×1 array needs 32 + 800
    // = 832 bytes as ".PA" and 32 + 3200 = 3232 bytes as ".EPA".
    const std::uint64_t blocks = IsExtendedArrayName(path) ? 4 : 1;
    const std::uint64_t needed = kPAHeaderBytes + blocks * 8 * static_cast<std::uint64_t>(points);
    if (size < needed) {
        error = FormatText("%s has %d bytes but its header promises %d", path.string(),
                           static_cast<long long>(size), static_cast<long long>(needed));
        return false;
    }
    return true;
}

bool ReadPA(TGrid& grid, const std::filesystem::path& path, Messages& messages,
            std::string& error) {
    // Dropping the old data first means any failure before SetData leaves the grid empty.
    grid.DropData();
    messages.Log("Loading field from file: " + path.string());
    PAHeader h;
    if (!ReadPAHeader(path, h, error)) return false;
    grid.MaxVoltage = h.maxVoltage;
    // Each mirror flag is one bit of the header word: bit 0 for x, bit 1 for y, bit 2 for z.
    grid.Xmirror = (h.mirror & 1) ? 1 : 0;
    grid.Ymirror = (h.mirror & 2) ? 1 : 0;
    grid.Zmirror = (h.mirror & 4) ? 1 : 0;
    grid.FileName = path.string();
    const char* label = KindOfHeader(h) == PAKind::Cylindrical ? "Cyllindrical PA : %d*%d*%d points"
                        : h.nz == 1                            ? "Planar 2D PA : %d*%d*%d points"
                                                               : "Planar 3D PA : %d*%d*%d points";
    messages.Log(FormatText(label, h.nx, h.ny, h.nz));
    messages.ShowProgress(5, 0);
    TPAdataArray values;
    if (!ReadDoublesAt(path, kPAHeaderBytes, h.Points(), values, error)) return false;
    messages.ShowProgress(5, 1);
    // Stored values above maxVoltage are electrode points written with 2·maxVoltage added, so
    // subtracting it restores the potential. With maxVoltage 100, a stored 150 reads as -50.
    // Non-finite values are refused before this test.
    const double twice = 2 * h.maxVoltage;
    for (double& v : values) {
        if (!std::isfinite(v)) {
            error = path.string() + " holds a node value that is not a finite number";
            return false;
        }
        if (v > h.maxVoltage) v -= twice;
    }
    messages.ShowProgress(5, 2);
    // SetData's own message is kept and prefixed with the path.
    if (!grid.SetData(h.nx, h.ny, h.nz, std::move(values), error)) {
        error = path.string() + ": " + error;
        return false;
    }
    // ReadExtended reads grid.npoints, so it must follow SetData. Its failure drops the node
    // values too.
    if (IsExtendedArrayName(path) && !ReadExtended(grid, path, messages, error)) {
        grid.DropData();
        return false;
    }
    return true;
}

bool ReadExtended(TGrid& grid, const std::filesystem::path& path, Messages& messages,
                  std::string& error) {
    const std::int64_t n = grid.npoints;
    messages.Log("Loading Ex, Ey, Ez arrays from file " + path.filename().string() + "...");
    TPAdataArray blocks[3];
    for (int b = 0; b < 3; ++b) {
        // Block b starts after the node values and the b field blocks before it. For 100 nodes Ex
        // starts at 832, Ey at 1632 and Ez at 2432.
        const std::uint64_t offset = kPAHeaderBytes + static_cast<std::uint64_t>(8 * n) * (b + 1);
        if (!ReadDoublesAt(path, offset, n, blocks[b], error)) return false;
        for (double v : blocks[b])
            if (!std::isfinite(v)) {
                error = path.string() + " holds a field value that is not a finite number";
                return false;
            }
        messages.ShowProgress(5, 3 + b);
    }
    return grid.SetFieldData(std::move(blocks[0]), std::move(blocks[1]), std::move(blocks[2]),
                             error);
}

int ReturnPAgrid(GridStore store, const std::filesystem::path& path) {
    // Whole upper-cased paths are compared over slots 1 to Count, so a match returns the loaded
    // grid without touching the file.
    const std::string wanted = Upper(path.string());
    for (int slot = 1; slot <= store.grids.Count(); ++slot)
        if (Upper(store.grids[slot].FileName) == wanted) {
            store.messages.Log(
                FormatText("   field \"%s\" was already loaded in slot #%d.", path.string(), slot));
            return slot;
        }
    if (!IsPotentialArrayName(path)) {
        store.messages.ShowError("STOP in ReturnPAgrid()\r\nData file  " + path.string() +
                                 " is not PA or EPA file");
        return 0;
    }
    PAHeader h;
    std::string error;
    if (!ReadPAHeader(path, h, error)) {
        store.messages.ShowError("STOP in ReturnPAgrid()\r\n" + error);
        return 0;
    }
    // A potential and an electrode flag per node.
    if (!store.memory.Charge(static_cast<std::uint64_t>(h.Points()), sizeof(double) + 1,
                             "the potential array " + path.filename().string(), error)) {
        store.messages.ShowError("STOP in ReturnPAgrid()\r\n" + error);
        return 0;
    }
    std::unique_ptr<TGrid> grid = MakeGrid(KindOfHeader(h));
    if (!ReadPA(*grid, path, store.messages, error)) {
        store.messages.ShowError("STOP in ReturnPAgrid()\r\n" + error);
        return 0;
    }
    // Only a completely read grid is added; every failure above returns 0 and leaves the list
    // unchanged.
    return store.grids.Add(std::move(grid));
}

void CollectGridCalls(ModelList<TGrid>& grids, EvalCache& cache) {
    // A cache entry counts only for the grid whose arrays pointer and stamp both match. Entries
    // matching no current grid are lost when the counters are zeroed below.
    for (const GridCallCount& c : cache.GridCalls())
        for (int slot = 1; slot <= grids.Count(); ++slot) {
            TGrid& g = grids[slot];
            if (g.Arrays() == c.grid && g.Arrays()->stamp == c.stamp) {
                g.TotalCalls += c.TotalCalls;
                g.SavedCalls += c.SavedCalls;
                break;
            }
        }
    cache.evicted.clear();
    for (auto& lane : cache.lanes)
        lane.TotalCalls = lane.SavedCalls = 0;
    cache.TotalCalls = cache.SavedCalls = 0;
}

void ResetGridStatistics(ModelList<TGrid>& grids) {
    for (int slot = 0; slot <= grids.Count(); ++slot) {
        grids[slot].TotalCalls = 0;
        grids[slot].SavedCalls = 0;
    }
}

std::vector<std::string> GridCacheReport(const ModelList<TGrid>& grids) {
    std::vector<std::string> lines;
    for (int slot = 1; slot <= grids.Count(); ++slot) {
        const TGrid& g = grids[slot];
        lines.push_back(g.FileName);
        lines.push_back("    TotalCalls= " + FormatInt(g.TotalCalls));
        // The percentage appears only when there were calls, which avoids a division by zero. 150
        // saved of 200 gives "    SavedCalls= 150      75%".
        if (g.TotalCalls > 0)
            lines.push_back("    SavedCalls= " + FormatInt(g.SavedCalls) +
                            FormatText("  %6.0f", 100.0 * static_cast<double>(g.SavedCalls) /
                                                      static_cast<double>(g.TotalCalls)) +
                            "%");
    }
    return lines;
}

void ClearGridCache(ModelList<TGrid>& grids) {
    grids.Clear();
}

PAFileData MakePAData(int symmetry, int nx, int ny, int nz, int mirror, double maxVoltage,
                      const std::function<double(int, int, int)>& potential,
                      const std::function<bool(int, int, int)>& electrode) {
    PAFileData d;
    // Written files always carry mode 1.
    d.header.mode = 1;
    d.header.symmetry = symmetry;
    d.header.maxVoltage = maxVoltage;
    d.header.nx = nx;
    d.header.ny = ny;
    d.header.nz = nz;
    d.header.mirror = mirror;
    d.values.reserve(static_cast<std::size_t>(d.header.Points()));
    // x varies fastest, then y, then z, so node (i,j,k) lands at index i + nx·(j + ny·k).
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                const double v = potential(i, j, k);
                // An empty electrode function marks no node. Marked nodes get 2·maxVoltage added,
                // which ReadPA subtracts again on reading.
                d.values.push_back(electrode && electrode(i, j, k) ? v + 2 * maxVoltage : v);
            }
    return d;
}

bool WritePA(const std::filesystem::path& path, const PAFileData& d, std::string& error) {
    BinaryWriter w;
    // The header goes out in the order ReadPAHeaderWords reads it. Empty field blocks add no
    // bytes; whether a reader expects them depends only on the file's extension.
    w.WriteInt32(d.header.mode);
    w.WriteInt32(d.header.symmetry);
    w.WriteDouble(d.header.maxVoltage);
    w.WriteInt32(d.header.nx);
    w.WriteInt32(d.header.ny);
    w.WriteInt32(d.header.nz);
    w.WriteInt32(d.header.mirror);
    for (const TPAdataArray* block : {&d.values, &d.Ex, &d.Ey, &d.Ez})
        for (double v : *block)
            w.WriteDouble(v);
    // The whole byte buffer is assembled first and handed to WriteFileAtomically in one call.
    return WriteFileAtomically(path, std::span<const std::byte>(w.Bytes()), error);
}

} // namespace morvik
