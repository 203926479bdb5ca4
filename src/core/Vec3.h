/*
 * A plain three-component double vector with addition, subtraction, scaling by a leading scalar,
 * memberwise equality and Euclidean length.
 */
#pragma once

#include <cmath>

namespace morvik {

struct Vec3 {
    double x = 0, y = 0, z = 0;

    Vec3& operator+=(const Vec3& o) {
        x += o.x;
        y += o.y;
        z += o.z;
        return *this;
    }
    friend Vec3 operator+(Vec3 a, const Vec3& b) { return a += b; }
    friend Vec3 operator-(const Vec3& a, const Vec3& b) {
        return {a.x - b.x, a.y - b.y, a.z - b.z};
    }
    friend Vec3 operator*(double s, const Vec3& a) { return {s * a.x, s * a.y, s * a.z}; }
    // Comparison is exact per component: -0.0 equals 0.0, and a NaN component makes two vectors
    // unequal.
    friend bool operator==(const Vec3&, const Vec3&) = default;
    double Norm() const { return std::sqrt(x * x + y * y + z * z); }
};

} // namespace morvik
