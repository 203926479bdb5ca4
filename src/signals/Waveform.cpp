// Waveform samples of the analog and digital waveform kinds: the file reader, the spline through
// the samples, their statistics and the interpolation between them.

#include <algorithm>
#include <cmath>
#include <span>

#include "core/Messages.h"
#include "core/Numerics.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "signals/SignalBase.h"

namespace morvik {

namespace {

const char* const kLoadStop = "STOP in Load_WFdata()\r\n";

// A waveform file holds one short number per line; anything far larger than the sample limit
// allows is not a waveform file.
constexpr std::size_t kMaxWaveformFileBytes = std::size_t{64} * kMaxWaveformSamples;

} // namespace

bool TASignal::Load_WFdata(const std::filesystem::path& path, Messages& messages) {
    messages.Log(FormatText("Loading WaveForm Data from file: %s", path.string()));

    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        messages.ShowError(std::string(kLoadStop) +
                           FormatText("WaveForm File not found : %s", FileName));
        FileName = "File Not Found";
        return false;
    }

    std::string text, error;
    if (!ReadTextFile(path, text, error, kMaxWaveformFileBytes)) {
        messages.ShowError(std::string(kLoadStop) + error);
        return false;
    }
    const auto lines = SplitLines(text);

    // Line 1: the sample count, optionally followed by a blank and a title.
    const std::string_view first = lines.empty() ? std::string_view{} : Trim(lines[0]);
    std::string_view countText = first;
    std::string_view title;
    if (const auto blank = first.find(' '); blank != std::string_view::npos) {
        countText = first.substr(0, blank);
        title = Trim(first.substr(blank + 1));
    }
    int count = 0;
    if (!TryParseInt(countText, count)) {
        double huge = 0;
        count = (TryParseDouble(countText, huge) && huge > kMaxWaveformSamples)
                    ? kMaxWaveformSamples + 1
                    : 0;
    }
    // A count of one or less leaves nothing to interpolate between and cannot be told apart from
    // a file that is not a waveform at all, so the signal keeps its samples.
    if (count <= 1) {
        messages.ShowError(std::string(kLoadStop) +
                           FormatText("WaveForm File %s does not begin with a sample count "
                                      "above 1 : \"%s\"",
                                      path.string(), countText));
        return false;
    }
    if (count > kMaxWaveformSamples) {
        messages.ShowError(std::string(kLoadStop) +
                           FormatText("WaveForm File %s announces %s samples, more than the "
                                      "limit of %d",
                                      path.string(), countText, kMaxWaveformSamples));
        return false;
    }

    FileName = path.filename().string();
    if (!title.empty()) Title = std::string(title);
    Nsamples = count;
    const std::size_t n = static_cast<std::size_t>(count);
    std::vector<double> samples(n + 2, 0.0);
    // Lines that are missing or do not parse read as 0.
    const std::size_t present = std::min(n, lines.size() > 0 ? lines.size() - 1 : 0);
    for (std::size_t i = 1; i <= present; ++i)
        samples[i] = ParseDouble(lines[i]);
    samples[n + 1] = samples[1];
    samples[0] = samples[n];
    Samples = std::move(samples);

    BuildSpline();
    BuildStatistics();
    messages.Log(FormatText("%d Samples LOADED", count));
    return true;
}

void TASignal::BuildSpline() {
    const int n = Nsamples;
    SplineY2.assign(static_cast<std::size_t>(std::max(n, 0)) + 2, 0.0);
    SplineY2[0] = 1.0;
    if (n < 2 || Samples.size() < static_cast<std::size_t>(n) + 2) return;
    // Clamped at both ends with the slopes of the first and the last interval.
    const double yp1 = Samples[2] - Samples[1];
    const double ypn = Samples[n] - Samples[n - 1];
    SplineUniform(std::span<const double>(Samples), n, 1.0, yp1, ypn, std::span<double>(SplineY2));
    SplineY2[0] = 1.0;
    SplineY2[static_cast<std::size_t>(n) + 1] = 0.0;
}

void TASignal::BuildStatistics() {
    const int n = Nsamples;
    if (n < 1 || Samples.size() < static_cast<std::size_t>(n) + 2) return;
    const auto first = Samples.begin() + 1, last = Samples.begin() + 1 + n;
    double sum = 0;
    for (auto it = first; it != last; ++it)
        sum += *it;
    Average = sum / n;
    const auto [lo, hi] = std::minmax_element(first, last);
    MaxMin = *hi - *lo;
}

double TASignal::WaveformSample(double g) const {
    const int n = Nsamples;
    // Nsamples and Samples change together, so this only guards against a hand-built signal.
    if (n < 1 || Samples.size() < static_cast<std::size_t>(n) + 2) return 0;
    // At g = N (the start of a repetition in reverse play) the first sample is played whatever
    // the interpolation; the guard element N+1 holds it.
    if (!(g < n)) return Samples[static_cast<std::size_t>(n) + 1];
    if (!(g > 0)) g = 0;
    const int h = static_cast<int>(g);
    const double f = g - h;
    const std::size_t k = static_cast<std::size_t>(h) + 1;
    switch (SplineType) {
    case LinearSpline:
        return (1.0 - f) * Samples[k] + f * Samples[k + 1];
    case CubicSpline:
        return SplintUniform(Samples, SplineY2, static_cast<int>(k), f);
    default:
        return Samples[k];
    }
}

} // namespace morvik
