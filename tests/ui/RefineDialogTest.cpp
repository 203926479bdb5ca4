// The refine dialog under the offscreen platform: a geometry solved on the dialog's worker
// thread with the residual charted, then joined to the model in one step.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <fstream>
#include <qcustomplot.h>

#include "core/Messages.h"
#include "fields/Field.h"
#include "regions/ImageRegions.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "ui/RefineDialog.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

// A cylindrical array of 201 by 41 nodes at 0.25 mm with Neumann ends in x: electrode 1 is one
// tube at 80 V, and electrode 2 is two tubes at 0 V.
const char* kLens = "Array = Cylindrical\nNodes = 201, 41\nGridStep [mm] = 0.25\n"
                    "Xmin = Neumann\nXmax = Neumann\n"
                    "Electrode = 1\n Title = Middle\n Voltage [V] = 80\n"
                    " Tube = 20, 0, 0, 30, 0, 0, 6, 9\nend\n"
                    "Electrode = 2\n Title = Outer\n Voltage [V] = 0\n"
                    " Tube = -1, 0, 0, 18, 0, 0, 6, 9\n Tube = 32, 0, 0, 51, 0, 0, 6, 9\nend\n";

} // namespace

class RefineDialogTest : public QObject {
    Q_OBJECT
private slots:
    void RefinesChartsAndAddsTheArrays() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        // The temporary stream is closed at the end of the statement, so the geometry is complete
        // on disk before the dialog reads it.
        std::ofstream(folder / "lens.geo") << kLens;
        RecordingMessages m;
        Simulation sim(m, 1);
        sim.workbench.Folder = folder;
        RefineDialog dialog(sim);
        int added = 0;
        // added stays 0 unless arraysAdded is emitted, and then it takes the slot number that was
        // sent.
        connect(&dialog, &RefineDialog::arraysAdded, [&](int slot) { added = slot; });
        dialog.SetGeometryFile(QString::fromStdString((folder / "lens.geo").string()));
        // The output name follows from the geometry file's name.
        QVERIFY(dialog.findChild<QLabel*>("Label_Output")->text().contains("lens.pa"));
        auto* add = dialog.findChild<QPushButton*>("BTN_AddToWorkBench");
        // Adding is refused until a refine has finished.
        QVERIFY(!add->isEnabled());
        dialog.findChild<QPushButton*>("BTN_Refine")->click();
        // The solve runs on the dialog's worker thread; QTRY keeps processing events for up to 20
        // s until the button is enabled.
        QTRY_VERIFY_WITH_TIMEOUT(add->isEnabled(), 20000);
        auto* chart = dialog.findChild<QCustomPlot*>("Chart_Residual");
        QCOMPARE(chart->graphCount(), 3); // lens.pa, lens.pa1, lens.pa2
        QVERIFY(chart->graph(1)->dataCount() >= 1);
        QVERIFY(std::filesystem::exists(folder / "lens.pa2"));
        if (qEnvironmentVariableIsSet("MORVIK_SCREENSHOT_DIR"))
            dialog.grab().save(qEnvironmentVariable("MORVIK_SCREENSHOT_DIR") + "/refine.png");
        add->click();
        QCOMPARE(added, 1);
        // The single click adds one cylindrical image region with two fields, and signal 1 takes
        // electrode 1's 80 V.
        QCOMPARE(sim.Regions.Count(), 1);
        QVERIFY(dynamic_cast<TImageCYL*>(&sim.Regions[1]) != nullptr);
        QCOMPARE(sim.Regions[1].Fields.size(), std::size_t{2});
        QCOMPARE(sim.Signals[1].Amplitude, 80.0);
    }

    void BadGeometryIsReportedAndNothingIsWritten() {
        QTemporaryDir dir;
        const std::filesystem::path folder = dir.path().toStdString();
        // A Planar3D array with only two node counts and no electrodes.
        std::ofstream(folder / "bad.geo") << "Array = Planar3D\nNodes = 5, 5\n";
        RecordingMessages m;
        Simulation sim(m, 1);
        RefineDialog dialog(sim);
        dialog.SetGeometryFile(QString::fromStdString((folder / "bad.geo").string()));
        dialog.findChild<QPushButton*>("BTN_Refine")->click();
        // The error is checked right after the click, without waiting, and no run is left going.
        QVERIFY(dialog.findChild<QLabel*>("Label_Status")->text().contains("bad.geo"));
        QVERIFY(!dialog.Running());
        // Only bad.geo is left in the folder: the failed refine wrote no array.
        QCOMPARE(std::distance(std::filesystem::directory_iterator(folder),
                               std::filesystem::directory_iterator()),
                 1);
    }
};

QTEST_MAIN(RefineDialogTest)
#include "RefineDialogTest.moc"
