#pragma once

#include "core/Vec3.h"

namespace morvik {

// Orientation of a field or region frame: R = Rz(phi)·Ry(thet)·Rx(psi) takes a work-bench
// difference vector into the local frame, Rt takes it back.
struct Rotation {
    double R[3][3]{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    bool Rotated = false;

    // Angles in radians. Computed in long double, and entries below 1e-18 in magnitude become
    // exactly 0, so that right angles give exact axis permutations.
    static Rotation Build(long double phi, long double thet, long double psi);

    Vec3 ToLocal(const Vec3& v) const {
        if (!Rotated) return v;
        return {R[0][0] * v.x + R[0][1] * v.y + R[0][2] * v.z,
                R[1][0] * v.x + R[1][1] * v.y + R[1][2] * v.z,
                R[2][0] * v.x + R[2][1] * v.y + R[2][2] * v.z};
    }
    Vec3 ToWorkBench(const Vec3& v) const {
        if (!Rotated) return v;
        return {R[0][0] * v.x + R[1][0] * v.y + R[2][0] * v.z,
                R[0][1] * v.x + R[1][1] * v.y + R[2][1] * v.z,
                R[0][2] * v.x + R[1][2] * v.y + R[2][2] * v.z};
    }
};

inline constexpr long double kPiLong = 3.1415926535897932385L;
inline long double DegToRad(double deg) {
    return static_cast<long double>(deg) * kPiLong / 180.0L;
}
inline double RadToDeg(long double rad) {
    return static_cast<double>(rad * 180.0L / kPiLong);
}

} // namespace morvik
