#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>

#include "GasFixture.h"
#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "run/IonStore.h"

using namespace morvik;
using morvik::testing::Bench;
using morvik::testing::ExactMeanRelativeSpeed;
using morvik::testing::GasBench;

namespace {

// A scratch folder of its own for each test, removed afterwards.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path = std::filesystem::temp_directory_path() /
               ("morvik-cs-" + std::to_string(stamp) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(path);
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

TCSection Equation(int form, std::initializer_list<double> coeffs, double vmin = 0.01,
                   double vmax = 1.0) {
    TCSection cs;
    cs.Model = ModelEquation;
    cs.CSequation = form;
    cs.CScoeffs.fill(0);
    std::size_t i = 0;
    for (double c : coeffs)
        cs.CScoeffs[i++] = c;
    cs.Vmin = vmin;
    cs.Vmax = vmax;
    return cs;
}

std::string BlockText(const TCSection& cs) {
    TextWriter out;
    cs.WriteBlock(out, "");
    return out.TakeText();
}

} // namespace

TEST(CrossSection, DefaultsAndTableSizes) {
    TCSection cs;
    EXPECT_EQ(cs.Model, ModelNoCollisions);
    EXPECT_EQ(cs.Title, "NoCollisions");
    EXPECT_EQ(cs.DataFile, "no file");
    EXPECT_EQ(cs.CScoeffs[0], 2604.87927528876);
    EXPECT_EQ(cs.CScoeffs[14], 0.025324068262);
    EXPECT_EQ(cs.NRate, 1001);
    EXPECT_EQ(cs.NTail, 251);
    EXPECT_EQ(cs.NSpeed, 1251);
    // sqrt(kT/M) for nitrogen-like 28 Da at 300 K is 298 m/s.
    EXPECT_NEAR(cs.ThermalSpeed, 0.29847, 1e-4);
}

// σ(v) in Å² for v in km/s, each line a case of the models' formulas and their ends.
TEST(CrossSection, FormulasOfTheVelocityDependentModels) {
    RecordingMessages msgs;
    TCSection langevin;
    langevin.Model = ModelLangevin;
    TCSection data;
    data.Model = ModelDataFile;
    data.LoadFromStrings(msgs, {"500 40"});
    TCSection linear;
    linear.Model = ModelDataFile;
    linear.SplineType = 0;
    linear.LoadFromStrings(msgs, {"% speed, cross section", "100 50", "300 30", "END", "900 1"});

    struct Case {
        const char* what;
        const TCSection& cs;
        double v, sigma;
    } cases[] = {
        {"Langevin 1/v", langevin, 0.5, 280 * 0.1 / 0.5},
        {"Langevin at rest", langevin, 0, 0},
        {"form 1 inside", Equation(1, {10, 2}), 0.5, 14},
        {"form 1 above Vmax keeps σ(Vmax)", Equation(1, {10, 2}), 2, 12},
        {"form 1 below Vmin: σ·v constant", Equation(1, {10, 2}), 0.005, 210 * 0.01 / 0.005},
        {"form 2 skips C3", Equation(2, {1, 2, 3, 100, 5}), 0.25, 1 + 8 + 6 + 5 / std::sqrt(0.5)},
        {"form 3 skips C3", Equation(3, {1, 2, 3, 100, 5}), 0.5, 1 + 4 + 12 + 80},
        {"form 4 polynomial", Equation(4, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}), 0.5,
         (1 - std::pow(0.5, 15)) / 0.5},
        {"unknown form is form 1", Equation(9, {10, 2}), 0.5, 14},
        {"equation at rest", Equation(1, {10, 2}), 0, 0},
        {"one line: constant above", data, 1.0, 40},
        {"one line: at its speed", data, 0.5, 40},
        {"one line: σ·v constant below", data, 0.25, 80},
        {"linear between samples", linear, 0.2, 40},
        {"END stops the table", linear, 0.9, 30},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.cs.CrossSection(c.v, msgs), c.sigma, 1e-9 * std::fabs(c.sigma) + 1e-12)
            << c.what;
    EXPECT_EQ(linear.DataCount(), 2);
}

// With a constant cross section the tabulated rate must be the hard-sphere rate n·σ·<w> with
// <w> the exact Maxwell mean relative speed; below Vmin (σ·w constant) it must be σ·w itself.
// Rate(s)·sqrt(2/π)/4 is <σ·w>/c. The tables are built from quadratures converged to 1e-6 and
// splines on a grid of 0.02 thermal speeds; 0.3 % leaves room for both and still catches any
// factor or unit slip.
TEST(CrossSection, TablesReproduceMaxwellAverages) {
    RecordingMessages msgs;
    TCSection constant = Equation(1, {50, 0}, 1e-6, 1e6);
    TCSection langevinLike = Equation(1, {50, 0}, 100, 1e6);
    ASSERT_TRUE(constant.PrepareTables(300, 4, msgs));
    ASSERT_TRUE(langevinLike.PrepareTables(300, 4, msgs));
    const double c = constant.ThermalSpeed;
    const double factor = std::sqrt(2 / std::numbers::pi) / 4;
    for (double s : {0.0, 0.3, 1.0, 2.5, 7.0, 15.0, 19.99, 30.0}) {
        EXPECT_NEAR(constant.Rate(s) * factor / (50 * ExactMeanRelativeSpeed(s)), 1, 3e-3)
            << "s = " << s;
        EXPECT_NEAR(langevinLike.Rate(s) * factor / (50 * 100 / c), 1, 3e-3) << "s = " << s;
    }
    // S(w) = (2/3)·σ·w³ for a constant σ, inside and beyond the table, and its inverse.
    for (double w : {0.01, 0.7, 3.0, 24.0, 40.0}) {
        EXPECT_NEAR(constant.Cumulative(w) / (100.0 / 3 * w * w * w), 1, 1e-4) << w;
        EXPECT_NEAR(constant.RelativeSpeedAt(constant.Cumulative(w)), w, 2e-4 * w + 1e-4) << w;
    }
    EXPECT_EQ(msgs.shown.size(), 0u);
}

// The molecule met by an ion at rest has the Maxwell speeds weighted by f, density
// f³·exp(-f²/2), so <f²> = 4; for an ion much faster than the molecules the weight tends to
// f²·(3s² + f²)·exp(-f²/2), <f²> = (9s² + 15)/(3s² + 3) (= 3.0050 at s = 20). Averaging the
// drawn f² over a fine grid of the uniform number integrates the table exactly.
TEST(CrossSection, MoleculeSpeedTableFollowsTheWeightedMaxwellDistribution) {
    RecordingMessages msgs;
    TCSection hard;
    hard.Model = ModelHardSphere;
    TCSection tabulated = Equation(1, {50, 0}, 1e-6, 1e6);
    ASSERT_TRUE(hard.PrepareTables(300, 4, msgs));
    ASSERT_TRUE(tabulated.PrepareTables(300, 4, msgs));
    for (const TCSection* cs : {&hard, &tabulated}) {
        for (auto [s, expected] : {std::pair{0.0, 4.0}, std::pair{20.0, 3615.0 / 1203.0}}) {
            const int n = 200000;
            double sum = 0;
            for (int i = 0; i < n; ++i) {
                const double f = cs->DrawGasSpeed(s, (i + 0.5) / n);
                sum += f * f;
            }
            EXPECT_NEAR(sum / n / expected, 1, 2e-3) << "model " << cs->Model << " s = " << s;
        }
    }
}

TEST(CrossSection, BlockWritesAndReadsBack) {
    TCSection cs = Equation(3, {1.5, -2, 3e-5, 4, 5});
    cs.Title = "Cs+ in He";
    cs.SplineType = 2;
    cs.RefCS = 123.25;
    cs.VionRange = 12;
    const std::string text = BlockText(cs);
    const std::vector<std::string_view> lines = SplitLines(std::string_view(text));
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], "CSdata = Equation");
    EXPECT_EQ(lines[1], "   Description = Cs+ in He");
    EXPECT_EQ(lines[7], "   RefCS [A**2] = 123.25");
    EXPECT_EQ(lines[10], "   TBuffer [K]  = 300");
    EXPECT_EQ(lines[11], "   CSequation  = 3");
    EXPECT_EQ(lines[12], "   CScoeffs");
    EXPECT_EQ(lines[15], "       2 = 3E-5");
    EXPECT_EQ(lines[28], "   end");
    EXPECT_EQ(lines[29], "end");

    // Read back behind a foreign line, followed by the next block: the reader stops on its own
    // "end" and the copy writes the same text.
    Bench b;
    std::string file = "junk\r\n" + text + "CSdata = HardSphere\r\nend\r\n";
    const auto all = SplitLines(std::string_view(file));
    std::size_t i = 1;
    const int slot = ReadCSectionBlock(b.sim, all, i);
    EXPECT_EQ(i, 30u);
    EXPECT_EQ(BlockText(b.sim.CSections[slot]), text);
    EXPECT_EQ(b.sim.CSections[slot].NRate, 601);
}

TEST(CrossSection, BlockReaderEdgeCases) {
    Bench b;
    // An unknown model word gives no collisions; a short coefficient list keeps the block's end;
    // an unparsable coefficient is 0.
    const char* text = "CSdata = Bogus\r\n"
                       "   Vmax [km/s] = 2,5\r\n"
                       "   CScoeffs\r\n"
                       "      0 = 7\r\n"
                       "      1 = seven\r\n"
                       "end\r\n"
                       "CSdata = Langevine\r\n";
    const auto lines = SplitLines(text);
    std::size_t i = 0;
    const int slot = ReadCSectionBlock(b.sim, lines, i);
    const TCSection& cs = b.sim.CSections[slot];
    EXPECT_EQ(i, 5u);
    EXPECT_EQ(cs.Model, ModelNoCollisions);
    EXPECT_EQ(cs.Vmax, 2.5);
    EXPECT_EQ(cs.CScoeffs[0], 7);
    EXPECT_EQ(cs.CScoeffs[1], 0);
    EXPECT_EQ(cs.CScoeffs[2], TCSection::kDefaultCoefficients[2]);
    EXPECT_EQ(CollisionModelFromWord("Langevine"), ModelLangevin);
    EXPECT_EQ(CollisionModelWord(17), "NoCollisions");
}

// The data file is looked up by its name alone in the work bench folder; every kind of bad
// input is reported and leaves an object that can be tabulated and flown.
TEST(CrossSection, DataFilesAndBadInput) {
    TempFolder dir;
    dir.Write("cs.dat",
              "% Cs+ in He\r\n200 90\r\n400 oops\r\n  800   60  \r\n1600 45\r\n\r\n3200 1\r\n");
    dir.Write("empty.dat", "");
    struct Case {
        const char* name;
        const char* file; // what is looked up in the folder
        int samples;
        const char* shown; // a fragment of the message shown, or empty
    } cases[] = {
        {"C:\\models\\cs.dat", "cs.dat", 3, "are not a positive speed"},
        {"empty.dat", "empty.dat", 0, ""},
        {"absent.dat", "absent.dat", -1, "STOP in CSData.LoadFromFile()\r\nData File not foun: "},
    };
    for (const Case& c : cases) {
        GasBench b(1000, 300, 4);
        b.sim.workbench.Folder = dir.path;
        const std::string block = std::string("CSdata = DataFile\r\n   DataFile = ") + c.name +
                                  "\r\n   SplineType = 1\r\nend\r\n";
        const auto lines = SplitLines(std::string_view(block));
        std::size_t i = 0;
        const int slot = ReadCSectionBlock(b.sim, lines, i);
        TCSection& cs = b.sim.CSections[slot];
        const std::string logged = "Loading CS Data from file: " + (dir.path / c.file).string();
        EXPECT_NE(std::find(b.msgs.LogLines().begin(), b.msgs.LogLines().end(), logged),
                  b.msgs.LogLines().end())
            << c.name;
        if (c.samples >= 0) {
            EXPECT_EQ(cs.DataCount(), c.samples) << c.name;
            EXPECT_EQ(b.msgs.LogLines().back(), std::to_string(c.samples) + " Samples LOADED");
        } else {
            EXPECT_EQ(cs.DataFile, "Not Found");
        }
        if (*c.shown)
            EXPECT_TRUE(b.msgs.AnyShownContaining(c.shown)) << c.name;
        else
            EXPECT_EQ(b.msgs.shown.size(), 0u) << c.name;

        // Still usable: tables build, ions fly, and only real data makes them collide.
        CheckTables(b.sim);
        EXPECT_TRUE(cs.TablesReady) << c.name;
        b.Place({b.GasIon(100, 0, slot, {1, 0, 0})});
        IonAdvanceContext ctx(b.sim);
        for (int k = 1; k <= 200; ++k) {
            b.sim.run.StepCounter = k;
            AdvanceIon_CPO(ctx, b.Ion(0), 0.01 * k);
        }
        EXPECT_EQ(b.Ion(0).IonState, IonFlying);
        EXPECT_EQ(b.sim.run.CollisionCount > 0, c.samples > 0) << c.name;
    }
    // The spline sees increasing speeds whatever order the lines come in.
    RecordingMessages msgs;
    TCSection cs;
    cs.Model = ModelDataFile;
    cs.LoadFromStrings(msgs, {"800 60", "200 90", "800 10", "1600 45"});
    EXPECT_EQ(msgs.LogLines().front(), "Loading CS Data from Strings");
    EXPECT_TRUE(msgs.AnyShownContaining("sorted"));
    ASSERT_EQ(cs.DataCount(), 3);
    EXPECT_EQ(cs.DataSpeed(1), 200);
    EXPECT_EQ(cs.DataSigma(2), 60);
}

// Tables follow region 0's gas; a gas without temperature or mass is reported once and leaves
// the objects usable (the hard-sphere table does not depend on the gas).
TEST(CrossSection, ResetPreparesTablesForRegionZeroGas) {
    GasBench b(100, 300, 4);
    const int hard = b.AddCS(ModelHardSphere);
    const int eq = b.AddCS(ModelEquation);
    b.sim.CSections[eq].Vmin = 0.05;
    ResetSimulation(b.sim);
    EXPECT_EQ(b.msgs.shown.size(), 0u);
    const TCSection& e = b.sim.CSections[eq];
    EXPECT_TRUE(e.TablesReady);
    EXPECT_TRUE(b.sim.CSections[hard].TablesReady);
    EXPECT_EQ(e.Mbuffer, 4);
    EXPECT_FALSE(e.NeedsTables(300, 4));
    b.sim.CSections[eq].CScoeffs[3] += 1;
    EXPECT_TRUE(e.NeedsTables(300, 4));

    GasBench cold(100, 0, 4);
    const int h2 = cold.AddCS(ModelHardSphere);
    const int e2 = cold.AddCS(ModelEquation);
    const int e3 = cold.AddCS(ModelDataFile);
    CheckTables(cold.sim);
    EXPECT_EQ(cold.msgs.CountShown(MessageLevel::Info), 1u);
    EXPECT_TRUE(cold.msgs.AnyShownContaining(
        "Negative Velocity or Temperature settings detected\r\nfor at least one Velocity "
        "Dependant Cross sections"));
    EXPECT_TRUE(cold.sim.CSections[h2].TablesReady);
    EXPECT_FALSE(cold.sim.CSections[e2].TablesReady);
    EXPECT_FALSE(cold.sim.CSections[e3].TablesReady);
}
