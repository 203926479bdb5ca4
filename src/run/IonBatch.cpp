#include "run/IonBatch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <typeinfo>

#include "core/Integrators.h"
#include "fields/Field.h"
#include "fields/FieldBatch.h"
#include "regions/ImageRegions.h"
#include "regions/RegionList.h"
#include "run/CollisionModels.h"
#include "run/Collisions.h"
#include "run/CrossSection.h"
#include "run/IonAdvance.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

// Compiled, as the whole library, without contraction into fused multiply-adds: each lane
// rounds as the per-ion derivative and Runge–Kutta stages do.

namespace morvik {

namespace {

constexpr int L = kBatchLanes;

alignas(64) constexpr LaneVec3 kZeroLanes{};

// The lanes of a batch: the state at the start of the step, the stage's point, the stage
// derivatives, and what each ion carries through the step.
struct Lanes {
    LaneVec3 p, v;       // position and velocity at the start
    LaneVec3 pt, vt;     // the point of the current stage
    LaneVec3 local;      // pt in the region's frame
    LaneVec3 E;          // the field sum at pt
    LaneVec3 Bm;         // the magnetic sum at pt, when the region has magnetic fields
    LaneVec3 A;          // the acceleration at pt
    LaneVec3 d1p, d1v;   // the first stage's derivative
    LaneVec3 dtp, dtv;   // the second stage's, then the fourth's
    LaneVec3 dmp, dmv;   // the third stage's, then the third's plus the second's
    LaneVec3 SC, u;      // space-charge field, gas velocity
    LaneVec3 outP, outV; // the state at the end
    alignas(64) double K[L];
    alignas(64) double D[L];
    alignas(64) double ok[L]; // 1 while every stage stayed in the region, else 0
};

// The stage's point in a region's frame, and whether the frame's box holds it.
[[gnu::always_inline]] inline void InBox(const TARegion& r, const LaneVec3& pt, LaneVec3& q,
                                         double* in) {
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        q.x[l] = pt.x[l] - r.Origin.x;
        q.y[l] = pt.y[l] - r.Origin.y;
        q.z[l] = pt.z[l] - r.Origin.z;
    }
    RotateLanesToLocal(r.Rot, q);
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        // Every comparison is made (no short cut), so the loop has no branch to vectorise.
        const bool inX = (r.Xmin <= q.x[l]) & (q.x[l] <= r.Xmax);
        const bool inY = (r.Ymin <= q.y[l]) & (q.y[l] <= r.Ymax);
        const bool inZ = (r.Zmin <= q.z[l]) & (q.z[l] <= r.Zmax);
        in[l] = (inX & inY & inZ) ? 1.0 : 0.0;
    }
}

// The point of the stage in the region's frame, and whether LocateRegion would answer the
// region for it: in no box of higher priority, and in its own.
[[gnu::always_inline]] inline void LocateBody(const TARegion* const* above, int count,
                                              const TARegion& r, Lanes& s) {
    alignas(64) double in[L];
    for (int c = 0; c < count; ++c) {
        LaneVec3 q;
        InBox(*above[c], s.pt, q, in);
#pragma omp simd
        for (int l = 0; l < L; ++l)
            s.ok[l] = in[l] != 0.0 ? 0.0 : s.ok[l];
    }
    InBox(r, s.pt, s.local, in);
#pragma omp simd
    for (int l = 0; l < L; ++l)
        s.ok[l] = in[l] != 0.0 ? s.ok[l] : 0.0;
}

// E += sig · F (or the magnetic sum), as TARegion::FieldSum adds each field to a sum that starts
// at zero. The first field's sum is written as 0 + sig · F, the same bits (a zero's sign
// included) without a pass that zeroes the sum: the compiler makes that pass a `rep stos`, whose
// start-up cost was 40 % of the locating kernel.
[[gnu::always_inline]] inline void AddBody(double sig, const LaneVec3& F, bool first, LaneVec3& E) {
    if (first) {
#pragma omp simd
        for (int l = 0; l < L; ++l) {
            E.x[l] = 0.0 + sig * F.x[l];
            E.y[l] = 0.0 + sig * F.y[l];
            E.z[l] = 0.0 + sig * F.z[l];
        }
        return;
    }
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        E.x[l] += sig * F.x[l];
        E.y[l] += sig * F.y[l];
        E.z[l] += sig * F.z[l];
    }
}

// The next stage's point from the start: y + c·(velocity, acceleration) of this stage.
[[gnu::always_inline]] inline void NextPoint(double c, Lanes& s) {
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        const double vx = s.vt.x[l], vy = s.vt.y[l], vz = s.vt.z[l];
        const double ax = s.A.x[l], ay = s.A.y[l], az = s.A.z[l];
        s.pt.x[l] = s.p.x[l] + c * vx, s.pt.y[l] = s.p.y[l] + c * vy;
        s.pt.z[l] = s.p.z[l] + c * vz;
        s.vt.x[l] = s.v.x[l] + c * ax, s.vt.y[l] = s.v.y[l] + c * ay;
        s.vt.z[l] = s.v.z[l] + c * az;
    }
}

// What a lane carries through the step besides its state.
struct LaneTerms {
    double K, D, SCx, SCy, SCz, ux, uy, uz;
};

[[gnu::always_inline]] inline LaneTerms TermsOf(const Lanes& s, int l) {
    return {s.K[l], s.D[l], s.SC.x[l], s.SC.y[l], s.SC.z[l], s.u.x[l], s.u.y[l], s.u.z[l]};
}

// Derivatives' acceleration of one lane moving at w in the field sum E and the magnetic sum B,
// both in the work bench's frame.
[[gnu::always_inline]] inline void LaneAcceleration(const LaneTerms& t, double Ex, double Ey,
                                                    double Ez, double Bx, double By, double Bz,
                                                    double wx, double wy, double wz, double& Ax,
                                                    double& Ay, double& Az) {
    Ax = t.K * (Ex + By * wz - Bz * wy + t.SCx) - t.D * (wx - t.ux);
    Ay = t.K * (Ey + Bz * wx - Bx * wz + t.SCy) - t.D * (wy - t.uy);
    Az = t.K * (Ez + Bx * wy - By * wx + t.SCz) - t.D * (wz - t.uz);
}

// The derivative at the stage's point (Derivatives with no magnetic field) and the Runge–Kutta
// arithmetic that follows stage `stage` (1–4), operation for operation as AdvanceIonPair.
// `magnetic`: the region has magnetic fields, whose sum is in Bm.
[[gnu::always_inline]] inline void DeriveBody(const TARegion& r, int stage, double hh, double h,
                                              double h6, bool magnetic, Lanes& s) {
    RotateLanesToWorkBench(r.Rot, s.E);
    if (magnetic) {
        RotateLanesToWorkBench(r.Rot, s.Bm);
#pragma omp simd
        for (int l = 0; l < L; ++l)
            LaneAcceleration(TermsOf(s, l), s.E.x[l], s.E.y[l], s.E.z[l], s.Bm.x[l], s.Bm.y[l],
                             s.Bm.z[l], s.vt.x[l], s.vt.y[l], s.vt.z[l], s.A.x[l], s.A.y[l],
                             s.A.z[l]);
    } else {
        // The magnetic sum is zero, turned into the work bench's frame as FieldSum turns it:
        // its products are kept so that a zero's sign comes out as the per-ion sum's.
        const Vec3 B = r.VectorToWorkBench(Vec3{});
#pragma omp simd
        for (int l = 0; l < L; ++l)
            LaneAcceleration(TermsOf(s, l), s.E.x[l], s.E.y[l], s.E.z[l], B.x, B.y, B.z, s.vt.x[l],
                             s.vt.y[l], s.vt.z[l], s.A.x[l], s.A.y[l], s.A.z[l]);
    }
    switch (stage) {
    case 1:
        s.d1p = s.vt, s.d1v = s.A;
        NextPoint(hh, s);
        break;
    case 2:
        s.dtp = s.vt, s.dtv = s.A;
        NextPoint(hh, s);
        break;
    case 3:
#pragma omp simd
        for (int l = 0; l < L; ++l) {
            s.dmp.x[l] = s.vt.x[l] + s.dtp.x[l], s.dmp.y[l] = s.vt.y[l] + s.dtp.y[l];
            s.dmp.z[l] = s.vt.z[l] + s.dtp.z[l];
            s.dmv.x[l] = s.A.x[l] + s.dtv.x[l], s.dmv.y[l] = s.A.y[l] + s.dtv.y[l];
            s.dmv.z[l] = s.A.z[l] + s.dtv.z[l];
        }
        NextPoint(h, s);
        break;
    default:
#pragma omp simd
        for (int l = 0; l < L; ++l) {
            s.outP.x[l] = s.p.x[l] + h6 * (s.d1p.x[l] + s.vt.x[l] + 2.0 * s.dmp.x[l]);
            s.outP.y[l] = s.p.y[l] + h6 * (s.d1p.y[l] + s.vt.y[l] + 2.0 * s.dmp.y[l]);
            s.outP.z[l] = s.p.z[l] + h6 * (s.d1p.z[l] + s.vt.z[l] + 2.0 * s.dmp.z[l]);
            s.outV.x[l] = s.v.x[l] + h6 * (s.d1v.x[l] + s.A.x[l] + 2.0 * s.dmv.x[l]);
            s.outV.y[l] = s.v.y[l] + h6 * (s.d1v.y[l] + s.A.y[l] + 2.0 * s.dmv.y[l]);
            s.outV.z[l] = s.v.z[l] + h6 * (s.d1v.z[l] + s.A.z[l] + 2.0 * s.dmv.z[l]);
        }
        break;
    }
}

// The first stage's point is the start; every lane starts in the region.
[[gnu::always_inline]] inline void BeginBody(Lanes& s) {
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        s.ok[l] = 1.0;
        s.pt.x[l] = s.p.x[l], s.pt.y[l] = s.p.y[l], s.pt.z[l] = s.p.z[l];
        s.vt.x[l] = s.v.x[l], s.vt.y[l] = s.v.y[l], s.vt.z[l] = s.v.z[l];
    }
}

// The end of the step becomes the start of the next. Written as a loop: a copy of the structs
// becomes a `rep movs`, whose start-up costs more than the copy.
[[gnu::always_inline]] inline void CommitBody(Lanes& s) {
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        s.p.x[l] = s.outP.x[l], s.p.y[l] = s.outP.y[l], s.p.z[l] = s.outP.z[l];
        s.v.x[l] = s.outV.x[l], s.v.y[l] = s.outV.y[l], s.v.z[l] = s.outV.z[l];
    }
}

// Whole Runge–Kutta steps of the lanes in one loop, each lane's four stages in registers, for
// the commonest batch: a box region with no box above it and no electrode, whose fields are one
// or two analytic quadrupoles, none of them turned. The general kernels take each stage in
// passes over the lanes (locate, field, sum, derivative), every pass storing its vectors and the
// next loading them; that traffic, and the bookkeeping between steps, not the arithmetic, were
// most of a step. Each operation is the one the passes make, in their order, so the bits are
// theirs.

// At most this many quadrupoles in the region: a mass filter's RF and DC.
constexpr int kLoopQuads = 2;

struct QuadTerms {
    double fx, fy, fz;          // the quadrupole's origin
    double inv, scale, a, b, c; // InvGridStep, −2·InvGridStep·InvNormVoltage
};

struct QuadBox {
    double ox, oy, oz;                         // the region's origin
    double xmin, xmax, ymin, ymax, zmin, zmax; // its box
    QuadTerms quad[kLoopQuads];                // its fields, in the order FieldSum adds them
    double Bx, By, Bz;                         // the zero magnetic sum as the region turns it
};

// One step's lengths and each field's signal at each stage; a stage whose signal is zero adds
// no field.
struct QuadStepArgs {
    double hh, h, h6;
    double sig[kLoopQuads][4];
    bool on[kLoopQuads][4];
    double N;          // the gas's density × interval, when the loop makes the collision test
    std::uint64_t key; // the step's collision stream key
};

// The arguments of a plan's steps as the last batch of a thread made them, for the batches after
// it, which start their steps at the same times (IonAdvanceContext::planSteps).
struct PlanSteps {
    std::uint64_t serial = 0; // the plan's (0: none kept)
    int quads = 0;            // the quadrupoles' number and signals
    int slots[kLoopQuads] = {};
    bool gas = false; // with the collision test's terms, for a gas of this `ratio`
    double ratio = 0;
    double t0[StepPlan::kMaxSteps];
    bool kept[StepPlan::kMaxSteps] = {};
    QuadStepArgs args[StepPlan::kMaxSteps];
};

// The lanes' collision test (CollisionTestLanes) made inside the loop after each step, for lanes
// that all share one gas and cross-section model.
struct QuadGasTest {
    double ux, uy, uz, c;
    const double* sigma;
    const std::uint64_t* keys;
    // Out: the lanes that met a molecule in the last step taken (when `collided`), and the
    // warnings of every step taken.
    alignas(64) std::int64_t hit[L];
    bool collided = false;
    bool negative = false;
    std::int64_t high = 0;
};

inline bool PlusZero(double x) {
    return x == 0 && !std::signbit(x);
}

// E += sig·F of one quadrupole at (lx, ly, lz) in the region's frame, when its signal is on.
template <bool Plain>
[[gnu::always_inline]] inline void AddQuad(const QuadTerms& u, double sig, bool on, double lx,
                                           double ly, double lz, double& Ex, double& Ey,
                                           double& Ez) {
    double Fx, Fy, Fz;
    if constexpr (Plain) {
        Fx = u.a * lx * u.scale, Fy = u.b * ly * u.scale, Fz = u.c * lz * u.scale;
    } else {
        const double gx = lx - u.fx, gy = ly - u.fy, gz = lz - u.fz;
        Fx = u.a * (u.inv * gx) * u.scale, Fy = u.b * (u.inv * gy) * u.scale;
        Fz = u.c * (u.inv * gz) * u.scale;
    }
    Ex = on ? Ex + sig * Fx : Ex, Ey = on ? Ey + sig * Fy : Ey;
    Ez = on ? Ez + sig * Fz : Ez;
}

// The acceleration of one lane at (x, y, z) moving at w, with the fields' signals at the stage;
// clears ok when the point is outside the box.
//
// Plain: the region and the field sit at +0, the grid step is 1, the magnetic sum is +0 and so
// is every lane's space-charge field. The operations that then cannot change a bit are left out:
// x − (+0) and 1·x are x; the field sum E is +0 plus the fields' sig·F, never −0, so
// E + (+0)·w − (+0)·w and E + (+0) are E for every finite w. A w that is not finite makes the next
// stage's point leave the box; the last stage's, which no box sees, sends the lane to the per-ion
// path.
//
// The sum starts at +0 and adds each field whose signal is not zero: the first one's 0 + sig·F,
// as FieldSum's first field, and a sum with no field is +0.
template <bool Plain, int Quads>
[[gnu::always_inline]] inline void QuadAccel(const QuadBox& q, const LaneTerms& t, double x,
                                             double y, double z, double wx, double wy, double wz,
                                             const QuadStepArgs& st, int stage, bool& ok,
                                             double& Ax, double& Ay, double& Az) {
    const double lx = Plain ? x : x - q.ox, ly = Plain ? y : y - q.oy;
    const double lz = Plain ? z : z - q.oz;
    const bool inX = (q.xmin <= lx) & (lx <= q.xmax);
    const bool inY = (q.ymin <= ly) & (ly <= q.ymax);
    const bool inZ = (q.zmin <= lz) & (lz <= q.zmax);
    ok = ok & inX & inY & inZ;
    double Ex = 0.0, Ey = 0.0, Ez = 0.0;
    // Written out, not as a loop over the fields: a loop inside the lanes' loop kept it from
    // vector registers.
    AddQuad<Plain>(q.quad[0], st.sig[0][stage], st.on[0][stage], lx, ly, lz, Ex, Ey, Ez);
    if constexpr (Quads > 1)
        AddQuad<Plain>(q.quad[1], st.sig[1][stage], st.on[1][stage], lx, ly, lz, Ex, Ey, Ez);
    if constexpr (Plain) {
        Ax = t.K * Ex - t.D * (wx - t.ux);
        Ay = t.K * Ey - t.D * (wy - t.uy);
        Az = t.K * Ez - t.D * (wz - t.uz);
    } else {
        LaneAcceleration(t, Ex, Ey, Ez, q.Bx, q.By, q.Bz, wx, wy, wz, Ax, Ay, Az);
    }
}

// Up to n steps of the lanes: each step whose `lanes` first lanes all stayed in the box becomes
// the start of the next. Returns the steps taken; when fewer than n, the next step's ends are in
// outP, outV and ok, and p, v hold its start. With Gas, the lanes' collision test follows each
// step taken, and the loop ends after the first step in which a lane met a molecule.
template <bool Plain, bool Gas, int Quads>
[[gnu::always_inline]] inline int QuadStepsBody(const QuadBox& box, const QuadStepArgs* steps,
                                                int n, int lanes, QuadGasTest* gas, Lanes& s) {
    const QuadBox q = box;
    for (int j = 0; j < n; ++j) {
        const QuadStepArgs st = steps[j];
        const double hh = st.hh, h = st.h, h6 = st.h6;
        // Each lane's outcomes, combined after the loop: a reduction in the simd loop is made
        // through an array and a scalar loop over it, which stalled on the vector's store.
        alignas(64) std::int64_t bad[L], negative[L], high[L];
#pragma omp simd
        for (int l = 0; l < L; ++l) {
            const double px = s.p.x[l], py = s.p.y[l], pz = s.p.z[l];
            const double vx = s.v.x[l], vy = s.v.y[l], vz = s.v.z[l];
            const LaneTerms t = TermsOf(s, l);
            bool ok = true;
            double a1x, a1y, a1z, a2x, a2y, a2z, a3x, a3y, a3z, a4x, a4y, a4z;
            QuadAccel<Plain, Quads>(q, t, px, py, pz, vx, vy, vz, st, 0, ok, a1x, a1y, a1z);
            const double x2 = px + hh * vx, y2 = py + hh * vy, z2 = pz + hh * vz;
            const double vx2 = vx + hh * a1x, vy2 = vy + hh * a1y, vz2 = vz + hh * a1z;
            QuadAccel<Plain, Quads>(q, t, x2, y2, z2, vx2, vy2, vz2, st, 1, ok, a2x, a2y, a2z);
            const double x3 = px + hh * vx2, y3 = py + hh * vy2, z3 = pz + hh * vz2;
            const double vx3 = vx + hh * a2x, vy3 = vy + hh * a2y, vz3 = vz + hh * a2z;
            QuadAccel<Plain, Quads>(q, t, x3, y3, z3, vx3, vy3, vz3, st, 2, ok, a3x, a3y, a3z);
            const double mpx = vx3 + vx2, mpy = vy3 + vy2, mpz = vz3 + vz2;
            const double mvx = a3x + a2x, mvy = a3y + a2y, mvz = a3z + a2z;
            const double x4 = px + h * vx3, y4 = py + h * vy3, z4 = pz + h * vz3;
            const double vx4 = vx + h * a3x, vy4 = vy + h * a3y, vz4 = vz + h * a3z;
            QuadAccel<Plain, Quads>(q, t, x4, y4, z4, vx4, vy4, vz4, st, 3, ok, a4x, a4y, a4z);
            if constexpr (Plain) ok = ok & (vx4 - vx4 == 0) & (vy4 - vy4 == 0) & (vz4 - vz4 == 0);
            s.outP.x[l] = px + h6 * (vx + vx4 + 2.0 * mpx);
            s.outP.y[l] = py + h6 * (vy + vy4 + 2.0 * mpy);
            s.outP.z[l] = pz + h6 * (vz + vz4 + 2.0 * mpz);
            const double ovx = vx + h6 * (a1x + a4x + 2.0 * mvx);
            const double ovy = vy + h6 * (a1y + a4y + 2.0 * mvy);
            const double ovz = vz + h6 * (a1z + a4z + 2.0 * mvz);
            s.outV.x[l] = ovx, s.outV.y[l] = ovy, s.outV.z[l] = ovz;
            s.ok[l] = ok ? 1.0 : 0.0;
            // The empty lanes after the last repeat an ion, or hold one that left.
            const std::int64_t valid = l < lanes;
            bad[l] = static_cast<std::int64_t>(!ok) & valid;
            if constexpr (Gas) {
                double p;
                const std::int64_t hit =
                    HardSphereLaneHit(ovx - gas->ux, ovy - gas->uy, ovz - gas->uz, gas->c, st.N,
                                      gas->sigma[l], gas->keys[l], st.key, p) &
                    valid;
                gas->hit[l] = hit;
                negative[l] = (hit ^ valid) & (p < 0);
                high[l] = (hit ^ valid) & (p > kHighCollisionProbability);
            }
        }
        std::int64_t out = 0;
        for (int l = 0; l < L; ++l)
            out |= bad[l];
        if (out) return j;
        CommitBody(s);
        if constexpr (Gas) {
            std::int64_t anyHit = 0, anyNegative = 0, highs = 0;
            for (int l = 0; l < L; ++l) {
                anyHit |= gas->hit[l];
                anyNegative |= negative[l];
                highs += high[l];
            }
            gas->negative = gas->negative || anyNegative != 0;
            gas->high += highs;
            if (anyHit) {
                gas->collided = true;
                return j + 1;
            }
        }
    }
    return n;
}

// QuadStepsBody's variants, in the caller's vector width (always inlined into it).
[[gnu::always_inline]] inline int QuadStepsOf(const QuadBox& q, const QuadStepArgs* steps, int n,
                                              int lanes, bool plain, int quads, QuadGasTest* gas,
                                              Lanes& s) {
    if (quads == 2) {
        if (gas)
            return plain ? QuadStepsBody<true, true, 2>(q, steps, n, lanes, gas, s)
                         : QuadStepsBody<false, true, 2>(q, steps, n, lanes, gas, s);
        return plain ? QuadStepsBody<true, false, 2>(q, steps, n, lanes, gas, s)
                     : QuadStepsBody<false, false, 2>(q, steps, n, lanes, gas, s);
    }
    if (gas)
        return plain ? QuadStepsBody<true, true, 1>(q, steps, n, lanes, gas, s)
                     : QuadStepsBody<false, true, 1>(q, steps, n, lanes, gas, s);
    return plain ? QuadStepsBody<true, false, 1>(q, steps, n, lanes, gas, s)
                 : QuadStepsBody<false, false, 1>(q, steps, n, lanes, gas, s);
}

// An image's sizes and splat bits (TImageRegion::SplatPoint) in locals: read through the region,
// they were loaded again for every lane, as the stores to the lanes might have changed them.
struct SplatBits {
    explicit SplatBits(const TImageRegion& r)
        : nx(r.Nx), ny(r.Ny), nz(r.Nz), points(r.NPoints), bits(r.Image.data()) {}
    bool At(std::int64_t index) const {
        return index >= 0 && index < points &&
               ((bits[static_cast<std::size_t>(index >> 5)] >> (index & 31)) & 1u);
    }
    std::int64_t nx, ny, nz, points;
    const std::uint32_t* bits;
};

// TImageCYL::Contains for the lanes of a cylinder without a sector, by InCylinder's operations
// (so its decisions): the radius, the test and the grid coordinates across the lanes; then the
// nearest image point and its bit for each lane still in the batch. A point that is not a number
// is outside.
[[gnu::always_inline]] inline void CylinderBody(const TImageRegion& image, Lanes& s) {
    const auto& r = static_cast<const TImageCYL&>(image);
    const double zmin = r.Zmin, zmax = r.Zmax, rmax = r.Rmax, inv = r.InvGridStep;
    alignas(64) double in[L], gz[L], gr[L];
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        const double x = s.local.x[l], y = s.local.y[l], z = s.local.z[l];
        const double radius = std::sqrt(x * x + y * y);
        in[l] = ((zmin <= z) & (z <= zmax) & (radius <= rmax)) ? 1.0 : 0.0;
        // Taken for every lane (a lane outside never reads them): chosen by `in`, they made GCC
        // branch, and the loop stayed scalar.
        gz[l] = std::fabs(z) * inv + 0.5;
        gr[l] = radius * inv + 0.5;
    }
    const SplatBits b(r);
    for (int l = 0; l < L; ++l) {
        if (s.ok[l] == 0.0) continue;
        if (in[l] == 0.0) {
            s.ok[l] = 0.0;
            continue;
        }
        const auto i = static_cast<std::int64_t>(std::floor(gz[l]));
        const auto j = static_cast<std::int64_t>(std::floor(gr[l]));
        if (i < b.nx && j < b.ny && b.At(i + j * b.nx)) s.ok[l] = 0.0;
    }
}

// TImage2D::Contains (Dims 2) or TImageRegion::Contains (Dims 3) for the lanes in the image's box:
// the grid coordinates across the lanes, then each lane still in the batch rounds them to its
// nearest image point as NearestPoint does and leaves the batch on a splat point.
template <int Dims>
[[gnu::always_inline]] inline void PlanarImageBody(const TImageRegion& r, Lanes& s) {
    const double inv = r.InvGridStep;
    alignas(64) double gx[L], gy[L], gz[L];
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        gx[l] = std::fabs(s.local.x[l]) * inv + 0.5;
        gy[l] = std::fabs(s.local.y[l]) * inv + 0.5;
        gz[l] = std::fabs(s.local.z[l]) * inv + 0.5;
    }
    const SplatBits b(r);
    for (int l = 0; l < L; ++l) {
        if (s.ok[l] == 0.0) continue;
        const auto i = static_cast<std::int64_t>(std::floor(gx[l]));
        const auto j = static_cast<std::int64_t>(std::floor(gy[l]));
        if (Dims == 2) {
            if (i < b.nx && j < b.ny && b.At(i + j * b.nx)) s.ok[l] = 0.0;
        } else {
            const auto k = static_cast<std::int64_t>(std::floor(gz[l]));
            if (i < b.nx && j < b.ny && k < b.nz && b.At((j + k * b.ny) * b.nx + i)) s.ok[l] = 0.0;
        }
    }
}

void BeginSse2(Lanes& s) {
    BeginBody(s);
}
void CommitSse2(Lanes& s) {
    CommitBody(s);
}
int QuadStepsSse2(const QuadBox& q, const QuadStepArgs* steps, int n, int lanes, bool plain,
                  int quads, QuadGasTest* gas, Lanes& s) {
    return QuadStepsOf(q, steps, n, lanes, plain, quads, gas, s);
}
void CylinderSse2(const TImageRegion& image, Lanes& s) {
    CylinderBody(image, s);
}
void Planar2DSse2(const TImageRegion& image, Lanes& s) {
    PlanarImageBody<2>(image, s);
}
void Planar3DSse2(const TImageRegion& image, Lanes& s) {
    PlanarImageBody<3>(image, s);
}
void LocateSse2(const TARegion* const* above, int count, const TARegion& r, Lanes& s) {
    LocateBody(above, count, r, s);
}
void AddSse2(double sig, const LaneVec3& F, bool first, LaneVec3& E) {
    AddBody(sig, F, first, E);
}
void DeriveSse2(const TARegion& r, int stage, double hh, double h, double h6, bool magnetic,
                Lanes& s) {
    DeriveBody(r, stage, hh, h, h6, magnetic, s);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void BeginAvx2(Lanes& s) {
    BeginBody(s);
}
MORVIK_TARGET_AVX2 void CommitAvx2(Lanes& s) {
    CommitBody(s);
}
MORVIK_TARGET_AVX512 void BeginAvx512(Lanes& s) {
    BeginBody(s);
}
MORVIK_TARGET_AVX512 void CommitAvx512(Lanes& s) {
    CommitBody(s);
}
MORVIK_TARGET_AVX2 int QuadStepsAvx2(const QuadBox& q, const QuadStepArgs* steps, int n, int lanes,
                                     bool plain, int quads, QuadGasTest* gas, Lanes& s) {
    return QuadStepsOf(q, steps, n, lanes, plain, quads, gas, s);
}
MORVIK_TARGET_AVX512 int QuadStepsAvx512(const QuadBox& q, const QuadStepArgs* steps, int n,
                                         int lanes, bool plain, int quads, QuadGasTest* gas,
                                         Lanes& s) {
    return QuadStepsOf(q, steps, n, lanes, plain, quads, gas, s);
}
MORVIK_TARGET_AVX2 void LocateAvx2(const TARegion* const* above, int count, const TARegion& r,
                                   Lanes& s) {
    LocateBody(above, count, r, s);
}
MORVIK_TARGET_AVX2 void CylinderAvx2(const TImageRegion& image, Lanes& s) {
    CylinderBody(image, s);
}
MORVIK_TARGET_AVX2 void Planar2DAvx2(const TImageRegion& image, Lanes& s) {
    PlanarImageBody<2>(image, s);
}
MORVIK_TARGET_AVX2 void Planar3DAvx2(const TImageRegion& image, Lanes& s) {
    PlanarImageBody<3>(image, s);
}
MORVIK_TARGET_AVX2 void AddAvx2(double sig, const LaneVec3& F, bool first, LaneVec3& E) {
    AddBody(sig, F, first, E);
}
MORVIK_TARGET_AVX2 void DeriveAvx2(const TARegion& r, int stage, double hh, double h, double h6,
                                   bool magnetic, Lanes& s) {
    DeriveBody(r, stage, hh, h, h6, magnetic, s);
}
MORVIK_TARGET_AVX512 void LocateAvx512(const TARegion* const* above, int count, const TARegion& r,
                                       Lanes& s) {
    LocateBody(above, count, r, s);
}
MORVIK_TARGET_AVX512 void CylinderAvx512(const TImageRegion& image, Lanes& s) {
    CylinderBody(image, s);
}
MORVIK_TARGET_AVX512 void Planar2DAvx512(const TImageRegion& image, Lanes& s) {
    PlanarImageBody<2>(image, s);
}
MORVIK_TARGET_AVX512 void Planar3DAvx512(const TImageRegion& image, Lanes& s) {
    PlanarImageBody<3>(image, s);
}
MORVIK_TARGET_AVX512 void AddAvx512(double sig, const LaneVec3& F, bool first, LaneVec3& E) {
    AddBody(sig, F, first, E);
}
MORVIK_TARGET_AVX512 void DeriveAvx512(const TARegion& r, int stage, double hh, double h, double h6,
                                       bool magnetic, Lanes& s) {
    DeriveBody(r, stage, hh, h, h6, magnetic, s);
}
#endif

struct Kernels {
    void (*begin)(Lanes&);
    void (*commit)(Lanes&);
    void (*locate)(const TARegion* const*, int, const TARegion&, Lanes&);
    void (*add)(double, const LaneVec3&, bool, LaneVec3&);
    void (*derive)(const TARegion&, int, double, double, double, bool, Lanes&);
    int (*quadSteps)(const QuadBox&, const QuadStepArgs*, int, int, bool, int, QuadGasTest*,
                     Lanes&);
    // The electrode tests of the image regions: a cylinder without a sector, planar 2D and 3D.
    void (*cylinder)(const TImageRegion&, Lanes&);
    void (*planar2D)(const TImageRegion&, Lanes&);
    void (*planar3D)(const TImageRegion&, Lanes&);
};

Kernels KernelsFor(SimdLevel level) {
#if MORVIK_SIMD_X86
    if (level == SimdLevel::Avx512)
        return {&BeginAvx512,     &CommitAvx512,   &LocateAvx512,   &AddAvx512,     &DeriveAvx512,
                &QuadStepsAvx512, &CylinderAvx512, &Planar2DAvx512, &Planar3DAvx512};
    if (level == SimdLevel::Avx2)
        return {&BeginAvx2,     &CommitAvx2,   &LocateAvx2,   &AddAvx2,     &DeriveAvx2,
                &QuadStepsAvx2, &CylinderAvx2, &Planar2DAvx2, &Planar3DAvx2};
#endif
    return {&BeginSse2,     &CommitSse2,   &LocateSse2,   &AddSse2,     &DeriveSse2,
            &QuadStepsSse2, &CylinderSse2, &Planar2DSse2, &Planar3DSse2};
}

// Regions whose Contains is their box test, and planar images, whose Contains is the box test
// and then a probe of the image point nearest the point (its electrode flag sends the lane back
// to the per-ion path, which meets the electrode). A cylindrical image holds a part of its box:
// as a region of higher priority its box takes a lane out of the batch that it may not hold (the
// lane then finds its region alone); as the batch's own region each lane is tested for the
// cylinder too.
bool BoxContains(const TARegion& r) {
    return typeid(r) == typeid(TBoxRegion) || typeid(r) == typeid(TImage2D) ||
           typeid(r) == typeid(TImage3D) || typeid(r) == typeid(TImageCYL);
}

// The region of a batch, when LocateRegion's answer for it can be had lane by lane: the region
// and every enabled candidate above it are boxes or electrode images, and its fields have batch
// forms. `above` gets the enabled candidates of higher priority.
bool BatchRegion(const Simulation& sim, int slot, const TARegion* (&above)[L], int& count,
                 const TEField* (&fields)[L], FieldBatchKind (&kinds)[L], int& fieldCount) {
    if (slot < 0 || slot > sim.Regions.Count()) return false;
    const TARegion& r = sim.Regions[slot];
    if (!r.Enabled || !BoxContains(r) || r.OverlapList.empty() || r.OverlapList.back() != slot)
        return false;
    count = 0;
    for (std::size_t c = 0; c + 1 < r.OverlapList.size(); ++c) {
        const int o = r.OverlapList[c];
        if (o < 0 || o > sim.Regions.Count()) return false;
        const TARegion& other = sim.Regions[o];
        if (!other.Enabled) continue;
        if (!BoxContains(other) || count == L) return false;
        above[count++] = &other;
    }
    fieldCount = 0;
    for (int f : r.Fields) {
        const TEField& field = sim.Fields.Resolve(f);
        if (!field.Enabled) continue;
        const FieldBatchKind kind = BatchKindOf(field);
        if (kind == FieldBatchKind::None || fieldCount == L) return false;
        kinds[fieldCount] = kind;
        fields[fieldCount++] = &field;
    }
    return true;
}

// TImageCYL::Contains for the lanes still in its box, lane by lane (a sector's azimuth takes an
// arc tangent): a lane outside the cylinder or on a splat point leaves the batch.
void DropCylinderLanes(const TImageRegion& image, Lanes& s) {
    const auto& r = static_cast<const TImageCYL&>(image);
    for (int l = 0; l < L; ++l) {
        if (s.ok[l] == 0.0) continue;
        std::int64_t index = -1;
        if (!r.InCylinder(Vec3{s.local.x[l], s.local.y[l], s.local.z[l]}, index) ||
            r.SplatPoint(index))
            s.ok[l] = 0.0;
    }
}

void AdvanceRest(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal) {
    int k = 0;
    for (; k + 1 < count; k += 2)
        AdvanceIonPair(ctx, *ions[k], *ions[k + 1], tFinal);
    if (k < count) AdvanceIon_CPO(ctx, *ions[k], tFinal);
}

// What a lane carries besides its vectors.
struct LaneIon {
    TIon* ion;
    double hint;   // its StepHint, which a batched step leaves as it is
    bool drifts;   // drag or drift: the gas's terms are taken again before every step
    bool needsEnd; // the gas acts after every step
};

// The ions of one batch over one or more clock steps. The lanes hold their ions' states from step
// to step, and the ion records are written only when an ion leaves the lanes, when the gas acts
// on it, and at the end: a step's cost is then the lanes' arithmetic, not taking sixteen records
// into lanes and back. An ion that cannot take a step in the lanes leaves them for good and is
// advanced alone (or in pairs) from its unchanged state, as AdvanceIon_CPO would.
class BatchFlight {
public:
    BatchFlight(IonAdvanceContext& ctx, Lanes& s) : ctx_(ctx), sim_(ctx.sim), s_(s) {}

    // Takes into lanes the ions of `from` that can take the step to tFinal together; the others
    // wait in the rest.
    void Load(TIon* const* from, int count, double tFinal) {
        TIon* candidates[L];
        for (int k = 0; k < count; ++k)
            candidates[k] = from[k];
        lanes_ = others_ = 0;
        int region = -1;
        for (int k = 0; k < count; ++k) {
            TIon& ion = *candidates[k];
            bool take = OneFixedStep(ion, tFinal);
            if (take && region < 0) {
                take = BatchRegion(sim_, ion.Region, above_, aboveCount_, fields_, kinds_,
                                   fieldCount_);
                magnetic_ = false;
                for (int f = 0; f < fieldCount_; ++f)
                    magnetic_ = magnetic_ || fields_[f]->MAGNETIC;
                if (take) region = ion.Region, t0_ = ion.State[0];
            } else if (take) {
                take = ion.Region == region && ion.State[0] == t0_;
            }
            // An ion whose cross section neither drags, drifts nor collides needs none of the
            // gas's terms (BeginAdvance and EndAdvance would find nothing to do for it).
            const CollisionModelKind& kind =
                CollisionKind(sim_.CSections.Resolve(ion.CSIndex).Model);
            const bool drifts = kind.drag || kind.diffusion;
            const bool gasFree = !drifts && !kind.randomCollisions;
            if (take && !drifts)
                TakeTermsWithoutDrag(ion);
            else if (take)
                take = TakeTerms(ion);
            if (!take) {
                rest_[others_++] = &ion;
                continue;
            }
            const int l = lanes_++;
            lane_[l] = {&ion, ion.StepHint, drifts, !gasFree};
            // Read only for the gas: the cross section lies a cache line beyond what a step reads.
            sigma_[l] = gasFree ? 0 : ion.CrossSection;
            keys_[l] = gasFree ? 0 : CollisionStreamKey(sim_, ion);
            const double* y = ion.State.data();
            s_.p.x[l] = y[1], s_.p.y[l] = y[2], s_.p.z[l] = y[3];
            s_.v.x[l] = y[4], s_.v.y[l] = y[5], s_.v.z[l] = y[6];
            SetTerms(l);
        }
        region_ = region;
        image_ = nullptr;
        quads_ = 0;
        if (region >= 0) {
            const TARegion& r = sim_.Regions[region];
            const Kernels k = KernelsFor(ctx_.simd);
            if (typeid(r) == typeid(TImage2D))
                image_ = k.planar2D;
            else if (typeid(r) == typeid(TImage3D))
                image_ = k.planar3D;
            else if (typeid(r) == typeid(TImageCYL))
                image_ = static_cast<const TImageCYL&>(r).Sector ? &DropCylinderLanes : k.cylinder;
            bool loop = typeid(r) == typeid(TBoxRegion) && aboveCount_ == 0 && !r.Rot.Rotated &&
                        !magnetic_ && fieldCount_ >= 1 && fieldCount_ <= kLoopQuads;
            for (int f = 0; f < fieldCount_ && loop; ++f)
                loop = kinds_[f] == FieldBatchKind::Quad &&
                       !static_cast<const TField_Quad&>(*fields_[f]).Rot.Rotated;
            if (loop) {
                QuadBox& q = quadBox_;
                q.ox = r.Origin.x, q.oy = r.Origin.y, q.oz = r.Origin.z;
                q.xmin = r.Xmin, q.xmax = r.Xmax, q.ymin = r.Ymin, q.ymax = r.Ymax;
                q.zmin = r.Zmin, q.zmax = r.Zmax;
                const Vec3 B = r.VectorToWorkBench(Vec3{});
                q.Bx = B.x, q.By = B.y, q.Bz = B.z;
                quadPlain_ = PlusZero(q.ox) && PlusZero(q.oy) && PlusZero(q.oz) && PlusZero(q.Bx) &&
                             PlusZero(q.By) && PlusZero(q.Bz);
                for (int k = 0; k < fieldCount_; ++k) {
                    const auto& f = static_cast<const TField_Quad&>(*fields_[k]);
                    QuadTerms& u = q.quad[k];
                    u.fx = f.Origin.x, u.fy = f.Origin.y, u.fz = f.Origin.z;
                    u.inv = f.InvGridStep, u.scale = -2.0 * f.InvGridStep * f.InvNormVoltage;
                    u.a = f.parA, u.b = f.parB, u.c = f.parC;
                    quadPlain_ = quadPlain_ && PlusZero(u.fx) && PlusZero(u.fy) && PlusZero(u.fz) &&
                                 u.inv == 1.0;
                }
                quads_ = fieldCount_;
            }
        }
        // What lets a step skip the lane-by-lane checks: the shortest step hint, and whether any
        // lane has gas terms to take before or after a step.
        minHint_ = std::numeric_limits<double>::infinity();
        anyDrift_ = anyGas_ = false;
        for (int l = 0; l < lanes_; ++l) {
            minHint_ = std::min(minHint_, lane_[l].hint);
            anyDrift_ = anyDrift_ || lane_[l].drifts;
            anyGas_ = anyGas_ || lane_[l].needsEnd;
        }
        // A batch of one or two gains nothing over the pairs.
        if (lanes_ < 3) {
            for (int l = 0; l < lanes_; ++l)
                rest_[others_++] = lane_[l].ion;
            lanes_ = 0;
            return;
        }
        // Empty lanes repeat the first ion; their results are not used.
        for (int l = lanes_; l < L; ++l) {
            CopyLane(0, l);
            sigma_[l] = sigma_[0], keys_[l] = keys_[0];
        }
    }

    // Every ion waits in the rest: no lanes this time.
    void Wait(TIon* const* ions, int count) {
        lanes_ = 0;
        for (others_ = 0; others_ < count; ++others_)
            rest_[others_] = ions[others_];
    }

    int LaneCount() const { return lanes_; }

    // The checks of a new step for the lanes carried over from the step before: each must still
    // take one fixed step to tFinal, and a drifting ion's gas is taken where it now is.
    void Recheck(double tFinal) {
        // Lanes that leave only raise the shortest hint: what holds for it holds for every lane.
        if (!anyDrift_ && t0_ < tFinal && minHint_ > 0 && tFinal - t0_ <= minHint_) return;
        for (int l = lanes_ - 1; l >= 0; --l) {
            const LaneIon& li = lane_[l];
            bool ok = t0_ < tFinal && li.hint > 0 && tFinal - t0_ <= li.hint;
            if (ok && li.drifts) {
                WriteBack(l);
                ok = TakeTerms(*li.ion);
                if (ok) SetTerms(l);
            }
            if (!ok) {
                WriteBack(l);
                Evict(l);
            }
        }
    }

    // The ions outside the lanes that are due: alone or in pairs.
    void AdvanceOthers(double tFinal) {
        TIon* moving[L];
        int count = 0;
        for (int k = 0; k < others_; ++k)
            if (rest_[k]->IonState == IonFlying && rest_[k]->State[0] < tFinal)
                moving[count++] = rest_[k];
        AdvanceRest(ctx_, moving, count, tFinal);
    }

    // The lanes' Runge–Kutta step to plan.tEnd[j], and the steps after it that they can take in
    // one go (QuadSteps): the plan's steps that every lane takes whole in the lanes, with no
    // ion waiting outside them and no gas to act between steps. Returns the steps taken.
    int Fly(const StepPlan& plan, int j) {
        const Kernels k = KernelsFor(ctx_.simd);
        // AdvanceIonPair's step sizes and stage times.
        auto stepOf = [&](int m, double t0, double& tFinal, double& h, double& hh, double& h6,
                          double(&times)[4]) {
            tFinal = plan.tEnd[m];
            h = tFinal - t0, hh = 0.5 * h, h6 = h / 6.0;
            times[0] = t0, times[1] = t0 + hh, times[2] = t0 + hh, times[3] = t0 + h;
            // The batches of a plan's step all start at the step's start, and so evaluate the
            // same signal values; the value cache by time, made for one step, keeps too few.
            return plan.serial != 0 && t0 == plan.tStart[m];
        };
        auto signal = [&](int slot, bool planned, int m, int stage, double t) {
            return planned ? PlanSignal(plan, slot, m, stage / 2, t)
                           : CachedSignalValue(SignalsOf(ctx_), slot, t, ctx_.cache);
        };
        double tFinal, h, hh, h6, times[4];
        if (quads_ > 0) {
            // Several steps in one go when no ion waits outside the lanes and nothing is done
            // between steps but the collision test of lanes that share their gas, which the
            // loop then makes itself.
            QuadGasTest test;
            const bool gasLoop = anyGas_ && others_ == 0 && !anyDrift_ && SharedGas(test);
            const bool alone = others_ == 0 && !anyDrift_ && (!anyGas_ || gasLoop);
            // Every lane's space-charge field +0 (the empty lanes' too: they are run as well).
            bool noCharge = true;
            for (int l = 0; l < L; ++l)
                noCharge =
                    noCharge & PlusZero(s_.SC.x[l]) & PlusZero(s_.SC.y[l]) & PlusZero(s_.SC.z[l]);
            const bool plain = quadPlain_ && noCharge;
            if (!ctx_.planSteps) ctx_.planSteps = std::make_shared<PlanSteps>();
            PlanSteps& kept = *static_cast<PlanSteps*>(ctx_.planSteps.get());
            if (plan.serial == 0 || kept.serial != plan.serial || kept.quads != quads_ ||
                !SameSlots(kept.slots) || kept.gas != gasLoop ||
                (gasLoop && kept.ratio != gas_.ratio)) {
                kept.serial = plan.serial, kept.quads = quads_;
                for (int f = 0; f < quads_; ++f)
                    kept.slots[f] = fields_[f]->SignalIndex;
                kept.gas = gasLoop, kept.ratio = gasLoop ? gas_.ratio : 0;
                std::fill(std::begin(kept.kept), std::end(kept.kept), false);
            }
            const QuadStepArgs* args = kept.args + j;
            double starts[StepPlan::kMaxSteps];
            int n = 0;
            for (double t0 = t0_; j + n < plan.steps;) {
                const int m = j + n;
                // Recheck's test for the steps after the first, which the caller checked.
                if (n > 0 && !(t0 < plan.tEnd[m] && minHint_ > 0 && plan.tEnd[m] - t0 <= minHint_))
                    break;
                QuadStepArgs& a = kept.args[m];
                if (!kept.kept[m] ||
                    std::bit_cast<std::uint64_t>(kept.t0[m]) != std::bit_cast<std::uint64_t>(t0)) {
                    kept.kept[m] = false;
                    const bool planned = stepOf(m, t0, tFinal, h, hh, h6, times);
                    // Digital signals read the step's own clock.
                    ctx_.step = &plan.clock[m];
                    // A step that falls short of its end by a rounding is redone ion by ion
                    // below.
                    if (!(t0 + h >= tFinal)) break;
                    a.hh = hh, a.h = h, a.h6 = h6;
                    if (gasLoop) {
                        const double dt = (t0 + h) - t0;
                        if (!(dt > 0)) break;
                        a.N = gas_.N(dt);
                        a.key = CollisionStepKey(plan.clock[m].counter, t0 + h);
                    }
                    for (int f = 0; f < quads_; ++f)
                        for (int stage = 1; stage <= 4; ++stage) {
                            a.sig[f][stage - 1] = signal(fields_[f]->SignalIndex, planned, m, stage,
                                                         times[stage - 1]);
                            a.on[f][stage - 1] = a.sig[f][stage - 1] != 0;
                        }
                    kept.t0[m] = t0;
                    kept.kept[m] = true;
                }
                starts[n++] = t0;
                t0 = t0 + a.h;
                if (!alone) break;
            }
            if (n > 0) {
                const int done = k.quadSteps(quadBox_, args, n, lanes_, plain, quads_,
                                             gasLoop ? &test : nullptr, s_);
                for (int i = 0; i < done; ++i) {
                    ctx_.batchedSteps += lanes_;
                    t0_ = starts[i] + args[i].h;
                    if (anyGas_ && !gasLoop) Collide(plan.clock[j + i].counter, t0_ - starts[i]);
                }
                if (gasLoop) {
                    CountLaneWarnings(sim_, test.negative, test.high);
                    if (test.collided) {
                        int all[L];
                        for (int l = 0; l < lanes_; ++l)
                            all[l] = l;
                        Scatter(all, lanes_, test.hit, plan.clock[j + done - 1].counter,
                                t0_ - starts[done - 1]);
                    }
                }
                // A collision ends the loop after its step.
                if (done == n || (gasLoop && test.collided)) return done;
                // A lane of step j + done left the box: its ends are in the lanes.
                const int m = j + done;
                ctx_.step = &plan.clock[m];
                Finish(plan, m, starts[done], starts[done] + args[done].h, plan.tEnd[m], k);
                return done + 1;
            }
        }
        k.begin(s_);
        const TARegion& r = sim_.Regions[region_];
        const double t0 = t0_;
        const bool planned = stepOf(j, t0, tFinal, h, hh, h6, times);
        LaneVec3 F;
        for (int stage = 1; stage <= 4; ++stage) {
            k.locate(above_, aboveCount_, r, s_);
            if (image_) image_(static_cast<const TImageRegion&>(r), s_);
            bool first = true, firstB = true;
            for (int f = 0; f < fieldCount_; ++f) {
                const double sig =
                    signal(fields_[f]->SignalIndex, planned, j, stage, times[stage - 1]);
                if (sig == 0) continue;
                GetFieldBatch(*fields_[f], kinds_[f], ctx_.simd, s_.local, F, ctx_.cache);
                bool& firstOfSum = fields_[f]->MAGNETIC ? firstB : first;
                k.add(sig, F, firstOfSum, fields_[f]->MAGNETIC ? s_.Bm : s_.E);
                firstOfSum = false;
            }
            // No field in a sum: it is +0 everywhere.
            if (first) k.add(0.0, kZeroLanes, true, s_.E);
            if (magnetic_ && firstB) k.add(0.0, kZeroLanes, true, s_.Bm);
            k.derive(r, stage, hh, h, h6, magnetic_, s_);
        }
        Finish(plan, j, t0, t0 + h, tFinal, k);
        return 1;
    }

    // The end of the lanes' step m from t0 to t1 (plan.tEnd[m] = tFinal), whose ends are in the
    // lanes. A lane that met a boundary, or whose step fell short of tFinal by a rounding, is
    // redone alone from its unchanged state. The lanes in gas end as EndAdvance ends an ion with
    // no mobility whose step reached its end: with the collision step, here shared by the lanes.
    void Finish(const StepPlan& plan, int m, double t0, double t1, double tFinal,
                const Kernels& k) {
        const bool reached = t1 >= tFinal;
        // Nearly every step: every lane stayed in the region.
        bool allOk = reached;
        for (int l = 0; l < lanes_; ++l)
            allOk = allOk && s_.ok[l] != 0.0;
        if (allOk) {
            k.commit(s_);
            ctx_.batchedSteps += lanes_;
        } else {
            for (int l = lanes_ - 1; l >= 0; --l) {
                if (s_.ok[l] == 0.0 || !reached) {
                    WriteBack(l);
                    TIon* ion = lane_[l].ion;
                    Evict(l);
                    AdvanceIon_CPO(ctx_, *ion, tFinal);
                    continue;
                }
                ++ctx_.batchedSteps;
                s_.p.x[l] = s_.outP.x[l], s_.p.y[l] = s_.outP.y[l], s_.p.z[l] = s_.outP.z[l];
                s_.v.x[l] = s_.outV.x[l], s_.v.y[l] = s_.outV.y[l], s_.v.z[l] = s_.outV.z[l];
            }
        }
        t0_ = t1;
        if (anyGas_) Collide(plan.clock[m].counter, t1 - t0);
    }

    // Drops the ions that stopped from the rest, noting the step in stoppedAt (when given) at
    // their place in `ions`. An ion in the lanes never stops there.
    void DropStopped(TIon* const* ions, int count, unsigned char* stoppedAt, int step) {
        int kept = 0;
        for (int k = 0; k < others_; ++k) {
            TIon* ion = rest_[k];
            if (ion->IonState == IonFlying) {
                rest_[kept++] = ion;
                continue;
            }
            if (stoppedAt)
                for (int i = 0; i < count; ++i)
                    if (ions[i] == ion) stoppedAt[i] = static_cast<unsigned char>(step + 1);
        }
        others_ = kept;
    }

    bool AnyFlying() const { return lanes_ > 0 || others_ > 0; }

    int Others() const { return others_; }
    TIon* const* Rest() const { return rest_; }

    // The lanes' states into their records.
    void WriteBackAll() {
        for (int l = 0; l < lanes_; ++l)
            WriteBack(l);
    }

private:
    // The gas's collision step for the lanes in gas after a step of dt: the lanes' test where the
    // lanes share one (CollisionTestLanes), the ion's own step for those that collide; or
    // CollisionSteps for them all.
    void Collide(std::int64_t clockStep, double dt) {
        int gas[L];
        int n = 0;
        bool shared = true;
        for (int l = 0; l < lanes_; ++l) {
            if (!lane_[l].needsEnd) continue;
            shared = shared && (n == 0 || lane_[l].ion->CSIndex == lane_[gas[0]].ion->CSIndex);
            gas[n++] = l;
        }
        if (n == 0) return;
        alignas(64) double vx[L], vy[L], vz[L], sigma[L];
        std::uint64_t keys[L];
        std::int64_t hit[L];
        if (shared && n == lanes_) {
            // Every lane in the gas (gas[k] == k): the lanes themselves are the test's input.
            WriteBack(0);
            shared = CollisionTestLanes(sim_, *lane_[0].ion, dt, clockStep, n, s_.v.x, s_.v.y,
                                        s_.v.z, sigma_, keys_, hit, ctx_.cache, ctx_.simd);
        } else if (shared) {
            for (int k = 0; k < n; ++k) {
                const int l = gas[k];
                vx[k] = s_.v.x[l], vy[k] = s_.v.y[l], vz[k] = s_.v.z[l];
                sigma[k] = sigma_[l];
                keys[k] = keys_[l];
            }
            WriteBack(gas[0]);
            shared = CollisionTestLanes(sim_, *lane_[gas[0]].ion, dt, clockStep, n, vx, vy, vz,
                                        sigma, keys, hit, ctx_.cache, ctx_.simd);
        }
        Scatter(gas, n, shared ? hit : nullptr, clockStep, dt);
    }

    // The collision steps of the gas lanes gas[0, n) after a step of dt: of those that met a
    // molecule in the lanes' test (hit[k]), or CollisionSteps for them all (hit null).
    void Scatter(const int* gas, int n, const std::int64_t* hit, std::int64_t clockStep,
                 double dt) {
        TIon* gassed[L];
        double flown[L];
        int m = 0;
        for (int k = 0; k < n; ++k) {
            if (hit && !hit[k]) continue;
            WriteBack(gas[k]);
            gassed[m] = lane_[gas[k]].ion;
            flown[m++] = dt;
        }
        if (m == 0) return;
        if (hit) {
            for (int k = 0; k < m; ++k)
                CollisionStep(sim_, *gassed[k], dt, ctx_.cache, clockStep);
        } else {
            CollisionSteps(sim_, gassed, m, ctx_.cache, flown, clockStep);
        }
        // A collision changes the velocity only.
        for (int k = 0; k < n; ++k) {
            if (hit && !hit[k]) continue;
            const int l = gas[k];
            const double* y = lane_[l].ion->State.data();
            s_.v.x[l] = y[4], s_.v.y[l] = y[5], s_.v.z[l] = y[6];
        }
    }

    // Whether `slots` are the signals of the step loop's quadrupoles.
    bool SameSlots(const int* slots) const {
        for (int f = 0; f < quads_; ++f)
            if (slots[f] != fields_[f]->SignalIndex) return false;
        return true;
    }

    // Whether every lane is in gas under the one cross section whose collision test the lanes
    // can share (CollisionTestLanes would make it): then `test` and gas_ are set up for it.
    bool SharedGas(QuadGasTest& test) {
        const TIon& sample = *lane_[0].ion;
        for (int l = 0; l < lanes_; ++l)
            if (!lane_[l].needsEnd || lane_[l].ion->CSIndex != sample.CSIndex) return false;
        // The test's step is checked step by step; here any positive one will do.
        if (LaneGasOf(sim_, sample, 1.0, ctx_.cache, gas_) != LaneGasUse::Test) return false;
        test.ux = gas_.u.x, test.uy = gas_.u.y, test.uz = gas_.u.z, test.c = gas_.c;
        test.sigma = sigma_;
        test.keys = keys_;
        return true;
    }

    // The value of signal `slot` at stage time `which` (0 start, 1 middle, 2 end) of the plan's
    // step j, evaluated at t once per thread and plan.
    double PlanSignal(const StepPlan& plan, int slot, int j, int which, double t) {
        const int signals = sim_.Signals.Count() + 1;
        if (ctx_.planSignalsOf != plan.serial) {
            ctx_.planSignalsOf = plan.serial;
            ctx_.planSignals.assign(static_cast<std::size_t>(signals) * StepPlan::kMaxSteps * 3,
                                    std::numeric_limits<double>::quiet_NaN());
        }
        const int index = sim_.Signals.Valid(slot) ? slot : 0;
        double& v = ctx_.planSignals[static_cast<std::size_t>(
            (index * StepPlan::kMaxSteps + j) * 3 + which)];
        if (std::isnan(v)) v = CachedSignalValue(SignalsOf(ctx_), slot, t, ctx_.cache);
        return v;
    }

    // ctx's terms of an ion without drag or drift: BeginAdvance would find D = 0, no flow and
    // no mobility.
    void TakeTermsWithoutDrag(const TIon& ion) {
        ctx_.K = ion.AccelFactor;
        ctx_.SC = {ion.SCField[0], ion.SCField[1], ion.SCField[2]};
        ctx_.D = 0;
        ctx_.u = {};
    }
    // BeginAdvance's terms where the ion is; false for an ion that drifts rather than flies.
    bool TakeTerms(const TIon& ion) {
        BeginAdvance(ctx_, ion);
        return ctx_.Mobility == 0;
    }
    void SetTerms(int l) {
        s_.K[l] = ctx_.K, s_.D[l] = ctx_.D;
        s_.SC.x[l] = ctx_.SC.x, s_.SC.y[l] = ctx_.SC.y, s_.SC.z[l] = ctx_.SC.z;
        s_.u.x[l] = ctx_.u.x, s_.u.y[l] = ctx_.u.y, s_.u.z[l] = ctx_.u.z;
    }
    void WriteBack(int l) {
        lane_[l].ion->State = {t0_,       s_.p.x[l], s_.p.y[l], s_.p.z[l],
                               s_.v.x[l], s_.v.y[l], s_.v.z[l]};
    }
    void CopyLane(int from, int to) {
        s_.p.x[to] = s_.p.x[from], s_.p.y[to] = s_.p.y[from], s_.p.z[to] = s_.p.z[from];
        s_.v.x[to] = s_.v.x[from], s_.v.y[to] = s_.v.y[from], s_.v.z[to] = s_.v.z[from];
        s_.K[to] = s_.K[from], s_.D[to] = s_.D[from];
        s_.SC.x[to] = s_.SC.x[from], s_.SC.y[to] = s_.SC.y[from], s_.SC.z[to] = s_.SC.z[from];
        s_.u.x[to] = s_.u.x[from], s_.u.y[to] = s_.u.y[from], s_.u.z[to] = s_.u.z[from];
    }
    // The lane's ion joins the rest; the last lane moves into its place (the lanes are
    // independent, so which lane an ion sits in changes none of its bits).
    void Evict(int l) {
        rest_[others_++] = lane_[l].ion;
        const int last = --lanes_;
        if (l == last) return;
        CopyLane(last, l);
        lane_[l] = lane_[last];
        sigma_[l] = sigma_[last];
        keys_[l] = keys_[last];
    }

    IonAdvanceContext& ctx_;
    Simulation& sim_;
    Lanes& s_;
    LaneIon lane_[L];
    // Each lane's cross section (m²) and collision stream key, for the lanes' collision test.
    alignas(64) double sigma_[L];
    std::uint64_t keys_[L];
    int lanes_ = 0;
    TIon* rest_[L];
    int others_ = 0;
    double t0_ = 0; // the lanes' time
    double minHint_ = 0;
    bool anyDrift_ = false, anyGas_ = false;
    int region_ = -1;
    // The electrode probe of an image region; null for a box.
    void (*image_)(const TImageRegion&, Lanes&) = nullptr;
    const TARegion* above_[L];
    int aboveCount_ = 0;
    const TEField* fields_[L];
    FieldBatchKind kinds_[L];
    int fieldCount_ = 0;
    bool magnetic_ = false; // some field of the region is magnetic
    // The number of the region's fields, all quadrupoles, when whole steps can be taken in one
    // loop (QuadSteps), else 0, and what that loop reads of them and the region.
    int quads_ = 0;
    QuadBox quadBox_{};
    bool quadPlain_ = false; // what QuadAccel's Plain asks of the region and the fields
    LaneGas gas_;            // the lanes' shared gas, when the step loop tests for collisions
};

} // namespace

int AdvanceIonBatchSteps(IonAdvanceContext& ctx, TIon* const* ions, int count, const StepPlan& plan,
                         unsigned char* stoppedAt) {
    if (count > L) {
        int taken = 0;
        for (int k = 0; k < count; k += L)
            taken =
                std::max(taken, AdvanceIonBatchSteps(ctx, ions + k, std::min(L, count - k), plan,
                                                     stoppedAt ? stoppedAt + k : nullptr));
        return taken;
    }
    if (stoppedAt) std::fill(stoppedAt, stoppedAt + count, static_cast<unsigned char>(0));
    const StepClock* const runClock = ctx.step;
    alignas(64) static thread_local Lanes s;
    BatchFlight batch(ctx, s);
    const bool lanes = ctx.simd != SimdLevel::None && ctx.driver == &RK4_Driver;
    int taken = plan.steps;
    for (int j = 0; j < plan.steps; ++j) {
        ctx.step = &plan.clock[j];
        const double tFinal = plan.tEnd[j];
        if (j == 0 && lanes)
            batch.Load(ions, count, tFinal);
        else if (j == 0)
            batch.Wait(ions, count);
        else if (batch.LaneCount() > 0)
            batch.Recheck(tFinal);
        else if (lanes && batch.Others() > 0)
            batch.Load(batch.Rest(), batch.Others(), tFinal);
        batch.AdvanceOthers(tFinal);
        if (batch.LaneCount() > 0) j += batch.Fly(plan, j) - 1;
        batch.DropStopped(ions, count, stoppedAt, j);
        if (!batch.AnyFlying()) {
            taken = j + 1;
            break;
        }
    }
    batch.WriteBackAll();
    ctx.step = runClock;
    return taken;
}

void AdvanceIonBatch(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal) {
    // One step, with the clock the context reads now. A plan holds 32 steps' clocks, a few
    // kilobytes to set up: the single-step path, which calls this for every batch of every
    // step, reuses one per thread and fills in its first step.
    static thread_local StepPlan plan;
    plan.steps = 1;
    plan.tEnd[0] = tFinal;
    plan.clock[0] =
        ctx.step ? *ctx.step : StepClock{ctx.sim.run.IntegrationStep, ctx.sim.run.StepCounter};
    AdvanceIonBatchSteps(ctx, ions, count, plan, nullptr);
}

} // namespace morvik
