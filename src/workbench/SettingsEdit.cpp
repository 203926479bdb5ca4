/*
 * Moves the settings window's values in both directions: CurrentSettings copies the global
 * settings and message switches into a SettingsInput, and ApplySettings writes an edited one back
 * into the simulation. On the way back it normalises the driver and thread count, skips
 * non-positive scales and steps, and derives the clock period.
 */
#include "workbench/SettingsEdit.h"

#include "regions/Region.h"
#include "run/Simulation.h"

namespace morvik {

// The integration step is taken from the caller, not from the simulation, so the window shows
// whatever step it was handed.
SettingsInput CurrentSettings(const Simulation& sim, double integrationStepNs) {
    SettingsInput in;
    const GlobalSettings& s = sim.settings;
    in.driver = s.Driver;
    in.integrationStepNs = integrationStepNs;
    in.scales = s.ErrorScales;
    in.spaceChargeModel = s.SpaceChargeModel;
    in.theta = s.BarnsAndHutTheta;
    in.removeGrids = s.RemoveGrids;
    const MessageSwitches& m = sim.messages.switches;
    in.infoMessages = m.info;
    in.confirmMessages = m.confirm;
    in.testMessages = m.test;
    in.progressBar = m.progressBar;
    in.threads = s.Threads;
    return in;
}

void ApplySettings(Simulation& sim, const SettingsInput& in) {
    GlobalSettings& s = sim.settings;
    // Any driver other than 1 is stored as 0, so both 2 and -1 select 0.
    s.Driver = in.driver == 1 ? 1 : 0;
    MessageSwitches& m = sim.messages.switches;
    m.test = in.testMessages;
    m.info = in.infoMessages;
    m.confirm = in.confirmMessages;
    m.progressBar = in.progressBar;
    s.SpaceChargeModel = in.spaceChargeModel;
    s.BarnsAndHutTheta = in.theta;
    // Ideal grids are removed only when the setting turns on here; when it is already on, nothing
    // is removed again.
    if (in.removeGrids && !s.RemoveGrids)
        for (int i = 0; i <= sim.Regions.Count(); ++i)
            sim.Regions[i].RemoveIdealGrids();
    if (in.removeGrids) s.RemoveGrids = true;
    // A scale of 0 or below keeps the stored value for that slot.
    for (std::size_t i = 0; i < s.ErrorScales.size(); ++i)
        if (in.scales[i] > 0) s.ErrorScales[i] = in.scales[i];
    // A step of 0 or below keeps both step and period; otherwise 31.25 becomes 0.03125 and the
    // period is that times StepsPerPeriod.
    if (in.integrationStepNs > 0) {
        sim.run.IntegrationStep = in.integrationStepNs / 1000.0;
        sim.run.ClockPeriod = sim.run.IntegrationStep * sim.run.StepsPerPeriod;
    }
    // Negative thread counts are stored as 0.
    s.Threads = in.threads > 0 ? in.threads : 0;
}

} // namespace morvik
