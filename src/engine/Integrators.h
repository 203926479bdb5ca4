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
bool RK4Step(const DerivFn& deriv, int& reason, const double* y, const double* dydx, int n,
             double h, double* yOut);

// True (and an error message) when the interval cannot be integrated.
bool CheckInterval(Messages& messages, const char* routine, double h, double tFinal, double t);

bool RK4_Driver(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n, double* y,
                double tFinal, double h, double eps, double& hDid, double& hNext);

bool RK4_AdaptiveDriver(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n,
                        double* y, double tFinal, double h, double eps, double& hDid,
                        double& hNext);

// One step-doubling step with error control.
bool RKQC(const DriverContext& ctx, const DerivFn& deriv, int& reason, double* y,
          const double* dydx, int n, double htry, double eps, double& hDid, double& hNext);

// Moves y from its time to just across the first region boundary before tTarget. The derivative
// honours `boundaryCheck`; it is cleared only around the single crossing step.
bool AdvanceBoundary(const DriverContext& ctx, int& reason, const DerivFn& deriv, int n, double* y,
                     double tTarget, double eps, double integrationStep, bool& boundaryCheck);

DriverFn SelectDriver(int driverSetting);

} // namespace morvik
