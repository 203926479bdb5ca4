#include <gtest/gtest.h>

#include <cmath>

#include "FlightFixture.h"
#include "run/IonParameters.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

constexpr double kPi = 3.14159265358979323846;

// ½·m·v²/e in eV for a speed in km/s and a mass in Da.
double EnergyEV(double kmPerS, double massDa) {
    const double v = kmPerS * 1000.0;
    return 0.5 * massDa * 1.66053873e-27 * v * v / 1.602176462e-19;
}

TIon SampleIon() {
    TIon ion = Bench::MakeIon(100, 2, {1, 2, 2}, {3, 0, 4}, 0);
    ion.State[0] = 5;
    ion.BirthState = {1, 0.5, 0, 0, 0, 0, 1};
    ion.Path = 7;
    ion.Color = 0xFF;
    ion.CrossSection = 50e-20;
    ion.ChargeFactor = 3;
    ion.Index = 4;
    ion.IndexInGroup = 2;
    return ion;
}

struct Case {
    int code, unit;
    double expected;
};

} // namespace

// Every code family in its default and converted units, for the current and the birth state.
TEST(IonParameter, ValuesAndUnitsOfEveryFamily) {
    const TIon ion = SampleIon();
    const double e3 = EnergyEV(3, 100), e5 = EnergyEV(5, 100);
    const double kelvinPerEV = 1.602176462e-19 / 1.3806503e-23;
    const double alfa = std::atan2(3.0, 4.0); // rad
    const Case cases[] = {
        {0, 0, 5},
        {0, 1, 5e-6},
        {0, 2, 5e-3},
        {0, 3, 5},
        {0, 4, 5000},
        {0, 5, 5e6},
        {0, 9, 5},
        {1, 0, 1},
        {2, 1, 2e-3},
        {3, 2, 0.2},
        {1, 4, 1000},
        {4, 0, 3},
        {4, 1, 3000},
        {6, 1, 4000},
        {5, 0, 0},
        {7, 0, e3},
        {7, 1, e3 * 1e3},
        {7, 3, e3 * 1e-3},
        {7, 4, e3 * 1e-6},
        {7, 5, e3 * kelvinPerEV},
        {9, 0, EnergyEV(4, 100)},
        {10, 0, alfa * 180 / kPi},
        {10, 1, alfa * 1000},
        {10, 2, alfa},
        {11, 0, 0},
        {12, 0, 90 - alfa * 180 / kPi},
        {13, 0, 4},
        {113, 4, 4000},
        {14, 0, std::sqrt(5.0)},
        {15, 0, 3},
        {16, 0, 3},
        {17, 0, 5},
        {17, 1, 5000},
        {18, 0, e3},
        {19, 0, e5},
        {20, 2, 0.7},
        {21, 0, 100},
        {22, 0, 2},
        {23, 0, 50},
        {24, 0, 255},
        {25, 0, 50},
        {26, 0, 3},
        {27, 0, 4},
        {28, 0, 2},
        {100, 2, 1e-3},
        {101, 4, 500},
        {106, 0, 1},
        {109, 0, EnergyEV(1, 100)},
        {112, 0, 90},
        {115, 0, 0.5},
        {117, 0, 1},
        {119, 0, EnergyEV(1, 100)},
        {29, 0, 0},
        {99, 0, 0},
        {120, 0, 0},
        {-1, 0, 0},
    };
    for (const Case& c : cases) {
        const double v = IonParameter(ion, c.code, c.unit);
        EXPECT_NEAR(v, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)))
            << "code " << c.code << " unit " << c.unit;
    }
    // A velocity against an axis gives a negative component energy, the total stays positive.
    TIon back = ion;
    back.State[4] = -3;
    EXPECT_NEAR(IonParameter(back, 7), -e3, 1e-12 * e3);
    EXPECT_NEAR(IonParameter(back, 19), e5, 1e-12 * e5);
    // M/Z of an ion without charge is 0, not a division by zero.
    TIon neutral = ion;
    neutral.SetMassCharge(ion.Mass, 0);
    EXPECT_EQ(IonParameter(neutral, 23), 0.0);
}

TEST(IonParameter, NamesAndUnitLabels) {
    struct Label {
        int code, unit;
        const char *name, *label;
    };
    const Label labels[] = {
        {0, 0, "Time", "[us]"},
        {0, 4, "Time", "[ns]"},
        {0, 6, "Time", "[us]"},
        {100, 1, "ToB", "[s]"},
        {3, 4, "Z", "[um]"},
        {104, 1, "Vx0", "[m/s]"},
        {8, 5, "Ey", "[K]"},
        {10, 1, "Alfa", "[mrad]"},
        {112, 2, "Gamma0", "[rad]"},
        {13, 2, "ToF", "[ms]"},
        {113, 0, "ToF", "[us]"},
        {14, 2, "r (Polar)", "[cm]"},
        {114, 0, "r0 (Polar)", "[mm]"},
        {118, 3, "Er0", "[keV]"},
        {20, 1, "Path", "[m]"},
        {23, 3, "M/Z", "[Th]"},
        {25, 0, "Cross Section", "[sq.Angstrem]"},
        {26, 0, "Charge Factor", "[units]"},
        {28, 0, "Group Index", "[int]"},
        {120, 0, "Unknown Parameter", "[unknown]"},
    };
    for (const Label& l : labels) {
        const ParameterLabel p = ParameterLabels(l.code, l.unit);
        EXPECT_EQ(p.Name, l.name) << l.code;
        EXPECT_EQ(p.Unit, l.label) << l.code << "/" << l.unit;
        EXPECT_EQ(p.Known, l.code != 120);
    }
    EXPECT_EQ(ParameterUnitList(7),
              (std::vector<std::string>{"[eV]", "[meV]", "[eV]", "[keV]", "[MeV]", "[K]"}));
}

// Relative to a reference ion: differences of position and time, the velocity split along and
// across the reference's velocity; a reference at rest leaves the components alone; birth codes
// take the reference's second birth copy.
TEST(IonParameter, RelativeToReferenceIon) {
    Bench b;
    b.AddCube(100);
    TIon ref = Bench::MakeIon(100, 1, {1, 1, 1}, {1, 1, 0});
    ref.State[0] = 2;
    ref.BirthState = {9, 9, 9, 9, 9, 9, 9};
    ref.BirthCopy = {0.5, 0.25, 0, 0, 0, 0, 0};
    TIon ion = Bench::MakeIon(100, 1, {2, 3, 5}, {3, 0, 4});
    ion.State[0] = 5;
    ion.BirthState = {1, 0.5, 0, 0, 0, 0, 1};
    TIon rest = Bench::MakeIon(100, 1, {0, 0, 0}, {0, 0, 0});
    b.Place({ref, ion, rest});
    const Simulation& sim = b.sim;
    const TIon& me = b.Ion(1);

    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 0, 0, 0, 1), 3);
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 1, 0, 0, 1), 1);
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 3, 0, 0, 1), 4);
    const double along = 3 / std::sqrt(2.0);
    EXPECT_NEAR(IonParameter(sim, me, 6, 0, 0, 1), along, 1e-12);
    EXPECT_NEAR(IonParameter(sim, me, 4, 0, 0, 1), std::sqrt(25 - along * along), 1e-12);
    EXPECT_EQ(IonParameter(sim, me, 5, 0, 0, 1), 0);
    EXPECT_NEAR(IonParameter(sim, me, 17, 0, 0, 1), 5, 1e-12);
    // Birth codes against the reference's "initial" copy, which is at rest: no projection.
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 100, 0, 0, 1), 0.5);
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 101, 0, 0, 1), 0.25);
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 106, 0, 0, 1), 1);

    // A reference at rest.
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 4, 0, 0, 3), 3);
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 6, 0, 0, 3), 4);
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 1, 0, 0, 3), 2);
    // A reference outside the store counts as none.
    EXPECT_DOUBLE_EQ(IonParameter(sim, me, 1, 0, 0, 7), 2);
    EXPECT_DOUBLE_EQ(IonParameterByIndex(sim, 1, 3, 0, 0, 0), 5);
    EXPECT_EQ(IonParameterByIndex(sim, 3, 3, 0, 0, 0), 0);
}

// In a region's frame: its origin shifts positions, its rotation turns positions and
// velocities. Phi = 90° takes the work-bench difference (x, y, z) to (y, −x, z).
TEST(IonParameter, RegionFrameWithRotation) {
    Bench b;
    b.AddCube(100);
    const int turned = b.AddBox(-50, 50, -50, 50, -50, 50);
    b.sim.Regions[turned].SetOrigin(10, 0, 0);
    b.sim.Regions[turned].SetAnglesDeg(90, 0, 0);
    b.Place({Bench::MakeIon(100, 1, {12, 3, 1}, {1, 0, 2})});
    const Simulation& sim = b.sim;
    const TIon& ion = b.Ion(0);
    EXPECT_NEAR(IonParameter(sim, ion, 1, 0, turned, 0), 3, 1e-12);
    EXPECT_NEAR(IonParameter(sim, ion, 2, 0, turned, 0), -2, 1e-12);
    EXPECT_NEAR(IonParameter(sim, ion, 3, 0, turned, 0), 1, 1e-12);
    EXPECT_NEAR(IonParameter(sim, ion, 4, 0, turned, 0), 0, 1e-12);
    EXPECT_NEAR(IonParameter(sim, ion, 5, 1, turned, 0), -1000, 1e-9);
    EXPECT_NEAR(IonParameter(sim, ion, 6, 0, turned, 0), 2, 1e-12);
    EXPECT_NEAR(IonParameter(sim, ion, 15, 0, turned, 0), std::sqrt(14.0), 1e-12);
    // Slot 0 and an unknown slot are the work bench itself.
    EXPECT_DOUBLE_EQ(IonParameter(sim, ion, 1, 0, 0, 0), 12);
    EXPECT_DOUBLE_EQ(IonParameter(sim, ion, 1, 0, 99, 0), 12);
}
