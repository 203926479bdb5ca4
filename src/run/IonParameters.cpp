/*
 * Evaluates an ion's quantities by numeric code. Base folds a code into a quantity number 0..28,
 * with birth codes 100..119 mapped onto 0..19. Block picks the state array the code reads, and
 * Quantity computes the engine value from a position, velocity and time taken from it. Converted
 * then scales that value by the chosen entry of the unit table that FamilyOf and UnitsOf select.
 * The Simulation overloads first pass the state through InFrame, and IonParameters reuses one
 * framed state per block across many codes.
 */
#include "run/IonParameters.h"

#include <array>
#include <cmath>
#include <span>
#include <string_view>

#include "core/Ion.h"
#include "core/Units.h"
#include "core/Vec3.h"
#include "regions/Region.h"
#include "run/Simulation.h"

namespace morvik {

namespace {

enum class Family { Time, Length, Velocity, Energy, Angle, Fixed };

// Indexed by quantity number, so its 29 entries must stay in the order of Quantity's cases and
// FamilyOf's groups.
constexpr std::array<std::string_view, 29> kNames = {"Time",
                                                     "X",
                                                     "Y",
                                                     "Z",
                                                     "Vx",
                                                     "Vy",
                                                     "Vz",
                                                     "Ex",
                                                     "Ey",
                                                     "Ez",
                                                     "Alfa",
                                                     "Beta",
                                                     "Gamma",
                                                     "ToF",
                                                     "r (Polar)",
                                                     "R",
                                                     "Vr",
                                                     "Vtot",
                                                     "Er",
                                                     "Etot",
                                                     "Path",
                                                     "Mass",
                                                     "Charge",
                                                     "M/Z",
                                                     "Color",
                                                     "Cross Section",
                                                     "Charge Factor",
                                                     "Index",
                                                     "Group Index"};
// Only quantities 0..19 have a birth form, which is why Base accepts just 100..119.
constexpr std::array<std::string_view, 20> kBirthNames = {
    "ToB",   "Xo",    "Yo",     "Zo",  "Vx0",        "Vy0", "Vz0", "Ex0",   "Ey0", "Ez0",
    "Alfa0", "Beta0", "Gamma0", "ToF", "r0 (Polar)", "R0",  "Vr0", "Vtot0", "Er0", "Etot0"};

// Converts radians to degrees; the angle quantities are computed in degrees, so degrees are their
// engine unit.
constexpr double kDegree = 180.0 / units::Pi;

// The quantity number 0..28 of a known code, or -1.
int Base(int code) {
    if (code >= 0 && code <= 28) return code;
    if (code >= 100 && code <= 119) return code - 100;
    return -1;
}

Family FamilyOf(int base) {
    switch (base) {
    case 0:
    case 13:
        return Family::Time;
    case 1:
    case 2:
    case 3:
    case 14:
    case 15:
    case 20:
        return Family::Length;
    case 4:
    case 5:
    case 6:
    case 16:
    case 17:
        return Family::Velocity;
    case 7:
    case 8:
    case 9:
    case 18:
    case 19:
        return Family::Energy;
    case 10:
    case 11:
    case 12:
        return Family::Angle;
    default:
        return Family::Fixed;
    }
}

struct UnitEntry {
    std::string_view label;
    double factor; // engine value × factor = value in this unit
};

// A value times factor gives the chosen unit: an engine time of 2.5 with unit 4 ([ns]) reads 2500.
// Entry 0 repeats entry 3 as the default, so the choices start at index 1.
constexpr UnitEntry kTimeUnits[] = {{"[us]", 1}, {"[s]", 1e-6}, {"[ms]", 1e-3},
                                    {"[us]", 1}, {"[ns]", 1e3}, {"[ps]", 1e6}};
constexpr UnitEntry kLengthUnits[] = {
    {"[mm]", 1}, {"[m]", 1e-3}, {"[cm]", 0.1}, {"[mm]", 1}, {"[um]", 1e3}};
constexpr UnitEntry kVelocityUnits[] = {{"[km/s]", 1}, {"[m/s]", 1e3}};
// The kelvin entry divides by Boltzmann's constant over the elementary charge: an energy in eV
// times e/k gives the matching temperature.
constexpr UnitEntry kEnergyUnits[] = {
    {"[eV]", 1},     {"[meV]", 1e3},  {"[eV]", 1},
    {"[keV]", 1e-3}, {"[MeV]", 1e-6}, {"[K]", units::ElementaryCharge / units::Boltzmann}};
// A 90 degree angle with unit 1 gives 90 × 1000 / 57.2958 ≈ 1570.8 mrad.
constexpr UnitEntry kAngleUnits[] = {
    {"[deg]", 1}, {"[mrad]", 1000.0 / kDegree}, {"[rad]", 1.0 / kDegree}};
// One entry per fixed quantity 21..28, in order, each with factor 1; these quantities offer no
// unit beyond the default.
constexpr UnitEntry kFixedUnits[] = {{"[Da]", 1},  {"[e]", 1},           {"[Th]", 1},
                                     {"[int]", 1}, {"[sq.Angstrem]", 1}, {"[units]", 1},
                                     {"[int]", 1}, {"[int]", 1}};

// Index 0 is the default unit; the choices follow from index 1.
std::span<const UnitEntry> UnitsOf(int base) {
    switch (FamilyOf(base)) {
    case Family::Time:
        return kTimeUnits;
    case Family::Length:
        return kLengthUnits;
    case Family::Velocity:
        return kVelocityUnits;
    case Family::Energy:
        return kEnergyUnits;
    case Family::Angle:
        return kAngleUnits;
    case Family::Fixed:
        break;
    }
    // Reached only for bases 21..28. The one-element slice at base − 21 makes the list size 1, so
    // any nonzero unit index falls back to the default label and the value is left unconverted.
    return std::span<const UnitEntry>(kFixedUnits).subspan(static_cast<std::size_t>(base - 21), 1);
}

double Energy(double speed, double massKg) {
    return units::ComponentEnergyEV(speed, massKg);
}

// The quantity of a known code from the (possibly transformed) position, velocity and time.
double Quantity(int base, const TIon& ion, const Vec3& p, const Vec3& v, double t) {
    switch (base) {
    case 0:
        return t;
    case 1:
        return p.x;
    case 2:
        return p.y;
    case 3:
        return p.z;
    case 4:
        return v.x;
    case 5:
        return v.y;
    case 6:
        return v.z;
    case 7:
        return Energy(v.x, ion.Mass);
    case 8:
        return Energy(v.y, ion.Mass);
    case 9:
        return Energy(v.z, ion.Mass);
    case 10:
        // Each angle is atan2 of one velocity component against the magnitude of the other two, so
        // it lies in −90..90 degrees and is 0 for an ion at rest.
        return std::atan2(v.x, std::sqrt(v.y * v.y + v.z * v.z)) * kDegree;
    case 11:
        return std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z)) * kDegree;
    case 12:
        return std::atan2(v.z, std::sqrt(v.x * v.x + v.y * v.y)) * kDegree;
    case 13:
        // Reads State and BirthState directly, whatever the block, frame or reference, so codes 13
        // and 113 give the same value.
        return ion.State[0] - ion.BirthState[0];
    case 14:
        return std::sqrt(p.x * p.x + p.y * p.y);
    case 15:
        return p.Norm();
    case 16:
        return std::sqrt(v.x * v.x + v.y * v.y);
    case 17:
        return v.Norm();
    case 18:
        // The transverse energy uses the speed in the x–y plane, and the total energy uses the
        // full speed.
        return Energy(std::sqrt(v.x * v.x + v.y * v.y), ion.Mass);
    case 19:
        return Energy(v.Norm(), ion.Mass);
    case 20:
        return ion.Path;
    case 21:
        return units::MassToDa(ion.Mass);
    case 22:
        return units::ChargeToE(ion.Charge);
    case 23:
        // A charge of 0 gives 0 rather than an infinite ratio.
        return ion.Charge != 0 ? units::MassToChargeTh(ion.Mass, ion.Charge) : 0;
    case 24:
        return ion.Color;
    case 25:
        // Multiplied by 1e20 to give the figure shown under [sq.Angstrem].
        return ion.CrossSection * 1e20;
    case 26:
        return ion.ChargeFactor;
    case 27:
        return ion.Index;
    case 28:
        return ion.IndexInGroup;
    default:
        return 0;
    }
}

double Converted(int base, int unit, double value) {
    const std::span<const UnitEntry> list = UnitsOf(base);
    // Unit 0 and any index outside the list return the engine value unchanged. Unit 0 would give
    // the same result anyway, since every default entry has factor 1.
    if (unit <= 0 || unit >= static_cast<int>(list.size())) return value;
    return value * list[static_cast<std::size_t>(unit)].factor;
}

const std::array<double, 7>& Block(const TIon& ion, int code) {
    // State arrays hold the time in slot 0, the position in slots 1..3 and the velocity in slots
    // 4..6, as Position and Velocity read them.
    return code >= 100 ? ion.BirthState : ion.State;
}

Vec3 Position(const std::array<double, 7>& s) {
    return {s[1], s[2], s[3]};
}
Vec3 Velocity(const std::array<double, 7>& s) {
    return {s[4], s[5], s[6]};
}

} // namespace

bool KnownParameter(int code) {
    return Base(code) >= 0;
}

std::string ParameterName(int code) {
    if (code >= 0 && code <= 28) return std::string(kNames[static_cast<std::size_t>(code)]);
    if (code >= 100 && code <= 119)
        return std::string(kBirthNames[static_cast<std::size_t>(code - 100)]);
    return "Unknown Parameter";
}

std::vector<std::string> ParameterUnitList(int code) {
    const int base = Base(code);
    if (base < 0) return {"[unknown]"};
    std::vector<std::string> out;
    for (const UnitEntry& u : UnitsOf(base))
        out.emplace_back(u.label);
    return out;
}

std::string ParameterUnit(int code, int unit) {
    const int base = Base(code);
    if (base < 0) return "[unknown]";
    const std::span<const UnitEntry> list = UnitsOf(base);
    // Mirrors Converted: an index it would ignore gets the default label, so the label always
    // matches the returned value.
    if (unit <= 0 || unit >= static_cast<int>(list.size())) return std::string(list[0].label);
    return std::string(list[static_cast<std::size_t>(unit)].label);
}

ParameterLabel ParameterLabels(int code, int unit) {
    return {ParameterName(code), ParameterUnit(code, unit), KnownParameter(code)};
}

double IonParameter(const TIon& ion, int code, int unit) {
    const int base = Base(code);
    if (base < 0) return 0;
    const auto& s = Block(ion, code);
    return Converted(base, unit, Quantity(base, ion, Position(s), Velocity(s), s[0]));
}

namespace {

// The position, velocity and time a code reads (the present state, or the birth state for
// codes from 100) in the frame of `region` or relative to the reference ion.
struct Framed {
    Vec3 p, v;
    double t = 0;
};

Framed InFrame(const Simulation& sim, const TIon& ion, int code, int region, int reference) {
    const auto& s = Block(ion, code);
    Vec3 p = Position(s), v = Velocity(s);
    double t = s[0];
    const std::vector<TIon>& store = sim.IonStore();
    // The reference is 1-based and must fall inside both the run's ion count and the store. A
    // valid reference replaces the region frame entirely; the region argument is then unused.
    const bool hasReference = reference >= 1 && reference <= sim.run.TotalIons &&
                              static_cast<std::size_t>(reference) <= store.size();
    if (hasReference) {
        const TIon& ref = store[static_cast<std::size_t>(reference - 1)];
        // The reference's "initial" state is its second birth copy.
        const auto& r = code >= 100 ? ref.BirthCopy : ref.State;
        p = p - Position(r);
        t -= r[0];
        const Vec3 w = Velocity(r);
        const double speed = w.Norm();
        if (speed != 0) {
            // Splits the velocity into its projection on the reference velocity and the remaining
            // transverse speed. For v = (3,4,0) and w = (0,1,0), along is 4 and across² is 9,
            // giving (3,0,4). Rounding can make across² slightly negative, hence the clamp to 0.
            const double along = (v.x * w.x + v.y * w.y + v.z * w.z) / speed;
            const double across2 = v.x * v.x + v.y * v.y + v.z * v.z - along * along;
            v = {across2 > 0 ? std::sqrt(across2) : 0, 0, along};
        }
    } else {
        const TARegion& frame = sim.Regions.Resolve(region);
        p = frame.ToLocal(p);
        v = frame.VectorToLocal(v);
    }
    return {p, v, t};
}

} // namespace

double IonParameter(const Simulation& sim, const TIon& ion, int code, int unit, int region,
                    int reference) {
    const int base = Base(code);
    if (base < 0) return 0;
    const Framed f = InFrame(sim, ion, code, region, reference);
    return Converted(base, unit, Quantity(base, ion, f.p, f.v, f.t));
}

void IonParameters(const Simulation& sim, const TIon& ion, const int* codes, const int* units,
                   int count, int region, int reference, double* out) {
    // Index 0 holds the framed current state and index 1 the birth state; each is built only when
    // a code first needs it.
    Framed frames[2];
    bool made[2] = {false, false};
    for (int k = 0; k < count; ++k) {
        const int base = Base(codes[k]);
        // Unknown codes write 0 and never build a frame, matching what IonParameter returns for
        // them.
        if (base < 0) {
            out[k] = 0;
            continue;
        }
        const int birth = codes[k] >= 100;
        if (!made[birth]) {
            frames[birth] = InFrame(sim, ion, codes[k], region, reference);
            made[birth] = true;
        }
        const Framed& f = frames[birth];
        out[k] = Converted(base, units[k], Quantity(base, ion, f.p, f.v, f.t));
    }
}

double IonParameterByIndex(const Simulation& sim, int storeIndex, int code, int unit, int region,
                           int reference) {
    const std::vector<TIon>& store = sim.IonStore();
    // A 0-based index, unlike the 1-based reference; out of range gives 0 without touching the
    // store.
    if (storeIndex < 0 || static_cast<std::size_t>(storeIndex) >= store.size()) return 0;
    return IonParameter(sim, store[static_cast<std::size_t>(storeIndex)], code, unit, region,
                        reference);
}

} // namespace morvik
