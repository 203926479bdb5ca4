#pragma once

// Where a field sits in its region, or a region on the work bench: an origin and three angles,
// with the rotation they make. Fields and regions spell the origin's keys, lines and rows
// differently in their blocks, so the spelling is data and the reading, writing and editing are
// written once here.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/ParameterRows.h"
#include "core/Rotation.h"
#include "core/Vec3.h"

namespace morvik {

class TextWriter;

// Files up to this version wrote Phi and Psi the other way round.
inline constexpr double kLastVersionWithSwappedAngles = 5.0801;

// How one kind of placed object names its placement in a block and in the parameter grid.
struct PlacementSpelling {
    std::array<std::string_view, 3> keys;       // block keys of the origin ("Xrel", "Xo")
    std::array<std::string_view, 3> lines;      // what precedes an origin number in a block
    std::array<std::string_view, 3> angleLines; // what precedes an angle (degrees) in a block
    std::array<std::string_view, 3> rows;       // grid rows of the origin
};

class Placement {
public:
    Vec3 Origin;
    long double Phi = 0, Thet = 0, Psi = 0; // radians
    Rotation Rot;

    void BuildRotation() { Rot = Rotation::Build(Phi, Thet, Psi); }
    double PhiDeg() const { return RadToDeg(Phi); }
    double ThetDeg() const { return RadToDeg(Thet); }
    double PsiDeg() const { return RadToDeg(Psi); }

    // A point of the outer frame into the own frame (shift, then rotation), and back.
    Vec3 ToLocal(const Vec3& p) const { return Rot.ToLocal(p - Origin); }
    Vec3 PointToWorkBench(const Vec3& local) const { return Origin + Rot.ToWorkBench(local); }
    // Difference vectors (fields, velocities) turn without the shift.
    Vec3 VectorToLocal(const Vec3& v) const { return Rot.ToLocal(v); }
    Vec3 VectorToWorkBench(const Vec3& v) const { return Rot.ToWorkBench(v); }

    // Takes a block line whose key is the origin's or an angle's; false for any other key.
    // The rotation is built by the owner when its block ends.
    bool LoadPlacementKey(std::string_view key, std::string_view value, double fileVersion,
                          const PlacementSpelling& spelling);
    // The origin lines, then the angle lines, each only when not zero.
    void SavePlacementLines(TextWriter& out, const std::string& indent,
                            const PlacementSpelling& spelling) const;
    // The origin rows, then "Phi [deg]", "Thet [deg]", "Psi [deg]".
    void ListPlacementRows(ParameterList& rows, const std::string& category,
                           const PlacementSpelling& spelling) const;
    // Applies a grid edit of a placement row (an angle rebuilds the rotation); nothing for any
    // other row. Text that is not a number leaves the placement unchanged.
    std::optional<EditResult> SetPlacementRow(std::string_view name, std::string_view text,
                                              const PlacementSpelling& spelling);
};

} // namespace morvik
