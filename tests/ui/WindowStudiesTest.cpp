// The studies as the whole window runs them: settings taken from every page, results equal to
// the runner's, and no dialog that halts a study.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "analysis/StudyObserver.h"
#include "core/Random.h"
#include "run/Simulation.h"
#include "ui/MainWindow.h"
#include "ui/PhaseSpacePage.h"
#include "ui/QtMessages.h"
#include "ui/Scan2DPage.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

template <class W> W* Child(QWidget& root, const char* name) {
    auto* w = root.findChild<W*>(name);
    if (!w) qWarning("no widget %s", name);
    return w;
}

// The mass filter's RF amplitude (signal 1) from 100 V against its DC (signal 2) from 0 V.
void SetScan2D(QWidget& page, const char* v1stop, int n1, const char* v2stop, int n2, int display) {
    Child<QComboBox>(page, "ESBCB_Scan2D_Signal1")->setCurrentIndex(1);
    Child<QComboBox>(page, "ESBCB_Scan2D_Signal2")->setCurrentIndex(2);
    Child<QComboBox>(page, "ESBCB_Scan2D_Parameter1")->setCurrentIndex(0);
    Child<QComboBox>(page, "ESBCB_Scan2D_Parameter2")->setCurrentIndex(0);
    Child<QLineEdit>(page, "ESBCEdit_Scan2D_V1start")->setText("100");
    Child<QLineEdit>(page, "ESBCEdit_Scan2D_V1stop")->setText(v1stop);
    Child<QLineEdit>(page, "ESBCEdit_Scan2D_V2start")->setText("0");
    Child<QLineEdit>(page, "ESBCEdit_Scan2D_V2stop")->setText(v2stop);
    Child<QSpinBox>(page, "ESBSEdit_Scan2D_N1steps")->setValue(n1);
    Child<QSpinBox>(page, "ESBSEdit_Scan2D_N2steps")->setValue(n2);
    Child<QComboBox>(page, "ESBRG_Scan2D_DispParam")->setCurrentIndex(display);
}

} // namespace

class WindowStudiesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString model_;

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        model_ = dir_.filePath("mass-filter.wb8");
        QVERIFY(QFile::copy(MORVIK_EXAMPLES "/mass-filter/mass-filter.wb8", model_));
        QFile::setPermissions(model_, QFile::ReadOwner | QFile::WriteOwner);
    }

    // A resolving-power map depends on the detector region, the bin width and the peak-width
    // level chosen on the splat-statistics page; the window's scan must use them as the runner
    // uses its options, to the same bytes.
    void scan2DTakesTheSplatPageSettingsAsTheRunnerDoes() {
        MainWindow w;
        w.Msgs().autoAnswer = true;
        w.Sim().random.Reseed(7);
        QVERIFY(w.LoadWorkBenchFile(model_));
        Child<QComboBox>(w, "ESBLB_RegionList")->setCurrentIndex(1);
        Child<QLineEdit>(w, "ESBCE_FlyStat_SamplingTime")->setText("0.05");
        Child<QComboBox>(w, "ESBRG_PeakWidthLevel")->setCurrentIndex(1);

        auto* page = w.findChild<Scan2DPage*>();
        QVERIFY(page);
        SetScan2D(*page, "130", 2, "10", 1, 0);
        QVERIFY(page->Start());
        const QString window = dir_.filePath("window.txt");
        QVERIFY(page->SaveTable(window));

        const auto runner = [&](const QString& out, const QStringList& extra) {
            QProcess p;
            p.start(MORVIK_CLI,
                    QStringList{"scan2d",     model_, "--seed",     "7",   "--signal1", "1",
                                "--param1",   "0",    "--v1-start", "100", "--v1-stop", "130",
                                "--n1",       "2",    "--signal2",  "2",   "--param2",  "0",
                                "--v2-start", "0",    "--v2-stop",  "10",  "--n2",      "1",
                                "--display",  "R",    "--out",      out} +
                        extra);
            return p.waitForFinished(120000) && p.exitCode() == 0;
        };
        const QString cli = dir_.filePath("cli.txt");
        QVERIFY(
            runner(cli, {"--region", "1", "--splat-sampling-us", "0.05", "--peak-level", "10"}));
        QVERIFY(!ReadAll(window).isEmpty());
        QCOMPARE(ReadAll(window), ReadAll(cli));
        // The scan read the splat page (this filter's ions leave the end of the rods and no
        // arrival peak forms, so the map itself cannot show it).
        const SplatSettings read = SplatSettingsFromStore(w.Sim().controls);
        QCOMPARE(read.Region, 1);
        QCOMPARE(read.SamplingTime, 0.05);
        QCOMPARE(read.Level, 10.0);
    }

    // The flying share over a grid, the window against the runner.
    void scan2DFlyingShareEqualsTheRunner() {
        MainWindow w;
        w.Msgs().autoAnswer = true;
        w.Sim().random.Reseed(3);
        QVERIFY(w.LoadWorkBenchFile(model_));
        auto* page = w.findChild<Scan2DPage*>();
        QVERIFY(page);
        SetScan2D(*page, "160", 3, "24", 2, 2);
        // On a laptop screen, with the scan's page in view: the window keeps its size.
        w.resize(1366, 768);
        w.show();
        w.findChild<QTabWidget*>("PageControl_Main")
            ->setCurrentWidget(page->parentWidget()->parentWidget());
        QApplication::processEvents();
        const QSize before = w.size();
        QVERIFY(page->Start());
        QApplication::processEvents();
        QCOMPARE(w.size(), before);
        const QString window = dir_.filePath("window-f.txt");
        QVERIFY(page->SaveTable(window));
        const QString cli = dir_.filePath("cli-f.txt");
        QProcess p;
        p.start(MORVIK_CLI,
                {"scan2d",     model_, "--seed",     "3",   "--signal1", "1",  "--param1",  "0",
                 "--v1-start", "100",  "--v1-stop",  "160", "--n1",      "3",  "--signal2", "2",
                 "--param2",   "0",    "--v2-start", "0",   "--v2-stop", "24", "--n2",      "2",
                 "--display",  "F",    "--out",      cli});
        QVERIFY(p.waitForFinished(120000) && p.exitCode() == 0);
        QVERIFY(ReadAll(window).contains("100")); // some cells transmit
        QCOMPARE(ReadAll(window), ReadAll(cli));
    }

    // Every page of the window opens and works on a 1366 × 768 laptop screen: the window does
    // not need more, does not grow by itself, and no caption is cut.
    void everyPageFitsALaptopScreen() {
        MainWindow w;
        w.Msgs().autoAnswer = true;
        QVERIFY(w.LoadWorkBenchFile(model_));
        w.resize(1366, 768);
        w.show();
        QApplication::processEvents();
        const QSize screen(1366, 768);
        QStringList problems;
        const auto check = [&](const QString& where) {
            QApplication::processEvents();
            const QSize need = w.minimumSizeHint().expandedTo(w.minimumSize());
            if (need.width() > screen.width() || need.height() > screen.height())
                problems
                    << QString("%1: needs %2 x %3").arg(where).arg(need.width()).arg(need.height());
            if (w.width() > screen.width() || w.height() > screen.height())
                problems
                    << QString("%1: grew to %2 x %3").arg(where).arg(w.width()).arg(w.height());
            for (QWidget* c : w.findChildren<QWidget*>()) {
                if (!c->isVisible() || c->window() != &w) continue;
                QString text;
                if (auto* b = qobject_cast<QAbstractButton*>(c))
                    text = b->text();
                else if (auto* l = qobject_cast<QLabel*>(c); l && !l->wordWrap())
                    text = l->text();
                if (text.isEmpty() || text.contains('<') || text.contains('\n')) continue;
                // A caption is cut when its widget is narrower than its own size hint needs.
                if (c->width() + 1 < c->minimumSizeHint().width() &&
                    c->width() < c->fontMetrics().horizontalAdvance(text))
                    problems << QString("%1: \"%2\" (%3) cut to %4 px of %5")
                                    .arg(where, text, c->objectName())
                                    .arg(c->width())
                                    .arg(c->minimumSizeHint().width());
            }
        };
        check("loaded");
        if (qEnvironmentVariableIsSet("MORVIK_DUMP_SIZES"))
            for (QWidget* c : w.findChildren<QWidget*>()) {
                const QSize m = c->minimumSizeHint().expandedTo(c->minimumSize());
                if (m.width() > 700 || m.height() > 500)
                    qInfo("%s %s parent %s: %d x %d", c->metaObject()->className(),
                          qPrintable(c->objectName()),
                          c->parentWidget() ? qPrintable(c->parentWidget()->objectName()) : "",
                          m.width(), m.height());
            }
        for (const char* tabs : {"PageControl_Main", "PageControl_Fly"}) {
            auto* tab = w.findChild<QTabWidget*>(tabs);
            QVERIFY(tab);
            for (int i = 0; i < tab->count(); ++i) {
                if (QString(tabs) == "PageControl_Fly") {
                    auto* main = w.findChild<QTabWidget*>("PageControl_Main");
                    for (int k = 0; k < main->count(); ++k)
                        if (main->widget(k)->isAncestorOf(tab) || main->widget(k) == tab)
                            main->setCurrentIndex(k);
                }
                tab->setCurrentIndex(i);
                check(tab->tabText(i));
            }
        }
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));
    }

    // The panel width the user dragged the splitter to and the phase chart's hand-set axis
    // limits come back with the model.
    void panelSizesAndChartLimitsAreKeptWithTheModel() {
        const QString saved = dir_.filePath("sizes.wb8");
        QList<int> dragged;
        QCPRange x, y;
        {
            MainWindow w;
            w.Msgs().autoAnswer = true;
            QVERIFY(w.LoadWorkBenchFile(model_));
            w.resize(1366, 768);
            w.show();
            QApplication::processEvents();
            auto* splitter = w.findChild<QSplitter*>("Splitter_Main");
            QVERIFY(splitter);
            splitter->setSizes({600, 700});
            dragged = splitter->sizes();
            QCOMPARE(dragged.front(), 600);
            auto* phase = w.findChild<PhaseSpacePage*>();
            phase->ScaleAxis(true, 0.5);
            phase->ScaleAxis(false, 2);
            x = phase->Chart().xAxis->range();
            y = phase->Chart().yAxis->range();
            QVERIFY(w.SaveWorkBenchFile(saved));
        }
        MainWindow w;
        w.Msgs().autoAnswer = true;
        w.resize(1366, 768);
        w.show();
        QApplication::processEvents();
        QVERIFY(w.LoadWorkBenchFile(saved));
        QCOMPARE(w.findChild<QSplitter*>("Splitter_Main")->sizes(), dragged);
        auto* phase = w.findChild<PhaseSpacePage*>();
        phase->Refresh(); // a hand-set range is not rescaled to the ions
        QCOMPARE(phase->Chart().xAxis->range().lower, x.lower);
        QCOMPARE(phase->Chart().xAxis->range().upper, x.upper);
        QCOMPARE(phase->Chart().yAxis->range().lower, y.lower);
        QCOMPARE(phase->Chart().yAxis->range().upper, y.upper);
    }

    // Between a study's start and end nothing waits for an answer; one summary follows.
    void aStudyIsNeverHaltedByADialog() {
        MainWindow w;
        w.Msgs().autoAnswer = true;
        QVERIFY(w.LoadWorkBenchFile(model_));
        auto* page = w.findChild<Scan2DPage*>();
        QVERIFY(page);
        const int before = w.Msgs().autoAnswered;
        emit page->RunningChanged(true);
        w.Msgs().ShowError("PAUSE in routine AdvanceBoundary\r\nboundary was not crrossed");
        w.Msgs().ShowWarning("a warning");
        QVERIFY(w.Msgs().AskYesNo("Proceed?"));
        QCOMPARE(w.Msgs().autoAnswered, before);
        emit page->RunningChanged(false);
        QCOMPARE(w.Msgs().autoAnswered, before + 1);
        QVERIFY(w.Msgs().LogLines().back().find("Every one of them is in the log.") !=
                std::string::npos);
    }
};

QTEST_MAIN(WindowStudiesTest)
#include "WindowStudiesTest.moc"
