#pragma once

// Potential-array files (".PA" and every extension beginning with it, and the extended ".EPA"
// with three field blocks) and the grid cache: each file is read once into a grid in
// the model's grid list and shared by every field that names it.

#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fields/FieldStores.h"
#include "fields/grids/Grid.h"

namespace morvik {

class Messages;
struct EvalCache;

// The 32-byte header of a potential-array file.
struct PAHeader {
    std::int32_t mode = 0;
    std::int32_t symmetry = 1; // 0 cylindrical, any other value planar
    double maxVoltage = 100000;
    std::int32_t nx = 0, ny = 0, nz = 0;
    std::int32_t mirror = 0; // bit 0: x, bit 1: y, bit 2: z
    // Saturates instead of overflowing for absurd counts; 0 when a count is not positive.
    std::int64_t Points() const {
        if (nx <= 0 || ny <= 0 || nz <= 0) return 0;
        const long double p = static_cast<long double>(nx) * ny * nz;
        return p > 9.0e18L ? INT64_MAX : static_cast<std::int64_t>(nx) * ny * nz;
    }
};
inline constexpr std::size_t kPAHeaderBytes = 32;

enum class PAKind { Cylindrical, Planar2D, Planar3D };
// Symmetry 0 is cylindrical whatever nz is; otherwise nz = 1 is planar 2D.
PAKind KindOfHeader(const PAHeader& header);
std::unique_ptr<TGrid> MakeGrid(PAKind kind);

// True when the upper-cased extension begins with ".PA" or ".EPA".
bool IsPotentialArrayName(const std::filesystem::path& path);
bool IsExtendedArrayName(const std::filesystem::path& path);

// Reads the eight header words without judging them (kind detection; image files share the
// layout of the first 32 bytes).
bool ReadPAHeaderWords(const std::filesystem::path& path, PAHeader& header, std::string& error);

// Reads and checks the header: node counts of at least 1, at most kMaxGridPoints nodes, a
// positive finite max voltage, and a file long enough for the node values (and the three field
// blocks of an ".EPA" file). On failure `error` says why.
bool ReadPAHeader(const std::filesystem::path& path, PAHeader& header, std::string& error);

// Reads the file into the grid: node values with electrode points reduced by 2·max voltage,
// then, for ".EPA" files, the field blocks. On failure the grid is left empty.
bool ReadPA(TGrid& grid, const std::filesystem::path& path, Messages& messages, std::string& error);
bool ReadExtended(TGrid& grid, const std::filesystem::path& path, Messages& messages,
                  std::string& error);

// The slot of the array of that path (compared ignoring letter case), loading it on first use;
// 0 with an error message when the file is refused or cannot be read. A failed load adds no
// slot.
int ReturnPAgrid(GridStore store, const std::filesystem::path& path);

// Adds the call counters of a finished run's evaluation cache to the grids they came from and
// zeroes them in the cache.
void CollectGridCalls(ModelList<TGrid>& grids, EvalCache& cache);
// Zeroes TotalCalls and SavedCalls of every cached grid.
void ResetGridStatistics(ModelList<TGrid>& grids);
// The lines of the cache report: per grid its path, "    TotalCalls= n" and, when n > 0,
// "    SavedCalls= m  pct%".
std::vector<std::string> GridCacheReport(const ModelList<TGrid>& grids);
void ClearGridCache(ModelList<TGrid>& grids);

// What a potential-array file holds, for writing arrays of our own.
struct PAFileData {
    PAHeader header;
    TPAdataArray values;     // as stored: electrode points carry their potential + 2·maxVoltage
    TPAdataArray Ex, Ey, Ez; // written after the values when not empty (".EPA")
};

// Fills node values from a potential given at node indices; nodes where `electrode` is true
// are stored as electrode points.
PAFileData MakePAData(int symmetry, int nx, int ny, int nz, int mirror, double maxVoltage,
                      const std::function<double(int, int, int)>& potential,
                      const std::function<bool(int, int, int)>& electrode = {});

// Writes the file atomically; the field blocks are written when present.
bool WritePA(const std::filesystem::path& path, const PAFileData& data, std::string& error);

} // namespace morvik
