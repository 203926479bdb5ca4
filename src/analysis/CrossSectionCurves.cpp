/*
 * Samples a collision model's cross section and its integral quantities into curves for plotting
 * and export. Each query builds an evaluator from the section and the ion mass and dispatches to
 * it with std::visit, so the same code serves every model the variant holds. The integral curves
 * are produced only for models that report integrals, and the gas-speed curve only for tabled
 * models whose tables are ready. The sampling functions force at least two points so their step
 * divisors stay nonzero.
 */
#include "analysis/CrossSectionCurves.h"

#include <algorithm>
#include <cmath>

#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/SafeFile.h"
#include "run/CollisionModels.h"
#include "run/CrossSection.h"

namespace morvik {

namespace {

int AtLeastTwo(int points) {
    return std::max(points, 2);
}

CollisionEvaluator EvaluatorFor(const TCSection& cs, double ionMassDa) {
    // A mass of 0 or less passes 0 to the evaluator instead of being converted.
    return EvaluatorOf(cs, ionMassDa > 0 ? units::DaToMass(ionMassDa) : 0.0);
}

} // namespace

double StandardCrossSection(double massDa) {
    // A non-positive or NaN mass gives 0.
    if (!(massDa > 0)) return 0;
    // e.g. 609 Da gives 280, and 8 × 609 Da gives 280 × 4 = 1120.
    return 280.0 * std::pow(massDa / 609.0, 2.0 / 3.0);
}

double ItemCrossSection(const TCSection& cs, double ionSigma, double v, Messages& msgs,
                        double ionMassDa) {
    return std::visit([&](const auto& model) { return model.Sigma(v, ionSigma, msgs); },
                      EvaluatorFor(cs, ionMassDa));
}

bool HasCollisionIntegrals(const TCSection& cs) {
    // The evaluator is built from the section alone, so the answer depends only on the model.
    return std::visit([](const auto& model) { return model.HasIntegrals(); }, EvaluatorOf(cs));
}

double SigmaIntegral(const TCSection& cs, double ionSigma, double w, double ionMassDa) {
    // Non-positive or NaN speeds, and models without integrals, give 0.
    if (!(w > 0) || !HasCollisionIntegrals(cs)) return 0;
    return std::visit([&](const auto& model) { return model.SigmaIntegral(w, ionSigma); },
                      EvaluatorFor(cs, ionMassDa));
}

double RelativeSpeedOfIntegral(const TCSection& cs, double ionSigma, double integral,
                               double ionMassDa) {
    if (!(integral > 0) || !HasCollisionIntegrals(cs)) return 0;
    return std::visit(
        [&](const auto& model) { return model.RelativeSpeedOfIntegral(integral, ionSigma); },
        EvaluatorFor(cs, ionMassDa));
}

double CollisionRateIntegral(const TCSection& cs, double ionSigma, double s, double ionMassDa) {
    if (!HasCollisionIntegrals(cs)) return 0;
    return std::visit([&](const auto& model) { return model.RateIntegral(s, ionSigma); },
                      EvaluatorFor(cs, ionMassDa));
}

Curve CrossSectionCurve(const TCSection& cs, double ionSigma, double vmin, double vmax, int points,
                        Messages& msgs, double ionMassDa) {
    Curve curve;
    // Non-finite, empty or reversed ranges give an empty curve.
    if (!std::isfinite(vmin) || !std::isfinite(vmax) || !(vmax > vmin)) return curve;
    points = AtLeastTwo(points);
    curve.reserve(static_cast<std::size_t>(points));
    for (int i = 0; i < points; ++i) {
        // Even spacing puts the end points on vmin and vmax; e.g. 0..100 with 5 points gives 0,
        // 25, 50, 75, 100.
        const double v = vmin + (vmax - vmin) * i / (points - 1);
        curve.push_back({v, ItemCrossSection(cs, ionSigma, v, msgs, ionMassDa)});
    }
    return curve;
}

SigmaIntegralCurves SigmaIntegralPlot(const TCSection& cs, double ionSigma, double wMax, int points,
                                      double ionMassDa) {
    SigmaIntegralCurves out;
    if (!HasCollisionIntegrals(cs) || !std::isfinite(wMax) || !(wMax > 0)) return out;
    points = AtLeastTwo(points);
    // sigma is sampled at w = i·h and plotted against w², with midpoints in a separate spline
    // curve one shorter; e.g. wMax 2 with 3 points gives w = 0, 1, 2 and midpoints 0.5, 1.5.
    const double h = wMax / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double w = i * h;
        out.sigma.push_back({w * w, SigmaIntegral(cs, ionSigma, w, ionMassDa)});
        if (i + 1 < points) {
            const double m = w + 0.5 * h;
            out.spline.push_back({m * m, SigmaIntegral(cs, ionSigma, m, ionMassDa)});
        }
    }
    // With at least two points, sigma is never empty here; the last integral value is split into
    // equal targets, each mapped back to a speed.
    const double last = out.sigma.back().y;
    for (int j = 0; j < points; ++j) {
        const double target = last * j / (points - 1);
        const double w = RelativeSpeedOfIntegral(cs, ionSigma, target, ionMassDa);
        out.inverse.push_back({w * w, target});
    }
    return out;
}

RateCurves RateIntegralPlot(const TCSection& cs, double ionSigma, double sMax, int points,
                            double ionMassDa) {
    RateCurves out;
    if (!HasCollisionIntegrals(cs) || !std::isfinite(sMax) || !(sMax > 0)) return out;
    points = AtLeastTwo(points);
    // Same layout as the sigma plot, but plotted against s itself rather than its square.
    const double h = sMax / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double s = i * h;
        out.prob.push_back({s, CollisionRateIntegral(cs, ionSigma, s, ionMassDa)});
        if (i + 1 < points)
            out.spline.push_back(
                {s + 0.5 * h, CollisionRateIntegral(cs, ionSigma, s + 0.5 * h, ionMassDa)});
    }
    return out;
}

Curve GasSpeedCumulativeCurve(const TCSection& cs, double s, int columns) {
    Curve curve;
    // Only tabled models with ready tables can draw gas speeds; otherwise the curve is empty.
    const bool tabled = CollisionKind(cs.Model).tables != CollisionTables::None;
    if (!tabled || !cs.TablesReady || !std::isfinite(s)) return curve;
    columns = AtLeastTwo(columns);
    curve.reserve(static_cast<std::size_t>(columns));
    for (int k = 0; k < columns; ++k) {
        // u runs from 0 to 1 in columns - 1 equal steps and becomes the y value, giving drawn
        // speed against cumulative fraction.
        const double u = static_cast<double>(k) / (columns - 1);
        curve.push_back({cs.DrawGasSpeed(s, u), u});
    }
    return curve;
}

std::string CrossSectionExportText(const std::string& title, const std::string& dataFile,
                                   const Curve& curve) {
    TextWriter out;
    out.Line("% CS data title: " + title);
    out.Line("% From File: " + dataFile);
    out.Line("%-----------------------------------------------");
    out.Line("% Vr,[m/s]\t CS,[sqA]");
    for (const CurvePoint& p : curve)
        out.Line(FormatText(" %e ", 1000.0 * p.x) + FormatText(" %e ", p.y));
    out.Line("end");
    return out.TakeText();
}

} // namespace morvik
