#include "run/Collisions.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>

#include "core/EvalCache.h"
#include "core/Ion.h"
#include "core/Random.h"
#include "core/Simd.h"
#include "core/Units.h"
#include "regions/Region.h"
#include "run/CrossSection.h"
#include "run/IonStore.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

constexpr double kWarnProbability = kHighCollisionProbability;

// Two unit vectors that complete the unit vector a to a right-handed orthonormal frame
// (Duff et al., "Building an orthonormal basis, revisited"; no branch near the poles).
void CompleteFrame(const Vec3& a, Vec3& e1, Vec3& e2) {
    const double sign = std::copysign(1.0, a.z);
    const double p = -1.0 / (sign + a.z);
    const double q = a.x * a.y * p;
    e1 = {1.0 + sign * a.x * a.x * p, sign * q, -sign * a.x};
    e2 = {q, sign + a.y * a.y * p, -a.y};
}

Vec3 UnitOr(const Vec3& v, double norm) {
    return norm > 0 ? (1.0 / norm) * v : Vec3{0, 0, 1};
}

// The gas of the ion's region at its position and time (velocity in the work-bench frame).
struct LocalGas {
    double P = 0, T = 0, M = 0;
    Vec3 u;
};

bool GasAtIon(Simulation& sim, const TIon& ion, EvalCache& cache, LocalGas& gas) {
    const TARegion& region = sim.Regions.Resolve(ion.Region);
    const double t = ion.State[0];
    const Vec3 local = region.ToLocal({ion.State[1], ion.State[2], ion.State[3]});
    const RegionFields model = sim;
    gas.P = region.Pressure(model, t, local, cache);
    gas.T = region.Tempreture(model, t, local, cache);
    gas.M = region.BufferMass;
    if (!(gas.P > 0) || !(gas.T > 0) || !(gas.M > 0)) return false;
    // The region gives the flow in its own frame; the ion moves in the work bench's.
    gas.u = region.VectorToWorkBench(region.GasVelocity(model, t, local, cache));
    return true;
}

// Elastic collision with a molecule of velocity `molecule`: hard spheres meet at an impact
// parameter uniform over the disk of their contact radius; the relative velocity's component
// along the line of centres reverses. With sin χ = b/R that gives cos θ = 2(b/R)² - 1 in the
// centre of mass, uniform in [-1, 1]: isotropic scattering.
//
// Soft spheres (alpha ≠ 1) deflect by χ = 2·acos((b/d)^(1/α)): the line of centres leans by ψ
// from the relative velocity with sin ψ = (b/d)^(1/α), so b/d = ρ becomes ρ^(1/α) and the
// azimuth is kept.
void ElasticSphere(Vec3& g, const Vec3& molecule, double m, double M, double alpha,
                   RandomStream& random) {
    const Vec3 rel = g - molecule;
    const double w = rel.Norm();
    if (!(w > 0)) return;
    const Vec3 axis = (1.0 / w) * rel;
    Vec3 b1, b2;
    CompleteFrame(axis, b1, b2);
    double x, y, rho2;
    do {
        x = 2.0 * random.Uniform() - 1.0;
        y = 2.0 * random.Uniform() - 1.0;
        rho2 = x * x + y * y;
    } while (rho2 >= 1.0);
    if (alpha != 1.0 && rho2 > 0) {
        const double sin2 = std::pow(rho2, 1.0 / alpha);
        const double stretch = std::sqrt(sin2 / rho2);
        x *= stretch;
        y *= stretch;
        rho2 = sin2;
    }
    const double cosChi = std::sqrt(std::max(0.0, 1.0 - rho2));
    const Vec3 n = cosChi * axis + x * b1 + y * b2;
    g = g - (2.0 * M / (m + M) * w * cosChi) * n;
}

// Velocity (relative to the flow) of the molecule met by an ion at g: speed G = c·f, at the
// angle whose cosine is given to g, azimuth uniform.
Vec3 MoleculeVelocity(const Vec3& g, double gNorm, double G, double cosTheta,
                      RandomStream& random) {
    const Vec3 axis = UnitOr(g, gNorm);
    Vec3 e1, e2;
    CompleteFrame(axis, e1, e2);
    const double phi = units::TwoPi * random.Uniform();
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    return G * (sinTheta * std::cos(phi) * e1 + sinTheta * std::sin(phi) * e2 + cosTheta * axis);
}

void AddRelaxed(std::int64_t& counter, std::int64_t value) {
    std::atomic_ref<std::int64_t>(counter).fetch_add(value, std::memory_order_relaxed);
}

void CountProbability(RunState& run, double p) {
    std::atomic_ref<std::int64_t> warnings(run.CollisionWarnings);
    if (p < 0)
        warnings.store(-1, std::memory_order_relaxed);
    else if (p > kWarnProbability && warnings.load(std::memory_order_relaxed) >= 0)
        warnings.fetch_add(1, std::memory_order_relaxed);
}

// Key of the ion's random stream in this step. The time keeps two advances of one ion within
// one clock tick (scans call the advance directly) apart.
std::uint64_t StepKey(std::int64_t step, double t) {
    return static_cast<std::uint64_t>(step) ^
           (std::bit_cast<std::uint64_t>(t) * 0x9E3779B97F4A7C15ull);
}

} // namespace

double LinearDragCoefficient(double pressureMTorr, double temperatureK, double gasMassKg,
                             double ionMassKg, double sigmaM2) {
    if (!(pressureMTorr > 0) || !(temperatureK > 0) || !(gasMassKg > 0) || !(ionMassKg > 0))
        return 0;
    const double kT = temperatureK * units::Boltzmann;
    const double n = pressureMTorr * gas::kPascalPerMilliTorr / kT;
    const double mu = ionMassKg * gasMassKg / (ionMassKg + gasMassKg);
    const double perSecond =
        16.0 / 3.0 * n * sigmaM2 * std::sqrt(mu * kT / units::TwoPi) / ionMassKg;
    return perSecond * 1e-6;
}

double MasonSchampMobility(double pressureMTorr, double temperatureK, double gasMassKg,
                           double ionMassKg, double chargeC, double sigmaM2) {
    if (!(pressureMTorr > 0) || !(temperatureK > 0) || !(gasMassKg > 0) || !(ionMassKg > 0) ||
        !(sigmaM2 > 0))
        return 0;
    const double kT = temperatureK * units::Boltzmann;
    const double n = pressureMTorr * gas::kPascalPerMilliTorr / kT;
    const double mu = ionMassKg * gasMassKg / (ionMassKg + gasMassKg);
    return 3.0 / 16.0 * std::fabs(chargeC) / n * std::sqrt(units::TwoPi / (mu * kT)) / sigmaM2;
}

double MobilityFromReduced(double k0, double pressureMTorr, double temperatureK) {
    if (!(k0 > 0) || !(pressureMTorr > 0) || !(temperatureK > 0)) return 0;
    constexpr double kStandardMTorr = 760000.0, kStandardK = 273.15;
    return k0 * 1e-4 * (kStandardMTorr / pressureMTorr) * (temperatureK / kStandardK);
}

void LinearDragTerms(Simulation& sim, const TIon& ion, EvalCache& cache, double& D, Vec3& u) {
    D = 0;
    u = {};
    if (!CollisionKind(sim.CSections.Resolve(ion.CSIndex).Model).drag) return;
    LocalGas gas;
    if (!GasAtIon(sim, ion, cache, gas)) return;
    D = LinearDragCoefficient(gas.P, gas.T, gas.M, ion.Mass, ion.CrossSection);
    u = gas.u;
}

namespace {

// The collision with a molecule drawn from the item's speed table for an ion at g: the relative
// speed w between |s − f| and s + f comes from `drawW(lo, hi, u)` for the model's σ(w)·w weight,
// then the elastic collision with the exponent alpha.
template <class DrawW>
void ScatterOnSpeedTable(const TCSection& cs, Vec3& g, double m, double M, double c, double alpha,
                         RandomStream& random, const DrawW& drawW) {
    const double gNorm = g.Norm();
    const double s = gNorm / c;
    const double f = cs.DrawGasSpeed(s, random.Uniform());
    double cosTheta;
    if (s <= 1e-14 || f <= 1e-14) {
        cosTheta = 2.0 * random.Uniform() - 1.0;
    } else {
        const double w = drawW(std::fabs(s - f), s + f, random.Uniform());
        cosTheta = std::clamp((s * s + f * f - w * w) / (2.0 * s * f), -1.0, 1.0);
    }
    const Vec3 molecule = MoleculeVelocity(g, gNorm, c * f, cosTheta, random);
    ElasticSphere(g, molecule, m, M, alpha, random);
}

} // namespace

void ScatterHardSphere(const TCSection& cs, Vec3& g, double m, double M, double c,
                       RandomStream& random) {
    // Weighted by the relative speed w, the cosine's density goes as w·dw/ds ∝ w², so w³ is
    // uniform between its extremes.
    ScatterOnSpeedTable(cs, g, m, M, c, 1.0, random, [](double lo, double hi, double u) {
        const double lo3 = lo * lo * lo;
        return std::cbrt(lo3 + u * (hi * hi * hi - lo3));
    });
}

void ScatterSoftSphere(const TCSection& cs, Vec3& g, double m, double M, double c, double k,
                       double alpha, RandomStream& random) {
    // σ(w)·w ∝ w^(2−2ω) weights the cosine's density by w^(3−2ω), so w^k is uniform.
    ScatterOnSpeedTable(cs, g, m, M, c, alpha, random, [k](double lo, double hi, double u) {
        const double a = std::pow(lo, k), b = std::pow(hi, k);
        return std::pow(a + u * (b - a), 1.0 / k);
    });
}

void ScatterTabulated(const TCSection& cs, Vec3& g, double m, RandomStream& random) {
    // Weighted by σ(w)·w the relative speed follows S(w), uniform between its extremes.
    ScatterOnSpeedTable(cs, g, m, cs.Mbuffer * units::AtomicMassUnit, cs.ThermalSpeed, 1.0, random,
                        [&cs](double lo, double hi, double u) {
                            const double a = cs.Cumulative(lo), b = cs.Cumulative(hi);
                            return cs.RelativeSpeedAt(a + u * (b - a));
                        });
}

void ScatterLangevin(Vec3& g, double m, double M, double sigmaG, RandomStream& random) {
    const Vec3 molecule{sigmaG * random.Normal(), sigmaG * random.Normal(),
                        sigmaG * random.Normal()};
    const Vec3 centre = (1.0 / (m + M)) * (m * g + M * molecule);
    const double q = (g - centre).Norm();
    // A captured pair forgets its incoming direction: the new direction is uniform on the
    // sphere (cos θ uniform, not θ).
    const double cosTheta = 2.0 * random.Uniform() - 1.0;
    const double sinTheta = std::sqrt(std::max(0.0, 1.0 - cosTheta * cosTheta));
    const double phi = units::TwoPi * random.Uniform();
    g = centre + q * Vec3{sinTheta * std::cos(phi), sinTheta * std::sin(phi), cosTheta};
}

namespace {

// The step's gas at the ion and the ion's velocity relative to it.
StepGas StepGasOf(const LocalGas& local, double dt) {
    StepGas gas;
    gas.kT = local.T * units::Boltzmann;
    gas.M = local.M;
    gas.N = dt * 1e-6 * (local.P * gas::kPascalPerMilliTorr / gas.kT);
    return gas;
}

// Whether the ion met a molecule of `local` over `dt`, drawn with `model`, and its velocity
// after the collision.
template <class Model>
void CollideIn(Simulation& sim, TIon& ion, const Model& model, const StepGas& gas,
               const LocalGas& local, std::int64_t step) {
    if (!model.Ready()) return;
    const Vec3 v{ion.State[4], ion.State[5], ion.State[6]};
    Vec3 g = v - local.u;
    const double p = model.StepProbability(g, gas, ion.CrossSection);
    CountProbability(sim.run, p);
    if (!(p > 0)) return;
    RandomStream random =
        sim.random.Stream(static_cast<std::uint64_t>(ion.Index), StepKey(step, ion.State[0]));
    if (!(random.Uniform() < p)) return;
    model.Scatter(g, ion.Mass, gas, random);
    const Vec3 after = g + local.u;
    ion.State[4] = after.x;
    ion.State[5] = after.y;
    ion.State[6] = after.z;
    AddRelaxed(sim.run.CollisionCount, 1);
}

} // namespace

void CollisionStep(Simulation& sim, TIon& ion, double dt, EvalCache& cache, std::int64_t step) {
    if (!(dt > 0) || ion.IonState != IonFlying) return;
    const TCSection& cs = sim.CSections.Resolve(ion.CSIndex);
    if (!CollisionKind(cs.Model).randomCollisions) return;
    LocalGas local;
    if (!GasAtIon(sim, ion, cache, local)) return;
    const StepGas gas = StepGasOf(local, dt);
    std::visit([&](const auto& model) { CollideIn(sim, ion, model, gas, local, step); },
               EvaluatorOf(cs, ion.Mass));
}

void CollisionStep(Simulation& sim, TIon& ion, double dt, EvalCache& cache) {
    CollisionStep(sim, ion, dt, cache, sim.run.StepCounter);
}

void CollisionSteps(Simulation& sim, TIon* const* ions, int count, EvalCache& cache,
                    const double* dt, std::int64_t step) {
    if (count == 0) return;
    const TARegion& region = sim.Regions.Resolve(ions[0]->Region);
    bool same =
        region.PressureField <= 0 && region.TemperatureField <= 0 && region.VelocityField <= 0;
    for (int k = 1; k < count && same; ++k)
        same = ions[k]->Region == ions[0]->Region && ions[k]->CSIndex == ions[0]->CSIndex &&
               dt[k] == dt[0];
    if (!same) {
        for (int k = 0; k < count; ++k)
            CollisionStep(sim, *ions[k], dt[k], cache, step);
        return;
    }
    // One gas for all, the same the ion-by-ion step finds at each of them: the region's gas
    // has no field that varies it.
    const TCSection& cs = sim.CSections.Resolve(ions[0]->CSIndex);
    if (!(dt[0] > 0) || !CollisionKind(cs.Model).randomCollisions) return;
    LocalGas local;
    if (!GasAtIon(sim, *ions[0], cache, local)) return;
    const StepGas gas = StepGasOf(local, dt[0]);
    double mass = 0;
    bool made = false;
    CollisionEvaluator evaluator;
    for (int k = 0; k < count; ++k) {
        TIon& ion = *ions[k];
        if (ion.IonState != IonFlying) continue;
        if (!made || ion.Mass != mass) {
            evaluator = EvaluatorOf(cs, mass = ion.Mass);
            made = true;
        }
        std::visit([&](const auto& model) { CollideIn(sim, ion, model, gas, local, step); },
                   evaluator);
    }
}

namespace {

// The hard sphere's test of every lane: CollideIn's probability and first draw, with no branch,
// so that the loop runs in vector registers (64-bit integer products included, for the streams).
struct LaneTest {
    const double *vx, *vy, *vz, *sigma;
    const std::uint64_t* keys; // CollisionStreamKey of each lane's ion
    Vec3 u;                    // the gas's flow
    double c, N;               // thermal speed and density × time of the step's gas
    std::uint64_t key;         // the step's stream key
};

[[gnu::always_inline]] inline void LaneTestBody(const LaneTest& in, int count, std::int64_t* hit,
                                                std::int64_t& negative, std::int64_t& high) {
    std::int64_t neg = 0;
    std::int64_t hi = 0;
    const double *vx = in.vx, *vy = in.vy, *vz = in.vz, *sigma = in.sigma;
    const std::uint64_t* keys = in.keys;
    const double ux = in.u.x, uy = in.u.y, uz = in.u.z, c = in.c, N = in.N;
    const std::uint64_t key = in.key;
#pragma omp simd reduction(| : neg) reduction(+ : hi)
    for (int k = 0; k < count; ++k) {
        double p;
        const std::int64_t h =
            HardSphereLaneHit(vx[k] - ux, vy[k] - uy, vz[k] - uz, c, N, sigma[k], keys[k], key, p);
        hit[k] = h;
        neg |= (h ^ 1) & (p < 0);
        hi += (h ^ 1) & (p > kWarnProbability);
    }
    negative = neg;
    high = hi;
}

void LaneTestSse2(const LaneTest& in, int count, std::int64_t* hit, std::int64_t& negative,
                  std::int64_t& high) {
    LaneTestBody(in, count, hit, negative, high);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void LaneTestAvx2(const LaneTest& in, int count, std::int64_t* hit,
                                     std::int64_t& negative, std::int64_t& high) {
    LaneTestBody(in, count, hit, negative, high);
}
MORVIK_TARGET_AVX512 void LaneTestAvx512(const LaneTest& in, int count, std::int64_t* hit,
                                         std::int64_t& negative, std::int64_t& high) {
    LaneTestBody(in, count, hit, negative, high);
}
#endif

} // namespace

LaneGasUse LaneGasOf(Simulation& sim, const TIon& sample, double dt, EvalCache& cache,
                     LaneGas& gas) {
    const TARegion& region = sim.Regions.Resolve(sample.Region);
    if (region.PressureField > 0 || region.TemperatureField > 0 || region.VelocityField > 0)
        return LaneGasUse::NotShared;
    const TCSection& cs = sim.CSections.Resolve(sample.CSIndex);
    // What makes CollisionStep return before any count.
    if (!(dt > 0) || sample.IonState != IonFlying || !CollisionKind(cs.Model).randomCollisions)
        return LaneGasUse::NoTest;
    const CollisionEvaluator evaluator = EvaluatorOf(cs, sample.Mass);
    const auto* model = std::get_if<HardSphereModel>(&evaluator);
    if (!model) return LaneGasUse::NotShared;
    if (!model->Ready()) return LaneGasUse::NoTest;
    LocalGas local;
    if (!GasAtIon(sim, sample, cache, local)) return LaneGasUse::NoTest;
    // StepGasOf's terms, with the interval left for LaneGas::N.
    const StepGas step = StepGasOf(local, 1.0);
    gas.u = local.u;
    gas.c = ThermalSpeedOfGas(step.kT, step.M);
    gas.ratio = local.P * gas::kPascalPerMilliTorr / step.kT;
    return LaneGasUse::Test;
}

std::uint64_t CollisionStepKey(std::int64_t step, double t) {
    return StepKey(step, t);
}

void CountLaneWarnings(Simulation& sim, bool negative, std::int64_t high) {
    std::atomic_ref<std::int64_t> warnings(sim.run.CollisionWarnings);
    if (negative)
        warnings.store(-1, std::memory_order_relaxed);
    else if (high > 0 && warnings.load(std::memory_order_relaxed) >= 0)
        warnings.fetch_add(high, std::memory_order_relaxed);
}

bool CollisionTestLanes(Simulation& sim, const TIon& sample, double dt, std::int64_t step,
                        int count, const double* vx, const double* vy, const double* vz,
                        const double* sigma, const std::uint64_t* keys, std::int64_t* hit,
                        EvalCache& cache, SimdLevel level) {
    LaneGas gas;
    const LaneGasUse use = LaneGasOf(sim, sample, dt, cache, gas);
    if (use == LaneGasUse::NotShared) return false;
    std::fill(hit, hit + count, std::int64_t{0});
    if (use == LaneGasUse::NoTest) return true;
    const LaneTest in{
        vx, vy, vz, sigma, keys, gas.u, gas.c, gas.N(dt), StepKey(step, sample.State[0])};
    std::int64_t negative = 0, high = 0;
#if MORVIK_SIMD_X86
    if (level == SimdLevel::Avx512)
        LaneTestAvx512(in, count, hit, negative, high);
    else if (level == SimdLevel::Avx2)
        LaneTestAvx2(in, count, hit, negative, high);
    else
#endif
        LaneTestSse2(in, count, hit, negative, high);
    CountLaneWarnings(sim, negative != 0, high);
    return true;
}

std::uint64_t CollisionStreamKey(const Simulation& sim, const TIon& ion) {
    // CollideIn's stream: sim.random.Stream(ion.Index, …).
    return StreamKey1(StreamHead(sim.random.Seed()), static_cast<std::uint64_t>(ion.Index) + 1);
}

bool DiffusionTerms(Simulation& sim, const TIon& ion, EvalCache& cache, DiffusionDrift& drift) {
    drift = {};
    const TCSection& cs = sim.CSections.Resolve(ion.CSIndex);
    if (!CollisionKind(cs.Model).diffusion) return false;
    LocalGas gas;
    if (!GasAtIon(sim, ion, cache, gas)) return false;
    const double K = cs.SdsK0 > 0 ? MobilityFromReduced(cs.SdsK0, gas.P, gas.T)
                                  : MasonSchampMobility(gas.P, gas.T, gas.M, ion.Mass, ion.Charge,
                                                        ion.CrossSection);
    if (!(K > 0) || !(ion.Charge != 0)) return false;
    drift.mobility = std::copysign(K, ion.Charge);
    // Einstein: D = K·kT/q, m²/s = mm²/µs.
    drift.diffusion = K * gas.T * units::Boltzmann / std::fabs(ion.Charge);
    // The momentum relaxes at q/(m·K) per second.
    drift.relaxationUs = 1e6 * ion.Mass * K / std::fabs(ion.Charge);
    drift.u = gas.u;
    return true;
}

void DiffusionStep(Simulation& sim, TIon& ion, double dt, const Vec3& start,
                   const DiffusionDrift& drift, std::int64_t step) {
    if (!(dt > 0) || !(drift.mobility != 0) || ion.IonState != IonFlying) return;
    double* y = ion.State.data();
    // The drift the integration followed over the step is the ion's velocity.
    const Vec3 end{y[1], y[2], y[3]};
    const Vec3 v = (1.0 / dt) * (end - start);
    RandomStream random =
        sim.random.Stream(static_cast<std::uint64_t>(ion.Index), StepKey(step, y[0]));
    const double spread = std::sqrt(2.0 * drift.diffusion * dt);
    y[1] += spread * random.Normal();
    y[2] += spread * random.Normal();
    y[3] += spread * random.Normal();
    y[4] = v.x;
    y[5] = v.y;
    y[6] = v.z;
    if (dt < kDiffusionRelaxations * drift.relaxationUs) AddRelaxed(sim.run.DiffusionWarnings, 1);
    // A jump may end on an electrode or outside every region, as a flight would.
    LocateIon(sim, ion);
}

} // namespace morvik
