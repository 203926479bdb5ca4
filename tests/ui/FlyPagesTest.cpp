// The ion-population pages of the Fly tab on a small model of our own.
#include <QComboBox>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "engine/Messages.h"
#include "engine/Simulation.h"
#include "engine/Units.h"
#include "ui/FlyPages.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

// Five ions at x = 0..4 mm, the first two at rest (flying), the rest splat.
void PlaceIons(Simulation& sim) {
    auto& store = sim.IonStore();
    store.resize(5);
    for (int i = 0; i < 5; ++i) {
        TIon& ion = store[static_cast<std::size_t>(i)];
        ion = TIon{};
        ion.SetMassCharge(units::DaToMass(100), units::ElementaryCharge);
        ion.State = {0, double(i), 0, 0, 0, 0, 0};
        ion.IonState = i < 2 ? IonFlying : IonSplat;
        ion.Color = 0xFF;
    }
    sim.run.TotalIons = 5;
    sim.run.SimTime = 0;
    // The run's list of flying ions, as a sample sees it.
    sim.ActiveList = {0, 1};
    sim.run.FlyingIons = sim.run.FlyingAtSample = 2;
}

QStringList Lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split("\r\n");
}

} // namespace

class FlyPagesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void histogramCountsEveryIonOnceWithTheFilters() {
        RecordingMessages m;
        Simulation sim(m, 1);
        PlaceIons(sim);
        HistogramPage page(sim);
        page.findChild<QSpinBox*>("ESBIntSpinEdit_Fly_Hyst_Nbars")->setValue(4);
        page.Refresh();
        // Automatic range 0..4 mm in four bars: the upper bound joins the last bar.
        QCOMPARE(page.Counts(), (std::vector<int>{1, 1, 1, 2}));
        page.findChild<QComboBox*>("ESBRG_Fly_Hyst_CountIons")->setCurrentIndex(1); // flying
        QCOMPARE(page.Counts(), (std::vector<int>{1, 1, 0, 0}));
        page.findChild<QComboBox*>("ESBRG_Fly_Hyst_CountIons")->setCurrentIndex(2); // splat
        QCOMPARE(page.Counts(), (std::vector<int>{0, 0, 1, 2}));

        // No bars: nothing is counted again and the last counts stay.
        page.findChild<QSpinBox*>("ESBIntSpinEdit_Fly_Hyst_Nbars")->setValue(0);
        QCOMPARE(page.Counts(), (std::vector<int>{0, 0, 1, 2}));

        const QString file = dir_.filePath("hyst.txt");
        QVERIFY(page.Save(file));
        const QStringList lines = Lines(file);
        QCOMPARE(lines.value(0), QString("Series Data from Chart:"));
        QCOMPARE(lines.value(1), QString("ALL Regions: 3 of total 5 ions"));
        QCOMPARE(lines.value(3), QString("-- X, [mm] ------- Ions --"));
        QCOMPARE(lines.value(5), QString(" 0 0"));
    }

    void phaseChartOfIonsAtOneValueGetsAUnitRange() {
        RecordingMessages m;
        Simulation sim(m, 1);
        PlaceIons(sim);
        PhaseSpacePage page(sim);
        page.SetAxes(2, 5); // Y - Vy: every ion at 0
        const QCPRange x = page.Chart().xAxis->range();
        QCOMPARE(x.lower, -1.0);
        QCOMPARE(x.upper, 1.0);
        page.SetAxes(1, 4);
        QCOMPARE(page.Chart().xAxis->range().upper, 1.0); // the flying ions span 0..1
        const QString file = dir_.filePath("phase.txt");
        QVERIFY(page.SavePoints(file));
        const QStringList lines = Lines(file);
        QCOMPARE(lines.value(0), QString("Selected ions Data from Phase Chart:"));
        QCOMPARE(lines.value(1), QString("Vx  versus  X"));
        QCOMPARE(lines.value(5), QString(" 0 0"));
    }

    void rmsSeriesFollowTheSamplesAndExportTheCheckedOnes() {
        RecordingMessages m;
        Simulation sim(m, 1);
        PlaceIons(sim);
        RmsStatisticsPage page(sim);
        page.findChild<QCheckBox*>("ESBCB_RMS_StatisticsON")->setChecked(true);
        for (int k = 0; k < 3; ++k) {
            sim.run.SimTime = k;
            page.Sample();
        }
        QVERIFY(page.Recorder().Samples().size() >= 2);
        page.Refresh();
        const QString file = dir_.filePath("rms.txt");
        QVERIFY(page.Save(0, file));
        const QStringList lines = Lines(file);
        QCOMPARE(lines.value(0), QString("Row Data from Chart:"));
        QCOMPARE(lines.value(3), QString("-- Time, [us] : <X>, <Y>, <Z>, dX, dY, dZ,  [mm]"));
        // The flying ions sit at x = 0 and 1: mean 0.5, sample deviation sqrt(1/2).
        const QStringList first = lines.value(5).split(' ', Qt::SkipEmptyParts);
        QCOMPARE(first.size(), 7);
        QCOMPARE(first[1].toDouble(), 0.5);
        QVERIFY(qAbs(first[4].toDouble() - std::sqrt(0.5)) < 1e-12);
    }
};

QTEST_MAIN(FlyPagesTest)
#include "FlyPagesTest.moc"
