/*
 * Tests ion groups: TAGroup::Draw for each spread style, generation of ions (positions, energies
 * turned into velocities, birth times, the shape ellipsoid, region frames, cross-section data),
 * block writing and reading, parameter rows and edits through GroupEditor, kind changes,
 * mass-range groups and MALDI plume groups. All fixture names alias GroupFixture, which supplies
 * sim, msgs, Add and ReadBlock; sim.IonGroups[1] already holds a simple group with default values.
 * Velocities are stored in mm/µs, the m/s value over 1000, while parameter rows show m/s.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/Units.h"
#include "groups/Group.h"
#include "groups/GroupTestSupport.h"
#include "regions/Region.h"

using namespace morvik;
using morvik::testing_support::GroupFixture;
using GroupBlock = GroupFixture;
using GroupGeneration = GroupFixture;
using GroupParameters = GroupFixture;
using Maldi = GroupFixture;
using MassRange = GroupFixture;

namespace {

constexpr double kE = units::ElementaryCharge;
constexpr double kAmu = units::AtomicMassUnit;

// Mean of all values; callers always pass non-empty samples.
double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += x;
    return s / static_cast<double>(v.size());
}

double StdDev(const std::vector<double>& v) {
    const double m = Mean(v);
    double s = 0;
    for (double x : v)
        s += (x - m) * (x - m);
    // Sample deviation with n − 1 in the divisor, so at least two values are needed.
    return std::sqrt(s / static_cast<double>(v.size() - 1));
}

// Zero spreads everywhere, so that a test sets only what it looks at.
void MakeDeterministic(TAGroup& g) {
    // Each distribution becomes value 0, spread 0, normal style; a zero spread returns the value
    // without drawing, so only the fields a test sets vary.
    for (TDistribution* d : {&g.ToB, &g.Xo, &g.Yo, &g.Zo, &g.Ex, &g.Ey, &g.Ez, &g.Etot, &g.Vx,
                             &g.Vy, &g.Vz, &g.Vtot, &g.Phi, &g.Thet})
        *d = {0, 0, StyleNormal};
}

} // namespace

// --- Draw ---------------------------------------------------------------------------------------

TEST(GroupDraw, ZeroSpreadGivesTheValueAndDrawsNoRandomNumber) {
    RecordingMessages ma, mb;
    Simulation a(ma, 7), b(mb, 7);
    for (int style : {0, 1, 2, 9})
        EXPECT_EQ(TAGroup::Draw(a.random, style, 3, 0.0, 4.5), 4.5) << "style " << style;
    // b has the same seed and drew nothing, so equal next numbers prove a drew nothing either.
    EXPECT_EQ(a.random.Uniform(), b.random.Uniform());
}

TEST(GroupDraw, IncrementalAndUnknownStylesStepWithTheIonIndex) {
    RecordingMessages m;
    Simulation sim(m, 1);
    for (int k = 0; k < 5; ++k) {
        EXPECT_DOUBLE_EQ(TAGroup::Draw(sim.random, StyleIncremental, k, 0.5, 1.0), 1.0 + 0.5 * k);
        // Incremental gives value + spread·index, 1.0, 1.5, 2.0 and so on, and an unknown style 7
        // behaves the same.
        EXPECT_DOUBLE_EQ(TAGroup::Draw(sim.random, 7, k, 0.5, 1.0), 1.0 + 0.5 * k);
    }
}

TEST(GroupDraw, NormalSampleMatchesMeanAndDeviation) {
    RecordingMessages m;
    Simulation sim(m, 11);
    const int n = 100000;
    const double mu = 3.0, sigma = 2.0;
    std::vector<double> v(n);
    for (int k = 0; k < n; ++k)
        v[k] = TAGroup::Draw(sim.random, StyleNormal, k, sigma, mu);
    // Four standard errors of the mean and of the standard deviation.
    EXPECT_NEAR(Mean(v), mu, 4 * sigma / std::sqrt(n));
    // The standard error of the deviation is σ/√(2n) ≈ 0.0045, so the tolerance is about 0.018.
    EXPECT_NEAR(StdDev(v), sigma, 4 * sigma / std::sqrt(2.0 * n));
}

TEST(GroupDraw, UniformSampleCoversValueToValuePlusSpread) {
    RecordingMessages m;
    Simulation sim(m, 12);
    const int n = 100000;
    std::vector<double> v(n);
    for (int k = 0; k < n; ++k)
        v[k] = TAGroup::Draw(sim.random, StyleUniform, k, 2.0, 3.0);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    // Uniform covers [value, value + spread) = [3, 5): both ends must be reached within 0.001, and
    // the mean is 4 with a per-sample deviation of 2/√12.
    EXPECT_GE(*lo, 3.0);
    EXPECT_LT(*hi, 5.0);
    EXPECT_LT(*lo, 3.001);
    EXPECT_GT(*hi, 4.999);
    EXPECT_NEAR(Mean(v), 4.0, 4 * (2.0 / std::sqrt(12.0)) / std::sqrt(n));
}

// --- Generation ---------------------------------------------------------------------------------

TEST_F(GroupGeneration, IncrementalPositionsAndIonConstants) {
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    g.Xo = {1.0, 0.5, StyleIncremental};
    g.Mass = 100;
    g.Charge = 2;
    g.ChFactor = 3;
    g.CSection = 150;
    g.Color = 0x00FF00;
    g.SetCapacity(10);
    std::vector<TIon> out;
    g.GenerateIons(sim, out);
    ASSERT_EQ(out.size(), 10u);
    for (int k = 0; k < 10; ++k) {
        const TIon& ion = out[k];
        // Incremental Xo gives ion k the x value 1 + 0.5·k; both birth copies start equal to the
        // state.
        EXPECT_DOUBLE_EQ(ion.State[1], 1.0 + 0.5 * k);
        EXPECT_EQ(ion.BirthState, ion.State);
        EXPECT_EQ(ion.BirthCopy, ion.State);
    }
    const TIon& ion = out[0];
    // Mass in Da and charge in elementary charges are converted to SI; AccelFactor is
    // charge·1e-6/mass and the cross section 150 becomes 150e-20.
    EXPECT_DOUBLE_EQ(ion.Mass, 100 * kAmu);
    EXPECT_DOUBLE_EQ(ion.Charge, 2 * kE);
    EXPECT_DOUBLE_EQ(ion.AccelFactor, 2 * kE * 1e-6 / (100 * kAmu));
    EXPECT_DOUBLE_EQ(ion.CrossSection, 150e-20);
    EXPECT_EQ(ion.ChargeFactor, 3);
    EXPECT_EQ(ion.Color, 0x00FF00);
    EXPECT_EQ(ion.StepHint, 1.7e308);
    EXPECT_EQ(ion.IonState, IonFlying);
}

TEST_F(GroupGeneration, PolarEnergyExample) {
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    g.GroupStyle = 1;
    g.EVreference = 1;
    g.Etot = {5, 0, StyleNormal};
    g.Thet = {90, 0, StyleNormal};
    g.Mass = 100;
    TIon ion;
    g.GenerateIon(sim, 0, ion);
    // Polar style with energy reference: 5 eV along θ = 90° puts the whole speed on x, √(2·5e/100
    // u) ≈ 3106 m/s, stored as 3.106.
    EXPECT_NEAR(ion.State[4], std::sqrt(2 * 5 * kE / (100 * kAmu)) * 0.001, 1e-12);
    EXPECT_NEAR(ion.State[4], 3.106, 5e-4);
    EXPECT_NEAR(ion.State[5], 0, 1e-12);
    EXPECT_NEAR(ion.State[6], 0, 1e-12);
}

TEST_F(GroupGeneration, CartesianEnergiesAndVelocities) {
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    g.Mass = 100;
    const double m = 100 * kAmu;
    g.EVreference = 1;
    g.Ex = {2, 0, StyleUniform};
    g.Ey = {-2, 0, StyleIncremental};
    TIon ion;
    g.GenerateIon(sim, 0, ion);
    // E = m v² / 2 per component, the sign of the energy giving the direction.
    EXPECT_NEAR(ion.State[4], std::sqrt(2 * 2 * kE / m) * 1e-3, 1e-12);
    EXPECT_NEAR(ion.State[5], -std::sqrt(2 * 2 * kE / m) * 1e-3, 1e-12);
    EXPECT_EQ(ion.State[6], 0);

    // A normal energy spread is a normal spread in velocity around the velocity of the energy.
    g.Ez = {1, 0.04, StyleNormal};
    g.SetCapacity(20000);
    // GenerateIons without an output vector fills g.Ions.
    g.GenerateIons(sim);
    std::vector<double> vz;
    for (const auto& i : g.Ions)
        vz.push_back(i.State[6]);
    const double v0 = std::sqrt(2 * 1 * kE / m) * 1e-3, dv = std::sqrt(2 * 0.04 * kE / m) * 1e-3;
    // Mean v0 = √(2·1e/m) and deviation √(2·0.04e/m) are checked to four standard errors over
    // 20000 ions.
    EXPECT_NEAR(Mean(vz), v0, 4 * dv / std::sqrt(20000.0));
    EXPECT_NEAR(StdDev(vz), dv, 4 * dv / std::sqrt(40000.0));

    g.EVreference = 0;
    g.Vx = {1.5, 0, StyleNormal};
    g.GenerateIon(sim, 0, ion);
    // With the velocity reference, Vx is taken as given.
    EXPECT_EQ(ion.State[4], 1.5);
}

TEST_F(GroupGeneration, NegativeBirthTimeIsRaisedToZero) {
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    g.ToB = {-5, 1, StyleIncremental}; // -5, -4, ... 0, 1
    g.SetCapacity(8);
    g.GenerateIons(sim);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(g.Ions[k].State[0], std::max(-5.0 + k, 0.0));
}

TEST_F(GroupGeneration, ShapeWithZeroSemiAxisLeavesThatAxisFree) {
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    // Uniform spreads give x and y in [−2, 2) and z in [−10, 10).
    g.Xo = {-2, 4, StyleUniform};
    g.Yo = {-2, 4, StyleUniform};
    g.Zo = {-10, 20, StyleUniform};
    g.ShapeEnabled = true;
    g.ShapeA = g.ShapeB = 1;
    // Semi-axes 1, 1 and 0 bound x² + y² < 1 and leave z free, so some of 2000 ions reach |z| > 5
    // with no warning.
    g.ShapeC = 0;
    g.SetCapacity(2000);
    g.GenerateIons(sim);
    double zmax = 0;
    for (const auto& ion : g.Ions) {
        EXPECT_LT(ion.State[1] * ion.State[1] + ion.State[2] * ion.State[2], 1.0);
        zmax = std::max(zmax, std::fabs(ion.State[3]));
    }
    EXPECT_GT(zmax, 5.0);
    EXPECT_EQ(msgs.CountShown(MessageLevel::Warning), 0u);
}

TEST_F(GroupGeneration, FixedPositionOutsideShapeStopsWithOneWarning) {
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    g.Xo = {5, 0, StyleNormal}; // never inside the 0.5 mm ellipsoid
    g.ShapeEnabled = true;
    g.SetCapacity(50);
    std::vector<TIon> out;
    g.GenerateIons(sim, out);
    // Every draw falls outside, yet all 50 ions are made at x = 5 and the warning is shown only
    // once.
    EXPECT_EQ(out.size(), 50u);
    EXPECT_EQ(msgs.CountShown(MessageLevel::Warning), 1u);
    EXPECT_TRUE(msgs.AnyShownContaining("shape ellipsoid"));
    EXPECT_EQ(out[49].State[1], 5);
}

TEST_F(GroupGeneration, RelativeToFollowsTheRegionPlacement) {
    const int slot = sim.Regions.Add(std::make_unique<TBoxRegion>());
    TARegion& region = sim.Regions[slot];
    // A box region at (10, 20, 30) turned 90° about z.
    region.SetOrigin(10, 20, 30);
    region.SetAnglesDeg(90, 0, 0);
    auto& g = Add<TGSimple>();
    MakeDeterministic(g);
    g.EVreference = 0;
    g.Xo = {1, 0, StyleNormal};
    g.Vy = {2, 0, StyleNormal};
    g.SetCapacity(1);

    // A RelativeTo past the last region falls back to work-bench coordinates, so x stays at 1.
    g.RelativeTo = slot + 1; // out of range: work bench coordinates
    g.GenerateIons(sim);
    EXPECT_EQ(g.Ions[0].State[1], 1);

    // With RelativeTo set to the region, the ion is placed and aimed in the region frame and then
    // turned to the work bench.
    g.RelativeTo = slot;
    g.GenerateIons(sim);
    const auto& s = g.Ions[0].State;
    // The ion sits at the region-frame point it was generated at, moving the same way there.
    const Vec3 local = region.ToLocal({s[1], s[2], s[3]});
    EXPECT_NEAR(local.x, 1, 1e-12);
    EXPECT_NEAR(local.y, 0, 1e-12);
    EXPECT_NEAR(local.z, 0, 1e-12);
    EXPECT_NEAR(s[3], 30, 1e-12);
    EXPECT_NEAR(s[1], 10, 1e-12); // a quarter turn about z moves the x offset onto y
    const Vec3 v = region.VectorToLocal({s[4], s[5], s[6]});
    EXPECT_NEAR(v.y, 2, 1e-12);
    // Rotation keeps the speed at 2, and the birth state stores the transformed state.
    EXPECT_NEAR(std::hypot(s[4], s[5], s[6]), 2, 1e-12);
    EXPECT_EQ(g.Ions[0].BirthState, s);
}

TEST_F(GroupGeneration, SetCSdataClampsAndReachesTheIons) {
    auto& g = Add<TGSimple>();
    g.SetCapacity(3);
    g.GenerateIons(sim);
    sim.CSections.Add(std::make_unique<TCSection>());
    // Index 1 is valid with one cross-section entry and is copied to each ion's CSIndex; index 2
    // is past the last entry and falls back to 0.
    g.SetCSdata(sim, 1);
    EXPECT_EQ(g.CSdata, 1);
    EXPECT_EQ(g.Ions[2].CSIndex, 1);
    g.SetCSdata(sim, 2);
    EXPECT_EQ(g.CSdata, 0);
    EXPECT_EQ(g.Ions[2].CSIndex, 0);
}

// --- Block --------------------------------------------------------------------------------------

TEST_F(GroupBlock, RoundTrip) {
    auto& g = Add<TGSimple>();
    g.Title = "Test group";
    g.Enabled = false;
    g.Color = 0x123456;
    g.Mass = 123.5;
    g.Charge = -2;
    g.ChFactor = 3;
    g.CSection = 99.25;
    g.Xo = {1.5, 0.25, StyleUniform};
    g.Etot = {7, 0.5, StyleIncremental};
    g.EVreference = 0;
    g.GroupStyle = 1;
    g.RelativeTo = 2;
    g.SetCapacity(77);
    g.ShapeEnabled = true;
    g.ShapeA = 1.25;
    const std::string text = BlockText(g);
    // A group without a file writes "No File"; a distribution is written as value, spread, style
    // code, so uniform Xo writes 1.5, 0.25, 1.
    EXPECT_NE(text.find("IonGroup = SimpleGroup\r\n   FileName = No File\r\n"), std::string::npos);
    EXPECT_NE(text.find("   Xo  [mm] = 1.5, 0.25, 1\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 5), "end\r\n");

    TAGroup& r = ReadBlock(text);
    ASSERT_NE(dynamic_cast<TGSimple*>(&r), nullptr);
    EXPECT_EQ(r.Title, "Test group");
    EXPECT_FALSE(r.Enabled);
    EXPECT_EQ(r.Color, 0x123456);
    EXPECT_EQ(r.Mass, 123.5);
    EXPECT_EQ(r.Charge, -2);
    EXPECT_EQ(r.Xo, g.Xo);
    EXPECT_EQ(r.Etot, g.Etot);
    EXPECT_EQ(r.Vx, g.Vx);
    EXPECT_EQ(r.GroupStyle, 1);
    EXPECT_EQ(r.EVreference, 0);
    EXPECT_EQ(r.RelativeTo, 2);
    EXPECT_EQ(r.Nions, 77);
    EXPECT_EQ(r.IonCapacity, 77);
    EXPECT_TRUE(r.ShapeEnabled);
    // Writing the group read back gives the same text, so every written field reads back
    // unchanged.
    EXPECT_EQ(BlockText(r), text);
    // A group generates its ions as soon as its block is read.
    EXPECT_EQ(r.Ions.size(), 77u);
}

TEST_F(GroupBlock, LineRules) {
    TAGroup& g = ReadBlock("IonGroup = SimpleGroup\r\n"
                           "   Color = 9\r\n"
                           "   FileName = C:\\data\\old\\ions.ic8\r\n"
                           "   Xo  [mm] = 3\r\n"
                           "   Yo = \r\n"
                           "   Zo = abc, 2, 1\r\n"
                           "   Vx = 1 2\t1\r\n"
                           "   Vy = 4=5\r\n"
                           "   Mass = heavy\r\n"
                           "end\r\n");
    // A small Color value is a palette index, here 9.
    EXPECT_EQ(g.Color, 0x0000FF); // palette red
    // FileName keeps only the file name of a full path.
    EXPECT_EQ(g.FileName, "ions.ic8");
    // A missing spread and style default to 1.0 and incremental; an empty line gives 0 with those
    // defaults.
    EXPECT_EQ(g.Xo, (TDistribution{3, 1.0, StyleIncremental}));
    EXPECT_EQ(g.Yo, (TDistribution{0, 1.0, StyleIncremental}));
    // An unreadable value becomes 0 while the spread and style after it are still read.
    EXPECT_EQ(g.Zo, (TDistribution{0, 2, StyleUniform}));
    // Spaces and tabs separate values like commas, and after the first "=" another "=" does too.
    EXPECT_EQ(g.Vx, (TDistribution{1, 2, StyleUniform}));
    EXPECT_EQ(g.Vy, (TDistribution{4, 5, StyleIncremental}));
    // An unreadable mass becomes 0.
    EXPECT_EQ(g.Mass, 0);
}

TEST_F(GroupBlock, HugeCountIsCappedBeforeAnythingIsAllocated) {
    // No "end": the block is read but nothing is generated.
    TAGroup& g = ReadBlock("IonGroup = SimpleGroup\r\n   Nions = 2000000000\r\n");
    // Both Nions and the capacity are cut to kMaxGroupIons before any ion is allocated.
    EXPECT_EQ(g.Nions, kMaxGroupIons);
    EXPECT_EQ(g.IonCapacity, kMaxGroupIons);
    EXPECT_TRUE(g.Ions.empty());
    EXPECT_TRUE(msgs.AnyShownContaining("Maximum number of ions exeeded"));
}

// --- Parameters ---------------------------------------------------------------------------------

namespace {

std::vector<std::string> Names(const ParameterList& rows) {
    std::vector<std::string> n;
    // Row names in the order ListParameters added them.
    for (const auto& r : rows.Rows())
        n.push_back(r.name);
    return n;
}

bool Has(const ParameterList& rows, const char* name) {
    return rows.Find(name) != nullptr;
}

} // namespace

TEST_F(GroupParameters, RowsFollowStyleAndReference) {
    auto& g = sim.IonGroups[1];
    ParameterList rows;
    g.ListParameters(sim, rows);
    const auto names = Names(rows);
    // The default group lists these rows first, in this order, with the energy reference showing
    // energy rows and no velocity or angle rows.
    const std::vector<std::string> head{"Title",       "GroupType",    "Enabled",     "Reference",
                                        "RelativeTo",  "ShapeEnabled", "ShapeA [mm]", "ShapeB [mm]",
                                        "ShapeC [mm]", "Style",        "Nions",       "Mass [Da]",
                                        "Charge [u]"};
    ASSERT_GE(names.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), names.begin()));
    EXPECT_EQ(rows.Find("RelativeTo")->ValueText(), "0: WorkBench");
    EXPECT_TRUE(Has(rows, "Ex [eV]") && Has(rows, "dEz [eV]") && Has(rows, "dEx style"));
    EXPECT_FALSE(Has(rows, "Vx [m/s]") || Has(rows, "Phi [deg]"));

    g.EVreference = 0;
    rows.Clear();
    g.ListParameters(sim, rows);
    // With the velocity reference, V rows appear and the spread shows in m/s, 65000.
    EXPECT_EQ(std::get<double>(rows.Find("dVx [m/s]")->value), 65000.0); // 65 km/s
    EXPECT_EQ(rows.Find("dVx style")->category, "d. Vx parameters");

    // Polar style swaps the x, y, z rows for total, φ and θ rows.
    g.GroupStyle = 1;
    rows.Clear();
    g.ListParameters(sim, rows);
    EXPECT_TRUE(Has(rows, "Vtot [m/s]") && Has(rows, "dPhi [deg]") && Has(rows, "dThet style"));
    EXPECT_FALSE(Has(rows, "Vx [m/s]"));
}

TEST_F(GroupParameters, Edits) {
    const int regionSlot = sim.Regions.Add(std::make_unique<TBoxRegion>());
    sim.Regions[regionSlot].Title = "Trap";
    GroupEditor edit(sim, 1);
    TAGroup& g = sim.IonGroups[1];
    struct Case {
        const char* name;
        const char* text;
        EditResult result;
    };
    // Vx "1500" m/s is stored as 1.5; Mass "-1", "lots" and Charge "0" are rejected and leave the
    // old values; a title equal to the current one apart from case is Unchanged; RelativeTo "7:
    // Nowhere" names no region and is rejected; an unknown name is Unchanged.
    const Case cases[] = {
        {"Vx [m/s]", "1500", EditResult::Changed},
        {"dVtot_kDa [m/s]", "250", EditResult::Changed},
        {"Etot_M [eV]", "3", EditResult::Changed},
        {"dXo style", "Uniform RND", EditResult::Changed},
        {"dYo style", "Gaussian", EditResult::Changed},
        {"Reference", "Velocity", EditResult::RefreshRows},
        {"Style", "Polar Coord.", EditResult::RefreshRows},
        {"Mass [Da]", "-1", EditResult::Rejected},
        {"Mass [Da]", "lots", EditResult::Rejected},
        {"Charge [u]", "0", EditResult::Rejected},
        {"CrosSection [sqA]", "120", EditResult::Changed},
        {"Title", "RESERPINE IONS", EditResult::Unchanged},
        {"Title", "Heavy ions", EditResult::RefreshTree},
        {"RelativeTo", "1: Trap", EditResult::Changed},
        {"RelativeTo", "7: Nowhere", EditResult::Rejected},
        {"Enabled", "False", EditResult::Changed},
        {"Unknown", "1", EditResult::Unchanged},
    };
    for (const auto& c : cases)
        EXPECT_EQ(edit.SetParameter(c.name, c.text), c.result) << c.name << " = " << c.text;
    EXPECT_EQ(g.Vx.Value, 1.5);
    EXPECT_EQ(g.Vtot.Spread, 0.25);
    EXPECT_EQ(g.Etot.Value, 3);
    EXPECT_EQ(g.Xo.Style, StyleUniform);
    EXPECT_EQ(g.Yo.Style, StyleIncremental);
    EXPECT_EQ(g.EVreference, 0);
    EXPECT_EQ(g.GroupStyle, 1);
    EXPECT_EQ(g.Mass, 609);
    EXPECT_EQ(g.Charge, 1);
    EXPECT_EQ(g.CSection, 120);
    EXPECT_EQ(g.Title, "Heavy ions");
    EXPECT_EQ(g.RelativeTo, regionSlot);
    EXPECT_FALSE(g.Enabled);
    ParameterList rows;
    edit.ListParameters(rows);
    EXPECT_EQ(rows.Find("RelativeTo")->ValueText(), "1: Trap");
}

TEST_F(GroupParameters, NionsLimitOfSimpleGroup) {
    GroupEditor edit(sim, 1);
    // A count above the ceiling is cut to kMaxGroupIons with a message, zero is rejected, and 250
    // sets the capacity.
    EXPECT_EQ(edit.SetParameter("Nions", "2000000"), EditResult::RefreshRows);
    EXPECT_EQ(sim.IonGroups[1].Nions, kMaxGroupIons);
    EXPECT_EQ(sim.IonGroups[1].IonCapacity, kMaxGroupIons);
    EXPECT_TRUE(msgs.AnyShownContaining("Number of ions will be reduced to 1000001"));
    EXPECT_EQ(edit.SetParameter("Nions", "0"), EditResult::Rejected);
    EXPECT_EQ(edit.SetParameter("Nions", "250"), EditResult::RefreshRows);
    EXPECT_EQ(sim.IonGroups[1].IonCapacity, 250);
}

TEST_F(GroupParameters, KindChangeCarriesTheData) {
    auto& g = sim.IonGroups[1];
    g.Xo = {2, 0.5, StyleIncremental};
    g.Mass = 300;
    g.SetCapacity(20);
    GroupEditor edit(sim, 1);

    EXPECT_EQ(edit.SetParameter("GroupType", "Mass Range"), EditResult::RefreshTree);
    auto* range = dynamic_cast<TGMRange*>(&sim.IonGroups[1]);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->Title, "Reserpine ions");
    EXPECT_EQ(range->Xo, (TDistribution{2, 0.5, StyleIncremental}));
    EXPECT_EQ(range->Mass, 300);
    // The mass range keeps title, Xo, mass and ions, and its capacity is Nions times its 10
    // masses, 20·10 = 200.
    EXPECT_EQ(range->IonCapacity, 20 * 10);
    EXPECT_EQ(range->Ions.size(), 20u);

    EXPECT_EQ(edit.SetParameter("GroupType", "Collection"), EditResult::RefreshTree);
    auto* collection = dynamic_cast<TGCollection*>(&sim.IonGroups[1]);
    ASSERT_NE(collection, nullptr);
    // The first Nions generated ions become the collection's ions, which the next reset flies.
    ASSERT_EQ(collection->StoredIons.size(), 20u);
    EXPECT_EQ(collection->IonCount(), 20);
    // The collection stores the first 20 generated ions: ion 3 has x = 2 + 0.5·3 = 3.5 and the
    // range's first mass of 100 Da, not the group's 300.
    EXPECT_DOUBLE_EQ(collection->StoredIons[3].State[1], 2 + 0.5 * 3);
    EXPECT_DOUBLE_EQ(collection->StoredIons[3].Mass, 100 * kAmu);

    EXPECT_EQ(edit.SetParameter("GroupType", "Collection"), EditResult::Unchanged);
    // Slot 0 holds no group, so the change does nothing.
    EXPECT_EQ(ChangeGroupType(sim, 0, "Simple Group"), EditResult::Unchanged);
}

// --- Mass range ---------------------------------------------------------------------------------

TEST_F(MassRange, Example) {
    auto& g = Add<TGMRange>();
    g.Xo = {1, 0.5, StyleIncremental};
    GroupEditor edit(sim, sim.IonGroups.Count());
    // The default range has 10 masses, 100 to 1000 Da in steps of 100, so 50 ions per mass gives
    // 500.
    EXPECT_EQ(edit.SetParameter("Nions", "50"), EditResult::RefreshRows);
    EXPECT_EQ(g.Nmasses, 10);
    EXPECT_EQ(g.IonCapacity, 500);
    EXPECT_EQ(g.IonCount(), 500);
    std::vector<TIon> out;
    g.GenerateIons(sim, out);
    ASSERT_EQ(out.size(), 500u);
    for (int i = 0; i < 500; ++i) {
        // Ion i has mass index i/50 and restarts the position index at i%50, so ion 51 has 200 Da
        // and x = 1.5.
        const int j = i / 50, k = i % 50;
        EXPECT_NEAR(units::MassToDa(out[i].Mass), 100.0 * (j + 1), 1e-9);
        EXPECT_DOUBLE_EQ(out[i].State[1], 1 + 0.5 * k); // the index restarts for every mass
    }
    // The cross section scales with (M/609)^(2/3) from the reference 280 at 609 Da.
    EXPECT_NEAR(out[0].CrossSection * 1e20, 280 * std::pow(100.0 / 609.0, 2.0 / 3.0), 1e-9);
    EXPECT_NEAR(out[499].CrossSection * 1e20, 280 * std::pow(1000.0 / 609.0, 2.0 / 3.0), 1e-9);
    EXPECT_EQ(g.Mass, 609);
    EXPECT_EQ(g.CSection, 280);
}

TEST_F(MassRange, Limits) {
    auto& g = Add<TGMRange>();
    GroupEditor edit(sim, sim.IonGroups.Count());
    // A stop below the start holds one mass.
    EXPECT_EQ(edit.SetParameter("MStop  [Da]", "50"), EditResult::RefreshRows);
    EXPECT_EQ(g.Nmasses, 1);
    EXPECT_EQ(g.IonCapacity, 100);
    // (50 - 100) / -1 = 50 masses: 100 × 50 is within the ceiling.
    EXPECT_EQ(edit.SetParameter("MStep  [Da]", "-1"), EditResult::RefreshRows);
    EXPECT_EQ(g.Nmasses, 51);
    // Zero start or stop is rejected without a warning.
    EXPECT_EQ(edit.SetParameter("MStart [Da]", "0"), EditResult::Rejected);
    EXPECT_EQ(edit.SetParameter("MStop  [Da]", "0"), EditResult::Rejected);
    EXPECT_EQ(msgs.CountShown(MessageLevel::Warning), 0u);
    // A step of −0.001 would give 50000 masses of 100 ions, over the ceiling, so it is rejected
    // with a message and the step stays −1.
    EXPECT_EQ(edit.SetParameter("MStep  [Da]", "-0.001"), EditResult::Rejected);
    EXPECT_TRUE(msgs.AnyShownContaining("Total number of ions is greater than Maximum of 1000001"));
    EXPECT_EQ(g.Mstep, -1);
    // Nions above the share of the ceiling is ignored without a word.
    msgs.shown.clear();
    // 30000·51 is over the ceiling, so it is rejected silently; 19607·51 = 999957 fits.
    EXPECT_EQ(edit.SetParameter("Nions", "30000"), EditResult::Rejected);
    EXPECT_EQ(g.Nions, 100);
    EXPECT_TRUE(msgs.shown.empty());
    EXPECT_EQ(edit.SetParameter("Nions", "19607"), EditResult::RefreshRows); // 1000001 / 51
}

TEST_F(MassRange, BlockRoundTripAndHugeCount) {
    auto& g = Add<TGMRange>();
    g.SetMstart(sim, 200);
    g.SetMstop(sim, 260);
    g.SetMstep(sim, 20);
    g.Nions = 7;
    // Assigning Nions directly needs Recount to update the counts: 200 to 260 in steps of 20 gives
    // 4 masses and 28 ions.
    g.Recount();
    const std::string text = BlockText(g);
    EXPECT_EQ(text.rfind("IonGroup = MassRange\r\n", 0), 0u);
    auto& r = dynamic_cast<TGMRange&>(ReadBlock(text));
    EXPECT_EQ(r.Mstart, 200);
    EXPECT_EQ(r.Mstop, 260);
    EXPECT_EQ(r.Mstep, 20);
    EXPECT_EQ(r.Nmasses, 4);
    EXPECT_EQ(r.IonCount(), 28);
    EXPECT_EQ(r.Ions.size(), 28u);

    auto& huge =
        dynamic_cast<TGMRange&>(ReadBlock("IonGroup = MassRange\r\n   Nions = 500000\r\n"));
    EXPECT_EQ(huge.Nmasses, 10);
    // 500000 ions over 10 masses exceed the ceiling, so Nions is cut to 100000; without "end" no
    // ions are made.
    EXPECT_EQ(huge.Nions, 100000);
    EXPECT_LE(huge.IonCapacity, kMaxGroupIons);
    EXPECT_TRUE(huge.Ions.empty());
}

// --- MALDI plume --------------------------------------------------------------------------------

TEST_F(Maldi, EnergiesArePerKiloDaltonAndAzimuthIsUniform) {
    auto& heavy = Add<TGMALDIplum>();
    MakeDeterministic(heavy);
    heavy.Mass = 2000;
    heavy.Etot = {1, 0, StyleNormal};
    heavy.Thet = {90, 0, StyleNormal};
    heavy.SetCapacity(4000);
    heavy.GenerateIons(sim);
    std::vector<double> cosPhi, sinPhi;
    for (const auto& ion : heavy.Ions) {
        const double v = std::hypot(ion.State[4], ion.State[5], ion.State[6]);
        // Energies are per kDa: 1 eV at 2000 Da becomes 2 eV.
        EXPECT_NEAR(TAGroup::SpeedToEnergy(v, ion.Mass), 2.0, 1e-12);
        cosPhi.push_back(ion.State[4] / v);
        sinPhi.push_back(ion.State[5] / v);
    }
    // A uniform azimuth: <cos φ> = <sin φ> = 0 and <cos² φ> = 1/2, to four standard errors.
    const double se = std::sqrt(0.5 / 4000);
    EXPECT_NEAR(Mean(cosPhi), 0, 4 * se);
    EXPECT_NEAR(Mean(sinPhi), 0, 4 * se);
    EXPECT_NEAR(StdDev(cosPhi), std::sqrt(0.5), 4 * 0.5 / std::sqrt(2 * 4000.0));

    // Every mass gets the same speed: E·M/1000 = M v² / 2 has no M left.
    auto& light = Add<TGMALDIplum>();
    MakeDeterministic(light);
    light.Mass = 250;
    light.Etot = heavy.Etot;
    TIon a, b;
    light.GenerateIon(sim, 0, a);
    heavy.GenerateIon(sim, 0, b);
    EXPECT_NEAR(std::hypot(a.State[4], a.State[5], a.State[6]),
                std::hypot(b.State[4], b.State[5], b.State[6]), 1e-12);

    ParameterList rows;
    heavy.ListParameters(sim, rows);
    EXPECT_TRUE(Has(rows, "Etot [eV]") && Has(rows, "dThet style"));
    // The plume rows have no φ row and no Style row, since only θ and energy are set.
    EXPECT_FALSE(Has(rows, "Phi [deg]") || Has(rows, "Style"));
    EXPECT_EQ(BlockText(heavy).rfind("IonGroup = MALDIplum\r\n", 0), 0u);
}
