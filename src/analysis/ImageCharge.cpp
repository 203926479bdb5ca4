/*
 * Finds the detector fields (enabled fields flagged ImageCharge in enabled regions), computes at
 * each sample the charge or current the ions induce on each one, and turns the recorded series
 * into amplitude spectra, peaks and text tables. ImageChargeRecorder::Reset snapshots the
 * references and clears one series per reference. SwitchOn must succeed before Sample appends
 * anything, and ImageChargeObserver calls Sample after the observer it wraps. ComputeSpectra feeds
 * each ticked series to SpectrumOfSeries, whose bin width needs the sampling step in µs as
 * RunSamplingStep gives it. The Write functions join series and spectra by reference index.
 */
#include "analysis/ImageCharge.h"

#include <algorithm>
#include <cmath>

#include "core/EvalCache.h"
#include "core/Numerics.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"

namespace morvik {

namespace {

// Separator line written under each export's title and again after its legend.
constexpr std::string_view kHyphens = "-----------------------------------------------";

} // namespace

// Region is stored as the loop index r and FieldIndex as the position in region.Fields, so
// InducedSignal can find the same field again; each new reference keeps Checked at its default of
// true.
std::vector<ImageChargeReference> FindImageChargeReferences(const Simulation& sim) {
    std::vector<ImageChargeReference> refs;
    for (int r = 0; r <= sim.Regions.Count(); ++r) {
        const TARegion& region = sim.Regions[r];
        if (!region.Enabled) continue;
        for (std::size_t i = 0; i < region.Fields.size(); ++i) {
            // Fields are resolved through the simulation's field table, so one field listed in two
            // regions yields two references.
            const TEField& f = sim.Fields.Resolve(region.Fields[i]);
            if (!f.Enabled || !f.ImageCharge) continue;
            ImageChargeReference ref;
            ref.Region = r;
            ref.RegionTitle = region.Title;
            ref.FieldIndex = static_cast<int>(i);
            ref.FieldTitle = f.Title;
            refs.push_back(std::move(ref));
        }
    }
    return refs;
}

double InducedSignal(Simulation& sim, const ImageChargeReference& ref, ImageChargeMode mode,
                     EvalCache& cache) {
    // References are captured at reset, so a region or field list that changed since then gives 0
    // instead of an out-of-range access.
    if (!sim.Regions.Valid(ref.Region)) return 0;
    const TARegion& region = sim.Regions[ref.Region];
    if (ref.FieldIndex < 0 || ref.FieldIndex >= static_cast<int>(region.Fields.size())) return 0;
    const TEField& field =
        sim.Fields.Resolve(region.Fields[static_cast<std::size_t>(ref.FieldIndex)]);
    double sum = 0;
    // Only the first TotalIons entries of the store are scanned. An ion contributes only while it
    // is in the reference's region and Contains accepts its position, which also fills probe.Local
    // with the point in the region's local frame.
    for (int i = 0; i < sim.run.TotalIons; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        if (ion.Region != ref.Region) continue;
        // State[1..3] hold the position; State[4..6] are the velocity components used in current
        // mode.
        const Vec3 p{ion.State[1], ion.State[2], ion.State[3]};
        RegionProbe probe;
        if (!region.Contains(p, probe)) continue;
        // ChargeFactor scales the ion's charge, so a factor of 0 removes the ion from the signal.
        const double q = ion.Charge * ion.ChargeFactor;
        if (mode == ImageChargeMode::Charge) {
            // The induced charge is q times the weighting potential at the ion.
            sum += q * field.GetPotential(probe.Local, cache);
        } else {
            // The field is evaluated in local coordinates and rotated back to the workbench frame,
            // so it is in the same frame as the velocity components before the dot product.
            const Vec3 e = region.VectorToWorkBench(field.GetField(probe.Local, cache));
            sum += q * (ion.State[4] * e.x + ion.State[5] * e.y + ion.State[6] * e.z);
        }
    }
    // Dividing by −e turns coulombs into electrons with the sign flipped, so a +e ion at unit
    // potential gives −1. In current mode the three factors make 1e18, which with the 1e6 A unit
    // gives pA, since 1 A is 1e12 pA.
    if (mode == ImageChargeMode::Charge) return sum / -units::ElementaryCharge;
    // C·(mm/µs)·(1/mm) is 1e6 A.
    return sum * 1e3 * 1000 * 1e12;
}

// Matches the units InducedSignal returns for each mode.
std::string ImageChargeAxisTitle(ImageChargeMode mode) {
    return mode == ImageChargeMode::Charge ? "Charge, [electrons]" : "Current, [pA]";
}

// Reset replaces every reference, so ticks set on the previous references are lost and each new
// one starts checked.
void ImageChargeRecorder::Reset(const Simulation& sim) {
    references_ = FindImageChargeReferences(sim);
    series_.assign(references_.size(), {});
}

// Returns whether recording is now on; an empty reference list is the only refusal.
bool ImageChargeRecorder::SwitchOn(Simulation& sim) {
    if (references_.empty()) {
        sim.messages.ShowInfo("No Fields selected for Image Charge Detection");
        recording_ = false;
        return false;
    }
    recording_ = true;
    return true;
}

void ImageChargeRecorder::Sample(Simulation& sim) {
    // One ion already induces a signal; a single trapped ion is the classic detection case.
    if (!recording_ || references_.empty() || sim.run.TotalIons < 1) return;
    // A fresh cache per sample is shared by all the references of that sample.
    EvalCache cache;
    // References() hands out a mutable list, so the series count is matched to it before indexing.
    // SimTime × 0.001 stores the time in ms, the time unit of the series.
    series_.resize(references_.size());
    for (std::size_t r = 0; r < references_.size(); ++r)
        series_[r].emplace_back(sim.run.SimTime * 0.001,
                                InducedSignal(sim, references_[r], Mode, cache));
}

ImageChargeSpectrum SpectrumOfSeries(std::span<const double> values, double samplingStep,
                                     Messages& messages) {
    ImageChargeSpectrum out;
    if (values.size() <= 2 || !(samplingStep > 0)) return out;
    // n doubles from 2 until it reaches the number of values or 2^21: 1000 values give n = 1024,
    // and 3 values give 4.
    int n = 2;
    while (n < static_cast<int>(values.size()) && n < (1 << 21))
        n *= 2;
    if (n < static_cast<int>(values.size())) return out; // longer than any transform we make
    // The values fill the start and the rest stays zero, so 1000 values in a 1024-point transform
    // get 24 zeros.
    std::vector<double> padded(static_cast<std::size_t>(n), 0.0);
    std::copy(values.begin(), values.end(), padded.begin());
    const std::vector<double> a = AmplitudeSpectrum(padded, messages);
    out.Points = static_cast<int>(values.size());
    out.N = n;
    // With the step in µs, 1/(step·n) is in MHz, and ×1e3 gives kHz: a 0.1 µs step with n = 1024
    // gives about 9.766 kHz per bin.
    out.Df = 1e3 / (samplingStep * n);
    // Keeping bins 0..n/2 gives 513 values for n = 1024, the non-negative frequencies of a real
    // series.
    out.Amplitude.assign(a.begin(), a.begin() + n / 2 + 1);
    return out;
}

std::vector<ImageChargeSpectrum> ImageChargeRecorder::ComputeSpectra(Simulation& sim,
                                                                     double samplingStep) const {
    std::vector<ImageChargeSpectrum> spectra;
    // Spectra are made only for ticked references, so a spectrum's position in the result differs
    // from its reference index; Reference carries that index for WriteImageChargeSpectrum.
    for (std::size_t r = 0; r < references_.size() && r < series_.size(); ++r) {
        if (!references_[r].Checked) continue;
        std::vector<double> values;
        values.reserve(series_[r].size());
        // Times are dropped; the spectrum assumes the points are evenly spaced by samplingStep.
        for (const auto& point : series_[r])
            values.push_back(point.second);
        ImageChargeSpectrum s = SpectrumOfSeries(values, samplingStep, sim.messages);
        // A series of two points or fewer, or a non-positive step, gives N = 0 and is left out.
        if (s.N == 0) continue;
        s.Reference = static_cast<int>(r);
        spectra.push_back(std::move(s));
    }
    return spectra;
}

double RunSamplingStep(const Simulation& sim) {
    // Example: 10 synthesiser steps per sample, a clock period of 1 and 100 steps per period give
    // 0.1.
    if (sim.run.SamplingByDDS)
        return static_cast<double>(sim.run.SampleStepDDS) * sim.run.ClockPeriod /
               sim.run.StepsPerPeriod;
    return sim.run.SampleStepTime;
}

std::string SpectrumTitle(const ImageChargeSpectrum& spectrum) {
    // Df is in kHz, so ×1e3 shows the resolution in Hz.
    return FormatText("FFT of image signal. %d samples. Resolution %8.2f [Hz] ", spectrum.Points,
                      spectrum.Df * 1e3);
}

std::vector<SpectrumPeak> DetectSpectrumPeaks(const ImageChargeSpectrum& spectrum, double level) {
    std::vector<SpectrumPeak> peaks;
    if (spectrum.Amplitude.empty()) return peaks;
    for (const Peak& p :
         FindPeaks(spectrum.Amplitude, 0, spectrum.N / 2, level, kMaxSpectrumPeaks)) {
        SpectrumPeak s;
        s.Bins = p;
        // Bin positions times Df give kHz: a maximum at bin 100 with Df = 0.5 kHz lies at 50 kHz.
        s.Frequency = p.MaxPosition * spectrum.Df;
        s.Centroid = p.Centroid * spectrum.Df;
        s.Width = p.Width * spectrum.Df;
        s.Label = FormatText("%9.3f%s", s.Centroid, "kHz");
        // 2.35 times the standard deviation approximates the full width at half maximum of a
        // Gaussian peak, and ×1000 turns kHz into Hz.
        s.WidthLabel = FormatText("%6f%s", 2.35 * s.Width * 1000, "Hz");
        peaks.push_back(std::move(s));
    }
    return peaks;
}

void WriteImageChargeSpectrum(TextWriter& out, const ImageChargeRecorder& recorder,
                              const std::vector<ImageChargeSpectrum>& spectra) {
    const auto& refs = recorder.References();
    out.Line(recorder.Mode == ImageChargeMode::Current ? "FFT of Image Current measurements"
                                                       : "FFT of Image Charge measurements");
    out.Line(kHyphens);
    out.Line("Legend: ");
    out.Line("Column 0: frequency in [kHz]");
    // Column numbers count only ticked references, matching the value columns written below.
    int column = 0;
    for (const auto& ref : refs)
        if (ref.Checked)
            out.Line(FormatText("Column %d: FFT for Field: %s of Region: %s", ++column,
                                ref.FieldTitle, ref.RegionTitle));
    out.Line(kHyphens);
    if (spectra.empty()) return;
    // Rows and the frequency column follow the first spectrum; a spectrum of a different length is
    // matched by bin index, not by frequency.
    const ImageChargeSpectrum& first = spectra.front();
    for (std::size_t k = 0; k < first.Amplitude.size(); ++k) {
        std::string line = FormatGeneral(static_cast<double>(k) * first.Df) + " ";
        for (std::size_t r = 0; r < refs.size(); ++r) {
            if (!refs[r].Checked) continue;
            double a = 0;
            // A ticked reference with no spectrum, or with fewer bins than this row, writes 0; if
            // two spectra share a reference, the later one wins.
            for (const auto& s : spectra)
                if (s.Reference == static_cast<int>(r) && k < s.Amplitude.size())
                    a = s.Amplitude[k];
            line += FormatGeneral(a) + " ";
        }
        out.Line(line);
    }
}

void WriteImageChargeSignal(TextWriter& out, const ImageChargeRecorder& recorder) {
    const auto& refs = recorder.References();
    const auto& series = recorder.Series();
    out.Line(recorder.Mode == ImageChargeMode::Current ? "Image Current measurements"
                                                       : "Image Charge measurements");
    out.Line(kHyphens);
    out.Line("Legend: ");
    out.Line("Column 0 : time in [ms]");
    int column = 0;
    // points is the length of the longest ticked series, so shorter series are padded with 0 in
    // later rows.
    std::size_t points = 0;
    for (std::size_t r = 0; r < refs.size(); ++r)
        if (refs[r].Checked) {
            out.Line(FormatText("Column %d: Signal for Field: %s of Region: %s", ++column,
                                refs[r].FieldTitle, refs[r].RegionTitle));
            if (r < series.size()) points = std::max(points, series[r].size());
        }
    out.Line(kHyphens);
    for (std::size_t i = 0; i < points; ++i) {
        std::string line;
        bool timeWritten = false;
        for (std::size_t r = 0; r < refs.size() && r < series.size(); ++r) {
            if (!refs[r].Checked) continue;
            // Time comes from the first ticked series that has row i. It is put in front of the
            // values already in the line, so it stays in column 0 even when earlier series ran
            // short.
            if (!timeWritten && i < series[r].size()) {
                line = FormatGeneral(series[r][i].first) + " " + line;
                timeWritten = true;
            }
            line += FormatGeneral(i < series[r].size() ? series[r][i].second : 0.0) + " ";
        }
        out.Line(line);
    }
}

} // namespace morvik
