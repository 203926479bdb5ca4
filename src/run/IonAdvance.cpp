#include "run/IonAdvance.h"

#include <typeinfo>

#include "core/text/Format.h"
#include "regions/RegionList.h"
#include "run/Collisions.h"
#include "run/IonStore.h"
#include "run/Simulation.h"

namespace morvik {

IonAdvanceContext::IonAdvanceContext(Simulation& s, Messages* reportTo)
    : sim(s), messages(reportTo ? *reportTo : s.messages), driver(SelectDriver(s.settings.Driver)) {
}

SignalContext SignalsOf(const IonAdvanceContext& ctx) {
    const Simulation& sim = ctx.sim;
    if (!ctx.step || !ctx.step->signals) return sim;
    return {sim.Signals, SignalTime{*ctx.step->signals, ctx.step->simTime, sim.run.StepsPerPeriod}};
}

RegionFields FieldsOf(const IonAdvanceContext& ctx) {
    return {ctx.sim.Fields, SignalsOf(ctx)};
}

namespace {

// FindRegion for the derivative: the same candidates in the same order, but a plain box (the
// kind of nearly every region) is tested here rather than through a virtual call, four times per
// ion-step.
[[gnu::always_inline]] inline bool LocateRegion(const Simulation& sim, int hint, const Vec3& p,
                                                RegionProbe& probe, int& slot) {
    const TARegion& start = sim.Regions.Resolve(hint);
    if (start.OverlapList.empty()) return FindRegion(sim.Regions, hint, p, probe, slot);
    for (int candidate : start.OverlapList) {
        slot = candidate;
        const TARegion& r = sim.Regions[candidate];
        if (!r.Enabled) continue;
        if (typeid(r) != typeid(TBoxRegion)) {
            if (r.Contains(p, probe)) return true;
            continue;
        }
        // TARegion::Contains, which boxes keep.
        probe.Local = r.ToLocal(p);
        if (!r.InBox(probe.Local)) continue;
        probe.HitElectrode = false;
        probe.GridPoint = true;
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline bool Derivatives(IonAdvanceContext& ctx, const double* y,
                                               double* dydx, int& reason) {
    Simulation& sim = ctx.sim;
    const Vec3 p{y[1], y[2], y[3]};
    RegionProbe probe;
    int r = 0;
    bool result = true;
    const bool found = LocateRegion(sim, ctx.hint, p, probe, r);
    if (found && r != ctx.hint) {
        reason = ReasonRegionChange;
        result = !ctx.BoundaryCheck;
    }
    if (!found) {
        reason = ReasonRegionChange;
        result = !ctx.BoundaryCheck;
        if (ctx.hint == 0 || !LocateRegion(sim, 0, p, probe, r)) {
            r = 0;
            reason = ReasonOutside;
            // Region 0 still gives the fields at the point, in its own frame.
            probe.Local = sim.Regions[0].ToLocal(p);
        }
    }
    Vec3 E, B;
    sim.Regions[r].FieldSum(FieldsOf(ctx), y[0], probe.Local, ctx.cache, E, B);
    if (ctx.Mobility != 0) {
        // Overdamped: the ion moves at its drift velocity and keeps no momentum of its own.
        // The magnetic force is left out: K·B is some 1e-4 at a tesla and atmospheric pressure.
        const double K = ctx.Mobility;
        dydx[1] = K * (E.x + ctx.SC.x) + ctx.u.x;
        dydx[2] = K * (E.y + ctx.SC.y) + ctx.u.y;
        dydx[3] = K * (E.z + ctx.SC.z) + ctx.u.z;
        dydx[4] = dydx[5] = dydx[6] = 0;
    } else {
        dydx[1] = y[4];
        dydx[2] = y[5];
        dydx[3] = y[6];
        const double K = ctx.K, D = ctx.D;
        const double vx = y[4], vy = y[5], vz = y[6];
        dydx[4] = K * (E.x + B.y * vz - B.z * vy + ctx.SC.x) - D * (vx - ctx.u.x);
        dydx[5] = K * (E.y + B.z * vx - B.x * vz + ctx.SC.y) - D * (vy - ctx.u.y);
        dydx[6] = K * (E.z + B.x * vy - B.y * vx + ctx.SC.z) - D * (vz - ctx.u.z);
    }
    if (r > 0 && probe.HitElectrode) {
        reason = ReasonElectrode;
        result = !ctx.BoundaryCheck;
    }
    return result;
}

// The derivative as a callable the fixed-step driver calls directly: with the region lookup
// folded into it, an evaluation in a cheap field is no longer mostly calls and spills.
struct InlineDerivatives {
    IonAdvanceContext& ctx;
    bool operator()(const double* y, double* dydx, int& reason) const {
        return Derivatives(ctx, y, dydx, reason);
    }
};

} // namespace

bool IonDerivatives(void* context, const double* y, double* dydx, int& reason) {
    return Derivatives(*static_cast<IonAdvanceContext*>(context), y, dydx, reason);
}

void BeginAdvance(IonAdvanceContext& ctx, const TIon& ion) {
    ctx.BoundaryCheck = true;
    ctx.K = ion.AccelFactor;
    ctx.SC = {ion.SCField[0], ion.SCField[1], ion.SCField[2]};
    // The drag of the ion's own gas and cross section, taken where the ion starts this advance:
    // each ion carries its values into the integration whatever order the ions move in.
    LinearDragTerms(ctx.sim, ion, ctx.cache, ctx.D, ctx.u);
    ctx.Mobility = 0;
    DiffusionDrift drift;
    if (DiffusionTerms(ctx.sim, ion, ctx.cache, drift)) {
        ctx.Mobility = drift.mobility;
        ctx.Diffusion = drift.diffusion;
        ctx.Relaxation = drift.relaxationUs;
        ctx.u = drift.u;
        ctx.Start = {ion.State[1], ion.State[2], ion.State[3]};
    }
}

void EndAdvance(IonAdvanceContext& ctx, TIon& ion, double tStart, double tFinal) {
    const double* y = ion.State.data();
    const std::int64_t step = ctx.step ? ctx.step->counter : ctx.sim.run.StepCounter;
    // The gas acts over the time the ion actually flew.
    CollisionStep(ctx.sim, ion, y[0] - tStart, ctx.cache, step);
    if (ctx.Mobility != 0)
        DiffusionStep(ctx.sim, ion, y[0] - tStart, ctx.Start,
                      {ctx.Mobility, ctx.Diffusion, ctx.Relaxation, ctx.u}, step);
    if (ctx.messages.switches.test && ion.IonState == IonFlying && y[0] < tFinal)
        ctx.messages.ShowTest(
            FormatText("TEST: in routine AdvanceIon_CPO\r\nFinal ion flight time %e \r\nis "
                       "smaller than expected %e",
                       y[0], tFinal));
}

void AdvanceIon_CPO(IonAdvanceContext& ctx, TIon& ion, double tFinal) {
    Simulation& sim = ctx.sim;
    BeginAdvance(ctx, ion);
    const DriverContext driverCtx{ctx.messages, sim.settings.ErrorScales.data()};
    const DerivFn deriv{&IonDerivatives, &ctx};
    const bool fixedStep = ctx.driver == &RK4_Driver;
    double* y = ion.State.data();
    const double tStart = y[0];
    double h = ion.StepHint;
    // A boundary search that cannot move the ion must not hang the run: give up on this
    // interval after a few attempts without progress (the run loop calls the ion again).
    int stalled = 0;
    while (y[0] < tFinal && ion.IonState == IonFlying && stalled < 3) {
        const double tBefore = y[0];
        ctx.hint = ion.Region;
        int reason = 0;
        double hDid = 0;
        const bool reached = fixedStep ? RK4_DriverWith(driverCtx, reason, InlineDerivatives{ctx},
                                                        6, y, tFinal, h, hDid, ion.StepHint)
                                       : ctx.driver(driverCtx, reason, deriv, 6, y, tFinal, h, 1e-6,
                                                    hDid, ion.StepHint);
        if (reached) continue;
        AdvanceBoundary(driverCtx, reason, deriv, 6, y, y[0] + hDid, 1e-6,
                        ctx.step ? ctx.step->length : sim.run.IntegrationStep, ctx.BoundaryCheck);
        LocateIon(sim, ion);
        RegionProbe probe;
        int slot = ion.Region;
        if (FindRegion(sim.Regions, 0, {y[1], y[2], y[3]}, probe, slot)) ion.Region = slot;
        h = ion.StepHint;
        stalled = y[0] > tBefore ? 0 : stalled + 1;
    }
    EndAdvance(ctx, ion, tStart, tFinal);
}

void AdvanceIonPair(IonAdvanceContext& ctx, TIon& a, TIon& b, double tFinal) {
    if (ctx.driver != &RK4_Driver || !OneFixedStep(a, tFinal) || !OneFixedStep(b, tFinal)) {
        AdvanceIon_CPO(ctx, a, tFinal);
        AdvanceIon_CPO(ctx, b, tFinal);
        return;
    }
    if (!ctx.partner) ctx.partner = std::make_unique<IonAdvanceContext>(ctx.sim, &ctx.messages);
    IonAdvanceContext& cb = *ctx.partner;
    cb.step = ctx.step;
    BeginAdvance(ctx, a);
    BeginAdvance(cb, b);
    ctx.hint = a.Region;
    cb.hint = b.Region;
    const InlineDerivatives da{ctx}, db{cb};
    const double* ya = a.State.data();
    const double* yb = b.State.data();
    // RK4_Driver's one step and RK4StepWith's stages, operation for operation, for each ion.
    const double ha = tFinal - ya[0], hb = tFinal - yb[0];
    const double hha = 0.5 * ha, h6a = ha / 6.0, hhb = 0.5 * hb, h6b = hb / 6.0;
    OdeVector dya, dyb, yta, ytb, dyta, dytb, dyma, dymb, outA, outB;
    int ra = 0, rb = 0;
    bool okA = da(ya, dya.data(), ra);
    bool okB = db(yb, dyb.data(), rb);
    for (int i = 1; i <= 6; ++i) {
        yta[i] = ya[i] + hha * dya[i];
        ytb[i] = yb[i] + hhb * dyb[i];
    }
    yta[0] = ya[0] + hha;
    ytb[0] = yb[0] + hhb;
    okA = okA && da(yta.data(), dyta.data(), ra);
    okB = okB && db(ytb.data(), dytb.data(), rb);
    for (int i = 1; i <= 6; ++i) {
        yta[i] = ya[i] + hha * dyta[i];
        ytb[i] = yb[i] + hhb * dytb[i];
    }
    okA = okA && da(yta.data(), dyma.data(), ra);
    okB = okB && db(ytb.data(), dymb.data(), rb);
    for (int i = 1; i <= 6; ++i) {
        yta[i] = ya[i] + ha * dyma[i];
        dyma[i] += dyta[i];
        ytb[i] = yb[i] + hb * dymb[i];
        dymb[i] += dytb[i];
    }
    yta[0] = ya[0] + ha;
    ytb[0] = yb[0] + hb;
    okA = okA && da(yta.data(), dyta.data(), ra);
    okB = okB && db(ytb.data(), dytb.data(), rb);
    for (int i = 1; i <= 6; ++i) {
        outA[i] = ya[i] + h6a * (dya[i] + dyta[i] + 2.0 * dyma[i]);
        outB[i] = yb[i] + h6b * (dyb[i] + dytb[i] + 2.0 * dymb[i]);
    }
    outA[0] = ya[0] + ha;
    outB[0] = yb[0] + hb;
    // A step that met a boundary, or that fell short of tFinal by a rounding, is redone by the
    // single-ion advance from the unchanged state: same evaluations, same bits.
    auto finish = [tFinal](IonAdvanceContext& c, TIon& ion, bool ok, const OdeVector& out) {
        if (!ok || !(out[0] >= tFinal)) {
            AdvanceIon_CPO(c, ion, tFinal);
            return;
        }
        const double tStart = ion.State[0];
        ion.State = out;
        EndAdvance(c, ion, tStart, tFinal);
    };
    finish(ctx, a, okA, outA);
    finish(cb, b, okB, outB);
}

} // namespace morvik
