#pragma once

// The solids electrodes are made of. Each solid answers one question, "is this point inside?",
// in millimetres of the array frame; the solver finds electrode surfaces between nodes by
// bisecting that answer, so a new solid needs no surface or normal code of its own.

#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/Vec3.h"

namespace morvik {

struct Box3 {
    Vec3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::infinity()};
    Vec3 hi{-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};
    static Box3 Everything();
    void Add(const Vec3& p);
    bool Intersects(const Box3& other) const;
};

enum class SolidKind {
    Box,
    Cylinder,
    Tube,
    Cone,
    Sphere,
    HalfSpace,
    Hyperboloid,
    HyperbolicRod,
    Rod,
    Extrude,
    Revolve
};

// One row per solid: the key that introduces it in a geometry file and the numbers it takes.
struct SolidKindInfo {
    SolidKind kind;
    std::string_view word;
    std::string_view syntax; // shown in errors, so a user sees what the line should look like
};
const std::vector<SolidKindInfo>& SolidKinds();
const SolidKindInfo* FindSolidKind(std::string_view word); // letter case ignored

enum class HyperboloidPart { Ring, Caps, UpperCap, LowerCap };

struct Solid {
    SolidKind kind = SolidKind::Box;
    // Box: lo, hi. Cylinder, Tube, Cone: axis from a to b. Sphere: centre a. HalfSpace: point a,
    // inward normal n. Hyperboloid: centre a, unit axis n.
    Vec3 a, b, n;
    // Cylinder r0; Tube r0 (inner), r1 (outer); Cone r0 at a, r1 at b; Sphere r0;
    // Hyperboloid r0, z0 (asymptote scale), rMax, zMax; rods: r0 (field radius), r1 (rod radius
    // or the rods' outer limit), angle in radians, order (poles / 2).
    double r0 = 0, r1 = 0, z0 = 0, rMax = 0, zMax = 0, angle = 0;
    int order = 2;
    HyperboloidPart part = HyperboloidPart::Ring;
    // Rods, Extrude and Revolve: the axis (0 x, 1 y, 2 z), its transverse position (c1, c2) and
    // the axial extent from..to.
    int axis = 2;
    double c1 = 0, c2 = 0, from = 0, to = 0;
    std::vector<std::array<double, 2>> polygon; // Extrude: (u, v) in the plane; Revolve: (a, r)

    bool Contains(const Vec3& p) const;
    Box3 Bounds() const;
    // True unless the solid certainly misses the box (a half-space is tested at the corners).
    bool MayIntersect(const Box3& box) const;
};

// Parses the value of a solid line ("Box = 0, 10, 0, 10, 0, 10"); on failure `error` says what
// the line should hold.
bool ParseSolid(const SolidKindInfo& info, std::string_view value, Solid& solid,
                std::string& error);

} // namespace morvik
