#pragma once

// Collisions of ions with the buffer gas: the random collision step that follows every advance,
// the elastic scattering routines, and the friction coefficient of the linear-drag model.
//
// Units: velocities in mm/µs (= km/s), masses in kg, cross sections in m², pressure in mTorr,
// temperature in K.

#include <cmath>
#include <cstdint>

#include "core/Random.h"
#include "core/Simd.h"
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

// The mobility K (m²/(V·s)) of an ion of mass m and charge q (kg, C) with the cross section
// sigma (m²) in a gas (mTorr, K, molecule mass in kg): the low-field Mason–Schamp first
// approximation, K = (3q/16N)·√(2π/(µkT))/σ. 0 when any input is not positive.
double MasonSchampMobility(double pressureMTorr, double temperatureK, double gasMassKg,
                           double ionMassKg, double chargeC, double sigmaM2);

// The reduced mobility K0 (cm²/(V·s), at 273.15 K and 760 Torr) scaled to a gas: K =
// K0·(N0/N) in m²/(V·s).
double MobilityFromReduced(double k0, double pressureMTorr, double temperatureK);

// D and the gas velocity (work-bench frame) the equations of motion use for this ion: those of
// its linear-drag model at its position and time, zero for every other model.
void LinearDragTerms(Simulation& sim, const TIon& ion, EvalCache& cache, double& D, Vec3& u);

// The drift and diffusion of an ion of the statistical-diffusion model in the gas where it
// starts a step: the signed mobility (m²/(V·s), times q/|q|: the velocity in mm/µs is this times
// E in V/mm), D (mm²/µs), the momentum relaxation time m·K/q (µs) and the gas velocity (mm/µs).
struct DiffusionDrift {
    double mobility = 0;
    double diffusion = 0;
    double relaxationUs = 0;
    Vec3 u;
};

// Drift and jumps stand for the collisions only when a step spans many momentum relaxation times:
// the central limit makes the jump Gaussian, and the ion forgets its velocity within the step.
// Steps shorter than this many relaxation times are counted as diffusion warnings.
inline constexpr double kDiffusionRelaxations = 10;

// The drift of the ion's statistical-diffusion model at its position and time; false (and zero
// drift) for every other model, for a gas without pressure or temperature, and for an ion
// without charge or mobility.
bool DiffusionTerms(Simulation& sim, const TIon& ion, EvalCache& cache, DiffusionDrift& drift);

// After an advance of `dt` µs from `start` along the drift: the ion's velocity becomes its mean
// drift over the step, and it jumps by a Gaussian of spread √(2·D·dt) on each axis, drawn from
// the ion's stream of clock step `step`. Counts steps too short for the model and locates the
// ion again (a jump may splat it).
void DiffusionStep(Simulation& sim, TIon& ion, double dt, const Vec3& start,
                   const DiffusionDrift& drift, std::int64_t step);

// After an advance that took `dt` µs: decides whether the ion met a gas molecule and, if so,
// replaces its velocity by the one after the elastic collision. Counts collisions and
// probabilities above 1/3 (or below 0) in the run state. The random numbers come from a stream
// of the ion and clock step, so the result does not depend on the order in which ions move.
// `step` is the clock step the advance belongs to; without it, the run's current one.
void CollisionStep(Simulation& sim, TIon& ion, double dt, EvalCache& cache, std::int64_t step);
void CollisionStep(Simulation& sim, TIon& ion, double dt, EvalCache& cache);
// CollisionStep for each of `count` ions that flew `dt[k]` µs, with the same outcome; ions of one
// region whose gas has no pressure, temperature or flow field, of one cross section and one
// flight time share one look-up of the gas and, per mass, of the model.
void CollisionSteps(Simulation& sim, TIon* const* ions, int count, EvalCache& cache,
                    const double* dt, std::int64_t step);

// The test of CollisionSteps's shared case lane by lane, for `count` ions of `sample`'s region,
// cross section and time that flew dt µs and whose model needs only the relative speed (the
// hard sphere): velocities (mm/µs), own cross sections (m²) and CollisionStreamKey per lane. Sets
// hit[k] for the ions whose draw meets a molecule, with the probability and draw CollisionStep
// would make; those still need CollisionStep, which counts them. The other ions' probabilities
// are counted here. False, with nothing counted, when the shared case or the model does not
// apply. `level` picks the vector width, which changes no result.
bool CollisionTestLanes(Simulation& sim, const TIon& sample, double dt, std::int64_t step,
                        int count, const double* vx, const double* vy, const double* vz,
                        const double* sigma, const std::uint64_t* keys, std::int64_t* hit,
                        EvalCache& cache, SimdLevel level);

// The part of an ion's collision draws that is the same at every step of a run
// (StreamKey1 of its generator), for CollisionTestLanes.
std::uint64_t CollisionStreamKey(const Simulation& sim, const TIon& ion);

// A probability of meeting a molecule within one step above this is counted as a warning.
inline constexpr double kHighCollisionProbability = 0.3333333;

// The hard sphere's test of one ion moving at g relative to the gas, as CollisionStep makes it:
// the probability p over the step (thermal speed c, density × interval N, own cross section
// sigma) and whether the first draw of its stream (CollisionStreamKey, the step's key) is below
// it. Branch-free, for loops over the lanes of a batch.
[[gnu::always_inline]] inline std::int64_t HardSphereLaneHit(double gx, double gy, double gz,
                                                             double c, double N, double sigma,
                                                             std::uint64_t streamKey,
                                                             std::uint64_t stepKey, double& p) {
    p = HardSphereStepProbabilityLanes(std::sqrt(gx * gx + gy * gy + gz * gz), c, N, sigma);
    const double draw = FirstUniformOf(streamKey, stepKey);
    // Bitwise, not short-circuit: a branch would keep the loop out of vector registers.
    return (p > 0) & (draw < p);
}

// What CollisionTestLanes reads of the gas apart from the step, so that the test can be made
// inside a loop over several steps.
struct LaneGas {
    Vec3 u;           // the flow
    double c = 0;     // the thermal speed
    double ratio = 0; // molecules per m³ per µs of interval, before the µs → s factor
    // CollisionTestLanes's N for a step of dt µs.
    double N(double dt) const { return dt * 1e-6 * ratio; }
};
// What CollisionTestLanes does for lanes of `sample`'s region and cross section over dt:
// NotShared, it returns false; NoTest, it finds no hit and counts nothing; Test, it makes its
// test with `gas`.
enum class LaneGasUse { NotShared, NoTest, Test };
LaneGasUse LaneGasOf(Simulation& sim, const TIon& sample, double dt, EvalCache& cache,
                     LaneGas& gas);
// The key of an ion's collision stream in the step `step` that ends at t.
std::uint64_t CollisionStepKey(std::int64_t step, double t);
// The lanes' count of probabilities CountProbability would make: a negative one marks the run
// for good, `high` is the number above kHighCollisionProbability.
void CountLaneWarnings(Simulation& sim, bool negative, std::int64_t high);

// Elastic hard-sphere collision of an ion moving at g relative to the gas (mm/µs), ion mass m,
// molecule mass M (kg), gas thermal speed c (mm/µs): the partner is drawn from the Maxwell
// distribution weighted by relative speed, the scattering is isotropic in the centre of mass.
void ScatterHardSphere(const TCSection& cs, Vec3& g, double m, double M, double c,
                       RandomStream& random);

// Langevin capture: the rate does not depend on the relative speed, so the partner is a plain
// Maxwell molecule (velocity spread sigmaG per component); isotropic in the centre of mass.
void ScatterLangevin(Vec3& g, double m, double M, double sigmaG, RandomStream& random);

// As the hard sphere for σ ∝ w^(k−3) (the variable soft sphere, k = 4 − 2ω), with the molecule
// speed from the item's table and the deflection χ = 2·acos((b/d)^(1/α)).
void ScatterSoftSphere(const TCSection& cs, Vec3& g, double m, double M, double c, double k,
                       double alpha, RandomStream& random);

// As the hard sphere, with the partner weighted by σ(w)·w from the object's tables, whose gas
// (ThermalSpeed, Mbuffer) it uses.
void ScatterTabulated(const TCSection& cs, Vec3& g, double m, RandomStream& random);

} // namespace morvik
