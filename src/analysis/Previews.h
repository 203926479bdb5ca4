#pragma once

// Looking at a model without flying ions: the value of one signal over a time span with its
// amplitude spectrum, and the view's preview variable (potential, field, gas...) along a
// straight line, with the potential's derivatives in the export.

#include <string>
#include <utility>
#include <vector>

#include "core/Vec3.h"
#include "fields/Field.h"
#include "regions/Region.h"

namespace morvik {

class ControlStore;
class Simulation;
class TextWriter;

struct SignalPreviewSettings {
    int Signal = 0;               // the slot selected in the model tree
    double StartFrom_ms = 0;      // ESB_Signal_StartFrom
    double DisplayOver_ms = 0.01; // ESB_Signal_DisplayOver
    int TimeUnits = 0;            // ESBRG_SignalTimeUnits: 0 "[us]", 1 "[ms]"
    // ESB_IntegrationStep of the settings window, the first step's length (the clock sets the
    // later ones); 0: the clock's own step.
    double IntegrationStep_ns = 0;
};
SignalPreviewSettings SignalPreviewSettingsFromStore(const ControlStore& controls, int signal);

inline constexpr int kMaxSignalPreviewSteps = 1048576;

struct SignalPreview {
    bool Computed = false; // false: no signal selected, or a step or span that is not positive
    std::string Title;     // "Signal \"...\" of type: ..."
    std::string SeriesTitle;
    int Color = 0;
    std::string TimeCaption, FrequencyCaption;
    std::vector<std::pair<double, double>> Points; // both ends of every step
    int Samples = 0;
    std::string SamplesLabel; // Label_SignalPrev_Nsamples
    int N = 0;
    double Df = 0;                                   // MHz with "[us]", kHz with "[ms]"
    std::vector<std::pair<double, double>> Spectrum; // k = 0..N/2
    std::pair<double, double> Maximum{0, 0};
};

// "Compute" of the signal preview: reset, run the clock over the span, the spectrum of the
// values at the steps' starts, and reset again.
SignalPreview PreviewSignal(Simulation& sim, const SignalPreviewSettings& settings);

struct PotentialPreviewSettings {
    Vec3 Origin;             // ESB_AxVoltage_Xo, _Yo, _Zo (mm)
    Vec3 Direction{0, 0, 1}; // ESB_AxVoltage_Kx, _Ky, _Kz
    double Step = 0.1;       // ESB_AxVoltage_Step (mm)
    double Length = 10;      // ESB_AxVoltage_Length (mm)
    int Variable = 0;        // the view's preview variable, 0 the potential
    PreviewSwitches View;
};
PotentialPreviewSettings PotentialPreviewSettingsFromStore(const ControlStore& controls);

struct PotentialPreview {
    bool Computed = false; // false for a step, length or direction that cannot make a line
    std::vector<Vec3> Positions;
    std::vector<std::pair<double, double>> Points; // (s, value)
};

// "Compute" of the potential preview along o + s·K/|K|, s = 0, h, ..., round(L/h)·h.
PotentialPreview PreviewPotential(Simulation& sim, const PotentialPreviewSettings& settings);

// The sum of the 34 potential-derivative coefficients of the region's fields, each times its
// signal at t (or the selected fields with weight 1, as the view's switches say).
DerivativeCoefficients DerivativesSum(Simulation& sim, const TARegion& region, double t,
                                      const Vec3& local, EvalCache& cache,
                                      const PreviewSwitches& view = {});

// The export of the potential preview: `title` (the chart title's first line), the header for
// the potential (with its derivative columns) or for `axisTitle`, then one line per point.
// Nothing is written after the header when the settings cannot make a line.
void WritePotentialPreview(Simulation& sim, TextWriter& out,
                           const PotentialPreviewSettings& settings, const std::string& title,
                           const std::string& axisTitle);

} // namespace morvik
