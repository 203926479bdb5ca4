#pragma once

#include <array>

namespace morvik {

class Messages;

// State vectors are (t, y1..yn): element 0 is the independent variable.
inline constexpr int kMaxOdeVars = 6;
using OdeVector = std::array<double, kMaxOdeVars + 1>;

// The derivative routine: y → dy/dt (elements 1..n). It may set a non-zero reason code and
// returns false when the integration must stop before this point (a region boundary).
struct DerivFn {
    bool (*eval)(void* context, const double* y, double* dydx, int& reason) = nullptr;
    void* context = nullptr;
    bool operator()(const double* y, double* dydx, int& reason) const {
        return eval(context, y, dydx, reason);
    }
};

// What a driver needs besides the derivative: where to report and the tolerance's scales.
struct DriverContext {
    Messages& messages;
    const double* scales; // seven error scales; entry 0 (time) is not used
};

// Both drivers share this signature so that the ion advance can call whichever is selected.
// Returns true when tFinal was reached (or the interval was refused), false when a derivative
// evaluation failed; y then holds the last completed state.
using DriverFn = bool (*)(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n,
                          double* y, double tFinal, double h, double eps, double& hDid,
                          double& hNext);

// One classical Runge–Kutta step; yOut is written only when every evaluation succeeded.
// `Deriv` is any callable with DerivFn's call: the ion advance passes its derivative directly so
// that the compiler can inline it into the four stages, and with a constant n the state loops
// unroll instead of becoming library copies.
template <class Deriv>
inline bool RK4StepWith(const Deriv& deriv, int& reason, const double* y, const double* dydx, int n,
                        double h, double* yOut) {
    const double hh = 0.5 * h, h6 = h / 6.0;
    OdeVector yt, dyt, dym;
    for (int i = 1; i <= n; ++i)
        yt[i] = y[i] + hh * dydx[i];
    yt[0] = y[0] + hh;
    if (!deriv(yt.data(), dyt.data(), reason)) return false;
    for (int i = 1; i <= n; ++i)
        yt[i] = y[i] + hh * dyt[i];
    if (!deriv(yt.data(), dym.data(), reason)) return false;
    for (int i = 1; i <= n; ++i) {
        yt[i] = y[i] + h * dym[i];
        dym[i] += dyt[i];
    }
    yt[0] = y[0] + h;
    if (!deriv(yt.data(), dyt.data(), reason)) return false;
    for (int i = 1; i <= n; ++i)
        yOut[i] = y[i] + h6 * (dydx[i] + dyt[i] + 2.0 * dym[i]);
    yOut[0] = y[0] + h;
    return true;
}

bool RK4Step(const DerivFn& deriv, int& reason, const double* y, const double* dydx, int n,
             double h, double* yOut);

// True (and an error message) when the interval cannot be integrated.
bool CheckInterval(Messages& messages, const char* routine, double h, double tFinal, double t);

bool RK4_Driver(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n, double* y,
                double tFinal, double h, double eps, double& hDid, double& hNext);

// The fixed-step driver for any derivative callable (see RK4StepWith); RK4_Driver is this with
// a DerivFn, so both give the same bits.
template <class Deriv>
inline bool RK4_DriverWith(const DriverContext& ctx, int& reason, const Deriv& deriv, int n,
                           double* y, double tFinal, double h, double& hDid, double& hNext) {
    reason = 0;
    if (CheckInterval(ctx.messages, "RK4_Driver", h, tFinal, y[0])) return true;
    hNext = h;
    OdeVector dydx, yNew;
    while (y[0] < tFinal) {
        if (tFinal - y[0] < h) h = tFinal - y[0];
        hDid = h;
        if (!deriv(y, dydx.data(), reason)) return false;
        if (!RK4StepWith(deriv, reason, y, dydx.data(), n, h, yNew.data())) return false;
        for (int i = 0; i <= n; ++i)
            y[i] = yNew[i];
    }
    return true;
}

bool RK4_AdaptiveDriver(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n,
                        double* y, double tFinal, double h, double eps, double& hDid,
                        double& hNext);

// One step-doubling step with error control.
bool RKQC(const DriverContext& ctx, const DerivFn& deriv, int& reason, double* y,
          const double* dydx, int n, double htry, double eps, double& hDid, double& hNext);

// Moves y from its time to just across the first region boundary before tTarget, or to tTarget
// when the refined path meets no boundary (returns false then, with reason 0 and no message).
// The derivative honours `boundaryCheck`; it is cleared only around the single crossing step.
bool AdvanceBoundary(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n, double* y,
                     double tTarget, double eps, double integrationStep, bool& boundaryCheck);

DriverFn SelectDriver(int driverSetting);

} // namespace morvik
