/*
 * Traces one ion of the model by itself and records its position and velocity at evenly spaced
 * times, interpolating between integration steps, while tracking the extremes of its motion and
 * its time-weighted kinetic energies. SampleIon resets the simulation, advances the ion and the
 * clock together until N samples are taken or a stop is requested, then computes the amplitude
 * spectra and resets again. The settings come from the control store. The title, chart and file
 * writers only read a finished SamplingResult, converting its ms and kHz into the chosen display
 * unit.
 */
#include "analysis/Sampling.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "analysis/AnalysisObserver.h"
#include "core/ControlStore.h"
#include "core/Numerics.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/SafeFile.h"
#include "run/IonAdvance.h"
#include "run/IonStore.h"
#include "run/RunClock.h"
#include "run/Simulation.h"
#include "workbench/SettingsForms.h"

namespace morvik {

namespace {

// Kinetic energy in eV of one velocity component (mm/µs) for a mass in kg.
double ComponentEnergy(double v, double mass) {
    // mm/µs times 1000 is m/s, so m·v²/2 is in joules and dividing by the elementary charge gives
    // eV.
    const double ms = 1000 * v;
    return ms * ms * mass / 2 / units::ElementaryCharge;
}

} // namespace

SamplingSettings SamplingSettingsFromStore(const ControlStore& c) {
    SamplingSettings s;
    s.IonNumber = static_cast<int>(FormNumber(c, form::ESBSE_MonitorIonN));
    s.SamplingStep_ns = FormNumber(c, form::ESBCEdit_SamplingStep2);
    s.SampleStart_ns = FormNumber(c, form::ESBCEdit_SampleStart2);
    s.SamplesIndex = FormChoice(c, form::ESBCB_Nsamples);
    s.IntegrationStep_ns = FormNumber(c, form::ESB_IntegrationStep);
    // Choice item 0 selects µs/MHz for the charts; any other item selects ms/kHz.
    s.MicroSeconds = FormChoice(c, form::ESB_SpectrTimeUnits) == 0;
    s.Display = {FormChecked(c, form::ESBCB_SpecDisplayX), FormChecked(c, form::ESBCB_SpecDisplayY),
                 FormChecked(c, form::ESBCB_SpecDisplayZ)};
    return s;
}

int SampleCount(int index) {
    // One sample makes no spectrum, and the transform stops at 2^21.
    return 1 << std::clamp(index, 1, kMaxSamplesIndex);
}

SamplingResult SampleIon(Simulation& sim, const SamplingSettings& settings,
                         AnalysisObserver& observer) {
    SamplingResult r;
    // Both are entered in ns; the run clock works in µs, hence the factor 0.001.
    const double step = settings.SamplingStep_ns * 0.001;
    const double start = settings.SampleStart_ns * 0.001;
    r.N = SampleCount(settings.SamplesIndex);
    r.Step = step;
    // Reset comes before the checks below, so a refused request still leaves a freshly reset
    // model.
    ResetSimulation(sim);
    // Only the first step uses this value; a non-positive entry falls back to one clock period
    // split into StepsPerPeriod steps.
    sim.run.IntegrationStep = settings.IntegrationStep_ns > 0
                                  ? settings.IntegrationStep_ns * 0.001
                                  : sim.run.ClockPeriod / sim.run.StepsPerPeriod;
    // Written as !(step > 0) so that a NaN step is refused too.
    if (!(step > 0)) {
        sim.messages.ShowError("STOP in SampleIon()\r\nSampling step must be greater than 0");
        return r;
    }
    // IonNumber is 1-based, so valid numbers run from 1 to TotalIons.
    if (settings.IonNumber < 1 || settings.IonNumber > sim.run.TotalIons) {
        sim.messages.ShowError(
            FormatText("STOP in SampleIon()\r\nThere is no ion number %d", settings.IonNumber));
        return r;
    }
    if (!(sim.run.IntegrationStep > 0)) {
        sim.messages.ShowError("STOP in SampleIon()\r\nZero or negative integration step");
        return r;
    }
    const std::clock_t cpu0 = std::clock();
    sim.run.StopRequested = false;
    // A copy of the stored ion is traced, so the ion store itself is not advanced.
    TIon ion = sim.IonStore()[static_cast<std::size_t>(settings.IonNumber - 1)];
    // The ion is traced alone, so any space-charge field stored with it is cleared.
    ion.SCField = {0, 0, 0};
    r.MassKg = ion.Mass;
    for (auto* v : {&r.Time, &r.X, &r.Y, &r.Z, &r.Vx, &r.Vy, &r.Vz})
        v->reserve(static_cast<std::size_t>(r.N));

    // Skip forward to the first sample time the ion has reached, e.g. start 0, step 0.01 µs and an
    // ion time of 0.025 µs give a first sample at 0.03 µs. The loop ends because step > 0 was
    // checked.
    double next = start;
    while (next < ion.State[0])
        next += step;
    IonAdvanceContext ctx(sim);
    double sumEx = 0, sumEy = 0, sumEz = 0, elapsed = 0;
    int taken = 0;
    while (taken < r.N && !sim.run.StopRequested) {
        // The state before this step is kept as the left end of the interpolation below.
        const std::array<double, 7> prev = ion.State;
        const double tEnd = sim.run.SimTime + sim.run.IntegrationStep;
        // Only a flying ion is integrated; any other ion has its time pushed to tEnd so the clock
        // and the sampling times still move on.
        if (ion.IonState == IonFlying) {
            if (ion.State[0] < tEnd) AdvanceIon_CPO(ctx, ion, tEnd);
        } else {
            ion.State[0] = std::max(ion.State[0], tEnd);
        }
        AdvanceDDSClock(sim);

        const auto& s = ion.State;
        // dt is 0 when the ion's time did not move, and such a step adds nothing to the averages
        // or the extremes.
        const double dt = s[0] - prev[0];
        if (dt > 0) {
            const double ex = ComponentEnergy(s[4], ion.Mass);
            const double ey = ComponentEnergy(s[5], ion.Mass);
            const double ez = ComponentEnergy(s[6], ion.Mass);
            // Each energy is weighted by the time it lasted, so the averages below do not depend
            // on the step sizes.
            sumEx += ex * dt;
            sumEy += ey * dt;
            sumEz += ez * dt;
            elapsed += dt;
            r.ExMax = std::max(r.ExMax, ex);
            r.EyMax = std::max(r.EyMax, ey);
            r.EzMax = std::max(r.EzMax, ez);
            r.EMax = std::max(r.EMax, ex + ey + ez);
            r.Xmax = std::max(r.Xmax, std::fabs(s[1]));
            r.Ymax = std::max(r.Ymax, std::fabs(s[2]));
            r.Rmax = std::max(r.Rmax, std::hypot(s[1], s[2]));
            r.Zmax = std::max(r.Zmax, std::fabs(s[3]));
        }
        // A sampling step below the integration step takes several samples in one step.
        bool sampled = false;
        // A step can cover several sample times; each one is taken from this same step before
        // moving on.
        while (taken < r.N && dt > 0 && s[0] >= next) {
            // f is the fraction of the step at the sample time, e.g. prev time 1.00, new time 1.02
            // and next 1.015 give f = 0.75; the clamp keeps the result inside the step.
            const double f = std::clamp((next - prev[0]) / dt, 0.0, 1.0);
            const auto at = [&](int i) { return prev[i] + f * (s[i] - prev[i]); };
            // Sample times are stored in ms, the position in mm and the velocity in mm/µs.
            r.Time.push_back(next * 0.001);
            r.X.push_back(at(1));
            r.Y.push_back(at(2));
            r.Z.push_back(at(3));
            r.Vx.push_back(at(4));
            r.Vy.push_back(at(5));
            r.Vz.push_back(at(6));
            ++taken;
            next += step;
            sampled = true;
        }
        // Progress and event processing happen only on steps that took a sample, which is how the
        // observer gets a chance to set StopRequested.
        if (sampled) {
            observer.Progress(sim, taken, r.N);
            observer.ProcessEvents(sim);
        }
    }
    // elapsed stays 0 if the ion never moved, and the averages then stay at 0 instead of dividing
    // by zero.
    if (elapsed > 0) {
        r.ExAver = sumEx / elapsed;
        r.EyAver = sumEy / elapsed;
        r.EzAver = sumEz / elapsed;
        r.EAver = r.ExAver + r.EyAver + r.EzAver;
    }
    r.Collisions = sim.run.CollisionCount;
    r.CpuSeconds = static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC;
    // A stopped run is not completed and gets no spectra, and its Df stays 0.
    r.Completed = taken == r.N;
    if (r.Completed) {
        r.Spectrum[0] = AmplitudeSpectrum(r.X, sim.messages);
        r.Spectrum[1] = AmplitudeSpectrum(r.Y, sim.messages);
        r.Spectrum[2] = AmplitudeSpectrum(r.Z, sim.messages);
        // step·0.001 is the sample spacing in ms, so 1/(spacing·N) is in kHz, e.g. 0.01 µs and N =
        // 1024 give about 97.66 kHz per bin.
        r.Df = 1.0 / (step * 0.001 * r.N);
    }
    // The second reset returns the model to its starting state for whatever runs next.
    ResetSimulation(sim);
    return r;
}

int SpectrumMaximum(const SamplingResult& r, int axis) {
    const auto& a = r.Spectrum[static_cast<std::size_t>(axis)];
    // best starts at 0 and is replaced by bin 1 on the first pass, so 0 is returned only when
    // there is no bin between 1 and N/2−1 (N = 2 or a short spectrum).
    int best = 0;
    for (int j = 1; j < r.N / 2 && j < static_cast<int>(a.size()); ++j)
        if (best == 0 || a[static_cast<std::size_t>(j)] > a[static_cast<std::size_t>(best)])
            best = j;
    return best;
}

std::string SamplingTimeDomainTitle(const SamplingResult& r) {
    return FormatText("Ion vibrations: Time Domain.Xmax=%6.3f/ Ymax=%6.3f/ Rmax=%6.3f/ Zmax=%6.3f "
                      "[mm]",
                      r.Xmax, r.Ymax, r.Rmax, r.Zmax);
}

std::string SamplingSpectrumTitle(const SamplingResult& r) {
    // Df is in kHz, so times 1000 gives Hz.
    return FormatText("Ion vibrations: Frequency Domain. %d samples. Resolution=%f Hz", r.N,
                      r.Df * 1000);
}

std::string SamplingCpuText(const SamplingResult& r) {
    return FormatText("CPU=%8.3f s", r.CpuSeconds);
}

void WriteSamplingTimeDomain(TextWriter& out, const SamplingResult& r,
                             const SamplingSettings& settings, double tFrom, double tTo) {
    out.Line(SamplingTimeDomainTitle(r));
    // Sample times are kept in ms; times 1000 gives µs when the chart uses µs.
    const double unit = settings.MicroSeconds ? 1000 : 1; // ms into the chart's unit
    const std::vector<double>* pos[3] = {&r.X, &r.Y, &r.Z};
    const std::vector<double>* vel[3] = {&r.Vx, &r.Vy, &r.Vz};
    for (std::size_t i = 0; i < r.Time.size(); ++i) {
        const double t = r.Time[i] * unit;
        // tFrom and tTo are in the chart's unit, so the comparison uses the converted time.
        if (t < tFrom || t > tTo) continue;
        std::string line = FormatText(" %15.5e ", t);
        // Only the axes ticked for display are written, each as a position and velocity pair.
        for (int a = 0; a < 3; ++a)
            if (settings.Display[static_cast<std::size_t>(a)])
                line += FormatText("%12.5e %12.5e ", (*pos[a])[i], (*vel[a])[i]);
        out.Line(line + " ");
    }
}

void WriteSamplingSpectrum(TextWriter& out, const SamplingResult& r,
                           const SamplingSettings& settings) {
    out.Line(SamplingSpectrumTitle(r));
    // The title line is still written for an incomplete result, but no bins follow.
    if (!r.Completed) return;
    // Df is in kHz; times 0.001 gives MHz when the chart uses µs/MHz.
    const double unit = settings.MicroSeconds ? 0.001 : 1; // kHz into the chart's unit
    // Bin 0 is the mean and bins from N/2 up mirror the lower half, so only bins 1..N/2−1 are
    // written.
    for (int j = 1; j < r.N / 2; ++j) {
        std::string line = FormatText(" %15.5e ", j * r.Df * unit);
        for (int a = 0; a < 3; ++a)
            if (settings.Display[static_cast<std::size_t>(a)])
                line += FormatText(
                    "%12.5e ",
                    r.Spectrum[static_cast<std::size_t>(a)][static_cast<std::size_t>(j)]);
        out.Line(line);
    }
}

} // namespace morvik
