#include "run/IonBatch.h"

#include <typeinfo>

#include "core/Integrators.h"
#include "fields/Field.h"
#include "fields/FieldBatch.h"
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

// E += sig · F, as TARegion::FieldSum adds each field to a sum that starts at zero. The first
// field's sum is written as 0 + sig · F, the same bits (a zero's sign included) without a pass
// that zeroes E: the compiler makes that pass a `rep stos`, whose start-up cost was 40 % of
// the locating kernel.
[[gnu::always_inline]] inline void AddBody(double sig, const LaneVec3& F, bool first, Lanes& s) {
    if (first) {
#pragma omp simd
        for (int l = 0; l < L; ++l) {
            s.E.x[l] = 0.0 + sig * F.x[l];
            s.E.y[l] = 0.0 + sig * F.y[l];
            s.E.z[l] = 0.0 + sig * F.z[l];
        }
        return;
    }
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        s.E.x[l] += sig * F.x[l];
        s.E.y[l] += sig * F.y[l];
        s.E.z[l] += sig * F.z[l];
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

// The derivative at the stage's point (Derivatives with no magnetic field) and the Runge–Kutta
// arithmetic that follows stage `stage` (1–4), operation for operation as AdvanceIonPair.
[[gnu::always_inline]] inline void DeriveBody(const TARegion& r, int stage, double hh, double h,
                                              double h6, Lanes& s) {
    // The magnetic sum is zero, turned into the work bench's frame as FieldSum turns it: its
    // products are kept so that a zero's sign comes out as the per-ion sum's.
    const Vec3 B = r.VectorToWorkBench(Vec3{});
    RotateLanesToWorkBench(r.Rot, s.E);
#pragma omp simd
    for (int l = 0; l < L; ++l) {
        const double vx = s.vt.x[l], vy = s.vt.y[l], vz = s.vt.z[l];
        const double K = s.K[l], D = s.D[l];
        s.A.x[l] = K * (s.E.x[l] + B.y * vz - B.z * vy + s.SC.x[l]) - D * (vx - s.u.x[l]);
        s.A.y[l] = K * (s.E.y[l] + B.z * vx - B.x * vz + s.SC.y[l]) - D * (vy - s.u.y[l]);
        s.A.z[l] = K * (s.E.z[l] + B.x * vy - B.y * vx + s.SC.z[l]) - D * (vz - s.u.z[l]);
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

void LocateSse2(const TARegion* const* above, int count, const TARegion& r, Lanes& s) {
    LocateBody(above, count, r, s);
}
void AddSse2(double sig, const LaneVec3& F, bool first, Lanes& s) {
    AddBody(sig, F, first, s);
}
void DeriveSse2(const TARegion& r, int stage, double hh, double h, double h6, Lanes& s) {
    DeriveBody(r, stage, hh, h, h6, s);
}
#if MORVIK_SIMD_X86
MORVIK_TARGET_AVX2 void LocateAvx2(const TARegion* const* above, int count, const TARegion& r,
                                   Lanes& s) {
    LocateBody(above, count, r, s);
}
MORVIK_TARGET_AVX2 void AddAvx2(double sig, const LaneVec3& F, bool first, Lanes& s) {
    AddBody(sig, F, first, s);
}
MORVIK_TARGET_AVX2 void DeriveAvx2(const TARegion& r, int stage, double hh, double h, double h6,
                                   Lanes& s) {
    DeriveBody(r, stage, hh, h, h6, s);
}
MORVIK_TARGET_AVX512 void LocateAvx512(const TARegion* const* above, int count, const TARegion& r,
                                       Lanes& s) {
    LocateBody(above, count, r, s);
}
MORVIK_TARGET_AVX512 void AddAvx512(double sig, const LaneVec3& F, bool first, Lanes& s) {
    AddBody(sig, F, first, s);
}
MORVIK_TARGET_AVX512 void DeriveAvx512(const TARegion& r, int stage, double hh, double h, double h6,
                                       Lanes& s) {
    DeriveBody(r, stage, hh, h, h6, s);
}
#endif

struct Kernels {
    void (*locate)(const TARegion* const*, int, const TARegion&, Lanes&);
    void (*add)(double, const LaneVec3&, bool, Lanes&);
    void (*derive)(const TARegion&, int, double, double, double, Lanes&);
};

Kernels KernelsFor(SimdLevel level) {
#if MORVIK_SIMD_X86
    if (level == SimdLevel::Avx512) return {&LocateAvx512, &AddAvx512, &DeriveAvx512};
    if (level == SimdLevel::Avx2) return {&LocateAvx2, &AddAvx2, &DeriveAvx2};
#endif
    return {&LocateSse2, &AddSse2, &DeriveSse2};
}

// The region of a batch, when LocateRegion's answer for it can be had lane by lane: the region
// and every enabled candidate above it are plain boxes, and its fields are electric and have
// batch forms. `above` gets the enabled candidates of higher priority.
bool BatchRegion(const Simulation& sim, int slot, const TARegion* (&above)[L], int& count,
                 const TEField* (&fields)[L], FieldBatchKind (&kinds)[L], int& fieldCount) {
    if (slot < 0 || slot > sim.Regions.Count()) return false;
    const TARegion& r = sim.Regions[slot];
    if (!r.Enabled || typeid(r) != typeid(TBoxRegion) || r.OverlapList.empty() ||
        r.OverlapList.back() != slot)
        return false;
    count = 0;
    for (std::size_t c = 0; c + 1 < r.OverlapList.size(); ++c) {
        const int o = r.OverlapList[c];
        if (o < 0 || o > sim.Regions.Count()) return false;
        const TARegion& other = sim.Regions[o];
        if (!other.Enabled) continue;
        if (typeid(other) != typeid(TBoxRegion) || count == L) return false;
        above[count++] = &other;
    }
    fieldCount = 0;
    for (int f : r.Fields) {
        const TEField& field = sim.Fields.Resolve(f);
        if (!field.Enabled) continue;
        const FieldBatchKind kind = BatchKindOf(field);
        if (field.MAGNETIC || kind == FieldBatchKind::None || fieldCount == L) return false;
        kinds[fieldCount] = kind;
        fields[fieldCount++] = &field;
    }
    return true;
}

void AdvanceRest(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal) {
    int k = 0;
    for (; k + 1 < count; k += 2)
        AdvanceIonPair(ctx, *ions[k], *ions[k + 1], tFinal);
    if (k < count) AdvanceIon_CPO(ctx, *ions[k], tFinal);
}

} // namespace

void AdvanceIonBatch(IonAdvanceContext& ctx, TIon* const* ions, int count, double tFinal) {
    Simulation& sim = ctx.sim;
    if (ctx.simd == SimdLevel::None || ctx.driver != &RK4_Driver || count > L) {
        AdvanceRest(ctx, ions, count, tFinal);
        return;
    }
    const TARegion* above[L];
    const TEField* fields[L];
    FieldBatchKind kinds[L];
    int aboveCount = 0, fieldCount = 0;
    TIon* lane[L];
    TIon* rest[L];
    int lanes = 0, others = 0;
    bool needsEnd[L];
    int region = -1;
    double t0 = 0;
    alignas(64) static thread_local Lanes s;
    for (int k = 0; k < count; ++k) {
        TIon& ion = *ions[k];
        bool take = OneFixedStep(ion, tFinal);
        if (take && region < 0) {
            take = BatchRegion(sim, ion.Region, above, aboveCount, fields, kinds, fieldCount);
            if (take) region = ion.Region, t0 = ion.State[0];
        } else if (take) {
            take = ion.Region == region && ion.State[0] == t0;
        }
        // An ion whose cross section neither drags, drifts nor collides needs none of the gas's
        // terms (BeginAdvance and EndAdvance would find nothing to do for it).
        const CollisionModelKind& kind = CollisionKind(sim.CSections.Resolve(ion.CSIndex).Model);
        const bool drifts = kind.drag || kind.diffusion;
        const bool gasFree = !drifts && !kind.randomCollisions;
        // Without drag or drift BeginAdvance would find D = 0, no flow and no mobility.
        if (take && !drifts) {
            ctx.K = ion.AccelFactor;
            ctx.SC = {ion.SCField[0], ion.SCField[1], ion.SCField[2]};
            ctx.D = 0;
            ctx.u = {};
        } else if (take) {
            BeginAdvance(ctx, ion);
            take = ctx.Mobility == 0;
        }
        if (!take) {
            rest[others++] = &ion;
            continue;
        }
        const int l = lanes++;
        lane[l] = &ion;
        needsEnd[l] = !gasFree;
        const double* y = ion.State.data();
        s.p.x[l] = y[1], s.p.y[l] = y[2], s.p.z[l] = y[3];
        s.v.x[l] = y[4], s.v.y[l] = y[5], s.v.z[l] = y[6];
        s.K[l] = ctx.K, s.D[l] = ctx.D;
        s.SC.x[l] = ctx.SC.x, s.SC.y[l] = ctx.SC.y, s.SC.z[l] = ctx.SC.z;
        s.u.x[l] = ctx.u.x, s.u.y[l] = ctx.u.y, s.u.z[l] = ctx.u.z;
    }
    // A batch of one or two gains nothing over the pairs.
    if (lanes < 3) {
        for (int l = 0; l < lanes; ++l)
            rest[others++] = lane[l];
        AdvanceRest(ctx, rest, others, tFinal);
        return;
    }
    // Empty lanes repeat the first ion; their results are not used.
    for (int l = lanes; l < L; ++l) {
        s.p.x[l] = s.p.x[0], s.p.y[l] = s.p.y[0], s.p.z[l] = s.p.z[0];
        s.v.x[l] = s.v.x[0], s.v.y[l] = s.v.y[0], s.v.z[l] = s.v.z[0];
        s.K[l] = s.K[0], s.D[l] = s.D[0];
        s.SC.x[l] = s.SC.x[0], s.SC.y[l] = s.SC.y[0], s.SC.z[l] = s.SC.z[0];
        s.u.x[l] = s.u.x[0], s.u.y[l] = s.u.y[0], s.u.z[l] = s.u.z[0];
    }
    for (int l = 0; l < L; ++l) {
        s.ok[l] = 1.0;
        s.pt.x[l] = s.p.x[l], s.pt.y[l] = s.p.y[l], s.pt.z[l] = s.p.z[l];
        s.vt.x[l] = s.v.x[l], s.vt.y[l] = s.v.y[l], s.vt.z[l] = s.v.z[l];
    }
    const Kernels k = KernelsFor(ctx.simd);
    const TARegion& r = sim.Regions[region];
    // AdvanceIonPair's step sizes and stage times.
    const double h = tFinal - t0, hh = 0.5 * h, h6 = h / 6.0;
    const double times[4] = {t0, t0 + hh, t0 + hh, t0 + h};
    LaneVec3 F;
    for (int stage = 1; stage <= 4; ++stage) {
        k.locate(above, aboveCount, r, s);
        bool first = true;
        for (int f = 0; f < fieldCount; ++f) {
            const double sig =
                CachedSignalValue(sim, fields[f]->SignalIndex, times[stage - 1], ctx.cache);
            if (sig == 0) continue;
            GetFieldBatch(*fields[f], kinds[f], ctx.simd, s.local, F);
            k.add(sig, F, first, s);
            first = false;
        }
        if (first) k.add(0.0, kZeroLanes, true, s); // no field: E = +0 everywhere
        k.derive(r, stage, hh, h, h6, s);
    }
    // The lanes in gas end as EndAdvance ends an ion with no mobility whose step reached its
    // end: with the collision step, here shared by the lanes.
    TIon* gassed[L];
    double flown[L];
    int gasCount = 0;
    for (int l = 0; l < lanes; ++l) {
        TIon& ion = *lane[l];
        if (s.ok[l] == 0.0 || !(t0 + h >= tFinal)) {
            AdvanceIon_CPO(ctx, ion, tFinal);
            continue;
        }
        ++ctx.batchedSteps;
        ion.State = {t0 + h,      s.outP.x[l], s.outP.y[l], s.outP.z[l],
                     s.outV.x[l], s.outV.y[l], s.outV.z[l]};
        if (needsEnd[l]) {
            gassed[gasCount] = &ion;
            flown[gasCount++] = ion.State[0] - t0;
        }
    }
    CollisionSteps(sim, gassed, gasCount, ctx.cache, flown);
    AdvanceRest(ctx, rest, others, tFinal);
}

} // namespace morvik
