#pragma once

// Ion parameters: the named physical quantities of an ion (time, coordinates, velocities,
// energies, angles, mass, charge...) in the user's units, in a region's frame or relative to a
// reference ion. Every chart axis, scan result and export reads ions through this evaluator.
//
// Codes 0..28 take the ion's current state, codes 100..119 the same quantities of its birth
// state. Unit index 0 is each quantity's default unit; the others are listed by ParameterUnit.

#include <string>
#include <vector>

namespace morvik {

class Simulation;
struct TIon;

// Names as shown, e.g. "Vx" or "ToB"; "Unknown Parameter" for a code outside the table.
std::string ParameterName(int code);
bool KnownParameter(int code);
// The unit text of a code and unit index: "[us]", "[mm]", "[km/s]"...; an index outside the
// code's list gives its default unit, an unknown code "[unknown]".
std::string ParameterUnit(int code, int unit);
// The unit texts a code offers, index 0 (the default) first; {"[unknown]"} for unknown codes.
std::vector<std::string> ParameterUnitList(int code);

struct ParameterLabel {
    std::string Name;
    std::string Unit;
    bool Known = false;
};
ParameterLabel ParameterLabels(int code, int unit);

// The value of a parameter in the work-bench frame without a reference ion. An unknown code
// gives 0. M/Z of an ion without charge is 0 (it has no finite ratio, and statistics sort and
// average these values).
double IonParameter(const TIon& ion, int code, int unit = 0);

// The value of a parameter with positions and velocities taken in the frame of region slot
// `region` (an out-of-range slot means the work bench) or, when `reference` is a 1-based store
// index, relative to that reference ion: positions and time are differences, and the velocity
// is split into the part along the reference's velocity (the z slot) and the transverse speed
// (the x slot), unless the reference is at rest. A reference outside the store counts as none.
double IonParameter(const Simulation& sim, const TIon& ion, int code, int unit, int region,
                    int reference);

// IonParameter for `count` codes of one ion (units[k] for codes[k]) into out, the same values,
// with the frame or reference applied once per state the codes read: what a pass that needs
// several parameters of every ion costs once instead of per parameter.
void IonParameters(const Simulation& sim, const TIon& ion, const int* codes, const int* units,
                   int count, int region, int reference, double* out);

// The same for the ion at a 0-based store index; 0 for an index outside the store.
double IonParameterByIndex(const Simulation& sim, int storeIndex, int code, int unit, int region,
                           int reference);

// What a chart axis asks for.
struct ParameterChoice {
    int Code = 1;
    int Unit = 0;
    int Region = 0;
    int Reference = 0;
};
inline double IonParameter(const Simulation& sim, const TIon& ion, const ParameterChoice& c) {
    return IonParameter(sim, ion, c.Code, c.Unit, c.Region, c.Reference);
}

} // namespace morvik
