/*
 * Implements the helpers that repeated-run studies share: reading run controls and splat settings
 * from the control store, summarising a finished run, resetting and flying one run, changing every
 * ion's axial energy or mass, and reading or writing signal parameters by index. RememberedValues
 * records one restore closure per change and replays them in reverse, at Restore or at
 * destruction. The export helpers write the chart text form and save a text after the overwrite
 * confirmation.
 */
#include "analysis/StudyObserver.h"

#include <cmath>

#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "groups/Group.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "run/Statistics.h"
#include "signals/Signal.h"
#include "workbench/SettingsForms.h"

namespace morvik {

RunControls RunControlsFromStore(const Simulation& sim) {
    const ControlStore& c = sim.controls;
    RunControls controls;
    controls.Tstop_ms = FormNumber(c, form::ESB_Tstop_ms);
    controls.IntegrationStep_ns = FormNumber(c, form::ESB_IntegrationStep);
    controls.SamplingStep = FormNumber(c, form::ESB_SamplingStep1);
    controls.SampleStart = FormNumber(c, form::ESB_SampleStart1);
    controls.ConditionsON = FormChecked(c, form::CB_ConditionsON);
    controls.Z_Section = c.Text(form::Edit_Z_Section.name, FormDefaultText(form::Edit_Z_Section));
    controls.AxisSection = FormChoice(c, form::ESBRG_AxisSection);
    return controls;
}

SplatSettings SplatSettingsFromStore(const ControlStore& controls) {
    static constexpr double kTimeUnit[] = {1e-6, 1e-3, 1, 1e3, 1e6}; // ps, ns, us, ms, s in µs
    static constexpr double kLevel[] = {50, 10, 0, -50};
    SplatSettings s;
    s.Region = std::max(0, FormChoice(controls, form::ESBLB_RegionList));
    const int unit = FormChoice(controls, form::ESBRG_StatTimeUnits);
    // An out-of-range unit choice falls back to a factor of 1, i.e. µs.
    const double factor = unit >= 0 && unit < 5 ? kTimeUnit[unit] : 1.0;
    // The stored number is in the chosen unit. The default is converted into that unit as the
    // fallback, and the result back to µs: with ns chosen (factor 1e-3), a stored 20 gives 0.02
    // µs.
    s.SamplingTime =
        controls.Number(form::ESBCE_FlyStat_SamplingTime.name, s.SamplingTime / factor) * factor;
    const int level = FormChoice(controls, form::ESBRG_PeakWidthLevel);
    // Choices 0..3 give levels 50, 10, 0 and −50; any other choice gives 50.
    s.Level = level >= 0 && level < 4 ? kLevel[level] : 50;
    return s;
}

RunSummary SummariseRun(const Simulation& sim, const SplatSettings& splat) {
    RunSummary r;
    GroupTable table = BuildGroupTable(sim, 21);
    const TColorGroupInfo& all = table.Entries[0];
    if (all.Count > 0) {
        // SplatStatistics runs before the copy, so the peak time and width read below are those
        // for the chosen region, level and sampling time.
        SplatStatistics(sim, table, 0, splat.Region, splat.Level, splat.SamplingTime);
        r.Total = all.Count;
        r.Flying = all.Flying;
        r.Splat = all.Splatted;
        r.ExtentX = all.MaxDevX;
        r.ExtentY = all.MaxDevY;
        r.ExtentZ = all.MaxDevZ;
        r.PeakTime = all.PeakTime;
        r.PeakWidth = all.PeakWidth;
        return r;
    }
    // The summary has no group for a single ion, yet a one-ion study still needs its counts.
    const int total = std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size()));
    r.Total = total;
    for (int i = 0; i < total; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        r.Flying += ion.IonState == IonFlying;
        r.Splat += ion.IonState == IonSplat;
    }
    return r;
}

int IonsToGenerate(const Simulation& sim) {
    int n = 0;
    // Groups are numbered from 1, and disabled groups add nothing.
    for (int g = 1; g <= sim.IonGroups.Count(); ++g)
        if (sim.IonGroups[g].Enabled) n += sim.IonGroups[g].IonCount();
    return n;
}

FlyResult ResetAndFly(Simulation& sim, const RunControls& controls, StudyObserver& observer,
                      const std::function<void()>& apply) {
    // The reset comes first, so `apply` changes freshly generated ions rather than those left by
    // the previous run.
    ResetSimulation(sim);
    if (apply) apply();
    RunControls run = controls;
    return Fly(sim, run, observer);
}

void SetAxialEnergyOfAllIons(Simulation& sim, double energyEV) {
    // Written as !(x > 0) so zero, negative and NaN energies all return without any change.
    if (!(energyEV > 0)) return;
    for (int i = 0; i < std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size())); ++i) {
        TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        ion.State[6] = units::SpeedFromEnergy(energyEV, ion.Mass);
        // The birth state and its copy get the same speed as the current state.
        ion.BirthState[6] = ion.BirthCopy[6] = ion.State[6];
    }
    if (sim.IonGroups.Count() >= 1) sim.IonGroups[1].Ez.Value = energyEV;
}

void SetMassOfAllIons(Simulation& sim, double massDa) {
    if (!(massDa > 0)) return;
    const double mass = units::DaToMass(massDa);
    for (int i = 0; i < std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size())); ++i) {
        TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        // Ions without a positive mass keep their velocities, because the ratio would be
        // undefined, but they still get the new mass. Going from 100 Da to 400 Da scales each
        // component by sqrt(100/400) = 0.5.
        if (ion.Mass > 0) {
            // Equal component energies: v' = v·sqrt(m/m').
            const double scale = std::sqrt(ion.Mass / mass);
            // Components 4..6 of the state are the velocity.
            for (int k = 4; k < 7; ++k) {
                ion.State[static_cast<std::size_t>(k)] *= scale;
                ion.BirthState[static_cast<std::size_t>(k)] *= scale;
                ion.BirthCopy[static_cast<std::size_t>(k)] *= scale;
            }
        }
        ion.SetMassCharge(mass, ion.Charge);
    }
    if (sim.IonGroups.Count() >= 1) sim.IonGroups[1].Mass = massDa;
}

std::string_view ScanSignalParameterName(int kind) {
    static constexpr std::string_view kNames[] = {
        "Amplitude  [V]",     "Offset     [V]",  "Frequency  [MHz]",
        "Phase      [deg]  ", "TimeStart  [ms]", "TimeStop   [ms]",
        "PulseWidth [ns]",    "PulseEdge  [ns]", "SampleFreq [MHz]"};
    // Any kind outside 0..8 gives an empty name.
    return kind >= 0 && kind < kScanSignalParameterCount ? kNames[kind] : std::string_view{};
}

double GetSignalParameter(const Simulation& sim, int slot, int kind) {
    const TASignal& s = sim.Signals.Resolve(slot);
    // An unknown kind reads as 0.
    switch (kind) {
    case 0:
        return s.Amplitude;
    case 1:
        return s.Offset;
    case 2:
        return s.Frequency();
    case 3:
        return s.PhaseDeg;
    case 4:
        return s.TimeStartMs();
    case 5:
        return s.TimeStopMs();
    case 6:
        return s.PulseWidthNs();
    case 7:
        return s.PulseEdgeNs();
    case 8:
        return s.SampleFrequency();
    default:
        return 0;
    }
}

void SetSignalParameter(Simulation& sim, int slot, int kind, double value) {
    // Slot 0 is the simulation's "no signal" and must keep giving 0 V.
    if (slot < 1 || slot > sim.Signals.Count()) return;
    TASignal& s = sim.Signals[slot];
    switch (kind) {
    case 0:
        s.Amplitude = value;
        break;
    case 1:
        s.Offset = value;
        break;
    case 2:
        // A frequency of zero or below is ignored; the same holds for the sample frequency in case
        // 8.
        if (value > 0) s.SetFrequency(value);
        break;
    case 3:
        s.SetPhase(value);
        break;
    case 4:
        s.SetTimeStartMs(value);
        break;
    case 5:
        s.SetTimeStopMs(value);
        break;
    case 6:
        s.SetPulseWidthNs(value);
        break;
    case 7:
        s.SetPulseEdgeNs(value);
        break;
    case 8:
        if (value > 0) s.SetSampleFrequency(value);
        break;
    default:
        break;
    }
}

void RememberedValues::SignalParameter(int slot, int kind) {
    // Slots outside 1..Count are not remembered; SetSignalParameter would ignore them anyway.
    if (slot < 1 || slot > sim_.Signals.Count()) return;
    const double value = GetSignalParameter(sim_, slot, kind);
    // The value is read now and captured by copy; the closure also captures `this`, so it has to
    // run while the object lives, which the destructor's Restore guarantees.
    restore_.push_back([this, slot, kind, value] { SetSignalParameter(sim_, slot, kind, value); });
}

void RememberedValues::FirstGroup() {
    if (sim_.IonGroups.Count() < 1) return;
    const double mass = sim_.IonGroups[1].Mass;
    // The whole Ez distribution is copied, not just the Value that SetAxialEnergyOfAllIons
    // changes, so the restore puts back all of it.
    const TDistribution ez = sim_.IonGroups[1].Ez;
    restore_.push_back([this, mass, ez] {
        // The group count is checked again at restore time, because groups may have been removed
        // in the meantime.
        if (sim_.IonGroups.Count() < 1) return;
        sim_.IonGroups[1].Mass = mass;
        sim_.IonGroups[1].Ez = ez;
    });
}

void RememberedValues::Restore() {
    // Latest first, so a value remembered twice ends as it was at the start.
    for (auto it = restore_.rbegin(); it != restore_.rend(); ++it)
        (*it)();
    // Clearing the list makes the destructor's Restore do nothing after an explicit call.
    restore_.clear();
}

void WriteChartExport(TextWriter& out, std::string_view title, std::string_view bottomAxis,
                      std::string_view leftAxis,
                      std::span<const std::pair<double, double>> points) {
    const std::string hyphens(47, '-');
    out.Line("Series Data from Chart:");
    out.Line(title);
    out.Line(hyphens);
    out.Line(FormatText("-- %s ------- %s --", bottomAxis, leftAxis));
    out.Line(hyphens);
    // Every point line starts with a space, as the chart export format has it.
    for (const auto& [x, y] : points)
        out.Line(" " + FormatGeneral(x) + " " + FormatGeneral(y));
}

bool SaveTextExport(Simulation& sim, const std::filesystem::path& file, const TextWriter& text) {
    // A declined overwrite returns false without showing an error.
    if (!sim.messages.ConfirmOverwrite(file)) return false;
    std::string error;
    if (text.Save(file, error)) return true;
    sim.messages.ShowError("STOP in SaveTextExport()\r\n" + error);
    return false;
}

} // namespace morvik
