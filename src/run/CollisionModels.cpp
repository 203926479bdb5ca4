/*
 * Turns a cross-section item's model code into the matching evaluator, and holds the physics of
 * each collision model. The physics covers the step probability, the scattering, the cross section
 * at a speed, and the integrals and molecule-speed weights that the tables are built from. Speeds
 * are handled in thermal units, meaning relative speeds divided by sqrt(kT/M) of the gas. The hard
 * sphere's, Langevin's and the variable soft sphere's integrals are worked out in closed form. The
 * tabulated models and the soft sphere's rate read their values from the item's tables instead.
 * All models read the item through cs, which must be set before any of their methods is called.
 */
#include "run/CollisionModels.h"

#include <cmath>

#include "core/Units.h"
#include "run/Collisions.h"
#include "run/CrossSection.h"

namespace morvik {

namespace {

// Compile-time recursion over the variant's alternatives: the alternative whose index equals code
// is built. A code at or past the end, or a negative one, falls through to the end and gives
// NoCollisions. Example: code 6 gives VariableSoftSphereModel.
template <std::size_t I = 0>
CollisionEvaluator MakeEvaluator(int code, const TCSection& cs, double ionMass) {
    if constexpr (I == std::variant_size_v<CollisionEvaluator>) {
        return NoCollisionsModel{{&cs, ionMass}};
    } else {
        if (code == static_cast<int>(I)) {
            std::variant_alternative_t<I, CollisionEvaluator> model;
            model.cs = &cs;
            model.ionMass = ionMass;
            return model;
        }
        return MakeEvaluator<I + 1>(code, cs, ionMass);
    }
}

} // namespace

CollisionEvaluator EvaluatorOf(const TCSection& cs, double ionMassKg) {
    return MakeEvaluator(cs.Model, cs, ionMassKg);
}

double ThermalSpeedKmS(double temperatureK, double massDa) {
    // The negated tests also catch NaN, which then gives 0 as well.
    if (!(temperatureK > 0) || !(massDa > 0)) return 0;
    // Converts to SI units first: T·k_B gives kT in J, and Da·u gives the mass in kg.
    return ThermalSpeedOfGas(temperatureK * units::Boltzmann, massDa * units::AtomicMassUnit);
}

double MaxwellMeanRelativeSpeed(double s) {
    s = std::fabs(s);
    // (s + 1/s)·erf(s/√2) loses its digits to cancellation near 0, where it tends to √(2/π).
    const double front = s < 1e-4 ? gas::kSqrtTwoOverPi * (1.0 + s * s / 3.0)
                                  : (s + 1.0 / s) * std::erf(s / std::sqrt(2.0));
    // At s = 0 the total is 2·sqrt(2/π) = sqrt(8/π), about 1.596, which is the constant term of
    // HardSphereFactorLow.
    return front + gas::kSqrtTwoOverPi * std::exp(-0.5 * s * s);
}

// ---------------------------------------------------------------------------------------------
// Hard sphere

bool HardSphereModel::Ready() const {
    return cs->TablesReady;
}

double HardSphereModel::StepProbability(const Vec3& g, const StepGas& gas,
                                        double ionSigmaM2) const {
    return HardSphereStepProbability(g.Norm(), ThermalSpeedOfGas(gas.kT, gas.M), gas.N, ionSigmaM2);
}

void HardSphereModel::Scatter(Vec3& g, double m, const StepGas& gas, RandomStream& random) const {
    ScatterHardSphere(*cs, g, m, gas.M, ThermalSpeedOfGas(gas.kT, gas.M), random);
}

double HardSphereModel::SigmaIntegral(double w, double ionSigma) const {
    // S(w) = 2∫σw'²dw' = 2σw³/3. Example: σ 10 and w 3 give 180.
    return 2.0 / 3.0 * ionSigma * w * w * w;
}

double HardSphereModel::RelativeSpeedOfIntegral(double integral, double ionSigma) const {
    // The inverse of SigmaIntegral: cbrt(1.5·180/10) = 3 brings the example back to w.
    return ionSigma > 0 ? std::cbrt(1.5 * integral / ionSigma) : 0;
}

double HardSphereModel::RateIntegral(double s, double ionSigma) const {
    return gas::kRateNormalisation * ionSigma * MaxwellMeanRelativeSpeed(s);
}

double HardSphereModel::GasSpeedWeight(double s, double f) const {
    // S(w) ∝ w³, whatever σ.
    const double hi = s + f, lo = std::fabs(s - f);
    // Example: s 1 and f 2 give 27 − 1 = 26.
    return hi * hi * hi - lo * lo * lo;
}

// ---------------------------------------------------------------------------------------------
// Langevin

namespace {
// σ·v (Å²·km/s), and the same per thermal speed of the item's gas.
double LangevinConstant(const TCSection& cs) {
    return cs.RefCS * cs.Vref;
}
double LangevinPerThermalSpeed(const TCSection& cs) {
    // σ = K/w in thermal units with K this ratio, so S(w) = 2∫(K/w)w²dw = K·w².
    return LangevinConstant(cs) / ThermalSpeedKmS(cs.TBuffer, cs.Mbuffer);
}
} // namespace

double LangevinModel::Sigma(double v, double, Messages&) const {
    if (!(v > 0)) return 0;
    return cs->RefCS * cs->Vref / v;
}

double LangevinModel::StepProbability(const Vec3&, const StepGas& gas, double) const {
    // σ·w = RefCS·Vref whatever the relative speed.
    return cs->RefCS * cs->Vref * gas.N * 1000.0 * gas::kAngstrom2;
}

void LangevinModel::Scatter(Vec3& g, double m, const StepGas& gas, RandomStream& random) const {
    ScatterLangevin(g, m, gas.M, ThermalSpeedOfGas(gas.kT, gas.M), random);
}

bool LangevinModel::HasIntegrals() const {
    // False exactly when the thermal speed is 0, which is the divisor of the integrals below.
    return ThermalSpeedKmS(cs->TBuffer, cs->Mbuffer) > 0;
}

double LangevinModel::SigmaIntegral(double w, double) const {
    return LangevinPerThermalSpeed(*cs) * w * w;
}

double LangevinModel::RelativeSpeedOfIntegral(double integral, double) const {
    const double k = LangevinPerThermalSpeed(*cs);
    return k > 0 ? std::sqrt(integral / k) : 0;
}

double LangevinModel::RateIntegral(double, double) const {
    return gas::kRateNormalisation * LangevinConstant(*cs) /
           ThermalSpeedKmS(cs->TBuffer, cs->Mbuffer);
}

// ---------------------------------------------------------------------------------------------
// Tabulated models

bool TabulatedModel::Ready() const {
    return cs->TablesReady;
}

double TabulatedModel::StepProbability(const Vec3& g, const StepGas& gas, double) const {
    const double c = cs->ThermalSpeed;
    // The table's rate is read at the ion's speed in thermal units. kRateFactor and the 1e-20 turn
    // it into a probability, as set out in gas::kRateFactor.
    return cs->Rate(g.Norm() / c) * gas.N * c * gas::kRateFactor * gas::kAngstrom2;
}

void TabulatedModel::Scatter(Vec3& g, double m, const StepGas&, RandomStream& random) const {
    ScatterTabulated(*cs, g, m, random);
}

double TabulatedModel::SigmaIntegral(double w, double) const {
    return cs->Cumulative(w);
}

double TabulatedModel::RelativeSpeedOfIntegral(double integral, double) const {
    return cs->RelativeSpeedAt(integral);
}

double TabulatedModel::RateIntegral(double s, double) const {
    return cs->Rate(s);
}

double TabulatedModel::GasSpeedWeight(double s, double f) const {
    return cs->Cumulative(s + f) - cs->Cumulative(std::fabs(s - f));
}

double EquationModel::Sigma(double v, double, Messages&) const {
    if (!(v > 0)) return 0;
    const auto& c = cs->CScoeffs;
    auto formula = [&](double x) {
        switch (cs->CSequation) {
        case 2:
            return c[0] + c[1] / x + c[2] / std::sqrt(x) + c[4] / std::sqrt(std::sqrt(x));
        // Case 4 is a degree-14 polynomial in v, evaluated by Horner's rule from c[14] down to
        // c[0].
        case 3:
            return c[0] + c[1] / x + c[2] / (x * x) + c[4] / (x * x * x * x);
        case 4: {
            double sum = c[14];
            for (int i = 13; i >= 0; --i)
                sum = sum * x + c[static_cast<std::size_t>(i)];
            return sum;
        }
        default:
            return c[1] / x + c[0];
        }
    };
    // Above Vmax σ is held at its value there. Below Vmin it grows as 1/v, so the two sides meet
    // at Vmin. Example: Vmin 1 and v 0.5 give twice formula(1).
    if (v > cs->Vmax) return formula(cs->Vmax);
    if (v < cs->Vmin) return formula(cs->Vmin) * cs->Vmin / v;
    return formula(v);
}

// ---------------------------------------------------------------------------------------------
// Variable soft sphere

bool VariableSoftSphereModel::IsHardSphere() const {
    // Exact comparisons, so only the exact parameters ω ½ and α 1 take the hard-sphere scattering.
    return cs->VssOmega == 0.5 && cs->VssAlpha == 1.0;
}

const char* VariableSoftSphereModel::ParameterError() const {
    // ω = 1 is the Maxwell molecule (σ·g constant); beyond it the rate would diverge at rest.
    // Koura and Matsumoto's α lies between 1 and 2 for real gases.
    if (!(cs->VssOmega >= 0.5 && cs->VssOmega <= 1.0))
        return "the viscosity exponent must lie between 0.5 and 1";
    if (!(cs->VssAlpha > 0 && cs->VssAlpha <= 3))
        return "the scattering exponent must lie above 0 and at most 3";
    if (!(cs->VssTref > 0) || !std::isfinite(cs->VssTref))
        return "the reference temperature must be positive";
    if (!(cs->VssDiameter >= 0) || !std::isfinite(cs->VssDiameter))
        return "the reference diameter must be positive, or 0 for the ion's own cross section";
    return nullptr;
}

bool VariableSoftSphereModel::Ready() const {
    // A model whose parameters fail ParameterError is never ready, whatever its tables.
    return cs->TablesReady && !ParameterError();
}

double VariableSoftSphereModel::Exponent() const {
    // Example: ω ½ gives k = 3, the hard sphere's w³.
    return 4.0 - 2.0 * cs->VssOmega;
}

double VariableSoftSphereModel::TableShape() const {
    return cs->VssOmega;
}

double VariableSoftSphereModel::MomentumTransferRatio() const {
    // With (b/d)² uniform, 1 − cos χ = 2 − 2·(b/d)^(2/α) averages to 2/(α + 1).
    return 2.0 / (cs->VssAlpha + 1.0);
}

double VariableSoftSphereModel::ReferenceSigma(double ionSigma) const {
    return cs->VssDiameter > 0 ? units::Pi * cs->VssDiameter * cs->VssDiameter : ionSigma;
}

double VariableSoftSphereModel::Amplitude(double sigmaRef, double T, double M) const {
    // Reduced mass of ion and molecule. An ion mass of 0 takes the heavy-ion limit µ = M.
    const double mu = ionMass > 0 ? ionMass * M / (ionMass + M) : M;
    const double omega = cs->VssOmega;
    // (2kT_ref/(µg²)) = 2·T_ref·M/(µ·T)/w² with w = g/√(kT/M).
    return sigmaRef * std::pow(2.0 * cs->VssTref * M / (mu * T), omega - 0.5) /
           std::tgamma(2.5 - omega);
}

double VariableSoftSphereModel::ItemAmplitude(double ionSigma) const {
    return Amplitude(ReferenceSigma(ionSigma), cs->TBuffer, cs->Mbuffer * units::AtomicMassUnit);
}

double VariableSoftSphereModel::Sigma(double v, double ionSigma, Messages&) const {
    const double c = ThermalSpeedKmS(cs->TBuffer, cs->Mbuffer);
    if (!(v > 0) || !(c > 0)) return 0;
    const double A = ItemAmplitude(ionSigma);
    // v/c is the relative speed in thermal units of the item's gas, and σ = A·w^(1−2ω). At ω ½
    // this is A for every speed.
    return A * std::pow(v / c, 1.0 - 2.0 * cs->VssOmega);
}

double VariableSoftSphereModel::StepProbability(const Vec3& g, const StepGas& gas,
                                                double ionSigmaM2) const {
    // σ_ref in m²: the diameter's area in Å² times 1e-20, or else the ion's own cross section,
    // which is passed in already in m².
    const double sigmaRef = cs->VssDiameter > 0 ? ReferenceSigma(0) * gas::kAngstrom2 : ionSigmaM2;
    const double c = ThermalSpeedOfGas(gas.kT, gas.M);
    // The hard sphere's own expression, so that ω = ½ flies the hard sphere's ions bit for bit.
    if (cs->VssOmega == 0.5)
        return HardSphereSpeedFactor(g.Norm() / c) * c * gas.N * sigmaRef * 1000.0;
    // kT/k_B recovers the local temperature that Amplitude takes.
    const double A = Amplitude(sigmaRef, gas.kT / units::Boltzmann, gas.M);
    return A * cs->Rate(g.Norm() / c) * gas.N * c * gas::kRateFactor;
}

void VariableSoftSphereModel::Scatter(Vec3& g, double m, const StepGas& gas,
                                      RandomStream& random) const {
    const double c = ThermalSpeedOfGas(gas.kT, gas.M);
    // Only the exact hard-sphere parameters take the hard-sphere scattering. Every other pair
    // scatters by the soft-sphere law with exponent k and α.
    if (IsHardSphere())
        ScatterHardSphere(*cs, g, m, gas.M, c, random);
    else
        ScatterSoftSphere(*cs, g, m, gas.M, c, Exponent(), cs->VssAlpha, random);
}

double VariableSoftSphereModel::GasSpeedWeight(double s, double f) const {
    const double hi = s + f, lo = std::fabs(s - f);
    if (cs->VssOmega == 0.5) return hi * hi * hi - lo * lo * lo; // the hard sphere's table
    const double k = Exponent();
    // S ∝ w^k, so the weight is the spread hi^k − lo^k. The cube is written out for ω ½ to match
    // the hard sphere's values.
    return std::pow(hi, k) - std::pow(lo, k);
}

double VariableSoftSphereModel::ShapeDifference(double s, double f) const {
    // Scaled by 2/k, this is S(s+f) − S(|s−f|) for σ = w^(1−2ω) with A = 1.
    return 2.0 / Exponent() * GasSpeedWeight(s, f);
}

double VariableSoftSphereModel::SigmaIntegral(double w, double ionSigma) const {
    const double k = Exponent();
    const double A = ItemAmplitude(ionSigma);
    // 2∫A·w^(1−2ω)·w²dw = 2A·w^k/k with k = 4 − 2ω.
    return 2.0 / k * A * std::pow(w, k);
}

double VariableSoftSphereModel::RelativeSpeedOfIntegral(double integral, double ionSigma) const {
    const double k = Exponent();
    const double A = ItemAmplitude(ionSigma);
    // Solves integral = 2A·w^k/k for w. Returns 0 when A or the integral is not positive.
    return A > 0 && integral > 0 ? std::pow(0.5 * k * integral / A, 1.0 / k) : 0;
}

double VariableSoftSphereModel::RateIntegral(double s, double ionSigma) const {
    // The rate table holds the shape with A = 1, and the item's amplitude scales it.
    return ItemAmplitude(ionSigma) * cs->Rate(s);
}

double DataFileModel::Sigma(double v, double, Messages& msgs) const {
    if (!(v > 0)) return 0;
    // 1000·v turns the speed from km/s to m/s for the data table lookup.
    return cs->DataSigmaAt(1000.0 * v, msgs);
}

} // namespace morvik
