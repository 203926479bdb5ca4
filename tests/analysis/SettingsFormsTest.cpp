#include <gtest/gtest.h>

#include <set>
#include <string>

#include "analysis/Focus.h"
#include "analysis/Previews.h"
#include "analysis/Sampling.h"
#include "analysis/Scans.h"
#include "analysis/StudyObserver.h"
#include "core/ControlStore.h"
#include "run/Simulation.h"
#include "workbench/SettingsForms.h"

namespace morvik {
namespace {

// Every declaration is one a window can show and a reader can fall back on: a name of its own, a
// default inside its range, fixed items that match the range of a choice.
TEST(SettingsForms, EveryDeclarationIsConsistent) {
    std::set<std::string> names;
    for (const FormControl* control : AllSettings()) {
        SCOPED_TRACE(control->name);
        EXPECT_TRUE(names.insert(control->name).second) << "declared twice";
        EXPECT_NE(std::string(control->caption), "");
        EXPECT_LE(control->min, control->value);
        EXPECT_GE(control->max, control->value);
        if (!control->items.empty()) {
            EXPECT_EQ(control->kind, ControlKind::Choice);
            EXPECT_EQ(control->min, 0);
            EXPECT_EQ(control->max, static_cast<double>(control->items.size() - 1));
        }
        if (control->kind == ControlKind::Text) EXPECT_NE(control->text, nullptr);
        if (control->kind == ControlKind::Check)
            EXPECT_TRUE(control->value == 0 || control->value == 1);
    }
}

// A work bench without the study controls runs the studies with what the window shows a user;
// stored values win. The scan and focus ranges once fell back to zero here and to 100 in the
// window.
TEST(SettingsForms, ReadersFallBackOnTheDeclaredDefaults) {
    RecordingMessages msgs;
    Simulation sim(msgs, 1);
    const FocusSettings focus = FocusSettingsFromStore(sim);
    EXPECT_EQ(focus.Vmax, form::ESBCEdit_Focus_Vstop.value);
    EXPECT_EQ(focus.AbsErr, form::ESBCEdit_Focus_RelErr.value);
    EXPECT_EQ(RunControlsFromStore(sim).SamplingStep, form::ESB_SamplingStep1.value);
    const Scan1DSettings scan = Scan1DSettingsFromStore(sim);
    EXPECT_EQ(scan.Stop, form::ESBCEdit_Xstop.value);
    EXPECT_EQ(scan.Step, form::ESBCEdit_Xstep.value);
    // The integration step is 31.25 ns, whatever step the reference signal's clock makes.
    sim.run.ClockPeriod = 1;
    sim.run.StepsPerPeriod = 64;
    EXPECT_EQ(RunControlsFromStore(sim).IntegrationStep_ns, 31.25);
    EXPECT_EQ(SamplingSettingsFromStore(sim.controls).IntegrationStep_ns, 31.25);
    EXPECT_EQ(SignalPreviewSettingsFromStore(sim.controls, 1).IntegrationStep_ns, 31.25);

    sim.controls.Set("Edit", form::ESBCEdit_Focus_Vstop.name, "Text", "250");
    sim.controls.Set("Edit", form::ESB_SamplingStep1.name, "Text", "5");
    sim.controls.Set("Edit", form::ESB_IntegrationStep.name, "Text", "10");
    EXPECT_EQ(FocusSettingsFromStore(sim).Vmax, 250);
    EXPECT_EQ(RunControlsFromStore(sim).SamplingStep, 5);
    EXPECT_EQ(RunControlsFromStore(sim).IntegrationStep_ns, 10);
}

} // namespace
} // namespace morvik
