#pragma once

#include <array>

namespace morvik {

class Simulation;

// What the settings window shows and hands back. Error and warning dialogs are always shown as
// on; applying stores only the other switches, so a level silenced by "Ignore" comes back only
// through its box or a new start.
struct SettingsInput {
    int driver = 0;
    double integrationStepNs = 31.25;
    std::array<double, 7> scales{16, 16, 16, 16, 16, 16, 16};
    int spaceChargeModel = 0;
    double theta = 0.1;
    bool removeGrids = true;
    bool infoMessages = true, confirmMessages = true, testMessages = false, progressBar = true;
    int threads = 0;
};

// The window's view of the current settings.
SettingsInput CurrentSettings(const Simulation& sim, double integrationStepNs);

// "Apply": integrator, switches, space charge, grid removal (switching it on removes ideal
// grids from every region at once; switching it off does not bring them back), the scales that
// are above 0, the integration step (the clock period follows it).
void ApplySettings(Simulation& sim, const SettingsInput& input);

} // namespace morvik
