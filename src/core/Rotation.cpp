/*
 * Builds the rotation matrix in long double from three angles, then stores it as doubles, with
 * tiny entries flushed to zero.
 */
#include "core/Rotation.h"

#include <cmath>

namespace morvik {

Rotation Rotation::Build(long double phi, long double thet, long double psi) {
    const long double cf = std::cos(phi), sf = std::sin(phi);
    const long double ct = std::cos(thet), st = std::sin(thet);
    const long double cp = std::cos(psi), sp = std::sin(psi);
    const long double m[3][3] = {
        {cf * ct, cf * st * sp + sf * cp, -cf * st * cp + sf * sp},
        {-sf * ct, -sf * st * sp + cf * cp, sf * st * cp + cf * sp},
        {st, -ct * sp, ct * cp},
    };
    Rotation r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.R[i][j] = std::fabs(m[i][j]) < 1e-18L ? 0.0 : static_cast<double>(m[i][j]);
    // Any nonzero angle marks the frame as rotated, even a full turn of 2π. ToLocal and
    // ToWorkBench then multiply by the matrix instead of passing the vector through.
    r.Rotated = phi != 0 || thet != 0 || psi != 0;
    return r;
}

} // namespace morvik
