#pragma once

// The collision models as data and as evaluators. Each model is one small struct that knows its
// kind row (code, block word, captions, which tables it needs) and its physics: σ(v), the
// probability of a collision over a step, the scattering, the integrals the tables and the
// dialog's curves show, and the weight its molecule-speed table is built from. The structs are
// held in `CollisionEvaluator`, whose order is the order of the model codes; the collision step,
// the tables of `TCSection` and the dialog's curves all run them through std::visit, so a
// model's physics is written in one place.
//
// Adding a model: write its struct (the members of `HardSphereModel` are the full set; derive
// from `CollisionModelBase` for the defaults of a model without random collisions) and append it
// to `CollisionEvaluator`. The kind table, the block reader and writer, the dialog's model list
// and the collision step follow; the contract tests in tests/run/CollisionModelsTest.cpp run
// every model of the table.

#include <array>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <variant>

#include "core/Vec3.h"

namespace morvik {

class Messages;
class RandomStream;
class TCSection;

// Constants of a Maxwell gas shared by the collision step, the tables and the curves.
namespace gas {
inline constexpr double kSqrtTwoOverPi = 0.7978845608028654;
// The collision step turns the tables' rate (the Maxwell average of σ·w in Å²·thermal speeds,
// divided by √(2/π)/4) into a probability with n·c·this·1e-20: the √(2/π)/4 comes back, and
// 1000 takes c from km/s to m/s. Equal to 500/√(2π) to the last bit.
inline constexpr double kRateFactor = 250.0 * kSqrtTwoOverPi;
// The inverse of the rate's normalisation: Rate = this × <σ·w>.
inline constexpr double kRateNormalisation = 4.0 / kSqrtTwoOverPi;
inline constexpr double kAngstrom2 = 1e-20; // m²
inline constexpr double kPascalPerMilliTorr = 0.133322312;
} // namespace gas

// sqrt(kT/M) in km/s from kT (J) and the molecule mass (kg).
inline double ThermalSpeedOfGas(double kT, double massKg) {
    return 0.001 * std::sqrt(kT / massKg);
}

// sqrt(kT/M) in km/s from T (K) and M (Da); 0 when T or M is not positive.
double ThermalSpeedKmS(double temperatureK, double massDa);

// Mean relative speed of an ion at speed s and the molecules of a Maxwell gas, both in thermal
// units: (s + 1/s)·erf(s/√2) + √(2/π)·exp(−s²/2).
double MaxwellMeanRelativeSpeed(double s);

// The collision step's fit of the same mean relative speed: s + 1/s far out, sqrt(8/π) at rest,
// within about 1e-3 of the exact form in between. Cheaper than erf and exp in the inner loop.
// In pieces, which the lanes' collision test evaluates side by side and chooses from without a
// branch.
inline double HardSphereFactorHigh(double s) {
    return s + 1.0 / s;
}
inline double HardSphereFactorMid(double s) {
    return ((-0.001408 * s + 0.030555) * s + 0.759081) * s + 0.815972;
}
inline double HardSphereFactorLow(double s) {
    return ((-0.032801 * s + 0.293231) * s - 0.006229) * s + 1.595677;
}
inline double HardSphereSpeedFactor(double s) {
    if (s > 8) return HardSphereFactorHigh(s);
    if (s > 3) return HardSphereFactorMid(s);
    return HardSphereFactorLow(s);
}

// Which tables PrepareTables builds for a model: none, the molecule-speed table alone (the same
// for every gas in thermal units), the rate and molecule-speed tables of a σ(w) whose shape in
// thermal units is the same for every gas (a power law, scaled at run time), or the cumulative,
// rate and molecule-speed tables of σ(w).
enum class CollisionTables { None, GasSpeed, Shape, Full };

// One row of the kind table.
struct CollisionModelKind {
    int code = 0;
    std::string_view word;     // block header word ("CSdata = <word>")
    std::string_view caption;  // the dialog's "Available CS data types" item
    std::string_view gridName; // the parameter grid's "coll_model" item
    CollisionTables tables = CollisionTables::None;
    bool randomCollisions = false; // runs the collision step
    bool drag = false;             // gives the equations of motion a friction term
    bool diffusion = false;        // moves by mobility drift and diffusion jumps instead
};

// The gas one ion meets over one step.
struct StepGas {
    double kT = 0; // J
    double M = 0;  // molecule mass, kg
    double N = 0;  // molecules per m³ × the interval in s
};

// Defaults of a model without random collisions, integrals or tables.
struct CollisionModelBase {
    const TCSection* cs = nullptr;
    // The ion's mass (kg) for a model whose σ depends on the pair's reduced mass; 0 takes the
    // heavy-ion limit, where the reduced mass is the molecule's.
    double ionMass = 0;

    // σ (Å²) at the relative speed v (km/s); `ionSigma` is the ion's own cross section (Å²).
    double Sigma(double, double, Messages&) const { return 0; }
    // Whether the model is ready to collide (its tables built).
    bool Ready() const { return false; }
    // Probability of a collision over the step for an ion at g relative to the flow (mm/µs)
    // with the cross section ionSigmaM2 (m²).
    double StepProbability(const Vec3&, const StepGas&, double) const { return 0; }
    // Replaces g by the ion's velocity relative to the flow after a collision.
    void Scatter(Vec3&, double, const StepGas&, RandomStream&) const {}
    // The dialog's integrals in thermal units of the item's gas: whether there are any,
    // S(w) = 2·∫0..w σ·w'² dw' (Å²), its inverse, and the rate gas::kRateNormalisation·<σ·w>
    // for an ion at speed s, which the tabulated models' collision step reads.
    bool HasIntegrals() const { return false; }
    double SigmaIntegral(double, double) const { return 0; }
    double RelativeSpeedOfIntegral(double, double) const { return 0; }
    double RateIntegral(double, double) const { return 0; }
    // σ_m/σ, the momentum transfer cross section over the total: 1 for isotropic scattering.
    double MomentumTransferRatio() const { return 1; }
    // A number that changes whenever the model's thermal-unit tables would (for the table key).
    double TableShape() const { return 0; }
    // Why the model's parameters make no physics, or nullptr when they do.
    const char* ParameterError() const { return nullptr; }
};

struct NoCollisionsModel : CollisionModelBase {
    static constexpr CollisionModelKind kKind{0, "NoCollisions", "No Collisions", "NoCollisions"};
};

// Friction instead of collisions: the drag term of the equations of motion
// (LinearDragCoefficient), with σ the ion's own cross section.
struct LinearDragModel : CollisionModelBase {
    static constexpr CollisionModelKind kKind{
        1, "LinearDrag", "Linear Drag", "LinearDrag", CollisionTables::None, false, true};
    double Sigma(double, double ionSigma, Messages&) const { return ionSigma; }
};

// A constant cross section, the ion's own.
// The hard sphere's collision probability over a step for an ion at relative speed gNorm
// (mm/µs) in a gas of thermal speed c (mm/µs) and N (molecules per m³ × s), cross section
// sigma (m²).
inline double HardSphereStepProbability(double gNorm, double c, double N, double sigma) {
    return HardSphereSpeedFactor(gNorm / c) * c * N * sigma * 1000.0;
}
// The same with every piece of the speed factor evaluated, for loops over vector lanes.
inline double HardSphereStepProbabilityLanes(double gNorm, double c, double N, double sigma) {
    const double s = gNorm / c;
    const double high = HardSphereFactorHigh(s), mid = HardSphereFactorMid(s),
                 low = HardSphereFactorLow(s);
    return (s > 8 ? high : (s > 3 ? mid : low)) * c * N * sigma * 1000.0;
}

struct HardSphereModel : CollisionModelBase {
    static constexpr CollisionModelKind kKind{
        2, "HardSphere", "Hard Sphere", "HardSphere", CollisionTables::GasSpeed, true};
    double Sigma(double, double ionSigma, Messages&) const { return ionSigma; }
    bool Ready() const;
    double StepProbability(const Vec3& g, const StepGas& gas, double ionSigmaM2) const;
    void Scatter(Vec3& g, double m, const StepGas& gas, RandomStream& random) const;
    bool HasIntegrals() const { return true; }
    double SigmaIntegral(double w, double ionSigma) const;
    double RelativeSpeedOfIntegral(double integral, double ionSigma) const;
    double RateIntegral(double s, double ionSigma) const;
    // The weight of a molecule speed f for an ion at s (thermal units), up to a constant: the
    // spread of S between |s − f| and s + f.
    double GasSpeedWeight(double s, double f) const;
};

// Ion–induced-dipole capture: σ = RefCS·Vref/v, so σ·w and the rate do not depend on speed.
struct LangevinModel : CollisionModelBase {
    static constexpr CollisionModelKind kKind{3,           "Langevine",           "Langevine",
                                              "Langevine", CollisionTables::None, true};
    double Sigma(double v, double ionSigma, Messages& msgs) const;
    bool Ready() const { return true; }
    double StepProbability(const Vec3& g, const StepGas& gas, double ionSigmaM2) const;
    void Scatter(Vec3& g, double m, const StepGas& gas, RandomStream& random) const;
    bool HasIntegrals() const;
    double SigmaIntegral(double w, double ionSigma) const;
    double RelativeSpeedOfIntegral(double integral, double ionSigma) const;
    double RateIntegral(double s, double ionSigma) const;
};

// The models whose σ(w) is any function: collisions are drawn from the item's tables.
struct TabulatedModel : CollisionModelBase {
    bool Ready() const;
    double StepProbability(const Vec3& g, const StepGas& gas, double ionSigmaM2) const;
    void Scatter(Vec3& g, double m, const StepGas& gas, RandomStream& random) const;
    bool HasIntegrals() const { return Ready(); }
    double SigmaIntegral(double w, double ionSigma) const;
    double RelativeSpeedOfIntegral(double integral, double ionSigma) const;
    double RateIntegral(double s, double ionSigma) const;
    double GasSpeedWeight(double s, double f) const;
};

// σ from one of the CSequation formulas between Vmin and Vmax, Langevin-like below Vmin and
// constant above Vmax.
struct EquationModel : TabulatedModel {
    static constexpr CollisionModelKind kKind{
        4, "Equation", "Equation", "Combined", CollisionTables::Full, true};
    double Sigma(double v, double ionSigma, Messages& msgs) const;
};

// σ interpolated in the item's data table.
struct DataFileModel : TabulatedModel {
    static constexpr CollisionModelKind kKind{
        5, "DataFile", "Data File", "VelocityDependent", CollisionTables::Full, true};
    double Sigma(double v, double ionSigma, Messages& msgs) const;
};

// Variable soft spheres (Koura & Matsumoto): σ(g) = σ_ref·(2kT_ref/(µg²))^(ω−½)/Γ(5/2−ω) with
// σ_ref = π·d_ref² (the ion's own cross section when d_ref is 0), scattered by
// χ = 2·acos((b/d)^(1/α)). In thermal units of the local gas σ = A·w^(1−2ω), so one table of
// the shape serves every gas and temperature; ω = ½ with α = 1 is the hard sphere, bit for bit.
struct VariableSoftSphereModel : CollisionModelBase {
    static constexpr CollisionModelKind kKind{
        6, "VSS", "Variable Soft Sphere", "VSS", CollisionTables::Shape, true};
    double Sigma(double v, double ionSigma, Messages& msgs) const;
    bool Ready() const;
    double StepProbability(const Vec3& g, const StepGas& gas, double ionSigmaM2) const;
    void Scatter(Vec3& g, double m, const StepGas& gas, RandomStream& random) const;
    bool HasIntegrals() const { return Ready(); }
    double SigmaIntegral(double w, double ionSigma) const;
    double RelativeSpeedOfIntegral(double integral, double ionSigma) const;
    double RateIntegral(double s, double ionSigma) const;
    double GasSpeedWeight(double s, double f) const;
    double MomentumTransferRatio() const;
    double TableShape() const;
    const char* ParameterError() const;
    // S(s + f) − S(|s − f|) of σ = w^(1−2ω): the rate table's integrand.
    double ShapeDifference(double s, double f) const;
    // The exponent k = 4 − 2ω of S(w) ∝ w^k, and the amplitude A (Å²) of σ = A·w^(1−2ω) for a
    // gas of temperature T (K) and molecule mass M (kg), with σ_ref in Å².
    double Exponent() const;
    double Amplitude(double sigmaRef, double T, double M) const;
    double ReferenceSigma(double ionSigma) const;
    // The amplitude for the item's own gas (TBuffer, Mbuffer), which the dialog's curves show.
    double ItemAmplitude(double ionSigma) const;
    bool IsHardSphere() const;
};

// Statistical diffusion (Appelhans & Dahl): at high pressure the ion drifts at K·E plus the gas
// flow and takes a Gaussian diffusion jump of variance 2·D·Δt per axis (D = K·kT/q) at each
// step; no single collisions are flown. K is the reduced mobility SdsK0 scaled to the local gas,
// or the Mason–Schamp mobility of the ion's own cross section when SdsK0 is 0.
struct StatisticalDiffusionModel : CollisionModelBase {
    static constexpr CollisionModelKind kKind{
        7, "SDS", "Statistical Diffusion", "SDS", CollisionTables::None, false, false, true};
    double Sigma(double, double ionSigma, Messages&) const { return ionSigma; }
};

// Every model, in the order of their codes.
using CollisionEvaluator =
    std::variant<NoCollisionsModel, LinearDragModel, HardSphereModel, LangevinModel, EquationModel,
                 DataFileModel, VariableSoftSphereModel, StatisticalDiffusionModel>;

namespace detail {
template <class V> struct KindsOf;
template <class... M> struct KindsOf<std::variant<M...>> {
    static constexpr std::array<CollisionModelKind, sizeof...(M)> value{M::kKind...};
};
} // namespace detail

// The kind table, one row per model, indexed by code.
inline constexpr auto kCollisionModels = detail::KindsOf<CollisionEvaluator>::value;

constexpr bool CollisionCodesAreIndices() {
    for (std::size_t i = 0; i < kCollisionModels.size(); ++i)
        if (kCollisionModels[i].code != static_cast<int>(i)) return false;
    return true;
}
static_assert(CollisionCodesAreIndices(), "a collision model's code must be its variant index");

// The row of a code; an unknown code is the no-collisions model.
constexpr const CollisionModelKind& CollisionKind(int code) {
    return code >= 0 && code < static_cast<int>(kCollisionModels.size())
               ? kCollisionModels[static_cast<std::size_t>(code)]
               : kCollisionModels[0];
}

// The evaluator of the item's model (no collisions for an unknown code), for an ion of the
// given mass (kg; 0 for the heavy-ion limit).
CollisionEvaluator EvaluatorOf(const TCSection& cs, double ionMassKg = 0);

} // namespace morvik
