// The buffer gas of a region and the values its views show: gas fields scaled by their signals,
// the preview variables, the field sum of a disabled region and the block lines of the gas.
#include <gtest/gtest.h>

#include <string>

#include "core/text/SafeFile.h"
#include "run/FlightFixture.h"
#include "run/PreviewValue.h"

namespace morvik {
namespace {

using testing::Bench;

struct RegionGasTest : ::testing::Test {
    Bench b;
    EvalCache cache;
    int region = 0;
    int five = 0; // a constant signal of 5

    RegionGasTest() {
        region = b.AddCube(10);
        five = b.AddConstSignal(5);
        Region().BufferPressure = 2;
        Region().BufferTempreture = 300;
    }
    TARegion& Region() { return b.sim.Regions[region]; }

    // A uniform field whose potential is a·x + c·z per unit signal (grid step 1 once attached),
    // so its field is −(a, 0, c).
    int Uniform(double a, double c, int signal) {
        const int slot = b.sim.Fields.Add(std::make_unique<TField_Uniform>());
        auto& f = static_cast<TField_Uniform&>(b.sim.Fields[slot]);
        f.FieldIndex = slot;
        f.SignalIndex = signal;
        f.parA = a;
        f.parC = c;
        f.GridStep = 4; // attaching a gas field makes it 1
        return slot;
    }
    void Attach(int& gasField, int slot) {
        gasField = slot;
        Region().AttachGasField(b.sim.Fields[slot]);
    }
};

// Without a signal a gas field scales the region's constant; with one, the signal's value
// takes the constant's place. The gas velocity is minus the field's gradient, scaled alike.
TEST_F(RegionGasTest, GasFieldsAreScaledByTheirSignals) {
    TARegion& r = Region();
    const Vec3 p{0.5, 0, 2};
    EXPECT_EQ(r.Pressure(b.sim, 0, p, cache), 2);
    EXPECT_EQ(r.Tempreture(b.sim, 0, p, cache), 300);
    EXPECT_EQ(r.GasVelocity(b.sim, 0, p, cache), Vec3{});
    EXPECT_EQ(r.GasVelocityComponent(b.sim, 1, 0, p, cache), 0);

    Attach(r.PressureField, Uniform(1, 0, 0));
    Attach(r.TemperatureField, Uniform(0, 0.25, five));
    Attach(r.VelocityField, Uniform(-0.3, 0.1, 0));
    EXPECT_EQ(b.sim.Fields[r.PressureField].GridStep, 1);
    EXPECT_DOUBLE_EQ(r.Pressure(b.sim, 0, p, cache), 0.5 * 2);
    EXPECT_DOUBLE_EQ(r.Tempreture(b.sim, 0, p, cache), 0.5 * 5);
    const Vec3 u = r.GasVelocity(b.sim, 0, p, cache);
    EXPECT_DOUBLE_EQ(u.x, 0.3);
    EXPECT_DOUBLE_EQ(u.z, -0.1);
    // The views show m/s.
    EXPECT_DOUBLE_EQ(r.GasVelocityComponent(b.sim, 1, 0, p, cache), 300);
    EXPECT_DOUBLE_EQ(r.GasVelocityComponent(b.sim, 2, 0, p, cache), 0);
    EXPECT_DOUBLE_EQ(r.GasVelocityComponent(b.sim, 3, 0, p, cache), -100);

    b.sim.Fields[r.VelocityField].SignalIndex = five;
    EXPECT_DOUBLE_EQ(r.GasVelocity(b.sim, 0, p, cache).x, 1.5);
    EXPECT_DOUBLE_EQ(r.GasVelocityComponent(b.sim, 1, 0, p, cache), 1500);
}

// Each preview variable is the quantity of its number; a disabled region shows nothing.
TEST_F(RegionGasTest, PreviewVariablesAndADisabledRegion) {
    TARegion& r = Region();
    b.AddField<TField_Uniform>(region, five).parA = -2; // E = (2, 0, 0) per volt, V = −2x
    auto& magnet = b.AddField<TField_Uniform>(region, five);
    magnet.parC = -0.01; // B = (0, 0, 0.01) per volt
    magnet.MAGNETIC = true;
    Attach(r.PressureField, Uniform(1, 0, 0));
    Attach(r.VelocityField, Uniform(0, -0.2, five));
    r.Prepare();
    const Vec3 p{0.5, 0, 2};
    struct Case {
        int variable;
        double value;
    };
    const Case cases[] = {
        {0, -2 * 0.5 * 5}, {1, 2 * 5}, {2, 0}, {3, 0},  {4, 0.5 * 2}, {5, 0},         {6, 0},
        {7, 1000},         {8, 300},   {9, 0}, {10, 0}, {11, 0},      {12, 0.01 * 5}, {13, 0},
        {-1, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(PreviewValue(b.sim, r, c.variable, 0, p, cache), c.value, 1e-12) << c.variable;

    Vec3 E, B;
    r.FieldSum(b.sim, 0, p, cache, E, B);
    EXPECT_NEAR(E.x, 10, 1e-12);
    EXPECT_NEAR(B.z, 0.05, 1e-12);

    r.Enabled = false;
    r.FieldSum(b.sim, 0, p, cache, E, B);
    EXPECT_EQ(E, Vec3{});
    EXPECT_EQ(B, Vec3{});
    for (const Case& c : cases)
        EXPECT_EQ(PreviewValue(b.sim, r, c.variable, 0, p, cache), 0) << c.variable;
}

// The gas lines of a region block are written only when they differ from the defaults: a
// 77 K region at 1 mTorr of a 4 Da gas holds the temperature line alone.
TEST_F(RegionGasTest, GasLinesAreWrittenOnlyWhenNotDefault) {
    const auto lines = [&](const TARegion& r) {
        TextWriter out;
        r.SaveBlock(out, "", b.sim.Fields);
        return out.Text();
    };
    const std::string mass = "Buffer.Mass [Da] = ", temperature = "Buffer.Tempreture [K] = ",
                      pressure = "Buffer.Pressure [mTorr] = ";
    TARegion& r = Region();
    r.BufferMass = units::DaToMass(4);
    r.BufferPressure = 1;
    r.BufferTempreture = 77;
    std::string text = lines(r);
    EXPECT_NE(text.find(temperature + "77\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(mass), std::string::npos) << text;
    EXPECT_EQ(text.find(pressure), std::string::npos) << text;
    EXPECT_EQ(text.find("Enabled"), std::string::npos) << text;
    EXPECT_EQ(text.find("Xo"), std::string::npos) << text;
    EXPECT_EQ(text.find("Phi"), std::string::npos) << text;

    r.BufferMass = units::DaToMass(28);
    r.BufferPressure = 0.5;
    r.BufferTempreture = 300;
    r.Enabled = false;
    r.SetOrigin(0, 1.5, 0);
    text = lines(r);
    EXPECT_NE(text.find(mass + "28\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(pressure + "0.5\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find(temperature), std::string::npos) << text;
    EXPECT_NE(text.find("Enabled  = False\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Yo [mm] = 1.5\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("Xo"), std::string::npos) << text;
}

} // namespace
} // namespace morvik
