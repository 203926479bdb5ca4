#include "core/Integrators.h"

#include <cassert>
#include <cmath>
#include <string>

#include "core/Messages.h"

namespace morvik {

bool RK4Step(const DerivFn& deriv, int& reason, const double* y, const double* dydx, int n,
             double h, double* yOut) {
    return RK4StepWith(deriv, reason, y, dydx, n, h, yOut);
}

bool CheckInterval(Messages& messages, const char* routine, double h, double tFinal, double t) {
    if (h > 0 && t > tFinal) {
        messages.ShowError(std::string("STOP in routine ") + routine +
                           "\r\nCurrent time is grearter than Final.");
        return true;
    }
    if (h <= 0) {
        messages.ShowError(std::string("STOP in routine ") + routine +
                           "\r\nZero or negative interval is passed to a procedure.");
        return true;
    }
    return false;
}

bool RK4_Driver(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n, double* y,
                double tFinal, double h, double eps, double& hDid, double& hNext) {
    assert(n <= kMaxOdeVars);
    return RK4_DriverWith(ctx, reason, deriv, n, y, tFinal, h, hDid, hNext);
}

bool RKQC(const DriverContext& ctx, const DerivFn& deriv, int& reason, double* y,
          const double* dydx, int n, double htry, double eps, double& hDid, double& hNext) {
    constexpr double SAFETY = 0.9, PGROW = -0.2, PSHRNK = -0.25, ERRCON = 6e-4, FCOR = 1.0 / 15.0;
    OdeVector ySav, dySav, yTemp, dyd;
    for (int i = 0; i <= n; ++i)
        ySav[i] = y[i];
    for (int i = 1; i <= n; ++i)
        dySav[i] = dydx[i];
    const double tSav = y[0];
    double h = htry;
    // A failed evaluation must leave y at the last completed state, not at a rejected trial
    // from an earlier, larger attempt.
    auto fail = [&] {
        for (int i = 0; i <= n; ++i)
            y[i] = ySav[i];
        return false;
    };
    for (;;) {
        const double hh = 0.5 * h;
        if (!RK4Step(deriv, reason, ySav.data(), dySav.data(), n, hh, yTemp.data())) return fail();
        if (!deriv(yTemp.data(), dyd.data(), reason)) return fail();
        OdeVector yHalf;
        if (!RK4Step(deriv, reason, yTemp.data(), dyd.data(), n, hh, yHalf.data())) return fail();
        for (int i = 0; i <= n; ++i)
            y[i] = yHalf[i];
        if (tSav + h == tSav)
            ctx.messages.ShowError("PAUSE in routine RKQC : stepsize is too small");
        if (!RK4Step(deriv, reason, ySav.data(), dySav.data(), n, h, yTemp.data())) return fail();
        double errmax = 0;
        for (int i = 1; i <= n; ++i) {
            yTemp[i] = y[i] - yTemp[i]; // the difference between the two estimates
            errmax = std::fmax(errmax, std::fabs(yTemp[i] / ctx.scales[i]));
        }
        errmax /= eps;
        if (errmax > 1.0) {
            h = SAFETY * h * std::exp(PSHRNK * std::log(errmax));
            continue;
        }
        hDid = h;
        hNext = errmax <= ERRCON ? 4.0 * h : SAFETY * h * std::exp(PGROW * std::log(errmax));
        for (int i = 1; i <= n; ++i)
            y[i] += FCOR * yTemp[i];
        y[0] = tSav + h;
        return true;
    }
}

bool RK4_AdaptiveDriver(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n,
                        double* y, double tFinal, double h, double eps, double& hDid,
                        double& hNext) {
    assert(n <= kMaxOdeVars);
    reason = 0;
    if (CheckInterval(ctx.messages, "RK4_Driver", h, tFinal, y[0])) return true;
    double hTry = h;
    hNext = h;
    OdeVector dydx;
    while (y[0] < tFinal) {
        bool clipped = false;
        if (tFinal - y[0] < hTry) {
            hTry = tFinal - y[0];
            clipped = true;
        }
        hDid = hTry;
        if (!deriv(y, dydx.data(), reason)) return false;
        double stepDid = 0, stepNext = 0;
        if (!RKQC(ctx, deriv, reason, y, dydx.data(), n, hTry, eps, stepDid, stepNext))
            return false;
        hTry = stepNext;
        // A step clipped at the end of the interval says nothing about the ion's natural step.
        if (!clipped) hNext = stepNext;
    }
    return true;
}

bool AdvanceBoundary(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n, double* y,
                     double tTarget, double eps, double integrationStep, bool& boundaryCheck) {
    double d = tTarget - y[0];
    if (d <= 0) {
        ctx.messages.ShowError(
            "STOP in routine AdvanceBoundary()\r\nZero or negative interval is passed to a "
            "procedure.");
        return false;
    }
    double hDid = 0, hNext = 0;
    int k = 0;
    do {
        ++k;
        d *= 0.5;
        // A walk that reaches the target met no boundary: the crossing was seen only by the
        // stages of the longer step, which extrapolate beyond a path that turns back short of
        // the boundary (a grazing ion). The ion has moved on along its path; there is nothing
        // to step across, and a step from the target would be a step the caller never asked for.
        if (RK4_Driver(ctx, reason, deriv, n, y, tTarget, d, eps, hDid, hNext) && y[0] >= tTarget)
            return false;
    } while (!(std::fabs(d) < 1e-6 * integrationStep) && k < 31);
    boundaryCheck = false;
    RK4_Driver(ctx, reason, deriv, n, y, y[0] + d, d, eps, hDid, hNext);
    boundaryCheck = true;
    if (reason == 0) {
        ctx.messages.ShowError("PAUSE in routine AdvanceBoundary\r\nboundary was not crrossed");
        return false;
    }
    return k > 30;
}

DriverFn SelectDriver(int driverSetting) {
    return driverSetting == 1 ? &RK4_AdaptiveDriver : &RK4_Driver;
}

} // namespace morvik
