#pragma once

#include <cmath>

// Internal units: mm, µs, V, kg, C. Conversions to the user's units happen only at the window,
// in the data files and in the ion-parameter evaluator.
namespace morvik::units {

// The 1998 CODATA values: stored files and published comparisons were made with these.
inline constexpr double ElementaryCharge = 1.602176462e-19; // C
inline constexpr double AtomicMassUnit = 1.66053873e-27;    // kg
inline constexpr double Boltzmann = 1.3806503e-23;          // J/K
inline constexpr double Pi = 3.1415926535897932385;
inline constexpr double TwoPi = 6.283185307179586; // the clock's phase wrap

// K = q·1e-6/m: times a field in V/mm gives mm/µs².
inline double AccelFactor(double chargeC, double massKg) {
    return chargeC * 1e-6 / massKg;
}

// Signed energy of one velocity component: a negative velocity gives a negative energy.
inline double ComponentEnergyEV(double velocityMmPerUs, double massKg) {
    const double v = 1000.0 * velocityMmPerUs;
    const double e = v * v * massKg / 2.0 / ElementaryCharge;
    return velocityMmPerUs < 0 ? -e : e;
}

// Speed (mm/µs) of a particle of energy E (eV); negative when E·m < 0; 0 for E = 0 or m = 0.
inline double SpeedFromEnergy(double energyEV, double massKg) {
    if (energyEV == 0.0 || massKg == 0.0) return 0.0;
    const double s = (energyEV * massKg >= 0.0) ? 1.0 : -1.0;
    return s * 0.001 * std::sqrt(2.0 * std::fabs(energyEV) * ElementaryCharge / std::fabs(massKg));
}

inline double MassToDa(double massKg) {
    return massKg / AtomicMassUnit;
}
inline double DaToMass(double da) {
    return da * AtomicMassUnit;
}
inline double ChargeToE(double chargeC) {
    return chargeC / ElementaryCharge;
}
inline double EToCharge(double e) {
    return e * ElementaryCharge;
}
// Mass-to-charge ratio in thomson.
inline double MassToChargeTh(double massKg, double chargeC) {
    return massKg * ElementaryCharge / (chargeC * AtomicMassUnit);
}
inline double EnergyEVToKelvin(double energyEV) {
    return energyEV * ElementaryCharge / Boltzmann;
}

} // namespace morvik::units
