// The optimisation page driven on the bundled quadrupole mass filter: the DC (signal 2) is tuned
// at the RF of the model (V = 112 V, q = 0.685 for 100 Da). The Mathieu parameter a = U/81.8 V
// puts the x-stability edge near a = 0.23 (U ≈ 19 V) and the y edge near a = −0.22 (U ≈ −18 V):
// inside that band every ion keeps flying, outside all are lost within the 30 RF cycles.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "analysis/StudyObserver.h"
#include "core/Messages.h"
#include "run/Simulation.h"
#include "signals/Signal.h"
#include "ui/OptimisePage.h"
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

void SetText(QWidget& page, const char* name, const QString& text) {
    auto* e = page.findChild<QLineEdit*>(name);
    QVERIFY2(e, name);
    e->setText(text);
}

// Score = number of ions not flying at the stop time; the DC starts at `dc`.
void SetUp(Simulation& sim, OptimisePage& page, double dc) {
    sim.Signals[2].Optimize = true;
    sim.Signals[2].Amplitude = dc;
    sim.messages.switches.confirm = false;
    page.findChild<QComboBox*>("RG_OPT_AccountFor")->setCurrentIndex(AccountFlying);
    SetText(page, "ESBEdit_OPT_LOSTscore", "1");
    SetText(page, "ESBEdit_FTRel", "0");
    SetText(page, "ESBEdit_XTAbs", "0");
    SetText(page, "ESBEdit_XTRel", "0");
}

// Presses a button through the event queue at the first sample of the n-th run.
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
    int runs_ = 0;

private:
    QPushButton* button_;
    int run_;
    bool sampled_ = true;
};

} // namespace

class OptimisePageTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    // From U = 30 V (a = 0.37, nothing transmitted) a simplex of size 30 has its vertices at
    // 15 V and 45 V: the first lies inside the stability band, so the best score must reach 0
    // and the DC be left inside the band.
    void simplexFindsTheStableBandAndChartsIt() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        OptimisePage page(sim);
        QCOMPARE(page.objectName(), QString("Tab_Optimise"));
        SetUp(sim, page, 30);
        SetText(page, "ESBEdit_Xsize", "30");
        SetText(page, "ESBEdit_Nsteps", "2");
        QSignalSpy running(&page, &OptimisePage::RunningChanged);
        QVERIFY(page.Start());
        QCOMPARE(running.count(), 2);

        const SimplexOptimiser& s = page.Optimiser().simplex;
        QCOMPARE(s.Vertices().size(), std::size_t(2));
        QCOMPARE(s.BestValue(), 0.0);
        // Every vertex cost is a count of lost ions: a whole number between 0 and the total.
        const double ions = IonsToGenerate(sim);
        for (double f : s.Values())
            QVERIFY(f == std::floor(f) && f >= 0 && f <= ions);
        QVERIFY(sim.Signals[2].Amplitude > -18 && sim.Signals[2].Amplitude < 19.4);
        // Tolerances 0: only the step count ends it.
        QCOMPARE(s.Iterations(), 2);
        QCOMPARE(page.findChild<QLabel*>("Status")->text(), QString("number of steps exhausted"));

        QCustomPlot& chart = page.Chart();
        QCOMPARE(chart.graphCount(), 2);
        QVERIFY(chart.graph(0)->dataCount() >= 1);
        // The criterion charted per update never rises, and the last point is the best.
        double previous = HUGE_VAL;
        for (int i = 0; i < chart.graph(0)->dataCount(); ++i) {
            const double v = chart.graph(0)->data()->at(i)->value;
            QVERIFY(v <= previous);
            previous = v;
        }
        QCOMPARE(previous, 0.0);
        QCOMPARE(chart.graph(1)->dataCount(), chart.graph(0)->dataCount());
        const QString log = page.findChild<QPlainTextEdit*>("Memo_OPTlog")->toPlainText();
        QVERIFY(log.contains("Optimizing for 1 signals"));
        // The initial vertices: 15 V keeps every ion, 45 V (a = 0.55) loses all of them.
        QVERIFY(log.contains("Vertex #  1: Fun= :0  15.00"));
        QVERIFY(log.contains(QString("Vertex #  2: Fun= :%1  45.00").arg(ions)));
        QVERIFY(log.contains("Result: Score="));
        QCOMPARE(page.findChild<QTableWidget*>("SGrid_Simplex")->rowCount(), 2);

        // Continue adds exactly NSteps more iterations; Reset gives back the start value.
        QVERIFY(page.findChild<QPushButton*>("BTN_OPT_Continue")->isEnabled());
        SetText(page, "ESBEdit_Nsteps", "1");
        QVERIFY(page.Continue());
        QCOMPARE(s.Iterations(), 1);
        QCOMPARE(s.BestValue(), 0.0);
        page.ResetAmplitudes();
        QCOMPARE(sim.Signals[2].Amplitude, 30.0);
        QVERIFY(m.shown.empty());
    }

    void stopEndsTheOptimisation() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        OptimisePage page(sim);
        SetUp(sim, page, 10);
        SetText(page, "ESBEdit_Nsteps", "1000");
        PressInRun press(page.findChild<QPushButton*>("BTN_OPT_Stop"), 3);
        page.SetRunObserver(&press);
        QVERIFY(page.Start());
        QVERIFY(!page.Running());
        QCOMPARE(press.runs_, 3);
        QCOMPARE(page.Optimiser().simplex.Outcome(), SimplexOutcome::Stopped);
        QCOMPARE(page.findChild<QLabel*>("Status")->text(),
                 QString("Flag was not set by OptimizeProcedure"));
        QVERIFY(page.findChild<QPushButton*>("BTN_OPT_Start")->isVisibleTo(&page));
    }

    // Each bad setting is refused with exactly one message and nothing runs.
    void badInputIsRefusedWithOneMessage() {
        const struct {
            const char* edit;
            const char* text;
        } cases[] = {{"ESBEdit_Nsteps", "ten"},    {"ESBEdit_Nsteps", "0"},
                     {"ESBEdit_Nsteps", "2.5"},    {"ESBEdit_Xsize", "0"},
                     {"ESBEdit_FTRel", ""},        {"ESBEdit_OPT_LOSTscore", "1e999"},
                     {"ESBEdit_OPT_dEzScore", "x"}};
        for (const auto& c : cases) {
            RecordingMessages m;
            Simulation sim(m, 1);
            QVERIFY(LoadWorkBench(sim, kMassFilter));
            OptimisePage page(sim);
            SetUp(sim, page, 10);
            SetText(page, c.edit, c.text);
            QSignalSpy running(&page, &OptimisePage::RunningChanged);
            QVERIFY2(!page.Start(), c.edit);
            QCOMPARE(running.count(), 0);
            QCOMPARE(m.CountShown(MessageLevel::Error), std::size_t(1));
            QCOMPARE(m.shown.size(), std::size_t(1));
        }
        // A declined initial simplex evaluates nothing and leaves nothing to continue.
        {
            RecordingMessages m;
            Simulation sim(m, 1);
            QVERIFY(LoadWorkBench(sim, kMassFilter));
            OptimisePage page(sim);
            SetUp(sim, page, 10);
            sim.messages.switches.confirm = true;
            m.scriptedAnswers.push_back(DialogAnswer::No);
            QVERIFY(page.Start());
            QCOMPARE(page.Optimiser().simplex.Evaluations(), 0);
            QVERIFY(!page.findChild<QPushButton*>("BTN_OPT_Continue")->isEnabled());
            QVERIFY(m.AnyShownContaining("CONFIRM initial Simplex nodes"));
            QCOMPARE(page.findChild<QTableWidget*>("SGrid_Simplex")->rowCount(), 2);
        }
        // Without an optimised signal Start does nothing, silently.
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        OptimisePage page(sim);
        QVERIFY(!page.Start());
        QVERIFY(m.shown.empty());
    }

    // Limits 0..20 V with one step: the single node starts at the centre, 10 V, which lies in
    // the stability band. The file written is read back, but not by another model.
    void glboLimitsRunSaveAndLoad() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, kMassFilter));
        OptimisePage page(sim);
        SetUp(sim, page, 10);
        SetText(page, "ESBEdit_Nsteps", "1");
        page.RefreshLimits();
        auto* limits = page.findChild<QTableWidget*>("SGrig_GLBOlimits");
        QCOMPARE(limits->rowCount(), 1);
        auto* start = page.findChild<QPushButton*>("BTN_StartGLBO");

        // MAX below MIN: refused with the Information, START disabled.
        sim.messages.switches.info = true;
        limits->item(0, 3)->setText("-1");
        QCOMPARE(m.CountShown(MessageLevel::Info), std::size_t(1));
        QVERIFY(m.AnyShownContaining("Signal Limits are invalid. Unable to start Optimization"));
        QVERIFY(!start->isEnabled());
        limits->item(0, 2)->setText("0");
        limits->item(0, 3)->setText("20");
        limits->item(0, 4)->setText("1");
        QVERIFY(start->isEnabled());

        QVERIFY(page.StartGlbo());
        const GlboSearch& search = page.Search();
        QCOMPARE(search.nodes.size(), std::size_t(1));
        QCOMPARE(search.lastCompleted, 0);
        QCOMPARE(search.bestNode, 0);
        QCOMPARE(search.nodes[0].Start, std::vector<double>{10.0});
        QCOMPARE(search.nodes[0].FunValue, 0.0);
        QCOMPARE(page.findChild<QLabel*>("Label_CurGLBOstep")->text(), QString("Step 1 of 1"));

        const QString file = dir_.filePath("glbo.dat");
        QVERIFY(page.SaveGlbo(file));
        OptimisePage again(sim);
        QVERIFY(again.LoadGlbo(file));
        QCOMPARE(again.Search().lastCompleted, 0);
        QCOMPARE(again.Search().nodes[0].Start, std::vector<double>{10.0});
        QCOMPARE(again.findChild<QTableWidget*>("SGrig_GLBOlimits")->item(0, 3)->text(),
                 QString("20.000000"));

        // The same file offered to another model is refused.
        RecordingMessages m2;
        Simulation other(m2, 1);
        QVERIFY(LoadWorkBench(other, MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8"));
        OptimisePage foreign(other);
        QVERIFY(!foreign.LoadGlbo(file));
        QVERIFY(LogContains(m2, "GLB Data file from a different Model. Unable to continue!"));
    }
};

QTEST_MAIN(OptimisePageTest)
#include "OptimisePageTest.moc"
