// Drives the real main window under the offscreen platform.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <qcustomplot.h>

#include "core/text/LineGrammar.h"
#include "regions/Region.h"
#include "signals/Signal.h"
#include "ui/Charts.h"
#include "ui/Dialogs.h"
#include "ui/FormBuilder.h"
#include "ui/ImageChargePage.h"
#include "ui/MainWindow.h"
#include "ui/ParameterGrid.h"
#include "ui/PoincarePage.h"
#include "ui/SectionViewWidget.h"
#include "ui/WindowPage.h"

using namespace morvik;
using namespace morvik::ui;

class MainWindowTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;
    QString model_;

    std::unique_ptr<MainWindow> Open() {
        auto w = std::make_unique<MainWindow>();
        w->Msgs().autoAnswer = true;
        w->show();
        if (!w->LoadWorkBenchFile(model_)) return nullptr;
        return w;
    }

    // A reset window whose view shows one ion in a colour of its own; the others wait to be
    // born, so nothing covers it.
    static TIon& LoneIon(MainWindow& w) {
        w.ResetSimulation();
        w.View().Repaint();
        auto& store = w.Sim().IonStore();
        for (int i = 1; i < w.Sim().run.TotalIons; ++i)
            store[static_cast<std::size_t>(i)].State[0] = 1e9;
        TIon& ion = store[0];
        ion.Color = 0xFF00FF;
        return ion;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        model_ = dir_.filePath("trap.wb8");
        QVERIFY(QFile::copy(MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8", model_));
        QFile::setPermissions(model_, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Every setting the runner's readers know has its widget in a new window, by its control
    // name, showing the declared default and the declared items.
    void everyDeclaredSettingHasItsWidget() {
        MainWindow w;
        // Kept in the work bench by the window, shown in the settings dialog or not at all.
        const QStringList storedOnly = {form::ESB_IntegrationStep.name};
        qsizetype widgets = 0;
        for (const FormControl* control : AllSettings()) {
            if (storedOnly.contains(control->name)) continue;
            const QList<QWidget*> found = w.findChildren<QWidget*>(control->name);
            QVERIFY2(found.size() == 1, control->name);
            ++widgets;
            QWidget* widget = found.front();
            if (auto* e = qobject_cast<QLineEdit*>(widget)) {
                QVERIFY2(e->text() == FormDefault(*control), control->name);
            } else if (auto* n = qobject_cast<QSpinBox*>(widget)) {
                QVERIFY2(n->value() == control->value, control->name);
                QVERIFY2(n->minimum() == control->min, control->name);
            } else if (auto* c = qobject_cast<QComboBox*>(widget)) {
                if (control->items.empty()) continue; // filled from the model
                QVERIFY2(c->currentIndex() == control->value, control->name);
                QVERIFY2(c->count() == static_cast<int>(control->items.size()), control->name);
                for (int i = 0; i < c->count(); ++i)
                    QVERIFY2(c->itemText(i) == control->items[static_cast<std::size_t>(i)],
                             control->name);
            } else if (auto* b = qobject_cast<QCheckBox*>(widget)) {
                QVERIFY2(b->isChecked() == (control->value != 0), control->name);
            } else {
                QFAIL(control->name);
            }
        }
        QCOMPARE(widgets, static_cast<qsizetype>(AllSettings().size()) - storedOnly.size());
    }

    // The page table is the window's tabs: each page in its tab group, in the table's order,
    // under its caption, and answering the window's hooks as a WindowPage.
    void everyRegisteredPageIsATab() {
        MainWindow w;
        QTabWidget* groups[] = {w.findChild<QTabWidget*>("PageControl_Fly"),
                                w.findChild<QTabWidget*>("PageControl_Main")};
        QVERIFY(groups[0] && groups[1]);
        int last[2] = {-1, -1};
        for (const WindowPageKind& kind : WindowPages()) {
            const int g = kind.tabs == PageTabs::Fly ? 0 : 1;
            int index = -1;
            for (int i = 0; i < groups[g]->count(); ++i)
                if (groups[g]->tabText(i) == kind.tab) index = i;
            QVERIFY2(index > last[g], kind.tab);
            last[g] = index;
            auto* scroll = qobject_cast<QScrollArea*>(groups[g]->widget(index));
            QVERIFY2(scroll && dynamic_cast<WindowPage*>(scroll->widget()), kind.tab);
        }
    }

    void editsReachTheModelAndEnableSave() {
        auto w = Open();
        QVERIFY(w);
        w->saveAction()->setEnabled(false);
        QVERIFY(w->Select({SelRegion, 1, 0}));
        ParameterGrid& grid = w->Grid();
        QVERIFY(grid.RowOf("Xo [mm]") >= 0);
        QCOMPARE(grid.Edit("Xo [mm]", "1,5"), EditResult::Changed);
        QCOMPARE(w->Sim().Regions[1].Origin.x, 1.5);
        QVERIFY(w->saveAction()->isEnabled());

        // A failed number changes nothing and does not enable Save.
        w->saveAction()->setEnabled(false);
        QCOMPARE(grid.Edit("Xo [mm]", "abc"), EditResult::Unchanged);
        QCOMPARE(w->Sim().Regions[1].Origin.x, 1.5);
        QVERIFY(!w->saveAction()->isEnabled());

        // A boolean applies at once through its check box.
        auto* box = qobject_cast<QCheckBox*>(grid.cellWidget(grid.RowOf("Enabled"), 1));
        QVERIFY(box);
        box->setChecked(false);
        QVERIFY(!w->Sim().Regions[1].Enabled);

        // A signal's kind through its picture combo.
        QVERIFY(w->Select({SelSignal, 1, 0}));
        auto* combo = qobject_cast<QComboBox*>(grid.cellWidget(grid.RowOf("SignalType"), 1));
        QVERIFY(combo);
        QCOMPARE(combo->currentText(), QString("COSine"));
        combo->setCurrentText("SquareWave");
        emit combo->activated(combo->currentIndex());
        QCOMPARE(int(w->Sim().Signals[1].SignalType), 2);
    }

    void recordsTheTrajectory() {
        auto w = Open();
        QVERIFY(w);
        w->ResetSimulation();
        w->findChild<QLineEdit*>("ESB_Tstop_ms")->setText("0.002");
        w->findChild<QLineEdit*>("ESB_SamplingStep1")->setText("1000");
        auto* record = w->findChild<QCheckBox*>("ESBCB_RecordTRJ");
        QVERIFY(record);
        record->setChecked(true);
        QVERIFY(w->Sim().run.RecordTrajectories);
        w->FlyIons();
        record->setChecked(false);
        const QFileInfo trj(dir_.filePath("trap.trj"));
        QVERIFY(trj.exists());
        const qint64 ions = w->Sim().run.TotalIons;
        // Header, then one record per sample: after the first step, at 1 µs and at 2 µs.
        QCOMPARE(trj.size(), 28 + 4 * ions + 3 * (8 + 56 * ions));
    }

    void secularCalculator() {
        // Square wave, a = 0: q = 0.5 is stable, q = 0.8 is not.
        BetaCalculator calc;
        auto* v = calc.findChild<QLineEdit*>("ESBEdit_V_RF");
        auto* u = calc.findChild<QLineEdit*>("ESBEdit_U_DC");
        QTest::mouseDClick(v, Qt::LeftButton); // voltages → q and a
        v->setText("0.5");
        u->setText("0");
        calc.Recalculate();
        QVERIFY(calc.BetaText() != "Unstable");
        v->setText("0.8");
        calc.Recalculate();
        QCOMPARE(calc.BetaText(), QString("Unstable"));
        // Back to voltages and again to q gives the same q.
        v->setText("0.5");
        QTest::mouseDClick(v, Qt::LeftButton);
        QTest::mouseDClick(v, Qt::LeftButton);
        QCOMPARE(ParseDouble(v->text().toStdString()), 0.5);
    }

    void flyWithStopAndSaveReload() {
        auto w = Open();
        QVERIFY(w);
        w->ResetSimulation();
        auto* tstop = w->findChild<QLineEdit*>("ESB_Tstop_ms");
        auto* step = w->findChild<QLineEdit*>("ESB_SamplingStep1");
        tstop->setText("1");
        step->setText("1000");
        // Stop is pressed from the event loop at the first sample the run hands to the window.
        QTimer::singleShot(0, w.get(), [&] {
            auto* stop = w->findChild<QPushButton*>("BTN_StopFly");
            QVERIFY(stop->isVisible());
            stop->click();
        });
        const FlyResult r = w->FlyIons();
        QVERIFY(w->Sim().run.SimTime > 0);
        QVERIFY(w->Sim().run.SimTime < 1000.0);
        QCOMPARE(w->findChild<QLabel*>("Label_SimulationTime")->text(),
                 QString::fromStdString(r.TofText));
        QVERIFY(w->findChild<QPushButton*>("BTN_FlyIons")->isVisible());
        QCOMPARE(ParseDouble(tstop->text().toStdString()) * 1000, w->Sim().run.SimTime);

        const QString screenshot = dir_.filePath("main-window.png");
        QVERIFY(w->grab().save(screenshot));
        if (qEnvironmentVariableIsSet("MORVIK_SCREENSHOT"))
            w->grab().save(qEnvironmentVariable("MORVIK_SCREENSHOT"));

        const QString first = dir_.filePath("first.wb8");
        const QString second = dir_.filePath("second.wb8");
        QVERIFY(w->SaveWorkBenchFile(first));
        // The example names no integration step: the window flies it with 31.25 ns, not with
        // its reference signal's step, and keeps that in the model.
        QCOMPARE(w->Sim().controls.Number(form::ESB_IntegrationStep.name, 0), 31.25);
        QVERIFY(w->LoadWorkBenchFile(first));
        QVERIFY(w->SaveWorkBenchFile(second));
        QFile a(first), b(second);
        QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        QByteArray ta = a.readAll(), tb = b.readAll();
        ta.replace("first.wb8", "X");
        tb.replace("second.wb8", "X");
        QCOMPARE(ta, tb);
    }

    void viewControlsTravelWithTheModel() {
        const QString saved = dir_.filePath("controls.wb8");
        {
            auto w = Open();
            QVERIFY(w);
            w->findChild<QCheckBox*>("CB_DisplayColorScale")->setChecked(true);
            w->findChild<QComboBox*>("ESBRG_ColorScheme")->setCurrentIndex(1);
            w->findChild<QComboBox*>("CB_PreviewVariable")->setCurrentIndex(3);
            w->findChild<QCheckBox*>("ESBCB_Fly_PStyle")->setChecked(true);
            w->findChild<QLineEdit*>("ESB_Tstop_ms")->setText("0.25");
            QVERIFY(w->SaveWorkBenchFile(saved));
        }
        auto w = std::make_unique<MainWindow>();
        w->Msgs().autoAnswer = true;
        w->show();
        QVERIFY(w->LoadWorkBenchFile(saved));
        QVERIFY(w->findChild<QCheckBox*>("CB_DisplayColorScale")->isChecked());
        QCOMPARE(w->findChild<QComboBox*>("CB_PreviewVariable")->currentIndex(), 3);
        QCOMPARE(w->findChild<QLineEdit*>("ESB_Tstop_ms")->text(), QString("0.25"));
        // The restored controls reach the view, not only the widgets.
        QVERIFY(w->View().Scale().shown);
        QCOMPARE(w->View().Scale().scheme, 1);
        QCOMPARE(w->View().Options().variable, 3);
        QVERIFY(w->View().Options().boxes);
    }

    void recordedTrajectoryIsReplayedOverTheMap() {
        auto w = Open();
        QVERIFY(w);
        w->ResetSimulation();
        auto* record = w->findChild<QCheckBox*>("ESBCB_RecordTRJ");
        record->setChecked(true);
        QVERIFY(record->isChecked());
        w->findChild<QLineEdit*>("ESB_Tstop_ms")->setText("0.02");
        w->findChild<QLineEdit*>("ESB_SamplingStep1")->setText("1000");
        w->FlyIons();
        record->setChecked(false);
        SectionViewWidget& view = w->View();
        view.Repaint();
        QVERIFY(view.Replaying());
        QTRY_VERIFY_WITH_TIMEOUT(!view.Replaying(), 20000);
        QVERIFY(view.ReplayedFrames() >= 2);
        QVERIFY(!view.Snapshot().isNull());
    }

    void liveFramesLeaveEveryTraceWhenKept() {
        auto w = Open();
        QVERIFY(w);
        SectionViewWidget& view = w->View();
        TIon& ion = LoneIon(*w);
        view.keep = true;
        const ViewWindow& window = view.Navigator().Current();
        const double span = 20 * window.hStep; // twenty pixels along the view
        const std::array<double, 3> x0 = {ion.State[1], ion.State[2], ion.State[3]};
        std::vector<QPoint> marks;
        // Two samples close together (the second is usually not shown while a run is drawn
        // live) and the end of the run, each with the ion elsewhere.
        for (int n = 0; n < 3; ++n) {
            ion.State[1] = x0[0] + n * span;
            ion.State[2] = x0[1] + n * span;
            ion.State[3] = x0[2] + n * span;
            int c = 0, r = 0;
            if (!window.Project({ion.State[1], ion.State[2], ion.State[3]}, c, r))
                QSKIP("the ion's places are not in this view");
            marks.push_back({c - window.x0, r - window.y0});
            if (n < 2)
                view.RedrawIonsLive();
            else
                view.RedrawIons();
        }
        const QImage& picture = view.Picture();
        for (const QPoint& m : marks) {
            QVERIFY(picture.rect().contains(m));
            QCOMPARE(picture.pixelColor(m).rgb(), ModelColour(ion.Color).rgb());
        }
    }

    // A view whose page is in the back draws no live frames, and shows the ions where they are
    // once its page comes to the front.
    void hiddenViewDrawsNoFramesUntilShown() {
        auto w = Open();
        QVERIFY(w);
        SectionViewWidget& view = w->View();
        TIon& ion = LoneIon(*w);
        const ViewWindow& window = view.Navigator().Current();
        ion.State[1] += 20 * window.hStep;
        ion.State[2] += 20 * window.hStep;
        ion.State[3] += 20 * window.hStep;
        int c = 0, r = 0;
        if (!window.Project({ion.State[1], ion.State[2], ion.State[3]}, c, r))
            QSKIP("the ion's place is not in this view");
        const QPoint mark{c - window.x0, r - window.y0};
        auto* pages = w->findChild<QTabWidget*>("PageControl_Main");
        QVERIFY(pages && pages->count() > 1);
        const int fly = pages->currentIndex();
        pages->setCurrentIndex(fly == 0 ? 1 : 0);
        QVERIFY(!view.isVisible());
        view.RedrawIonsLive();
        QVERIFY(view.Picture().pixelColor(mark).rgb() != ModelColour(ion.Color).rgb());
        pages->setCurrentIndex(fly);
        QVERIFY(view.isVisible());
        QCOMPARE(view.Picture().pixelColor(mark).rgb(), ModelColour(ion.Color).rgb());
    }

    void digitalReferenceShowsTheDDSPanel() {
        const QString model = dir_.filePath("digital.wb8");
        QVERIFY(QFile::copy(MORVIK_EXAMPLES "/digital-trap/digital-trap.wb8", model));
        QFile::setPermissions(model, QFile::ReadOwner | QFile::WriteOwner);
        auto w = std::make_unique<MainWindow>();
        w->Msgs().autoAnswer = true;
        w->show();
        QVERIFY(w->LoadWorkBenchFile(model));
        QVERIFY(w->findChild<QWidget*>("Panel_DDS")->isVisible());
        auto* dds = w->findChild<QSpinBox*>("ESBEdit_DDS");
        QCOMPARE(dds->value(), 128);
        dds->setValue(256);
        emit dds->editingFinished();
        QCOMPARE(w->Sim().run.StepsPerPeriod, 256);
        // The typed steps survive a reset and a save and load.
        w->ResetSimulation();
        QCOMPARE(w->Sim().run.StepsPerPeriod, 256);
        QVERIFY(w->SaveWorkBenchFile(model));
        QVERIFY(w->LoadWorkBenchFile(model));
        QCOMPARE(w->Sim().run.StepsPerPeriod, 256);
        QCOMPARE(dds->value(), 256);

        // The paul trap's cosine reference hides it again.
        QVERIFY(w->LoadWorkBenchFile(model_));
        QVERIFY(!w->findChild<QWidget*>("Panel_DDS")->isVisible());
    }

    void poincareSectionCollectsCrossingsOfTheRun() {
        auto w = Open();
        QVERIFY(w);
        w->ResetSimulation();
        auto* page = w->findChild<PoincarePage*>("PoincareSection");
        QVERIFY(page);
        // The trapped ions oscillate through the plane z = 0.
        w->findChild<QCheckBox*>("CB_ConditionsON")->setChecked(true);
        w->findChild<QComboBox*>("ESBRG_AxisSection")->setCurrentIndex(2);
        w->findChild<QLineEdit*>("ESB_Tstop_ms")->setText("0.02");
        w->FlyIons();
        QVERIFY(page->Crossings() > 0);
        QVERIFY(page->Chart(2)->graphCount() > 0);
        page->Clean();
        QCOMPARE(page->Crossings(), 0);
    }

    void imageChargeRecordsTheWindowsRuns() {
        const QString model = dir_.filePath("penning.wb8");
        QVERIFY(QFile::copy(MORVIK_EXAMPLES "/penning-trap/penning-trap.wb8", model));
        QFile::setPermissions(model, QFile::ReadOwner | QFile::WriteOwner);
        auto w = std::make_unique<MainWindow>();
        w->Msgs().autoAnswer = true;
        w->show();
        QVERIFY(w->LoadWorkBenchFile(model));
        auto* page = w->findChild<ImageChargePage*>("ImageCharge");
        QVERIFY(page);
        QVERIFY(page->SetRecording(true));
        w->findChild<QLineEdit*>("ESB_Tstop_ms")->setText("0.01");
        w->FlyIons();
        QVERIFY(!page->Recorder().Series().empty());
        QVERIFY(page->Recorder().Series()[0].size() > 2);
        // A reset starts a new record.
        w->ResetSimulation();
        QVERIFY(page->Recorder().Series().empty() || page->Recorder().Series()[0].empty());
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
