// Signal and potential previews against signals and fields with known values.
#include <gtest/gtest.h>

#include <cmath>

#include "../run/FlightFixture.h"
#include "analysis/Previews.h"
#include "core/text/SafeFile.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

// Tests that a signal preview samples a chosen signal over a span of clock steps, zero-pads it to
// a power-of-two length and reports its spectrum and maximum. Tests that a potential preview
// samples a field along a line and writes it as text. Each test builds a Bench with a cube region
// and constant signals. Potential previews need ComputeWorkBenchBox and BuildRegionHierarchy
// first. Settings that cannot be met give Computed false.
constexpr double kStep = 1.0 / 128; // µs: a 1 µs reference period in 128 steps

// The span (ms) that covers `steps` clock steps from 0.
double SpanOfSteps(double steps) {
    // For 3 steps this gives (3 − 0.5)·(1/128)/1000 ms; the tests expect exactly `steps` samples
    // from such a span.
    return (steps - 0.5) * kStep / 1000;
}

} // namespace

TEST(PreviewSignal, ConstantSignalAndPaddedLengths) {
    Bench b;
    b.AddCube(1);
    const int slot = b.AddConstSignal(2);
    b.sim.Signals[slot].Title = "Lens";
    SignalPreviewSettings s;
    s.Signal = slot;
    // N is the padded length: the next power of two at or above the step count, but never below 4,
    // as 1 step → 4 shows.
    for (auto [steps, N] : {std::pair{3, 4}, {5, 8}, {1, 4}}) {
        s.DisplayOver_ms = SpanOfSteps(steps);
        const SignalPreview p = PreviewSignal(b.sim, s);
        ASSERT_TRUE(p.Computed);
        EXPECT_EQ(p.Samples, steps);
        EXPECT_EQ(p.Points.size(), 2u * steps);
        EXPECT_EQ(p.N, N);
        EXPECT_EQ(p.Spectrum.size(), static_cast<std::size_t>(N / 2 + 1));
        // Df = 1/(kStep·N): for N = 4, 128/4 = 32 per µs.
        EXPECT_NEAR(p.Df, 1 / kStep / N, 1e-9);
        // Steps of 2 V then zeros: A_0 = 2·steps/N, and the maximum is at frequency 0.
        EXPECT_NEAR(p.Spectrum[0].second, 2.0 * steps / N, 1e-12);
        EXPECT_EQ(p.Maximum.first, 0);
    }
    EXPECT_EQ(PreviewSignal(b.sim, s).Title, "Signal \"Lens\" of type: CONSTant");
    EXPECT_EQ(b.sim.run.SimTime, 0); // left as a reset leaves it
}

TEST(PreviewSignal, CosineHasItsMaximumAtItsFrequency) {
    Bench b;
    b.AddCube(1);
    auto rf = std::make_unique<TsignalCOS>();
    rf->Amplitude = 3;
    rf->SetPeriod(1.0);
    SignalPreviewSettings s;
    s.Signal = b.sim.Signals.Add(std::move(rf));
    // 16384 is already a power of two, so N = 16384 and Df = 128/16384 = 1/128 MHz, which puts 1
    // MHz on bin 128.
    s.DisplayOver_ms = SpanOfSteps(16384);
    s.TimeUnits = 1; // ms and kHz
    const SignalPreview p = PreviewSignal(b.sim, s);
    ASSERT_TRUE(p.Computed);
    EXPECT_EQ(p.N, 16384);
    EXPECT_EQ(p.TimeCaption, "Time, [ms]");
    EXPECT_EQ(p.FrequencyCaption, "Frequency, [kHz]");
    EXPECT_NEAR(p.Maximum.first, 1000, 1e-6); // 1 MHz in kHz, exactly bin 128
    EXPECT_NEAR(p.Maximum.second, 1.5, 1e-6); // half the amplitude in each of ±f
}

TEST(PreviewSignal, NothingWithoutSignalOrSpan) {
    Bench b;
    b.AddCube(1);
    const int slot = b.AddConstSignal(2);
    SignalPreviewSettings s;
    // One past the last signal slot: no such signal.
    s.Signal = slot + 1;
    EXPECT_FALSE(PreviewSignal(b.sim, s).Computed);
    s.Signal = slot;
    s.DisplayOver_ms = 0;
    EXPECT_FALSE(PreviewSignal(b.sim, s).Computed);
}

TEST(PreviewPotential, UniformFieldAlongALineAndZeroOutside) {
    Bench b;
    const int region = b.AddCube(1);
    const int dc = b.AddConstSignal(10);
    auto& f = b.AddField<TField_Uniform>(region, dc);
    f.parC = 2; // V = 20·z
    ComputeWorkBenchBox(b.sim);
    BuildRegionHierarchy(b.sim);
    PotentialPreviewSettings s;
    s.Origin = {0.5, 0, 0};
    s.Direction = {0, 0, 3}; // normalised
    s.Step = 0.25;
    s.Length = 2;
    const PotentialPreview p = PreviewPotential(b.sim, s);
    ASSERT_TRUE(p.Computed);
    // Length 2 in steps of 0.25 gives 9 points, both ends included.
    ASSERT_EQ(p.Points.size(), 9u);
    for (std::size_t i = 0; i < p.Points.size(); ++i) {
        const double z = 0.25 * i;
        EXPECT_DOUBLE_EQ(p.Points[i].first, z);
        // The unit cube ends at z = 1; beyond it the potential reads 0.
        EXPECT_NEAR(p.Points[i].second, z <= 1 ? 20 * z : 0, 1e-12) << z;
    }
    s.Variable = 3; // Ez = −20 V/mm inside
    EXPECT_NEAR(PreviewPotential(b.sim, s).Points[1].second, -20, 1e-12);

    TextWriter out;
    s.Variable = 0;
    s.Length = 1.5;
    s.Step = 1.5;
    // Only the title's first line is written, and an empty caption writes every column.
    WritePotentialPreview(b.sim, out, s, "Distribution\r\nsecond line", "");
    EXPECT_EQ(out.Text(), "Distribution\r\n x[mm] y[mm] z[mm] s[mm] V Ex Ey Dxx Dyy Dxy Dxxx Dyyy "
                          "Dxxy Dyyx Dxxxx Dyyyy Dxxxy Dyyyx Dxxyy\r\n"
                          " 0.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r\n"
                          " 0.5 0 1.5 1.5 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\r\n");
    TextWriter other;
    s.Variable = 3;
    // With a caption, only the chosen variable is written after the coordinates.
    WritePotentialPreview(b.sim, other, s, "Distribution", "Ez, [V/mm]");
    EXPECT_EQ(other.Text(), "Distribution\r\nx[mm] y[mm] z[mm] s[mm] Ez, [V/mm]\r\n"
                            " 0.5 0 0 0 -20\r\n 0.5 0 1.5 1.5 0\r\n");
}

TEST(PreviewPotential, NoLineFromImpossibleSettings) {
    Bench b;
    b.AddCube(1);
    // Zero step, zero length, zero direction and negative step.
    const std::tuple<double, double, Vec3> cases[] = {
        {0, 1, {0, 0, 1}}, {0.1, 0, {0, 0, 1}}, {0.1, 1, {0, 0, 0}}, {-1, 1, {0, 0, 1}}};
    for (auto [step, length, k] : cases) {
        PotentialPreviewSettings s;
        s.Step = step;
        s.Length = length;
        s.Direction = k;
        EXPECT_FALSE(PreviewPotential(b.sim, s).Computed);
        TextWriter out;
        WritePotentialPreview(b.sim, out, s, "T", "");
        // Only the title and the column header are written, with no data rows.
        EXPECT_EQ(std::count(out.Text().begin(), out.Text().end(), '\n'), 2);
    }
}
