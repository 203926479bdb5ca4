/*
 * Builds the text listing in one string stream by walking the model's tables in a fixed order.
 * Regions come first, from slot 0 (the work bench) up, each followed by its fields. Signals, ion
 * groups and cross sections follow from slot 1, and one settings line ends the text.
 */
#include "workbench/ModelInfo.h"

#include <sstream>

#include "core/text/Format.h"
#include "fields/Field.h"
#include "groups/Group.h"
#include "regions/Region.h"
#include "run/CrossSection.h"
#include "run/Simulation.h"
#include "signals/SignalBase.h"

namespace morvik {

std::string ModelInfoText(const Simulation& sim) {
    std::ostringstream out;
    // Running up to and including Count lists the last region, and starting at 0 lists the work
    // bench as region 0.
    for (int i = 0; i <= sim.Regions.Count(); ++i) {
        const TARegion& r = sim.Regions[i];
        out << FormatText("region %d: \"%s\" order %d%s, box x [%g, %g] y [%g, %g] z [%g, "
                          "%g] mm, gas %g mTorr %g K\n",
                          i, r.Title, r.Order, r.Enabled ? "" : " (disabled)", r.Xmin, r.Xmax,
                          r.Ymin, r.Ymax, r.Zmin, r.Zmax, r.BufferPressure, r.BufferTempreture);
        // Fields holds field-table slots resolved through the field table, so the printed number
        // is the slot and not the field's position within the region.
        for (int slot : r.Fields) {
            const TEField& f = sim.Fields.Resolve(slot);
            out << FormatText("  field %d: \"%s\" %s, signal %d%s\n", slot, f.Title,
                              f.TypeCaption(), f.SignalIndex, f.MAGNETIC ? ", magnetic" : "");
        }
    }
    // These tables are listed from slot 1; their slot 0 does not appear.
    for (int i = 1; i <= sim.Signals.Count(); ++i) {
        const TASignal& s = sim.Signals[i];
        out << FormatText("signal %d: \"%s\" %s, amplitude %g V, offset %g V, period %g "
                          "us%s\n",
                          i, s.Title, s.TypeName, s.Amplitude, s.Offset, s.Period,
                          s.IsReference ? ", reference" : "");
    }
    for (int i = 1; i <= sim.IonGroups.Count(); ++i) {
        const TAGroup& g = sim.IonGroups[i];
        out << FormatText("group %d: \"%s\" %d ions%s\n", i, g.Title, g.IonCount(),
                          g.Enabled ? "" : " (disabled)");
    }
    for (int i = 1; i <= sim.CSections.Count(); ++i)
        out << FormatText("cross section %d: \"%s\" model %d\n", i, sim.CSections[i].Title,
                          sim.CSections[i].Model);
    // The clock period, steps per period and ion total come from the run state; driver, space
    // charge and reference signal come from the settings.
    out << FormatText("settings: driver %d, space charge %d, reference signal %d, clock "
                      "period %g us, %d steps per period, ions %d\n",
                      sim.settings.Driver, sim.settings.SpaceChargeModel,
                      sim.settings.ReferenceSignal, sim.run.ClockPeriod, sim.run.StepsPerPeriod,
                      sim.run.TotalIons);
    return out.str();
}

} // namespace morvik
