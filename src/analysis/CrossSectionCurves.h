#pragma once

// The curves of the cross-section dialog, computed without widgets: the cross section against
// the relative speed, the sigma integral and the collision-rate integral on which the
// collision step draws its collisions, the distribution of the speed of the molecules an ion
// meets, and the text of the chart export (which is also the form of a CS data file).
//
// Speeds inside the integrals are in units of the thermal speed c = sqrt(kT/M) of the item's
// buffer gas (TBuffer, Mbuffer), as in TCSection's tables. Hard sphere and Langevin have closed
// forms; the soft sphere, equation and data-file models are read from the item's tables, which
// must have been prepared (TablesReady) for anything but the cross-section curve.

#include <string>
#include <vector>

#include "run/CollisionModels.h" // ThermalSpeedKmS, MaxwellMeanRelativeSpeed

namespace morvik {

class Messages;
class TCSection;

struct CurvePoint {
    double x = 0, y = 0;
};
using Curve = std::vector<CurvePoint>;

// The cross section (Å²) offered for an ion of this mass (Da) when none is known: 280 Å² at
// 609 Da, growing as the two-thirds power of the mass.
double StandardCrossSection(double massDa);

// σ (Å²) of the item at the relative speed v (km/s). Linear drag and hard sphere use the ion's
// own cross section `ionSigma` (Å²); no collisions gives 0. Every function here takes the ion's
// mass (Da) for the models whose σ depends on the reduced mass (0: the heavy-ion limit).
double ItemCrossSection(const TCSection& cs, double ionSigma, double v, Messages& msgs,
                        double ionMassDa = 0);

// True when the item has a sigma integral and a rate to show: hard sphere and Langevin always,
// the equation and data-file models once their tables are ready.
bool HasCollisionIntegrals(const TCSection& cs);

// S(w) = 2·∫0..w σ(c·w')·w'² dw' (Å²) and its inverse (the w at which S is reached).
double SigmaIntegral(const TCSection& cs, double ionSigma, double w, double ionMassDa = 0);
double RelativeSpeedOfIntegral(const TCSection& cs, double ionSigma, double integral,
                               double ionMassDa = 0);

// The Maxwell average of σ·(relative speed) for an ion at speed s, divided by √(2/π)/4, in
// Å²·thermal speeds; the collision probability per step is this times n·c·√(2/π)/4.
double CollisionRateIntegral(const TCSection& cs, double ionSigma, double s, double ionMassDa = 0);

// σ (Å²) against v (km/s) at `points` equally spaced speeds from vmin to vmax.
Curve CrossSectionCurve(const TCSection& cs, double ionSigma, double vmin, double vmax, int points,
                        Messages& msgs, double ionMassDa = 0);

// The sigma integral against the squared relative speed x = w² for w in [0, wMax]: at the
// nodes of `points` equal steps ("Sigma"), half-way between them ("Spline"), and back from
// `points` equal steps of S through the inverse ("Inverse"). Empty without integrals.
struct SigmaIntegralCurves {
    Curve sigma, spline, inverse;
};
SigmaIntegralCurves SigmaIntegralPlot(const TCSection& cs, double ionSigma, double wMax, int points,
                                      double ionMassDa = 0);

// The rate integral against the ion speed s in [0, sMax]: at `points` nodes ("Prob") and
// half-way between them ("Spline"). Empty without integrals.
struct RateCurves {
    Curve prob, spline;
};
RateCurves RateIntegralPlot(const TCSection& cs, double ionSigma, double sMax, int points,
                            double ionMassDa = 0);

// For an ion at speed s (thermal units): the cumulative probability (y, 0..1, `columns` equal
// steps) that the molecule it collides with is slower than x (thermal units). Read from the
// molecule-speed table of the hard-sphere, soft-sphere, equation and data-file models; empty for
// the others or without tables.
Curve GasSpeedCumulativeCurve(const TCSection& cs, double s, int columns);

// The export of a cross-section curve (v in km/s, σ in Å²): a "%" comment header with the
// title and the data file, then speed (m/s) and cross section per line and "end", with CR LF
// line ends. A CS data file may start with the same header, so the export loads as one.
std::string CrossSectionExportText(const std::string& title, const std::string& dataFile,
                                   const Curve& curve);

} // namespace morvik
