#pragma once

// A geometry file (".geo"): the potential array to compute and the electrodes in it. It is read
// with the line grammar of every Morvik text file ("key = value", ";" comments, blocks closed by
// "end"); docs/geometry.md is its reference.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "solver/Solids.h"

namespace morvik {

enum class ArrayKind { Planar3D, Planar2D, Cylindrical };

// What the potential does on an outer face of the array that is not a mirror plane.
enum class FaceRule { Grounded, Neumann };

struct Electrode {
    int number = 1; // fast-adjust array ".pa<number>"; 0: fixed, kept in ".pa0"
    double voltage = 0;
    std::string title;
    std::vector<Solid> solids, subtracted;
    std::vector<int> solidLines, subtractedLines;
    int line = 0; // the "Electrode =" line

    bool Contains(const Vec3& p) const;
    Box3 Bounds() const;
};

struct Geometry {
    std::string fileName; // as given, for messages
    ArrayKind kind = ArrayKind::Planar3D;
    std::array<int, 3> nodes{1, 1, 1};
    double step = 1; // mm per grid unit
    std::array<bool, 3> mirror{false, false, false};
    // xmin, xmax, ymin, ymax, zmin, zmax. A min face with a mirror is a symmetry plane and the
    // ymin face of a cylindrical array is its axis; their rules are not used.
    std::array<FaceRule, 6> faces{};
    double tolerance = 0; // volts; 0: 1e-6 of the largest electrode voltage
    std::vector<Electrode> electrodes;
    int nodesLine = 0;

    int Dimensions() const { return kind == ArrayKind::Planar3D ? 3 : 2; }
    std::int64_t NodeCount() const {
        return static_cast<std::int64_t>(nodes[0]) * nodes[1] * nodes[2];
    }
    double Extent(int axis) const { return (nodes[axis] - 1) * step; }
    // The space the array stands for, mirrored halves included; a cylindrical array is its
    // (axis, radius) half plane at z = 0, a 2D array its plane z = 0.
    Box3 Domain() const;
    double LargestVoltage() const;
    double Tolerance() const; // the tolerance in force, volts
    // Where a node lies (mm): the solids are tested there.
    Vec3 NodePoint(double i, double j, double k) const {
        return {i * step, j * step, Dimensions() == 3 ? k * step : 0.0};
    }
};

// Bytes the solver needs per node, all its grids together: used to refuse arrays larger than the
// memory allows before anything is allocated.
inline constexpr double kSolverBytesPerNode = 24;

// Parses a geometry text. `fileName` names the file in errors ("lens.geo, line 12: …"). Checks
// every line, the node counts against the memory limit, that there is at least one electrode and
// that every solid reaches into the array. On failure `error` says why and where.
bool ParseGeometry(std::string_view text, std::string_view fileName, Geometry& geometry,
                   std::string& error, std::uint64_t memoryBytes = 0);
bool LoadGeometry(const std::filesystem::path& path, Geometry& geometry, std::string& error);

// The memory this machine has, in bytes (0 when unknown).
std::uint64_t PhysicalMemoryBytes();

} // namespace morvik
