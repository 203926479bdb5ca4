/*
 * Tests whether a point, in millimetres, lies inside each kind of electrode solid, gives each
 * solid an axis-aligned bounding box, and parses solid lines. ParseSolid fills Solid's shared
 * fields with the meaning Contains and Bounds read them by, and normalises them on the way:
 * extents are sorted, the hyperboloid axis is made unit length and angles are converted to
 * radians. SolidKinds is the keyword table that FindSolidKind searches and whose usage strings
 * ParseSolid puts in its errors. Bounds and MayIntersect give a conservative test for skipping
 * solids that are far from a box.
 */
#include "solver/Solids.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

#include "core/text/LineGrammar.h"

namespace morvik {

namespace {

double Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
// Axis 0 is x, 1 is y, and any other value is z. The writable overload lets Bounds set one
// coordinate of a box corner by index.
double Coord(const Vec3& p, int axis) {
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}
double& Coord(Vec3& p, int axis) {
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

// The transverse pair of an axis, cyclic: x → (y, z), y → (z, x), z → (x, y).
int UAxis(int axis) {
    return (axis + 1) % 3;
}
int VAxis(int axis) {
    return (axis + 2) % 3;
}

// Even-odd ray test in the (u, v) plane: an edge toggles the result when it straddles v and
// crosses that line to the right of u. For the unit square and the point (0.5, 0.5), only the edge
// at u = 1 toggles, so the point is inside. The strict > on both ends means a horizontal edge
// never reaches the division. An empty polygon gives false.
bool InPolygon(const std::vector<std::array<double, 2>>& poly, double u, double v) {
    bool inside = false;
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const auto& a = poly[i];
        const auto& b = poly[j];
        if ((a[1] > v) != (b[1] > v) && u < (b[0] - a[0]) * (v - a[1]) / (b[1] - a[1]) + a[0])
            inside = !inside;
    }
    return inside;
}

// fmod leaves phi in (−2π, 2π) with its own sign, and one shift by 2π brings it into (−π, π]. For
// example, 3π/2 becomes −π/2 and −π becomes π.
double WrapAngle(double phi) {
    constexpr double twoPi = 2 * std::numbers::pi;
    phi = std::fmod(phi, twoPi);
    if (phi > std::numbers::pi) phi -= twoPi;
    if (phi <= -std::numbers::pi) phi += twoPi;
    return phi;
}

int AxisOfWord(std::string_view word) {
    if (word.size() != 1) return -1;
    switch (std::tolower(static_cast<unsigned char>(word[0]))) {
    case 'x':
        return 0;
    case 'y':
        return 1;
    case 'z':
        return 2;
    default:
        return -1;
    }
}

bool SameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

Box3 Box3::Everything() {
    const double inf = std::numeric_limits<double>::infinity();
    return {{-inf, -inf, -inf}, {inf, inf, inf}};
}

// A default Box3 has lo = +∞ and hi = −∞, so the first added point becomes both corners.
void Box3::Add(const Vec3& p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

// The intervals are closed on every axis, so boxes that only touch count as intersecting.
bool Box3::Intersects(const Box3& o) const {
    return lo.x <= o.hi.x && o.lo.x <= hi.x && lo.y <= o.hi.y && o.lo.y <= hi.y && lo.z <= o.hi.z &&
           o.lo.z <= hi.z;
}

// Built once on the first call. FindSolidKind returns pointers into this static table, and they
// stay valid for the rest of the program.
const std::vector<SolidKindInfo>& SolidKinds() {
    static const std::vector<SolidKindInfo> kinds{
        {SolidKind::Box, "Box", "Box = xmin, xmax, ymin, ymax, zmin, zmax"},
        {SolidKind::Cylinder, "Cylinder", "Cylinder = x1, y1, z1, x2, y2, z2, radius"},
        {SolidKind::Tube, "Tube", "Tube = x1, y1, z1, x2, y2, z2, inner radius, outer radius"},
        {SolidKind::Cone, "Cone", "Cone = x1, y1, z1, x2, y2, z2, radius at 1, radius at 2"},
        {SolidKind::Sphere, "Sphere", "Sphere = x, y, z, radius"},
        {SolidKind::HalfSpace, "HalfSpace", "HalfSpace = x, y, z, nx, ny, nz (n points inside)"},
        {SolidKind::Hyperboloid, "Hyperboloid",
         "Hyperboloid = Ring|Caps|Cap+|Cap-, x, y, z, ax, ay, az, r0, z0, rmax, zmax"},
        {SolidKind::HyperbolicRod, "HyperbolicRod",
         "HyperbolicRod = axis, c1, c2, from, to, angle [deg], r0, rmax [, order]"},
        {SolidKind::Rod, "Rod", "Rod = axis, c1, c2, from, to, angle [deg], r0, rod radius"},
        {SolidKind::Extrude, "Extrude",
         "Extrude = plane (xy, yz, zx...), from, to, u1, v1, u2, "
         "v2, u3, v3 ..."},
        {SolidKind::Revolve, "Revolve",
         "Revolve = axis, c1, c2, a1, r1, a2, r2, a3, r3 ... (axial, radial pairs)"},
    };
    return kinds;
}

const SolidKindInfo* FindSolidKind(std::string_view word) {
    for (const SolidKindInfo& k : SolidKinds())
        if (SameWord(k.word, word)) return &k;
    return nullptr;
}

bool Solid::Contains(const Vec3& p) const {
    switch (kind) {
    case SolidKind::Box:
        // Closed box; it relies on ParseSolid having sorted a ≤ b on each axis.
        return p.x >= a.x && p.x <= b.x && p.y >= a.y && p.y <= b.y && p.z >= a.z && p.z <= b.z;
    case SolidKind::Cylinder:
    case SolidKind::Tube:
    case SolidKind::Cone: {
        // t is p's projection onto the axis as a fraction of its length (0 at a, 1 at b). rho2 is
        // the squared distance from the axis, |q|² − (q·d)²/|d|², clamped at 0 against rounding.
        // ParseSolid rejects a coincident a and b, so |d|² is not zero.
        const Vec3 d = b - a;
        const Vec3 q = p - a;
        const double t = Dot(q, d) / Dot(d, d);
        if (t < 0 || t > 1) return false;
        const double rho2 = std::max(0.0, Dot(q, q) - t * t * Dot(d, d));
        if (kind == SolidKind::Cylinder) return rho2 <= r0 * r0;
        if (kind == SolidKind::Tube) return rho2 >= r0 * r0 && rho2 <= r1 * r1;
        // The radius varies linearly from r0 at a to r1 at b: with r0 = 2, r1 = 4 and t = 0.5 it
        // is 3.
        const double r = r0 + t * (r1 - r0);
        return rho2 <= r * r;
    }
    case SolidKind::Sphere: {
        const Vec3 q = p - a;
        return Dot(q, q) <= r0 * r0;
    }
    case SolidKind::HalfSpace:
        // Only the sign matters here, so n need not be unit length. Points on the plane are
        // inside.
        return Dot(p - a, n) >= 0;
    case SolidKind::Hyperboloid: {
        // z is the axial coordinate along the unit axis n and rho2 the squared radial distance.
        // The solid is clipped to |z| ≤ zMax and ρ ≤ rMax before the shape test.
        const Vec3 q = p - a;
        const double z = Dot(q, n);
        const double rho2 = std::max(0.0, Dot(q, q) - z * z);
        if (std::fabs(z) > zMax || rho2 > rMax * rMax) return false;
        // s = ρ²/r0² − z²/z0². The ring is the material outside the one-sheet surface s = 1, and
        // the caps lie inside the two-sheet surface s = −1, split by the sign of z. With r0 = z0 =
        // 1, the point ρ = 0, z = 1.5 gives s = −2.25, which is inside Caps and Cap+.
        const double s = rho2 / (r0 * r0) - z * z / (z0 * z0);
        switch (part) {
        case HyperboloidPart::Ring:
            return s >= 1;
        case HyperboloidPart::Caps:
            return s <= -1;
        case HyperboloidPart::UpperCap:
            return s <= -1 && z > 0;
        case HyperboloidPart::LowerCap:
            return s <= -1 && z < 0;
        }
        return false;
    }
    case SolidKind::HyperbolicRod:
    case SolidKind::Rod: {
        // w runs along the rod axis, and (u, v) is the offset from the axis line at (c1, c2) in
        // the cyclic transverse pair.
        const double w = Coord(p, axis);
        if (w < from || w > to) return false;
        const double u = Coord(p, UAxis(axis)) - c1, v = Coord(p, VAxis(axis)) - c2;
        if (kind == SolidKind::Rod) {
            // A round rod is a circle of radius r1 whose centre lies r0 + r1 from the axis in the
            // direction of angle, so its nearest point is r0 from the axis. For example, r0 = 4
            // and r1 = 5 put the centre at 9.
            const double centre = r0 + r1;
            const double du = u - centre * std::cos(angle), dv = v - centre * std::sin(angle);
            return du * du + dv * dv <= r1 * r1;
        }
        const double rho = std::hypot(u, v);
        if (rho > r1) return false;
        // The surface ρⁿ·cos(nφ) = r0ⁿ reaches r0 at φ = 0. Because cos(nφ) turns positive again
        // near the other poles, the sector |φ| ≤ π/(2n) keeps only the lobe facing angle, so one
        // rod makes one pole. For order 2 the test reads u'² − v'² ≥ r0² in rotated coordinates.
        const double phi = WrapAngle(std::atan2(v, u) - angle);
        if (std::fabs(phi) > std::numbers::pi / (2 * order)) return false;
        return std::pow(rho, order) * std::cos(order * phi) >= std::pow(r0, order);
    }
    case SolidKind::Extrude: {
        const double w = Coord(p, axis);
        if (w < from || w > to) return false;
        // For Extrude, c1 and c2 hold the two in-plane axis indices, not positions, and the
        // polygon is given in those coordinates.
        return InPolygon(polygon, Coord(p, static_cast<int>(c1)), Coord(p, static_cast<int>(c2)));
    }
    case SolidKind::Revolve: {
        // The distance from the axis is never negative, so only the part of the profile with r ≥ 0
        // can contain points.
        const double u = Coord(p, UAxis(axis)) - c1, v = Coord(p, VAxis(axis)) - c2;
        return InPolygon(polygon, Coord(p, axis), std::hypot(u, v));
    }
    }
    return false;
}

Box3 Solid::Bounds() const {
    Box3 box;
    // A disc of radius R with normal d extends R·√(1 − d_k²/|d|²) along axis k, so an axis along z
    // adds R in x and y and nothing in z. This sets all three axes of the box.
    auto aroundSegment = [&](const Vec3& p, const Vec3& q, double radius) {
        const Vec3 d = q - p;
        const double len2 = Dot(d, d);
        for (int k = 0; k < 3; ++k) {
            const double dk = Coord(d, k);
            const double extent = radius * std::sqrt(std::max(0.0, 1 - dk * dk / len2));
            Coord(box.lo, k) = std::min(Coord(p, k), Coord(q, k)) - extent;
            Coord(box.hi, k) = std::max(Coord(p, k), Coord(q, k)) + extent;
        }
    };
    auto aroundAxis = [&](double lo, double hi, double radius) {
        Coord(box.lo, axis) = lo;
        Coord(box.hi, axis) = hi;
        Coord(box.lo, UAxis(axis)) = c1 - radius;
        Coord(box.hi, UAxis(axis)) = c1 + radius;
        Coord(box.lo, VAxis(axis)) = c2 - radius;
        Coord(box.hi, VAxis(axis)) = c2 + radius;
    };
    switch (kind) {
    case SolidKind::Box:
        box.lo = a;
        box.hi = b;
        break;
    case SolidKind::Cylinder:
        aroundSegment(a, b, r0);
        break;
    case SolidKind::Tube:
        aroundSegment(a, b, r1);
        break;
    case SolidKind::Cone:
        aroundSegment(a, b, std::max(r0, r1));
        break;
    case SolidKind::Sphere:
        box.lo = a - Vec3{r0, r0, r0};
        box.hi = a + Vec3{r0, r0, r0};
        break;
    case SolidKind::HalfSpace:
        return Box3::Everything();
    case SolidKind::Hyperboloid:
        // The clipped hyperboloid lies inside a cylinder of radius rMax that reaches zMax each way
        // along n.
        aroundSegment(a - zMax * n, a + zMax * n, rMax);
        break;
    case SolidKind::HyperbolicRod:
        aroundAxis(from, to, r1);
        break;
    case SolidKind::Rod:
        // The round rod's far edge lies r0 + 2·r1 from the axis, and the square covers every
        // angle.
        aroundAxis(from, to, r0 + 2 * r1);
        break;
    case SolidKind::Extrude: {
        // The box starts empty, so the polygon's vertices alone set the in-plane ranges.
        const int ua = static_cast<int>(c1), va = static_cast<int>(c2);
        Coord(box.lo, axis) = from;
        Coord(box.hi, axis) = to;
        for (const auto& v : polygon) {
            Coord(box.lo, ua) = std::min(Coord(box.lo, ua), v[0]);
            Coord(box.hi, ua) = std::max(Coord(box.hi, ua), v[0]);
            Coord(box.lo, va) = std::min(Coord(box.lo, va), v[1]);
            Coord(box.hi, va) = std::max(Coord(box.hi, va), v[1]);
        }
        break;
    }
    case SolidKind::Revolve: {
        // ParseSolid requires at least three pairs, so polygon[0] exists. The radial extent is the
        // largest |r| in the profile.
        double lo = polygon[0][0], hi = lo, rmax = 0;
        for (const auto& v : polygon) {
            lo = std::min(lo, v[0]);
            hi = std::max(hi, v[0]);
            rmax = std::max(rmax, std::fabs(v[1]));
        }
        aroundAxis(lo, hi, rmax);
        break;
    }
    }
    return box;
}

bool Solid::MayIntersect(const Box3& box) const {
    // For other solids, the box test may accept boxes the solid misses. A half-space's signed
    // distance is linear, so it peaks at a box corner, which makes the eight-corner test exact.
    // Corner bits 1, 2 and 4 select the high x, y and z.
    if (kind != SolidKind::HalfSpace) return Bounds().Intersects(box);
    for (int corner = 0; corner < 8; ++corner) {
        const Vec3 c{corner & 1 ? box.hi.x : box.lo.x, corner & 2 ? box.hi.y : box.lo.y,
                     corner & 4 ? box.hi.z : box.lo.z};
        if (Contains(c)) return true;
    }
    return false;
}

bool ParseSolid(const SolidKindInfo& info, std::string_view value, Solid& s, std::string& error) {
    std::vector<std::string> tokens = SplitTokens(value);
    const std::string usage = "expected " + std::string(info.syntax);
    // Resets every field so that nothing from an earlier parse into the same Solid survives.
    s = Solid{};
    s.kind = info.kind;
    std::size_t next = 0;
    // word and number read the token at the cursor `next` and advance it. number advances even
    // when the token does not parse, which only matters on paths that already fail.
    auto word = [&](std::string& out) {
        if (next >= tokens.size()) return false;
        out = tokens[next++];
        return true;
    };
    auto number = [&](double& out) {
        return next < tokens.size() && TryParseDouble(tokens[next++], out);
    };
    auto numbers = [&](std::initializer_list<double*> targets) {
        for (double* t : targets)
            if (!number(*t)) return false;
        return true;
    };
    auto axisWord = [&]() {
        std::string w;
        if (!word(w)) return false;
        s.axis = AxisOfWord(w);
        return s.axis >= 0;
    };
    auto positive = [&](double v, const char* what) {
        if (v > 0) return true;
        error = std::string(what) + " must be positive; " + usage;
        return false;
    };
    // Requires an even number of remaining tokens, at least `least` pairs, and reads them all to
    // the end. For example, six tokens give three pairs, while five fail.
    auto pairs = [&](std::size_t least) {
        if ((tokens.size() - next) % 2 != 0 || (tokens.size() - next) / 2 < least) return false;
        while (next < tokens.size()) {
            std::array<double, 2> v{};
            if (!number(v[0]) || !number(v[1])) return false;
            s.polygon.push_back(v);
        }
        return true;
    };
    auto fail = [&]() {
        error = usage;
        return false;
    };
    // A leftover token fails through fail(), so the generic usage message is set.
    auto finished = [&]() {
        if (next != tokens.size()) return fail();
        return true;
    };

    switch (info.kind) {
    case SolidKind::Box:
        if (!numbers({&s.a.x, &s.b.x, &s.a.y, &s.b.y, &s.a.z, &s.b.z}) || !finished())
            return fail();
        // Tokens come per axis as min, max, and each reversed pair is swapped: "Box = 10, 0, …"
        // gives a.x = 0 and b.x = 10.
        if (s.a.x > s.b.x) std::swap(s.a.x, s.b.x);
        if (s.a.y > s.b.y) std::swap(s.a.y, s.b.y);
        if (s.a.z > s.b.z) std::swap(s.a.z, s.b.z);
        return true;
    case SolidKind::Cylinder:
    case SolidKind::Tube:
    case SolidKind::Cone: {
        if (!numbers({&s.a.x, &s.a.y, &s.a.z, &s.b.x, &s.b.y, &s.b.z, &s.r0})) return fail();
        // Only tube and cone take a second radius, so a cylinder with an extra token fails in
        // finished().
        if (info.kind != SolidKind::Cylinder && !number(s.r1)) return fail();
        if (!finished()) return false;
        if ((s.b - s.a).Norm() <= 0) {
            error = "the two axis points coincide; " + usage;
            return false;
        }
        if (info.kind == SolidKind::Cylinder) return positive(s.r0, "the radius");
        if (info.kind == SolidKind::Tube) {
            // An inner radius of 0 is allowed and makes the tube a solid rod of the outer radius.
            if (s.r0 < 0 || s.r1 <= s.r0) {
                error = "a tube needs 0 <= inner radius < outer radius; " + usage;
                return false;
            }
            return true;
        }
        // One radius may be 0, giving a pointed cone, but not both.
        if (s.r0 < 0 || s.r1 < 0 || s.r0 + s.r1 <= 0) {
            error = "cone radii must not be negative and not both zero; " + usage;
            return false;
        }
        return true;
    }
    case SolidKind::Sphere:
        if (!numbers({&s.a.x, &s.a.y, &s.a.z, &s.r0}) || !finished()) return fail();
        return positive(s.r0, "the radius");
    case SolidKind::HalfSpace: {
        if (!numbers({&s.a.x, &s.a.y, &s.a.z, &s.n.x, &s.n.y, &s.n.z}) || !finished())
            return fail();
        if (s.n.Norm() <= 0) {
            error = "the normal is zero; " + usage;
            return false;
        }
        return true;
    }
    case SolidKind::Hyperboloid: {
        std::string part;
        if (!word(part)) return fail();
        // Part words match regardless of case, so "cap+" selects the upper cap.
        if (SameWord(part, "Ring"))
            s.part = HyperboloidPart::Ring;
        else if (SameWord(part, "Caps"))
            s.part = HyperboloidPart::Caps;
        else if (SameWord(part, "Cap+"))
            s.part = HyperboloidPart::UpperCap;
        else if (SameWord(part, "Cap-"))
            s.part = HyperboloidPart::LowerCap;
        else
            return fail();
        if (!numbers(
                {&s.a.x, &s.a.y, &s.a.z, &s.n.x, &s.n.y, &s.n.z, &s.r0, &s.z0, &s.rMax, &s.zMax}) ||
            !finished())
            return fail();
        const double len = s.n.Norm();
        if (len <= 0) {
            error = "the axis is zero; " + usage;
            return false;
        }
        // Made unit length because Contains reads Dot(q, n) as the axial distance and Bounds
        // scales n by zMax.
        s.n = (1 / len) * s.n;
        return positive(s.r0, "r0") && positive(s.z0, "z0") && positive(s.rMax, "rmax") &&
               positive(s.zMax, "zmax");
    }
    case SolidKind::HyperbolicRod:
    case SolidKind::Rod: {
        double angleDeg = 0;
        if (!axisWord() || !numbers({&s.c1, &s.c2, &s.from, &s.to, &angleDeg, &s.r0, &s.r1}))
            return fail();
        // Only HyperbolicRod takes the trailing order, a whole number from 1 to 16. Without it,
        // the order keeps Solid{}'s 2.
        if (info.kind == SolidKind::HyperbolicRod && next < tokens.size()) {
            double order = 0;
            if (!number(order) || order < 1 || order > 16 || order != std::floor(order))
                return fail();
            s.order = static_cast<int>(order);
        }
        if (!finished()) return false;
        if (s.from > s.to) std::swap(s.from, s.to);
        s.angle = angleDeg * std::numbers::pi / 180;
        if (!positive(s.r0, "r0") || !positive(s.r1, "the second radius")) return false;
        // The hyperbolic surface starts at r0, so rmax must lie beyond it for any of the rod to be
        // inside.
        if (info.kind == SolidKind::HyperbolicRod && s.r1 <= s.r0) {
            error = "rmax must be larger than r0; " + usage;
            return false;
        }
        return true;
    }
    case SolidKind::Extrude: {
        std::string plane;
        // The plane word names the in-plane axes in order: "zx" gives u = 2, v = 0, and the
        // extrusion axis 3 − 2 − 0 = 1 (y). A repeated letter fails.
        if (!word(plane) || plane.size() != 2) return fail();
        const int ua = AxisOfWord(plane.substr(0, 1)), va = AxisOfWord(plane.substr(1, 1));
        if (ua < 0 || va < 0 || ua == va) return fail();
        s.c1 = ua;
        s.c2 = va;
        s.axis = 3 - ua - va;
        if (!numbers({&s.from, &s.to}) || !pairs(3)) return fail();
        if (s.from > s.to) std::swap(s.from, s.to);
        return true;
    }
    case SolidKind::Revolve:
        // Revolve has no from..to; its axial extent comes from the profile itself.
        if (!axisWord() || !numbers({&s.c1, &s.c2}) || !pairs(3)) return fail();
        return true;
    }
    return fail();
}

} // namespace morvik
