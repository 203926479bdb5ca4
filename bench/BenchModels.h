#pragma once

// Models the benchmarks build in memory: an ideal quadrupole ion trap (r0 = 5 mm, r0² = 2 z0²,
// 1 MHz cosine) with a cloud of ions, optionally in helium.

#include <cmath>
#include <memory>

#include "core/Random.h"
#include "core/Units.h"
#include "fields/Field.h"
#include "regions/RegionList.h"
#include "run/CrossSection.h"
#include "run/IonAdvance.h"
#include "run/IonStore.h"
#include "run/RunClock.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik::bench {

struct TrapOptions {
    int ions = 10000;
    double massDa = 609;
    double rfVolts = 600;
    int collisionModel = ModelNoCollisions; // with a cross section of `crossSection`
    double crossSectionA2 = 280;
    double pressureMTorr = 1.0; // of the gas, used only when a collision model is set
    double gasDa = 4;
};

// The trap with its ions located and the clock reset; region 0 and the trap region hold the gas
// of the options at 300 K (1 mTorr of helium unless told; used only when a collision model is
// set).
inline void BuildQuadTrap(Simulation& sim, const TrapOptions& o) {
    sim.ClearModel();
    sim.Regions[0].SetBox(-20, 20, -20, 20, -20, 20);
    const int r = AddRegion(sim, {});
    sim.Regions[r].SetBox(-10, 10, -10, 10, -10, 10);
    for (int slot : {0, r}) {
        sim.Regions[slot].BufferPressure = o.pressureMTorr;
        sim.Regions[slot].BufferTempreture = 300;
        sim.Regions[slot].BufferMass = units::DaToMass(o.gasDa);
    }
    auto rf = std::make_unique<TsignalCOS>();
    rf->Amplitude = o.rfVolts;
    rf->SetPeriod(1.0);
    const int s = sim.Signals.Add(std::move(rf));
    const int f = sim.Fields.Add(std::make_unique<TField_Quad>());
    auto& quad = static_cast<TField_Quad&>(sim.Fields[f]);
    quad.SignalIndex = s;
    quad.parA = quad.parB = 1.0 / 50;
    quad.parC = -2.0 / 50;
    sim.Regions[r].AddField(quad, f);
    int csSlot = 0;
    if (o.collisionModel != ModelNoCollisions) {
        auto cs = std::make_unique<TCSection>();
        cs->Model = o.collisionModel;
        csSlot = sim.CSections.Add(std::move(cs));
        CheckTables(sim);
    }
    BuildRegionHierarchy(sim);
    auto& store = sim.IonStore();
    store.assign(static_cast<std::size_t>(o.ions), TIon{});
    RandomStream rng(12345);
    for (int i = 0; i < o.ions; ++i) {
        TIon& ion = store[static_cast<std::size_t>(i)];
        ion.SetMassCharge(units::DaToMass(o.massDa), units::ElementaryCharge);
        ion.CrossSection = o.crossSectionA2 * 1e-20;
        ion.CSIndex = csSlot;
        ion.State = {0,
                     0.5 * rng.Normal(),
                     0.5 * rng.Normal(),
                     0.5 * rng.Normal(),
                     0.3 * rng.Normal(),
                     0.3 * rng.Normal(),
                     0.3 * rng.Normal()};
        ion.BirthState = ion.BirthCopy = ion.State;
        ion.Index = i + 1;
        ion.StepHint = 1e31;
        ion.Color = 0x008000;
    }
    sim.run.TotalIons = o.ions;
    LocateAllIons(sim);
    Check_Signals(sim);
    sim.run.FreshStart = true;
    sim.run.IntegrationStep = sim.run.ClockPeriod / sim.run.StepsPerPeriod;
}

// One clock step of every flying ion on the calling thread, as the kernels measure it.
inline void StepAllIons(Simulation& sim, IonAdvanceContext& ctx) {
    auto& store = sim.IonStore();
    const double tEnd = sim.run.SimTime + sim.run.IntegrationStep;
    for (int i = 0; i < sim.run.FlyingIons; ++i)
        AdvanceIon_CPO(ctx, store[static_cast<std::size_t>(sim.ActiveList[i])], tEnd);
    AdvanceDDSClock(sim);
}

} // namespace morvik::bench
