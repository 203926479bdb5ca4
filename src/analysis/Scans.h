#pragma once

// Scans: whole runs repeated while one or two model parameters change, each judged by the ion
// statistics at its end. The 1D scan steps a signal amplitude, the axial energy or the ion mass;
// the 2D scan maps the mass resolving power, the splat or the flying share over a grid of two
// signal parameters.

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/RgbImage.h"
#include "analysis/StudyObserver.h"

namespace morvik {

class ControlStore;
class RunDistributor;

// The table of (x, y) points that the 1D scan and the focusing search fill.
struct ScanTable {
    double Start = 0, Stop = 0, Step = 0;
    std::vector<std::pair<double, double>> Points;
};

enum ScanParameterKind : int { ScanAmplitude = 0, ScanAxialEnergy = 1, ScanIonMass = 2 };
enum ScanResultKind : int { ScanSplatIons = 0, ScanFlyingIons = 1, ScanBeamWidth = 2 };

// "Amplitude [V]", "Axial Energy [eV]", "Ion Mass [Da]" and "N ions" / "Z width, [mm]".
std::string_view ScanAxisTitle(int parameter);
std::string_view ScanResultTitle(int result);

struct Scan1DSettings {
    RunControls Run;
    int Parameter = ScanAmplitude;        // ESBRG_ScanParameter
    int Result = ScanSplatIons;           // ESBRG_Scan_Result
    int Signal = 1;                       // ESBCB_Scan1D_Signal, clamped to 1..number of signals
    double Start = 0, Stop = 0, Step = 0; // ESBCEdit_Xstart, ESBCEdit_Xstop, ESBCEdit_Xstep
    SplatSettings Splat;
};
Scan1DSettings Scan1DSettingsFromStore(const Simulation& sim);

// A step of 0 becomes stop − start (two runs); start > stop makes none. The observer gets
// LabelChanged("Label_Scan_X", "X=...") and RunFinished for every run; the remembered signal
// values or first-group values are restored at the end.
// With a distributor the runs are shared with other processes (RunDistributor.h); the table is
// filled where the distributor collects.
ScanTable Scan1D(Simulation& sim, const Scan1DSettings& settings, StudyObserver& observer,
                 RunDistributor* distributor = nullptr);

// "Save Scan Data": "X Y" per point, no header.
void WriteScanData(TextWriter& out, const ScanTable& table);

// --- 2D scan ------------------------------------------------------------------------------

enum Scan2DDisplay : int { DisplayResolution = 0, DisplaySplat = 1, DisplayFlying = 2 };

struct Scan2DCell {
    double V1 = 0, V2 = 0;
    double R = -1, S = -1, F = -1; // −1: not measured
    double Value(int display) const {
        return display == DisplaySplat ? S : display == DisplayFlying ? F : R;
    }
};

struct Scan2DSettings {
    RunControls Run;
    int Signal1 = 1, Signal2 = 1;       // ESBCB_Scan2D_Signal1/2
    int Parameter1 = 0, Parameter2 = 0; // ESBCB_Scan2D_Parameter1/2 (ScanSignalParameterName)
    double V1start = 0, V1stop = 0, V2start = 0, V2stop = 0;
    int N1 = 0, N2 = 0;              // ESBSEdit_Scan2D_N1steps, ESBSEdit_Scan2D_N2steps
    int Display = DisplayResolution; // ESBRG_Scan2D_DispParam
    SplatSettings Splat;
};
Scan2DSettings Scan2DSettingsFromStore(const Simulation& sim);

struct Scan2DResult {
    int N1 = 0, N2 = 0;
    double V1start = 0, V1stop = 0, V2start = 0, V2stop = 0;
    double Step1 = 0, Step2 = 0;
    int Runs = 0;
    std::vector<Scan2DCell> Cells; // (N1 + 1) × (N2 + 1), i major
    Scan2DCell& Cell(int i, int j) { return Cells[static_cast<std::size_t>(i * (N2 + 1) + j)]; }
    const Scan2DCell& Cell(int i, int j) const {
        return Cells[static_cast<std::size_t>(i * (N2 + 1) + j)];
    }
};

// An empty grid for the settings (N becomes 0 when stop equals start, negative N counts as 0).
Scan2DResult MakeScan2DGrid(const Scan2DSettings& settings);

// Observer of a 2D scan: told after every cell.
class Scan2DObserver : public StudyObserver {
public:
    virtual void CellDone(Simulation& sim, const Scan2DResult& result, int i, int j) {}
};

// Runs the grid row by row (i over V1, j over V2) until done or stopped; Skip ends only the
// current run. Both scanned parameters get their remembered values back at the end.
// Every cell is its own run from the model as it was, so the cells may be shared out by a
// distributor (RunDistributor.h).
Scan2DResult Scan2D(Simulation& sim, const Scan2DSettings& settings, Scan2DObserver& observer,
                    RunDistributor* distributor = nullptr);

// Fills a cell from the statistics of the run that just ended.
void FillScan2DCell(const Simulation& sim, const SplatSettings& splat, Scan2DCell& cell);

// The largest displayed value (from 0, first kept) with its place, and the chart title for it.
struct Scan2DMaximum {
    double Value = 0, V1 = 0, V2 = 0;
    std::string Title;
};
Scan2DMaximum FindScan2DMaximum(const Scan2DResult& result, int display);
std::string_view Scan2DAxisTitle(int display); // "Mass Resolving Power", ...

// "Save Data Table".
void WriteScan2DTable(TextWriter& out, const Scan2DResult& result, int display);

// The values the colour map shows: the cells' displayed values on a grid interpolated at a
// point (v1, v2) of the scanned rectangle.
class Scan2DMap {
public:
    Scan2DMap(const Scan2DResult& result, int display);
    double ValueAt(double v1, double v2) const;
    double MaxValue() const { return maxValue_; }

private:
    const Scan2DResult& result_;
    std::vector<double> nodes_;
    int nx_ = 2, ny_ = 2;
    double hStep_ = 0, vStep_ = 0;
    double maxValue_ = 0;
};

// The area the map's picture covers: every scanned point at the middle of its cell, so the
// range reaches half a step beyond the first and the last point (half a unit for a single row).
struct Scan2DMapArea {
    double V1lo, V1hi, V2lo, V2hi;
};
Scan2DMapArea MapAreaOf(const Scan2DResult& result);

// The map as a picture of MapAreaOf(result): V1 to the right, V2 upward, each cell one flat
// colour over the area it stands for (its value by `scheme`: 0 "van Gogh", 1 "Red", 2 "Grey",
// with `levels` bands, 1..32, else 1); cells of 0 and unmeasured cells white. Flat cells keep a
// plateau of equal values one colour, where blending between cells would round across the
// palette's wrap and speckle it.
RgbImage RenderScan2DMap(const Scan2DResult& result, int display, int width, int height, int scheme,
                         int levels);

} // namespace morvik
