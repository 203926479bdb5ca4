// The ion-population pages of the Fly tab on a small model of our own.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "core/Messages.h"
#include "core/Units.h"
#include "run/Simulation.h"
#include "ui/HistogramPage.h"
#include "ui/PhaseSpacePage.h"
#include "ui/RmsStatisticsPage.h"
#include "ui/SplatStatisticsPage.h"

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

    // Bar corners come out in drawing order even where rounding puts a bar's right edge a hair
    // beyond the next bar's left edge (a graph sorted by key zig-zagged there).
    void histogramBarsAreDrawnAndSavedInOrder() {
        RecordingMessages m;
        Simulation sim(m, 1);
        PlaceIons(sim);
        const double xs[] = {0.1, 0.37, 0.7, 1.13, 2.3};
        for (int i = 0; i < 5; ++i)
            sim.IonStore()[static_cast<std::size_t>(i)].State[1] = xs[i];
        HistogramPage page(sim);
        page.findChild<QSpinBox*>("ESBIntSpinEdit_Fly_Hyst_Nbars")->setValue(7);
        for (int style : {0, 1}) { // Bars, StepLine
            page.findChild<QComboBox*>("ESBRG_Fly_Hyst_Style")->setCurrentIndex(style);
            const QString file = dir_.filePath("bars.txt");
            QVERIFY(page.Save(file));
            QStringList lines = Lines(file).mid(5);
            while (!lines.isEmpty() && lines.back().trimmed().isEmpty())
                lines.pop_back();
            const int per = style == 0 ? 3 : 2;
            QCOMPARE(lines.size(), 1 + 7 * per);
            double last = -1e300;
            for (int i = 0; i < lines.size(); ++i) {
                const QStringList xy = lines[i].split(' ', Qt::SkipEmptyParts);
                QCOMPARE(xy.size(), 2);
                const double x = xy[0].toDouble(), y = xy[1].toDouble();
                QVERIFY2(x >= last, qPrintable(lines[i]));
                last = x;
                // (xmin, 0), then per bar: its count twice, and for bars the drop to 0.
                const int corner = (i - 1) % per;
                if (i == 0 || corner == 2)
                    QCOMPARE(y, 0.0);
                else
                    QCOMPARE(y, double(page.Counts()[static_cast<std::size_t>((i - 1) / per)]));
            }
        }
    }

    // Every ion is drawn in its colour in the default style, not only with "Boxes".
    void phaseChartDrawsEveryIon() {
        RecordingMessages m;
        Simulation sim(m, 1);
        PlaceIons(sim);
        for (int i = 0; i < 5; ++i) {
            TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
            ion.IonState = IonFlying;
            ion.State[4] = 0.1 * (i * i % 5); // Vx in mm/µs = km/s, the default unit
        }
        sim.ActiveList = {0, 1, 2, 3, 4};
        PhaseSpacePage page(sim);
        page.resize(600, 400);
        page.SetAxes(1, 4);
        for (bool boxes : {false, true}) {
            page.findChild<QCheckBox*>("ESBCB_Fly_Phase_Boxes")->setChecked(boxes);
            QCustomPlot& chart = page.Chart();
            const QImage picture = chart.toPixmap(600, 400).toImage();
            int seen = 0;
            for (int i = 0; i < 5; ++i) {
                const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
                const int px =
                    static_cast<int>(std::lround(chart.xAxis->coordToPixel(ion.State[1])));
                const int py =
                    static_cast<int>(std::lround(chart.yAxis->coordToPixel(ion.State[4])));
                bool red = false;
                for (int dx = -1; dx <= 1; ++dx)
                    for (int dy = -1; dy <= 1; ++dy) {
                        const QColor c = picture.pixelColor(px + dx, py + dy);
                        red = red || (c.red() > 200 && c.green() < 80 && c.blue() < 80);
                    }
                seen += red;
            }
            QVERIFY2(seen == 5,
                     qPrintable(QString("%1 of 5 ions drawn, boxes %2").arg(seen).arg(boxes)));
        }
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
        // Zooming an axis by hand doubles its span about its centre and survives a refresh;
        // "min" gives the range back to the ions.
        page.ScaleAxis(true, 2.0);
        page.Refresh();
        QCOMPARE(page.Chart().xAxis->range().lower, -0.5);
        QCOMPARE(page.Chart().xAxis->range().upper, 1.5);
        page.findChild<QPushButton*>("BTN_Phase_Minimize")->click();
        QCOMPARE(page.Chart().xAxis->range().upper, 1.0);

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

    void splatCurvesPerMassAndTheirExport() {
        RecordingMessages m;
        Simulation sim(m, 1);
        PlaceIons(sim);
        // Ions 2..4 splat at 1, 2 and 3 µs; the two flying ones are at 4 µs. Two masses.
        auto& store = sim.IonStore();
        for (int i = 0; i < 5; ++i) {
            TIon& ion = store[static_cast<std::size_t>(i)];
            ion.State[0] = i < 2 ? 4.0 : double(i - 1);
            ion.SetMassCharge(units::DaToMass(i % 2 ? 200 : 100), units::ElementaryCharge);
        }
        sim.run.SimTime = 4;
        SplatStatisticsPage page(sim);
        page.findChild<QCheckBox*>("ESBCB_Stat_Groups")->setChecked(true);
        QCustomPlot& fly = page.FlyChart();
        QCOMPARE(fly.graphCount(), 3); // all ions, 100 Da, 200 Da
        QCOMPARE(fly.graph(0)->name(), QString("Total @5ions"));
        QCOMPARE(fly.graph(1)->name(), QString("100.0[Da] @3ions"));
        // Remaining ions start with every ion and end with the two still flying.
        QCOMPARE(fly.graph(0)->data()->at(0)->value, 5.0);
        QCOMPARE(fly.graph(0)->data()->at(fly.graph(0)->dataCount() - 1)->value, 2.0);

        const QString file = dir_.filePath("asthey.txt");
        QVERIFY(page.SaveIonsAsTheyFly(file));
        const QStringList lines = Lines(file);
        QCOMPARE(lines.value(0), QString("IonsAsTheyFly: "));
        QVERIFY(lines.value(1).startsWith("Series_1 "));
        // Every data line holds one entry per curve.
        QCOMPARE(lines.value(2).count(';'), 3);
    }
};

QTEST_MAIN(FlyPagesTest)
#include "FlyPagesTest.moc"
