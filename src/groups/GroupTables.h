#pragma once

// The fourteen distributions of a group with their block keys, block labels and grid names. One
// table drives the block writer, the block reader, the rows and the edits, so that a name can
// never be spelt one way when writing and another when reading. Internal to src/groups.

#include <array>

#include "groups/Group.h"

namespace morvik {

struct DistributionInfo {
    const char* key;   // block key
    const char* label; // block line up to the numbers
    TDistribution TAGroup::*member;
    const char* valueName; // grid rows
    const char* spreadName;
    const char* styleName;
    const char* category;
    double gridScale; // grid unit per group unit (m/s per km/s)
    const char* valueAlias = nullptr;
    const char* spreadAlias = nullptr;
};

// Indices into kDistributions, in the order of the block lines.
enum DistributionIndex : int {
    DistToB,
    DistXo,
    DistYo,
    DistZo,
    DistVx,
    DistVy,
    DistVz,
    DistVtot,
    DistEx,
    DistEy,
    DistEz,
    DistEtot,
    DistPhi,
    DistThet
};

inline const std::array<DistributionInfo, 14> kDistributions{{
    {"ToB", "ToB [us] = ", &TAGroup::ToB, "TOB [us]", "dTOB [us]", "dTOB style",
     "c. TOB parameters", 1},
    {"Xo", "Xo  [mm] = ", &TAGroup::Xo, "Xo [mm]", "dXo [mm]", "dXo style", "c. Xo parameters", 1},
    {"Yo", "Yo  [mm] = ", &TAGroup::Yo, "Yo [mm]", "dYo [mm]", "dYo style", "c. Yo parameters", 1},
    {"Zo", "Zo  [mm] = ", &TAGroup::Zo, "Zo [mm]", "dZo [mm]", "dZo style", "c. Zo parameters", 1},
    {"Vx", "Vx  [km/s] = ", &TAGroup::Vx, "Vx [m/s]", "dVx [m/s]", "dVx style", "d. Vx parameters",
     1000},
    {"Vy", "Vy  [km/s] = ", &TAGroup::Vy, "Vy [m/s]", "dVy [m/s]", "dVy style", "d. Vy parameters",
     1000},
    {"Vz", "Vz  [km/s] = ", &TAGroup::Vz, "Vz [m/s]", "dVz [m/s]", "dVz style", "d. Vz parameters",
     1000},
    {"Vtot", "Vtot [km/s] = ", &TAGroup::Vtot, "Vtot [m/s]", "dVtot [m/s]", "dVtot style",
     "d. Vtot parameters", 1000, "Vtot_M [m/s]", "dVtot_kDa [m/s]"},
    {"Ex", "Ex  [eV] = ", &TAGroup::Ex, "Ex [eV]", "dEx [eV]", "dEx style", "d. Ex parameters", 1},
    {"Ey", "Ey  [eV] = ", &TAGroup::Ey, "Ey [eV]", "dEy [eV]", "dEy style", "d. Ey parameters", 1},
    {"Ez", "Ez  [eV] = ", &TAGroup::Ez, "Ez [eV]", "dEz [eV]", "dEz style", "d. Ez parameters", 1},
    {"Etot", "Etot [eV] = ", &TAGroup::Etot, "Etot [eV]", "dEtot [eV]", "dEtot style",
     "d. Etot parameters", 1, "Etot_M [eV]", "dEtot_kDa [eV]"},
    {"Phi", "Phi [deg] = ", &TAGroup::Phi, "Phi [deg]", "dPhi [deg]", "dPhi style",
     "e. angle Phi parameters", 1},
    {"Thet", "Thet [deg] = ", &TAGroup::Thet, "Thet [deg]", "dThet [deg]", "dThet style",
     "e. angle Thet parameters", 1},
}};

inline const DistributionInfo& Distribution(int index) {
    return kDistributions[static_cast<std::size_t>(index)];
}

} // namespace morvik
