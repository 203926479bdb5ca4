#pragma once

// Collisions of ions with the buffer gas: the random collision step that follows every advance,
// the elastic scattering routines, and the friction coefficient of the linear-drag model.
//
// Units: velocities in mm/µs (= km/s), masses in kg, cross sections in m², pressure in mTorr,
// temperature in K.

#include <cstdint>

#include "core/Vec3.h"
#include "run/CollisionModels.h"

namespace morvik {

class RandomStream;
class Simulation;
class TCSection;
struct EvalCache;
struct TIon;

// Friction coefficient (1/µs) of an ion of mass m and momentum-transfer cross section sigma in
// a gas: the low-field Mason–Schamp mobility K gives D = q/(m·K) =
// (16/3)·n·sigma·sqrt(mu·kT/(2π))/m, with n the gas density and mu the reduced mass.
double LinearDragCoefficient(double pressureMTorr, double temperatureK, double gasMassKg,
                             double ionMassKg, double sigmaM2);

// D and the gas velocity (work-bench frame) the equations of motion use for this ion: those of
// its linear-drag model at its position and time, zero for every other model.
void LinearDragTerms(Simulation& sim, const TIon& ion, EvalCache& cache, double& D, Vec3& u);

// After an advance that took `dt` µs: decides whether the ion met a gas molecule and, if so,
// replaces its velocity by the one after the elastic collision. Counts collisions and
// probabilities above 1/3 (or below 0) in the run state. The random numbers come from a stream
// of the ion and clock step, so the result does not depend on the order in which ions move.
void CollisionStep(Simulation& sim, TIon& ion, double dt, EvalCache& cache);

// Elastic hard-sphere collision of an ion moving at g relative to the gas (mm/µs), ion mass m,
// molecule mass M (kg), gas thermal speed c (mm/µs): the partner is drawn from the Maxwell
// distribution weighted by relative speed, the scattering is isotropic in the centre of mass.
void ScatterHardSphere(const TCSection& cs, Vec3& g, double m, double M, double c,
                       RandomStream& random);

// Langevin capture: the rate does not depend on the relative speed, so the partner is a plain
// Maxwell molecule (velocity spread sigmaG per component); isotropic in the centre of mass.
void ScatterLangevin(Vec3& g, double m, double M, double sigmaG, RandomStream& random);

// As the hard sphere, with the partner weighted by σ(w)·w from the object's tables, whose gas
// (ThermalSpeed, Mbuffer) it uses.
void ScatterTabulated(const TCSection& cs, Vec3& g, double m, RandomStream& random);

} // namespace morvik
