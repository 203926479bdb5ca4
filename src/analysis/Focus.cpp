/*
 * Finds the signal voltage that gives the narrowest beam. Focus sets the chosen signal's first
 * parameter to each trial voltage, resets and flies the ions, and measures the beam's extent
 * across the chosen axis. BrentMinimise picks the trial voltages over [Vmin, Vmax] until the
 * bracket is within tolerance or a stop is requested. Every trial adds (V, width) to the scan
 * table, which WriteFocusData exports as the focusing chart.
 */
#include "analysis/Focus.h"

#include <algorithm>
#include <cmath>

#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "workbench/SettingsForms.h"

namespace morvik {

double BrentSqrtEpsilon() {
    // volatile makes each sum be stored as a double, so extended-precision registers cannot keep 1
    // + eps apart from 1 for longer than a double would.
    volatile double eps = 1.0;
    for (;;) {
        volatile double sum = 1.0 + eps;
        if (sum == 1.0) break;
        eps = eps / 2;
    }
    // For IEEE doubles the loop ends at eps = 2^-53, because 1 + 2^-53 rounds to even, back to 1;
    // the result is about 1.05e-8.
    return std::sqrt(eps);
}

BrentResult BrentMinimise(double a, double b, double tol, const std::function<double(double)>& f,
                          const std::function<bool()>& stop,
                          const std::function<void(double, double)>& round) {
    // c ≈ 0.381966 is the golden-section share: the first point, and each golden step, moves this
    // fraction into the larger part.
    const double c = 0.5 * (3.0 - std::sqrt(5.0));
    const double eps = BrentSqrtEpsilon();
    if (a > b) std::swap(a, b);
    // Written as !(tol > 0), so a NaN tolerance also counts as 0.
    if (!(tol > 0)) tol = 0;
    // For example, with [0, 10] and eps² ≈ 1.11e-16, tol1 never falls below about 1.1e-15, so the
    // stop test can still be met at x = 0 with tol 0.
    const double floor = eps * eps * (b - a);

    BrentResult r;
    const auto evaluate = [&](double x) {
        ++r.Evaluations;
        return f(x);
    };
    double v = a + c * (b - a);
    double w = v, x = v;
    double d = 0, e = 0;
    double fx = evaluate(x);
    double fv = fx, fw = fx;
    // An empty stop function never stops the search.
    const auto stopped = [&] { return stop && stop(); };

    // The stop is checked before every round, including the first; r.Stopped records whether the
    // loop ended on request rather than by convergence.
    while (!(r.Stopped = stopped())) {
        const double m = 0.5 * (a + b);
        const double tol1 = std::max(eps * std::fabs(x) + tol / 3.0, floor);
        const double tol2 = 2.0 * tol1;
        // Converged once the whole bracket lies within 2·tol1 of x, that is |x − m| + (b − a)/2 ≤
        // 2·tol1.
        if (std::fabs(x - m) <= tol2 - 0.5 * (b - a)) break;

        bool golden = true;
        // A parabolic step is tried only when the step before last moved more than tol1; e holds
        // that earlier step.
        if (std::fabs(e) > tol1) {
            // Parabola through x, w and v.
            double rr = (x - w) * (fx - fv);
            double q = (x - v) * (fx - fw);
            double p = (x - v) * q - (x - w) * rr;
            q = 2.0 * (q - rr);
            if (q > 0) p = -p;
            q = std::fabs(q);
            rr = e;
            e = d;
            // The parabola's step is kept only if it is shorter than half the step before last, so
            // steps keep shrinking, and only if it lands strictly inside (a, b).
            if (std::fabs(p) < std::fabs(0.5 * q * rr) && p > q * (a - x) && p < q * (b - x)) {
                d = p / q;
                const double u = x + d;
                // A point within tol2 of an end is replaced by a step of tol1 toward the midpoint.
                if (u - a < tol2 || b - u < tol2) d = x < m ? tol1 : -tol1;
                golden = false;
            }
        }
        if (golden) {
            // The golden step goes into the larger of [a, x] and [x, b].
            e = x >= m ? a - x : b - x;
            d = c * e;
        }
        // f is never evaluated closer than tol1 to x.
        const double u = std::fabs(d) >= tol1 ? x + d : (d > 0 ? x + tol1 : x - tol1);
        const double fu = evaluate(u);

        // u is the new best. The bracket shrinks to u's side of x, and the old x and w move down
        // to w and v.
        if (fu <= fx) {
            if (u >= x)
                a = x;
            else
                b = x;
            v = w;
            fv = fw;
            w = x;
            fw = fx;
            x = u;
            fx = fu;
        } else {
            // x stays best and u becomes a bracket end. u replaces w or v only when it is no
            // worse, or when they coincide, so the next parabola has distinct points.
            if (u < x)
                a = u;
            else
                b = u;
            if (fu <= fw || w == x) {
                v = w;
                fv = fw;
                w = u;
                fw = fu;
            } else if (fu <= fv || v == x || v == w) {
                v = u;
                fv = fu;
            }
        }
        // round receives the best point so far, not the point just evaluated.
        if (round) round(x, fx);
    }
    r.X = x;
    r.Fx = fx;
    r.A = a;
    r.B = b;
    return r;
}

FocusSettings FocusSettingsFromStore(const Simulation& sim) {
    const ControlStore& c = sim.controls;
    FocusSettings s;
    s.Run = RunControlsFromStore(sim);
    s.Signal = FormChoice(c, form::ESBCB_Focus_Signal);
    s.EnergySignal = FormChoice(c, form::ESBCB_Focus_IEnergy);
    s.Vmin = FormNumber(c, form::ESBCEdit_Focus_Vstart);
    s.Vmax = FormNumber(c, form::ESBCEdit_Focus_Vstop);
    s.AbsErr = FormNumber(c, form::ESBCEdit_Focus_RelErr);
    s.Axis = FormChoice(c, form::ESBRG_FocusAxis);
    s.Splat = SplatSettingsFromStore(c);
    return s;
}

FocusResult Focus(Simulation& sim, const FocusSettings& settings, ScanTable& table,
                  StudyObserver& observer) {
    FocusResult result;
    // Without ions to generate, Ran stays false and nothing is evaluated.
    if (IonsToGenerate(sim) < 1) return result;
    // Slot 0 is the "no signal" that must keep giving 0 V; another slot out of range would
    // change nothing the runs could see.
    if (settings.Signal < 1 || settings.Signal > sim.Signals.Count()) {
        sim.messages.ShowWarning(
            FormatText("Pause in Focus()\r\nNo signal %d to focus with.", settings.Signal));
        return result;
    }
    // An energy signal that is out of range only turns the energy setting off; it does not stop
    // the search.
    const bool withEnergy =
        settings.EnergySignal >= 1 && settings.EnergySignal <= sim.Signals.Count();

    // This is the function being minimised: one whole run per voltage. Its value is the larger of
    // the two extents across the beam axis.
    const auto width = [&](double V) {
        observer.LabelChanged("Label_Focus_X", FormatText("X=%10.3f V", V));
        // The signal keeps each trial voltage, so after the search it holds the last voltage
        // tried, which need not be Vopt.
        SetSignalParameter(sim, settings.Signal, 0, V);
        // When an energy signal is chosen, the callback passed to ResetAndFly gives every ion that
        // signal's amplitude as axial energy.
        ResetAndFly(sim, settings.Run, observer, [&] {
            if (withEnergy)
                SetAxialEnergyOfAllIons(sim, sim.Signals[settings.EnergySignal].Amplitude);
        });
        const RunSummary s = SummariseRun(sim, settings.Splat);
        const double w = settings.Axis == FocusX   ? std::max(s.ExtentZ, s.ExtentY)
                         : settings.Axis == FocusY ? std::max(s.ExtentX, s.ExtentZ)
                                                   : std::max(s.ExtentX, s.ExtentY);
        table.Points.emplace_back(V, w);
        // Progress counts evaluations, which is the table's length, and passes 0 as the total.
        observer.Progress(sim, static_cast<double>(table.Points.size()), 0);
        observer.ProcessEvents(sim);
        return w;
    };
    // Cleared first, so a stop left over from an earlier study does not end this one at once.
    sim.run.StopRequested = false;
    result.Brent = BrentMinimise(settings.Vmin, settings.Vmax, settings.AbsErr, width,
                                 [&] { return sim.run.StopRequested; });
    result.Ran = true;
    result.Vopt = result.Brent.X;
    result.Width = result.Brent.Fx;
    result.VoptText = FormatText("Vopt = %s V", FormatGeneral(result.Vopt));
    // The width is a radius, as the chart's "Beam width (r)" label says, so the waist shown is
    // twice that value.
    result.WaistText = FormatText("Waist= %s mm", FormatGeneral(2 * result.Width));
    observer.LabelChanged("Label_Focus_X", result.VoptText);
    observer.LabelChanged("Label_Focus_Y", result.WaistText);
    return result;
}

void WriteFocusData(TextWriter& out, const ScanTable& table) {
    WriteChartExport(out, "Focusing", "Voltage, [V]", "Beam width (r), [mm]", table.Points);
}

} // namespace morvik
