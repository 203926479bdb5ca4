#pragma once

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "FlightFixture.h"
#include "run/Collisions.h"
#include "run/CrossSection.h"

namespace morvik::testing {

// Physical values written out independently of the engine's unit plumbing.
inline constexpr double kPascalPerMilliTorr = 101325.0 / 760.0 / 1000.0;

// Molecules per m³ of an ideal gas.
inline double GasDensity(double pressureMTorr, double temperatureK) {
    return pressureMTorr * kPascalPerMilliTorr / (units::Boltzmann * temperatureK);
}

// Mean relative speed of a particle moving at s·c through a Maxwell gas whose velocity
// components have spread c, in units of c (e.g. Mason & McDaniel, "Transport Properties of Ions
// in Gases"): (s + 1/s)·erf(s/√2) + sqrt(2/π)·exp(-s²/2); at rest sqrt(8/π).
inline double ExactMeanRelativeSpeed(double s) {
    if (s < 1e-6) return std::sqrt(8.0 / std::numbers::pi);
    return (s + 1.0 / s) * std::erf(s / std::numbers::sqrt2) +
           std::sqrt(2.0 / std::numbers::pi) * std::exp(-0.5 * s * s);
}

// A large field-free box (region 1) inside the bench (region 0), both holding the same gas.
struct GasBench : Bench {
    GasBench(double pressureMTorr, double temperatureK, double gasDa) {
        AddCube(1e4);
        for (int r : {0, 1}) {
            sim.Regions[r].BufferPressure = pressureMTorr;
            sim.Regions[r].BufferTempreture = temperatureK;
            sim.Regions[r].BufferMass = units::DaToMass(gasDa);
        }
    }

    int AddCS(int model) {
        auto cs = std::make_unique<TCSection>();
        cs->Model = model;
        return sim.CSections.Add(std::move(cs));
    }

    // The gas flows at u (mm/µs) in both regions.
    void SetFlow(Vec3 u) {
        const int slot = sim.Fields.Add(std::make_unique<TField_Uniform>());
        auto& f = static_cast<TField_Uniform&>(sim.Fields[slot]);
        f.parA = -u.x; // the field is minus the gradient
        f.parB = -u.y;
        f.parC = -u.z;
        for (int r : {0, 1}) {
            sim.Regions[r].VelocityField = slot;
            sim.Regions[r].AttachGasField(f);
        }
    }

    TIon GasIon(double massDa, double sigmaA2, int cs, Vec3 v) const {
        TIon ion = MakeIon(massDa, 1, {0, 0, 0}, v);
        ion.CrossSection = sigmaA2 * 1e-20;
        ion.CSIndex = cs;
        return ion;
    }
};

} // namespace morvik::testing
