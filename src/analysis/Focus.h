#pragma once

// The focusing search: the signal voltage that makes the beam narrowest, found by Brent's
// minimisation without derivatives, each function value a whole run.

#include <functional>
#include <string>

#include "analysis/Scans.h"

namespace morvik {

// √ε, with ε the first power of two (from 1, halving) that no longer changes 1 when added.
double BrentSqrtEpsilon();

struct BrentResult {
    double X = 0, Fx = 0; // the best point and its value
    double A = 0, B = 0;  // the final bracket
    int Evaluations = 0;
    bool Stopped = false;
};

// Brent's localmin over [a, b] with absolute tolerance `tol` (negative counts as 0; a > b are
// swapped). `stop` is polled after every evaluation; `round` gets the best point after every
// round. Each round's tolerance is √ε·|x| + tol/3, and never below a tiny share of the first
// bracket, so that a minimum at exactly 0 with tol 0 still ends.
BrentResult BrentMinimise(double a, double b, double tol, const std::function<double(double)>& f,
                          const std::function<bool()>& stop = {},
                          const std::function<void(double x, double fx)>& round = {});

enum FocusAxis : int { FocusZ = 0, FocusX = 1, FocusY = 2 };

struct FocusSettings {
    RunControls Run;
    int Signal = 1;            // ESBCB_Focus_Signal
    int EnergySignal = 0;      // ESBCB_Focus_IEnergy; 0: none
    double Vmin = 0, Vmax = 0; // ESBCEdit_Focus_Vstart, ESBCEdit_Focus_Vstop
    double AbsErr = 0.01;      // ESBCEdit_Focus_RelErr
    int Axis = FocusZ;         // ESBRG_FocusAxis: the beam axis, the width is across it
    SplatSettings Splat;
};
FocusSettings FocusSettingsFromStore(const Simulation& sim);

struct FocusResult {
    bool Ran = false; // false: no ions or no such signal
    BrentResult Brent;
    double Vopt = 0, Width = 0;
    std::string VoptText, WaistText; // "Vopt = %s V", "Waist= %s mm"
};

// Every evaluation appends (V, width) to `table` and is reported by LabelChanged("Label_Focus_X")
// and RunFinished. The signal keeps the voltage of the last evaluation.
FocusResult Focus(Simulation& sim, const FocusSettings& settings, ScanTable& table,
                  StudyObserver& observer);

// The focus data export: the chart text export of the focusing chart.
void WriteFocusData(TextWriter& out, const ScanTable& table);

} // namespace morvik
