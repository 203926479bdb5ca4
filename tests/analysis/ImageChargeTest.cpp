// Induced charge and current on detector electrodes (Shockley–Ramo: Q = −q·Φw, i = q·v·Ew with
// the electrode's weighting potential Φw), the recorded signal's spectrum and its peaks.
#include <gtest/gtest.h>

#include <cmath>

#include "../run/FlightFixture.h"
#include "analysis/ImageCharge.h"
#include "core/text/SafeFile.h"

using namespace morvik;
using morvik::testing::Bench;

namespace {

// Two plane detectors at z = ±5 mm around a harmonic well V·parC·z² driven by a constant
// signal: weighting potentials z/10 ("Top") and −z/10 ("Bottom") (the plates' (5 ± z)/10 without
// the constant, which would only add a DC line), on signal 0 so that they exert no force.
struct Detector {
    Bench b;
    int region = 0;
    double f0 = 0; // MHz

    explicit Detector(double frequencyMHz) : f0(frequencyMHz) {
        region = b.AddCube(5);
        b.sim.Regions[region].Title = "Trap";
        const int dc = b.AddConstSignal(10);
        auto& well = b.AddField<TField_Quad>(region, dc);
        auto& top = b.AddField<TField_Uniform>(region, 0);
        top.Title = "Top";
        top.parC = 0.1;
        top.ImageCharge = true;
        auto& bottom = b.AddField<TField_Uniform>(region, 0);
        bottom.Title = "Bottom";
        bottom.parC = -0.1;
        bottom.ImageCharge = true;
        b.Place({Bench::MakeIon(100, 1, {0, 0, 1}, {0, 0, 0})});
        // z'' = −2·K·V·parC·z: ω² = 2·K·V·parC.
        const double omega = 2 * M_PI * f0;
        well.parC = omega * omega / (2 * b.Ion(0).AccelFactor * 10);
    }
};

} // namespace

TEST(ImageCharge, ReferencesAreFlaggedEnabledFieldsOfEnabledRegions) {
    Detector d(0.1);
    auto refs = FindImageChargeReferences(d.b.sim);
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].Caption(), "Trap// Top");
    EXPECT_EQ(refs[1].FieldIndex, 2);
    d.b.sim.Fields[d.b.sim.Regions[d.region].Fields[1]].Enabled = false;
    EXPECT_EQ(FindImageChargeReferences(d.b.sim).size(), 1u);
    d.b.sim.Regions[d.region].Enabled = false;
    EXPECT_TRUE(FindImageChargeReferences(d.b.sim).empty());

    // Recording cannot start without a detector.
    ImageChargeRecorder recorder;
    recorder.Reset(d.b.sim);
    EXPECT_FALSE(recorder.SwitchOn(d.b.sim));
    EXPECT_FALSE(recorder.Recording());
    EXPECT_TRUE(d.b.msgs.AnyShownContaining("No Fields selected for Image Charge Detection"));
}

TEST(ImageCharge, InducedChargeAndCurrentFollowShockleyRamo) {
    Detector d(0.1);
    TIon& ion = d.b.Ion(0);
    ion.State = {0, 0, 0, 2, 0, 0, 3}; // z = 2 mm, vz = 3 mm/µs
    const auto refs = FindImageChargeReferences(d.b.sim);
    EvalCache cache;
    // q·Φw/(−e) of one elementary charge: −Φw electrons.
    EXPECT_NEAR(InducedSignal(d.b.sim, refs[0], ImageChargeMode::Charge, cache), -0.2, 1e-12);
    EXPECT_NEAR(InducedSignal(d.b.sim, refs[1], ImageChargeMode::Charge, cache), 0.2, 1e-12);
    // i = q·v·Ew = e·3e3 m/s·(−100 /m) = −4.8065e-14 A.
    const double i = -units::ElementaryCharge * 3e3 * 100 * 1e12;
    EXPECT_NEAR(InducedSignal(d.b.sim, refs[0], ImageChargeMode::Current, cache), i, 1e-9);
    EXPECT_NEAR(InducedSignal(d.b.sim, refs[1], ImageChargeMode::Current, cache), -i, 1e-9);
    // Charge factors weigh the ion; an ion of another region induces nothing.
    ion.ChargeFactor = 2;
    EXPECT_NEAR(InducedSignal(d.b.sim, refs[1], ImageChargeMode::Charge, cache), 0.4, 1e-12);
    ion.Region = 0;
    EXPECT_EQ(InducedSignal(d.b.sim, refs[1], ImageChargeMode::Charge, cache), 0);
}

TEST(ImageCharge, SpectrumOfOscillatingIonPeaksAtItsFrequency) {
    // 0.25 µs sampling, about 700 samples padded to N = 1024. f0 = 25 bins exactly, and
    // 25.4 bins (off a bin: the maximum lies within one bin of it).
    for (double bins : {25.0, 25.4}) {
        const double df = 1.0 / (0.25 * 1024); // MHz
        Detector d(bins * df);
        ImageChargeRecorder recorder;
        recorder.Reset(d.b.sim);
        ASSERT_TRUE(recorder.SwitchOn(d.b.sim));
        RunControls controls;
        controls.Tstop_ms = 700 * 0.25e-3;
        controls.IntegrationStep_ns = 31.25;
        controls.SamplingStep = 250;
        controls.SampleStart = 250;
        FlyObserver none;
        ImageChargeObserver observer(recorder, none);
        Fly(d.b.sim, controls, observer);
        ASSERT_EQ(d.b.Ion(0).IonState, IonFlying);
        const auto& series = recorder.Series()[0];
        ASSERT_GT(series.size(), 600u);
        ASSERT_LE(series.size(), 1024u);
        // The recorded charge is −z/10 with z = cos(ω t).
        const auto [tMs, q] = series[100];
        EXPECT_NEAR(q, -std::cos(2 * M_PI * d.f0 * tMs * 1000) / 10, 1e-6);

        const auto spectra = recorder.ComputeSpectra(d.b.sim, RunSamplingStep(d.b.sim));
        ASSERT_EQ(spectra.size(), 2u);
        EXPECT_EQ(spectra[0].N, 1024);
        EXPECT_NEAR(spectra[0].Df, df * 1000, 1e-9); // kHz
        EXPECT_EQ(spectra[0].Amplitude.size(), 513u);
        const auto peaks = DetectSpectrumPeaks(spectra[0], 0.5);
        ASSERT_EQ(peaks.size(), 1u);
        const SpectrumPeak& p = peaks[0];
        const double f0kHz = d.f0 * 1000;
        EXPECT_LE(std::fabs(p.Frequency - f0kHz), spectra[0].Df) << bins;
        if (bins == 25.0) {
            EXPECT_LE(std::fabs(p.Centroid - f0kHz), 0.1 * spectra[0].Df);
        }
        EXPECT_NE(SpectrumTitle(spectra[0]).find("Resolution  3906.25 [Hz]"), std::string::npos);
    }
}

TEST(ImageCharge, ShortSeriesArePaddedOrSkipped) {
    RecordingMessages msgs;
    const std::vector<double> five{1, 2, 3, 4, 5};
    const ImageChargeSpectrum s = SpectrumOfSeries(five, 0.5, msgs);
    EXPECT_EQ(s.N, 8);
    ASSERT_EQ(s.Amplitude.size(), 5u); // k = 0..4
    EXPECT_NEAR(s.Amplitude[0], 15.0 / 8, 1e-12);
    EXPECT_NEAR(s.Df, 1e3 / (0.5 * 8), 1e-12);
    EXPECT_EQ(SpectrumOfSeries(std::vector<double>{1, 2}, 0.5, msgs).N, 0);
    EXPECT_EQ(SpectrumOfSeries(five, 0, msgs).N, 0);
    // A level of 0 detects nothing.
    EXPECT_TRUE(DetectSpectrumPeaks(s, 0).empty());
    EXPECT_FALSE(DetectSpectrumPeaks(s, 0.5).empty());
}

TEST(ImageCharge, ExportsListTickedReferences) {
    Detector d(0.1);
    ImageChargeRecorder recorder;
    recorder.Mode = ImageChargeMode::Current;
    recorder.Reset(d.b.sim);
    ASSERT_TRUE(recorder.SwitchOn(d.b.sim));
    recorder.References()[0].Checked = false;
    for (int i = 0; i < 3; ++i) {
        d.b.sim.run.SimTime = 1000.0 * i;
        recorder.Sample(d.b.sim);
    }
    TextWriter signal;
    WriteImageChargeSignal(signal, recorder);
    const std::string hyphens(47, '-');
    EXPECT_EQ(signal.Text(), "Image Current measurements\r\n" + hyphens +
                                 "\r\nLegend: \r\nColumn 0 : time in [ms]\r\n"
                                 "Column 1: Signal for Field: Bottom of Region: Trap\r\n" +
                                 hyphens + "\r\n0 0 \r\n1 0 \r\n2 0 \r\n");
    const auto spectra = recorder.ComputeSpectra(d.b.sim, 1000);
    ASSERT_EQ(spectra.size(), 1u);
    TextWriter fft;
    WriteImageChargeSpectrum(fft, recorder, spectra);
    EXPECT_NE(fft.Text().find("FFT of Image Current measurements\r\n"), std::string::npos);
    EXPECT_NE(fft.Text().find("Column 0: frequency in [kHz]\r\nColumn 1: FFT for Field: Bottom of "
                              "Region: Trap\r\n"),
              std::string::npos);
    EXPECT_NE(fft.Text().find(hyphens + "\r\n0 0 \r\n0.25 0 \r\n0.5 0 \r\n"), std::string::npos);
}
