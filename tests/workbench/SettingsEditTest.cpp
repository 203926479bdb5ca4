#include <gtest/gtest.h>

#include "run/Simulation.h"
#include "workbench/SettingsEdit.h"

using namespace morvik;

TEST(SettingsEdit, ApplyRules) {
    RecordingMessages m;
    Simulation sim(m, 1);
    m.switches.error = false; // silenced by Ignore: applying must not bring it back
    SettingsInput in = CurrentSettings(sim, 31.25);
    in.driver = 1;
    in.scales = {2, 0, -1, 4, 5, 6, 7}; // zero and negative scales are ignored
    in.integrationStepNs = 10;
    in.spaceChargeModel = 2;
    in.theta = 0.3;
    in.testMessages = true;
    in.threads = 2;
    ApplySettings(sim, in);
    EXPECT_EQ(sim.settings.Driver, 1);
    EXPECT_EQ(sim.settings.ErrorScales, (std::array<double, 7>{2, 1, 1, 4, 5, 6, 7}));
    EXPECT_DOUBLE_EQ(sim.run.IntegrationStep, 0.01);
    EXPECT_DOUBLE_EQ(sim.run.ClockPeriod, 0.01 * 128);
    EXPECT_TRUE(sim.settings.SpaceChargeOn());
    EXPECT_EQ(sim.settings.BarnsAndHutTheta, 0.3);
    EXPECT_TRUE(m.switches.test);
    EXPECT_FALSE(m.switches.error);
    EXPECT_EQ(sim.settings.ThreadCount(), 2);
    // Switching grid removal off does not undo it.
    in.removeGrids = false;
    ApplySettings(sim, in);
    EXPECT_TRUE(sim.settings.RemoveGrids);
}
