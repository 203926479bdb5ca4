// Scans, the focusing search and Brent's minimisation, on small in-memory benches whose outcome
// follows from the equations of motion: an ion at rest in a uniform field E reaches
// x = K·E·t²/2 (K = q/m), and in a linear restoring field it oscillates with ω² = 2·K·V·a.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "analysis/ColorScale.h"
#include "analysis/Focus.h"
#include "analysis/Scans.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "run/FlightFixture.h"

namespace morvik {
namespace {

using testing::Bench;

// Points with x >= 3 mm are electrode points: an ion pushed there splats.
struct WallRegion : TBoxRegion {
    bool Contains(const Vec3& p, RegionProbe& probe) const override {
        if (!TBoxRegion::Contains(p, probe)) return false;
        probe.HitElectrode = probe.Local.x >= 3;
        return true;
    }
};

constexpr double kMassDa = 100;
// mm/µs² per V/mm for 100 Da and one charge.
const double kK = units::AccelFactor(units::EToCharge(1), units::DaToMass(kMassDa));

struct StudyBench : Bench {
    int wall = 0;

    // `ions` ions of 100 Da at rest, at x = x0, x0 + dx, ...
    explicit StudyBench(int ions = 3, double x0 = 0, double dx = 0) {
        AddCube(10);
        wall = sim.Regions.Add(std::make_unique<WallRegion>());
        sim.Regions[wall].SetBox(-5, 5, -5, 5, -5, 5);
        sim.Regions[wall].Order = 1;
        sim.Regions[1].Order = 2;
        sim.Regions[wall].BufferPressure = 0;
        sim.Regions[1].BufferPressure = 0;
        ComputeWorkBenchBox(sim);
        auto g = std::make_unique<TGSimple>();
        g->Mass = kMassDa;
        g->Charge = 1;
        g->CSdata = 0;
        g->Xo = {x0, dx, StyleIncremental};
        g->Yo = g->Zo = {0, 0};
        g->Ex = g->Ey = g->Ez = {0, 0};
        g->SetCapacity(ions);
        g->Nions = ions;
        sim.IonGroups.Add(std::move(g));
    }
    // A uniform field along +x of 1 V/mm per volt of `signal`.
    void PushAlongX(int signal) { AddField<TField_Uniform>(wall, signal).parA = -1; }

    static RunControls Controls(double stopUs = 1.0) {
        RunControls c;
        c.Tstop_ms = stopUs / 1000;
        c.IntegrationStep_ns = 1000.0 / 128;
        c.SamplingStep = 100;
        return c;
    }
};

// Raises stop (and skip) at the first sample of chosen runs.
class ScriptedObserver : public Scan2DObserver {
public:
    int runs = 0;
    int skipRun = -1, stopRun = -1;
    std::vector<std::string> labels;
    void RunStarted(Simulation&) override { ++runs; }
    void ProcessEvents(Simulation& sim) override {
        if (runs - 1 == skipRun && sim.run.FlyRunning) {
            skip = true;
            sim.run.StopRequested = true;
        }
        if (runs - 1 == stopRun) sim.run.StopRequested = true;
    }
    void LabelChanged(std::string_view, std::string_view text) override {
        labels.emplace_back(text);
    }
};

// --- 1D scan ------------------------------------------------------------------------------

TEST(Scan1D, SplatCountSwitchesAtTheVoltageThatReachesTheWall) {
    StudyBench b(3);
    const int s = b.AddConstSignal(1.5);
    b.PushAlongX(s);
    Scan1DSettings set;
    set.Run = StudyBench::Controls();
    set.Signal = s;
    set.Start = 0;
    set.Stop = 12;
    set.Step = 4;
    ScriptedObserver obs;
    const ScanTable t = Scan1D(b.sim, set, obs);
    // The wall at 3 mm is reached within 1 µs from 6/K ≈ 6.2 V on.
    ASSERT_EQ(t.Points.size(), 4u);
    for (const auto& [x, y] : t.Points)
        EXPECT_EQ(y, x >= 6 / kK ? 3 : 0) << x;
    EXPECT_EQ(b.sim.Signals[s].Amplitude, 1.5); // remembered value restored
    EXPECT_EQ(obs.labels.back(), "X=    12.000");

    set.Result = ScanFlyingIons;
    const ScanTable flying = Scan1D(b.sim, set, obs);
    EXPECT_EQ(flying.Points[0].second, 3);
    EXPECT_EQ(flying.Points[3].second, 0);
}

TEST(Scan1D, RunCountsFromStartStopAndStep) {
    struct Case {
        double start, stop, step;
        std::vector<double> xs;
    };
    const Case cases[] = {
        {0.1, 0.3, 0, {0.1, 0.3}}, // step 0: start and stop, even where the sum rounds up
        {5, 2, 1, {}},             // start > stop: nothing
        {1, 1, 0, {1}},            // a step that cannot advance: one run, not an endless loop
        {1, 3, -1, {1}},           // likewise a negative step
        {0, 1, 0.1, {0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}},
    };
    for (const Case& c : cases) {
        StudyBench b(1);
        const int s = b.AddConstSignal(0);
        Scan1DSettings set;
        set.Run = StudyBench::Controls(0.05);
        set.Signal = s;
        set.Start = c.start;
        set.Stop = c.stop;
        set.Step = c.step;
        ScriptedObserver obs;
        const ScanTable t = Scan1D(b.sim, set, obs);
        ASSERT_EQ(t.Points.size(), c.xs.size()) << c.start << " " << c.stop << " " << c.step;
        for (std::size_t k = 0; k < c.xs.size(); ++k)
            EXPECT_NEAR(t.Points[k].first, c.xs[k], 1e-12);
        EXPECT_EQ(obs.runs, static_cast<int>(c.xs.size()));
    }
}

TEST(Scan1D, StopEndsTheScanAfterTheCurrentRun) {
    StudyBench b(1);
    const int s = b.AddConstSignal(0);
    Scan1DSettings set;
    set.Run = StudyBench::Controls(0.05);
    set.Signal = s;
    set.Stop = 10;
    set.Step = 1;
    ScriptedObserver obs;
    obs.stopRun = 2;
    EXPECT_EQ(Scan1D(b.sim, set, obs).Points.size(), 3u);
}

TEST(Scan1D, AxialEnergyAndMassChangeTheIonsAndComeBack) {
    StudyBench b(2);
    b.AddConstSignal(0);
    ResetSimulation(b.sim);
    SetAxialEnergyOfAllIons(b.sim, 2.5);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(units::ComponentEnergyEV(b.Ion(i).State[6], b.Ion(i).Mass), 2.5, 1e-12);
    b.Ion(0).State[4] = 1.0;
    const double ex = units::ComponentEnergyEV(1.0, b.Ion(0).Mass);
    SetMassOfAllIons(b.sim, 400);
    EXPECT_NEAR(units::MassToDa(b.Ion(0).Mass), 400, 1e-9);
    EXPECT_NEAR(units::ComponentEnergyEV(b.Ion(0).State[4], b.Ion(0).Mass), ex, 1e-12);
    EXPECT_NEAR(units::ComponentEnergyEV(b.Ion(0).State[6], b.Ion(0).Mass), 2.5, 1e-12);
    EXPECT_NEAR(b.Ion(0).AccelFactor, kK / 4, 1e-12);
    SetMassOfAllIons(b.sim, 0); // ignored
    SetAxialEnergyOfAllIons(b.sim, -1);
    EXPECT_NEAR(units::MassToDa(b.Ion(0).Mass), 400, 1e-9);

    // A scan over the mass leaves the first group as it found it.
    Scan1DSettings set;
    set.Run = StudyBench::Controls(0.05);
    set.Parameter = ScanIonMass;
    set.Start = 50;
    set.Stop = 150;
    set.Step = 50;
    b.sim.IonGroups[1].Mass = kMassDa;
    ScriptedObserver obs;
    EXPECT_EQ(Scan1D(b.sim, set, obs).Points.size(), 3u);
    EXPECT_EQ(b.sim.IonGroups[1].Mass, kMassDa);
}

TEST(Scan1D, ScanDataIsOnePairPerLine) {
    ScanTable t;
    t.Points = {{0.5, 3}, {1e-7, -2.25}};
    TextWriter out;
    WriteScanData(out, t);
    EXPECT_EQ(out.Text(), "0.5 3\r\n1E-7 -2.25\r\n");
}

// --- 2D scan ------------------------------------------------------------------------------

struct Scan2DBench : StudyBench {
    int s1 = 0, s2 = 0;
    Scan2DSettings set;
    Scan2DBench() : StudyBench(2) {
        s1 = AddConstSignal(1);
        s2 = AddConstSignal(2);
        PushAlongX(s1);
        PushAlongX(s2);
        set.Run = Controls();
        set.Signal1 = s1;
        set.Signal2 = s2;
        set.V1start = 0;
        set.V1stop = 8;
        set.N1 = 2;
        set.V2start = 0;
        set.V2stop = 4;
        set.N2 = 1;
        set.Display = DisplaySplat;
    }
};

TEST(Scan2D, MapsTheSplatShareOverTwoAmplitudesAndSavesTheTable) {
    Scan2DBench b;
    ScriptedObserver obs;
    const Scan2DResult r = Scan2D(b.sim, b.set, obs);
    ASSERT_EQ(r.Runs, 6);
    // Ions splat where V1 + V2 reaches 6/K ≈ 6.2 V.
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 1; ++j) {
            const Scan2DCell& c = r.Cell(i, j);
            EXPECT_EQ(c.V1, 4.0 * i);
            EXPECT_EQ(c.V2, 4.0 * j);
            const bool splat = c.V1 + c.V2 >= 6 / kK;
            EXPECT_EQ(c.S, splat ? 100 : 0);
            EXPECT_EQ(c.F, splat ? 0 : 100);
            EXPECT_EQ(c.R, 0); // every ion arrives at once: no peak width
        }
    EXPECT_EQ(b.sim.Signals[b.s1].Amplitude, 1);
    EXPECT_EQ(b.sim.Signals[b.s2].Amplitude, 2);

    const Scan2DMaximum m = FindScan2DMaximum(r, DisplaySplat);
    EXPECT_EQ(m.Title, "Maximum Splat ions =  100 % at p1=   4.00 & p2=   4.00");
    EXPECT_EQ(FindScan2DMaximum(r, DisplayResolution).Title,
              "Maximum Resolving Power =     0.00 at p1=   0.00 & p2=   0.00");

    TextWriter out;
    WriteScan2DTable(out, r, DisplaySplat);
    EXPECT_EQ(out.Text(), "Detection efficiency %\r\n"
                          "------------------\r\n"
                          "V2!V1--> 0 4 8  \r\n"
                          "     0.000 0 0 100  \r\n"
                          "     4.000 0 100 100  \r\n");
    TextWriter res;
    WriteScan2DTable(res, r, DisplayResolution);
    EXPECT_EQ(res.Text().substr(0, 12), "Resolution\r\n");
}

TEST(Scan2D, EqualStartAndStopRunOnceOnThatAxis) {
    Scan2DBench b;
    b.set.V2start = b.set.V2stop = 4;
    b.set.N2 = 5;
    ScriptedObserver obs;
    const Scan2DResult r = Scan2D(b.sim, b.set, obs);
    EXPECT_EQ(r.N2, 0);
    EXPECT_EQ(r.Runs, 3);
    EXPECT_EQ(obs.runs, 3);
}

TEST(Scan2D, SkipAbandonsOneRunStopEndsTheScan) {
    {
        Scan2DBench b;
        ScriptedObserver obs;
        obs.skipRun = 0;
        const Scan2DResult r = Scan2D(b.sim, b.set, obs);
        EXPECT_EQ(r.Runs, 6);
        // The shortened first run still fills its cell: the ions were flying when it ended.
        EXPECT_EQ(r.Cell(0, 0).F, 100);
        EXPECT_FALSE(obs.skip);
    }
    {
        Scan2DBench b;
        ScriptedObserver obs;
        obs.stopRun = 1;
        const Scan2DResult r = Scan2D(b.sim, b.set, obs);
        EXPECT_EQ(r.Runs, 2);
        EXPECT_EQ(r.Cell(2, 1).S, -1); // not measured
        EXPECT_EQ(b.sim.Signals[b.s1].Amplitude, 1);
    }
    {
        // Without ions a 2D scan does nothing.
        Scan2DBench b;
        b.sim.IonGroups[1].Enabled = false;
        ScriptedObserver obs;
        EXPECT_EQ(Scan2D(b.sim, b.set, obs).Runs, 0);
        EXPECT_EQ(obs.runs, 0);
    }
}

TEST(Scan2D, ColourMapInterpolatesBetweenCellCentresAndSkipsUnmeasuredCells) {
    Scan2DSettings set;
    set.V1start = 0;
    set.V1stop = 3;
    set.N1 = 2; // cells of width 1: centres at 0.5, 1.5, 2.5
    set.V2start = 0;
    set.V2stop = 2;
    set.N2 = 1; // centres at 0.5, 1.5
    Scan2DResult r = MakeScan2DGrid(set);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 1; ++j)
            r.Cell(i, j).S = 10.0 * i + j;
    r.Cell(2, 1).S = -1;
    const Scan2DMap map(r, DisplaySplat);
    EXPECT_DOUBLE_EQ(map.ValueAt(1.5, 0.5), 10);
    EXPECT_DOUBLE_EQ(map.ValueAt(1.0, 0.5), 5);
    EXPECT_DOUBLE_EQ(map.ValueAt(1.5, 1.0), 10.5);
    EXPECT_EQ(map.ValueAt(0.2, 0.5), 0); // before the first centre
    EXPECT_EQ(map.MaxValue(), 20);

    EXPECT_EQ(map.ValueAt(2.5, 1.5), -1); // the unmeasured cell
}

// The picture gives every cell the area it stands for, centred on its scanned point (0, 1.5 and
// 3 along V1; 0 and 2 along V2), in one flat colour.
TEST(Scan2D, ColourMapDrawsEachCellOverItsOwnArea) {
    Scan2DSettings set;
    set.V1start = 0;
    set.V1stop = 3;
    set.N1 = 2;
    set.V2start = 0;
    set.V2stop = 2;
    set.N2 = 1;
    Scan2DResult r = MakeScan2DGrid(set);
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 1; ++j)
            r.Cell(i, j).S = 10.0 * i + j;
    r.Cell(2, 1).S = -1;
    const Scan2DMapArea a = MapAreaOf(r);
    EXPECT_DOUBLE_EQ(a.V1lo, -0.75);
    EXPECT_DOUBLE_EQ(a.V1hi, 3.75);
    EXPECT_DOUBLE_EQ(a.V2lo, -1);
    EXPECT_DOUBLE_EQ(a.V2hi, 3);
    // 30 × 20 pixels: each cell 10 × 10, V2 upward.
    const RgbImage picture = RenderScan2DMap(r, DisplaySplat, 30, 20, 1, 4);
    const auto cellColour = [&](int i, int j) { return picture.At(10 * i + 5, 15 - 10 * j); };
    for (int i = 0; i <= 2; ++i)
        for (int j = 0; j <= 1; ++j)
            for (int x = 10 * i; x < 10 * i + 10; ++x)
                for (int y = 10 - 10 * j; y < 20 - 10 * j; ++y)
                    ASSERT_EQ(picture.At(x, y), cellColour(i, j)) << i << " " << j;
    EXPECT_EQ(cellColour(0, 0), kWhite); // 0
    EXPECT_EQ(cellColour(2, 1), kWhite); // unmeasured
    EXPECT_NE(cellColour(0, 1), kWhite);
    EXPECT_NE(cellColour(1, 0), cellColour(2, 0));

    // A single point still gets an area.
    Scan2DSettings one = set;
    one.N1 = one.N2 = 0;
    const Scan2DMapArea b = MapAreaOf(MakeScan2DGrid(one));
    EXPECT_DOUBLE_EQ(b.V1hi - b.V1lo, 1);
}

// A plateau at the maximum is one colour in every scheme: no pixel rounds across the palette.
TEST(Scan2D, ColourMapPlateauDoesNotSpeckle) {
    Scan2DSettings set;
    set.V1start = 80;
    set.V1stop = 140;
    set.N1 = 12;
    set.V2start = 0;
    set.V2stop = 24;
    set.N2 = 12;
    Scan2DResult r = MakeScan2DGrid(set);
    for (Scan2DCell& c : r.Cells)
        c.F = 100;
    r.Cell(12, 12).F = 40;
    for (int scheme : {0, 1, 2}) {
        const RgbImage picture = RenderScan2DMap(r, DisplayFlying, 397, 251, scheme, 8);
        const Colour plateau = picture.At(0, picture.Height() - 1);
        EXPECT_NE(plateau, kWhite);
        if (scheme == SchemeVanGogh) {
            // The maximum takes the top of the colour bar (the darkest red), not the palette's
            // middle, where the rule for exactly ±Level wraps.
            T_ColorScale bar;
            bar.scheme = SchemeVanGogh;
            bar.palette = BuildPalette(ViewPaletteColours(), 256);
            bar.offset = bar.Level = 0.5;
            EXPECT_EQ(plateau, bar.ColourOf(0.999999));
        }
        int others = 0;
        for (int y = 0; y < picture.Height(); ++y)
            for (int x = 0; x < picture.Width(); ++x)
                others += picture.At(x, y) != plateau;
        // Only the one lower cell in the top right corner differs: about 1/169 of the pixels.
        EXPECT_GT(others, 0) << scheme;
        EXPECT_LT(others, picture.Width() * picture.Height() / 150) << scheme;
    }
}

// --- Brent and focusing -------------------------------------------------------------------

TEST(Brent, SqrtEpsilonIsThatOfDoublePrecision) {
    EXPECT_DOUBLE_EQ(BrentSqrtEpsilon(), std::sqrt(std::ldexp(1.0, -53)));
}

TEST(Brent, FindsTheMinimumOfAParabola) {
    int calls = 0;
    const BrentResult r = BrentMinimise(0, 3, 1e-6, [&](double x) {
        ++calls;
        return (x - 1.3) * (x - 1.3) + 2;
    });
    EXPECT_NEAR(r.X, 1.3, 1e-6);
    EXPECT_DOUBLE_EQ(r.Fx, 2 + (r.X - 1.3) * (r.X - 1.3));
    EXPECT_EQ(r.Evaluations, calls);
    EXPECT_LT(calls, 15); // the parabolic steps hit it at once
    EXPECT_LE(r.A, r.X);
    EXPECT_GE(r.B, r.X);

    // Reversed bounds and a quartic, where only golden sections make progress.
    const BrentResult q = BrentMinimise(4, -2, 1e-5, [](double x) { return std::pow(x - 1, 4); });
    EXPECT_NEAR(q.X, 1, 0.05);
}

TEST(Brent, ZeroToleranceStillTerminates) {
    const BrentResult r = BrentMinimise(0, 5, 0, [](double x) { return (x - 2) * (x - 2); });
    EXPECT_NEAR(r.X, 2, 1e-7);
    EXPECT_LT(r.Evaluations, 100);
    // At exactly 0 the relative term vanishes.
    const BrentResult z = BrentMinimise(-1, 2, 0, [](double x) { return x * x; });
    EXPECT_NEAR(z.X, 0, 1e-6);
    EXPECT_LT(z.Evaluations, 200);
}

TEST(Brent, StopFlagEndsAfterTheCurrentEvaluation) {
    int calls = 0, rounds = 0;
    const BrentResult r = BrentMinimise(
        0, 10, 1e-9,
        [&](double x) {
            ++calls;
            return std::cos(x);
        },
        [&] { return calls >= 3; }, [&](double, double) { ++rounds; });
    EXPECT_TRUE(r.Stopped);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(rounds, 2);
}

TEST(Focus, FindsTheVoltageOfAQuarterOscillation) {
    // Two ions at x = 1 and 2 mm in a field Ex = −2x·V: x = x0·cos(√(2KV)·t), so the beam is
    // narrowest at 1 µs when √(2KV) = π/2.
    StudyBench b(2, 1, 1);
    const int s = b.AddConstSignal(0);
    b.AddField<TField_Quad>(b.wall, s).parA = 1;
    FocusSettings set;
    set.Run = StudyBench::Controls();
    set.Signal = s;
    set.Vmin = 0.5;
    set.Vmax = 2.5;
    set.AbsErr = 1e-4;
    ScanTable table;
    ScriptedObserver obs;
    const FocusResult r = Focus(b.sim, set, table, obs);
    const double expected = std::pow(units::Pi / 2, 2) / (2 * kK);
    ASSERT_TRUE(r.Ran);
    EXPECT_NEAR(r.Vopt, expected, 2e-3);
    EXPECT_LT(r.Width, 2e-3);
    EXPECT_EQ(static_cast<int>(table.Points.size()), r.Brent.Evaluations);
    EXPECT_EQ(b.sim.Signals[s].Amplitude, table.Points.back().first);
    EXPECT_EQ(r.VoptText.substr(0, 7), "Vopt = ");
    EXPECT_EQ(obs.labels.back().substr(0, 7), "Waist= ");

    TextWriter out;
    WriteFocusData(out, table);
    const std::string text = out.Text();
    EXPECT_EQ(text.find("Series Data from Chart:\r\n"), 0u);
    EXPECT_NE(text.find("\r\n-- Voltage, [V] ------- Beam width (r), [mm] --\r\n" +
                        std::string(47, '-') + "\r\n "),
              std::string::npos);
}

TEST(Focus, RefusesMissingSignalsAndEmptyBenches) {
    StudyBench b(2);
    const int s = b.AddConstSignal(0);
    FocusSettings set;
    set.Run = StudyBench::Controls(0.05);
    set.Vmin = 0;
    set.Vmax = 1;
    ScanTable table;
    ScriptedObserver obs;
    for (int bad : {0, s + 1}) {
        set.Signal = bad;
        EXPECT_FALSE(Focus(b.sim, set, table, obs).Ran);
    }
    EXPECT_EQ(b.sim.Signals[0].Amplitude, 0);
    b.sim.IonGroups[1].Enabled = false;
    set.Signal = s;
    EXPECT_FALSE(Focus(b.sim, set, table, obs).Ran);
    EXPECT_EQ(obs.runs, 0);
}

} // namespace
} // namespace morvik
