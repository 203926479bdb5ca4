// The scan and focusing pages driven on the bundled quadrupole mass filter, their results checked
// against the Mathieu stability diagram: q = V/163.6 V, a = U/81.8 V for 100 Da (README).
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "analysis/StudyObserver.h"
#include "core/Messages.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "ui/FocusPage.h"
#include "ui/Scan1DPage.h"
#include "ui/Scan2DPage.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

constexpr const char* kMassFilter = MORVIK_EXAMPLES "/mass-filter/mass-filter.wb8";

bool LogContains(const Messages& m, const std::string& fragment) {
    for (const std::string& line : m.LogLines())
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

void SetText(QWidget& page, const char* name, const QString& text) {
    auto* e = page.findChild<QLineEdit*>(name);
    QVERIFY2(e, name);
    e->setText(text);
}

void SetIndex(QWidget& page, const char* name, int index) {
    auto* c = page.findChild<QComboBox*>(name);
    QVERIFY2(c, name);
    c->setCurrentIndex(index);
}

// Pictures of the pages for a look by eye, when asked for.
void Screenshot(QWidget* w, const char* name) {
    if (!qEnvironmentVariableIsSet("MORVIK_SCREENSHOT_DIR")) return;
    w->resize(1100, 700);
    w->show();
    QApplication::processEvents();
    w->grab().save(qEnvironmentVariable("MORVIK_SCREENSHOT_DIR") + "/" + name + ".png");
}

// Presses a button through the event queue when the n-th run ends, as a user would.
class PressAfterRun : public FlyObserver {
public:
    PressAfterRun(QPushButton* button, int at) : button_(button), at_(at) {}
    void RunFinished(Simulation&, const FlyResult&) override {
        if (++runs_ == at_) QMetaObject::invokeMethod(button_, "click", Qt::QueuedConnection);
    }
    void ProcessEvents(Simulation&) override { QApplication::processEvents(); }

private:
    QPushButton* button_;
    int at_;
    int runs_ = 0;
};

// Presses a button through the event queue at the first sample of the n-th run: the run is cut
// short right after it starts.
class PressInRun : public FlyObserver {
public:
    PressInRun(QPushButton* button, int run) : button_(button), run_(run) {}
    void RunStarted(Simulation&) override { sampled_ = ++runs_ != run_; }
    void Sample(Simulation&) override {
        if (sampled_) return;
        sampled_ = true;
        QMetaObject::invokeMethod(button_, "click", Qt::QueuedConnection);
    }
    void ProcessEvents(Simulation&) override { QApplication::processEvents(); }

private:
    QPushButton* button_;
    int run_;
    int runs_ = 0;
    bool sampled_ = true;
};

// RF amplitude on signal 1 from `start` to `stop`, the flying count as result.
void SetAmplitudeScan(Scan1DPage& page, const char* start, const char* stop, const char* step) {
    SetIndex(page, "ESBRG_ScanParameter", ScanAmplitude);
    SetIndex(page, "ESBCB_Scan1D_Signal", 1);
    SetIndex(page, "ESBRG_Scan_Result", ScanFlyingIons);
    SetText(page, "ESBCEdit_Xstart", start);
    SetText(page, "ESBCEdit_Xstop", stop);
    SetText(page, "ESBCEdit_Xstep", step);
}

// The RF amplitude (signal 1) over 100, 130, 160 V against the DC (signal 2) at 0 and 18 V, the
// flying share shown.
void SetScan2D(Scan2DPage& page) {
    SetIndex(page, "ESBCB_Scan2D_Signal1", 1);
    SetIndex(page, "ESBCB_Scan2D_Signal2", 2);
    SetIndex(page, "ESBCB_Scan2D_Parameter1", 0);
    SetIndex(page, "ESBCB_Scan2D_Parameter2", 0);
    SetText(page, "ESBCEdit_Scan2D_V1start", "100");
    SetText(page, "ESBCEdit_Scan2D_V1stop", "160");
    SetText(page, "ESBCEdit_Scan2D_V2start", "0");
    SetText(page, "ESBCEdit_Scan2D_V2stop", "18");
    page.findChild<QSpinBox*>("ESBSEdit_Scan2D_N1steps")->setValue(2);
    page.findChild<QSpinBox*>("ESBSEdit_Scan2D_N2steps")->setValue(1);
    SetIndex(page, "ESBRG_Scan2D_DispParam", DisplayFlying);
}

} // namespace

class ScanPagesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void scan1DAcrossTheStabilityLimitChartsAndExportsItsPoints() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        const double rf = sim.Signals[1].Amplitude;
        Scan1DPage page(sim);
        QSignalSpy running(&page, &Scan1DPage::RunningChanged);
        // Step 0: the start and the stop only. At U = 18 V, V = 112 V (q = 0.685, a = 0.22) lies
        // inside the stability tip; V = 160 V (q = 0.978) is beyond q = 0.908 for any U.
        SetAmplitudeScan(page, "112", "160", "0");
        QVERIFY(page.Start());
        const auto& points = page.Table().Points;
        QCOMPARE(points.size(), std::size_t(2));
        const int ions = IonsToGenerate(sim);
        QCOMPARE(points[0].first, 112.0);
        QCOMPARE(points[0].second, static_cast<double>(ions));
        QCOMPARE(points[1].first, 160.0);
        QCOMPARE(points[1].second, 0.0);
        QCOMPARE(sim.Signals[1].Amplitude, rf);
        QCOMPARE(running.count(), 2);
        QCOMPARE(running[0][0].toBool(), true);
        QCOMPARE(running[1][0].toBool(), false);

        QCustomPlot& chart = page.Chart();
        QCOMPARE(chart.graph(1)->dataCount(), 2);
        QCOMPARE(chart.xAxis->label(), QString("Amplitude [V]"));
        QCOMPARE(chart.yAxis->label(), QString("N ions"));
        QCOMPARE(page.findChild<QLabel*>("Label_Scan_X")->text(), QString("X=   160.000"));
        // The level line marks the ion count over the scanned range.
        QCOMPARE(chart.graph(0)->data()->at(0)->value, static_cast<double>(ions));

        // "X Y" per point and no header line.
        const QString file = dir_.filePath("scan.txt");
        QVERIFY(page.SaveData(file));
        QCOMPARE(ReadLines(file), QStringList({QString("112 %1").arg(ions), "160 0"}));
        Screenshot(&page, "scan1d");

        // Start after stop makes no run at all.
        SetAmplitudeScan(page, "160", "112", "10");
        QVERIFY(page.Start());
        QVERIFY(page.Table().Points.empty());
    }

    void parameterChoiceSetsUnitsAndAxis() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        Scan1DPage page(sim);
        const struct {
            int parameter;
            const char* unit;
            const char* axis;
        } cases[] = {{ScanAxialEnergy, "[eV]", "Axial Energy [eV]"},
                     {ScanIonMass, "[Da]", "Ion Mass [Da]"},
                     {ScanAmplitude, "[V]", "Amplitude [V]"}};
        for (const auto& c : cases) {
            SetIndex(page, "ESBRG_ScanParameter", c.parameter);
            QCOMPARE(page.Chart().xAxis->label(), QString(c.axis));
            bool unitShown = false;
            for (QLabel* l : page.findChildren<QLabel*>())
                unitShown = unitShown || l->text() == c.unit;
            QVERIFY2(unitShown, c.unit);
        }
    }

    void stopDuringAScanEndsIt() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        Scan1DPage page(sim);
        SetAmplitudeScan(page, "100", "200", "1"); // 101 runs unless stopped
        auto* stop = page.findChild<QPushButton*>("BTN_Scan1D_Stop");
        PressAfterRun press(stop, 2);
        page.SetRunObserver(&press);
        QVERIFY(page.Start());
        QCOMPARE(page.Table().Points.size(), std::size_t(2));
        QVERIFY(!page.Running());
        QVERIFY(page.findChild<QPushButton*>("BTN_Scan1D_Start")->isVisibleTo(&page));
        QVERIFY(!stop->isVisibleTo(&page));
    }

    void badSettingsAreRefusedWithAMessage() {
        const struct {
            const char* start;
            const char* stop;
            const char* step;
            const char* fragment;
        } cases[] = {{"100", "200", "-5", "Step"},
                     {"100", "200", "abc", "Step"},
                     {"", "200", "1", "Start"},
                     {"100", "2e", "1", "Stop"},
                     {"0", "1e9", "1e-6", "Step"}};
        for (const auto& c : cases) {
            RecordingMessages m;
            Simulation sim(m, 1);
            QVERIFY(LoadWorkBench(sim, kMassFilter));
            Scan1DPage page(sim);
            QSignalSpy running(&page, &Scan1DPage::RunningChanged);
            SetAmplitudeScan(page, c.start, c.stop, c.step);
            QVERIFY2(!page.Start(), c.step);
            QCOMPARE(running.count(), 0);
            QVERIFY(page.Table().Points.empty());
            QCOMPARE(m.CountShown(MessageLevel::Error), std::size_t(1));
            QVERIFY2(m.AnyShownContaining(c.fragment), c.fragment);
        }
    }

    void focusSearchReportsItsOptimumAndExportsTheChart() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        FocusPage page(sim);
        SetIndex(page, "ESBCB_Focus_Signal", 1);
        SetText(page, "ESBCEdit_Focus_Vstart", "60");
        SetText(page, "ESBCEdit_Focus_Vstop", "110");
        SetText(page, "ESBCEdit_Focus_RelErr", "2");
        QVERIFY(page.Start());
        const FocusResult& r = page.Result();
        QVERIFY(r.Ran);
        QVERIFY(r.Vopt >= 60 && r.Vopt <= 110);
        QCOMPARE(page.Table().Points.size(), static_cast<std::size_t>(r.Brent.Evaluations));
        QCOMPARE(page.Chart().graph(1)->dataCount(), r.Brent.Evaluations);
        QVERIFY(page.findChild<QLabel*>("Label_Focus_X")->text().startsWith("Vopt = "));
        QVERIFY(page.findChild<QLabel*>("Label_Focus_Y")->text().startsWith("Waist= "));
        QCOMPARE(page.Chart().yAxis->label(), QString("Beam width (r), [mm]"));

        const QString file = dir_.filePath("focus.txt");
        QVERIFY(page.SaveData(file));
        const QStringList lines = ReadLines(file);
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.front(), QString("Series Data from Chart:"));

        SetText(page, "ESBCEdit_Focus_Vstop", "much");
        QVERIFY(!page.Start());
        QVERIFY(m.AnyShownContaining("Vmax"));
        Screenshot(&page, "focus");
    }

    void scan2DMapsTheStabilityTriangle() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        Scan2DPage page(sim);
        page.resize(900, 600);
        page.show();
        SetScan2D(page);
        QVERIFY(page.Start());
        const Scan2DResult& r = page.Result();
        QCOMPARE(r.Cells.size(), std::size_t(6));
        // a = 0: stable up to q = 0.908 (V = 148.5 V). a = 0.22: the tip spans only q ≈ 0.64 to
        // 0.74, so V = 100 V (β_y boundary a = q²/2 − 7q⁴/128 ≈ 0.18) and V = 130 V (β_x = 1
        // at a ≈ 1 − q − q²/8 ≈ 0.13) both lose every ion.
        const double expected[3][2] = {{100, 0}, {100, 0}, {0, 0}};
        for (int i = 0; i <= 2; ++i)
            for (int j = 0; j <= 1; ++j)
                QCOMPARE(r.Cell(i, j).F, expected[i][j]);
        QCOMPARE(page.Chart().graphCount(), 4); // "Level" and one per V1 value
        QCOMPARE(page.Chart().yAxis->label(), QString("Flying ions %"));

        // Near the transmitting corner the map is coloured, beyond the lossy one it stays white.
        QCustomPlot& map = page.MapChart();
        const QImage picture = map.toPixmap().toImage();
        const auto at = [&](double v1, double v2) {
            return picture.pixelColor(static_cast<int>(map.xAxis->coordToPixel(v1)),
                                      static_cast<int>(map.yAxis->coordToPixel(v2)));
        };
        QVERIFY(at(112, 5) != QColor(Qt::white));
        QCOMPARE(at(158, 17.5), QColor(Qt::white));

        const QString file = dir_.filePath("table.txt");
        QVERIFY(page.SaveTable(file));
        const QStringList lines = ReadLines(file);
        QVERIFY(lines.size() >= 3);
        QCOMPARE(lines[0], QString("Detection efficiency %"));
        QCOMPARE(lines[1], QString("------------------"));
        QVERIFY(lines[2].startsWith("V2!V1--> 100 130 160 "));
        QVERIFY(page.SaveMap(dir_.filePath("map.png")));
        QVERIFY(QFile::exists(dir_.filePath("map.png")));
        QVERIFY(LogContains(m, "Picture saved to: "));
        Screenshot(&page, "scan2d");
    }

    void skipEndsOnlyTheCurrentRun() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        Scan2DPage page(sim);
        SetScan2D(page);
        // The fifth run is the cell V = 160 V, U = 0, where a full run loses every ion.
        PressInRun press(page.findChild<QPushButton*>("BTN_Scan2D_Skip"), 5);
        page.SetRunObserver(&press);
        QVERIFY(page.Start());
        const Scan2DResult& r = page.Result();
        QVERIFY(r.Cell(2, 0).F > 0);   // cut short while the ions were still flying
        QCOMPARE(r.Cell(2, 1).F, 0.0); // and the scan went on
        QCOMPARE(r.Cell(1, 0).F, 100.0);
    }

    void stopEndsA2DScanWithCellsLeftUnmeasured() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        Scan2DPage page(sim);
        SetScan2D(page);
        PressAfterRun press(page.findChild<QPushButton*>("BTN_Scan2D_Stop"), 2);
        page.SetRunObserver(&press);
        QVERIFY(page.Start());
        const Scan2DResult& r = page.Result();
        QCOMPARE(r.Cell(0, 1).F, 0.0);
        QCOMPARE(r.Cell(1, 0).F, -1.0);
        // Unmeasured cells are not plotted: the first row has both points, the others none.
        QCOMPARE(page.Chart().graph(1)->dataCount(), 2);
        QCOMPARE(page.Chart().graph(2)->dataCount(), 0);
        QVERIFY(!page.Running());
    }
};

QTEST_MAIN(ScanPagesTest)
#include "ScanPagesTest.moc"
