// Drives the cross-section dialog and the module windows under the offscreen platform.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>
#include <qcustomplot.h>

#include "core/Messages.h"
#include "core/Units.h"
#include "fields/grids/Grid.h"
#include "regions/Region.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "ui/CrossSectionDialog.h"
#include "ui/ToolWindows.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

// Types into a line edit and leaves it, as a user does.
void Type(QWidget* window, const char* name, const QString& text) {
    // QtTest's QVERIFY2 leaves only this helper when the field is missing, so the failure is
    // recorded but the calling test carries on and fails at its next check.
    auto* edit = window->findChild<QLineEdit*>(name);
    QVERIFY2(edit, name);
    edit->setText(text);
    // setText does not raise editingFinished, so the signal is emitted by hand. That makes the
    // dialog check and take the value just as it would when the user tabs out of the field.
    emit edit->editingFinished();
}

// Looks for a button by its visible caption among all buttons under the named group box. Returns
// nullptr when the group box or the caption is not found. The tests use the result straight away,
// so a caption must match the widget's text exactly, e.g. "Langevine".
QAbstractButton* Radio(QWidget* window, const char* group, const QString& text) {
    auto* box = window->findChild<QGroupBox*>(group);
    if (!box) return nullptr;
    for (auto* b : box->findChildren<QAbstractButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// QCustomPlot's plot layout holds the title row, when there is one, at cell (0, 0). When that cell
// holds something else, such as the axis rect, qobject_cast gives null and this returns an empty
// string.
QString Title(QCustomPlot* plot) {
    auto* t = qobject_cast<QCPTextElement*>(plot->plotLayout()->element(0, 0));
    return t ? t->text() : QString();
}

// Names come in graph index order, so a comparison with a QStringList also checks the order of the
// series.
QStringList SeriesNames(QCustomPlot* plot) {
    QStringList names;
    for (int i = 0; i < plot->graphCount(); ++i)
        names << plot->graph(i)->name();
    return names;
}

// Pictures of the windows for a look by eye, when asked for.
void Screenshot(QWidget* w, const char* name) {
    // Does nothing unless the variable is set, so normal test runs write no files. The widget is
    // shown first so that grab renders it laid out at its real size.
    if (!qEnvironmentVariableIsSet("MORVIK_SCREENSHOT_DIR")) return;
    w->show();
    w->grab().save(qEnvironmentVariable("MORVIK_SCREENSHOT_DIR") + "/" + name + ".png");
}

// Gives an empty array when the file cannot be opened, so a later comparison fails instead of
// reading a closed file.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Each slot builds its own Simulation on a fresh RecordingMessages. The message counts a slot
// checks therefore start at zero and are not affected by earlier slots.
class DialogsTest : public QObject {
    Q_OBJECT
private:
    // One scratch folder is shared by every slot and removed with the test object. Slots write to
    // different file names so they do not overwrite each other.
    QTemporaryDir dir_;

    // MORVIK_EXAMPLES is joined to the relative path as a string literal at compile time. The
    // result is LoadWorkBench's success flag.
    static bool Load(Simulation& sim, const char* relative) {
        return LoadWorkBench(sim, std::string(MORVIK_EXAMPLES "/") + relative);
    }

private slots:
    // Runs once before any other slot. Every later export and save writes into this folder.
    void initTestCase() { QVERIFY(dir_.isValid()); }

    // Items live in 1-based slots: after loading, Count() is 1 and the loaded item is
    // CSections[1]. The dialog edits a copy that reaches the slot only through Apply.
    void applyPutsTheEditedModelIntoTheSlot() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        QCOMPARE(sim.CSections.Count(), 1);
        CrossSectionDialog dlg(sim);
        QCOMPARE(dlg.windowTitle(), QString("Cross Section Properties Dialog"));
        auto* tree = dlg.findChild<QTreeWidget*>("CS_Tree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QVERIFY(tree->topLevelItem(0)->text(0).contains("Reserpine in helium"));
        QVERIFY(dlg.findChild<QLabel*>("Label_NoCSdata")->isHidden());
        QVERIFY(Radio(&dlg, "RG_CSdataType", "Hard Sphere")->isChecked());

        auto* apply = dlg.findChild<QPushButton*>("BTN_ApplyCS");
        // Apply starts disabled because nothing has been edited yet. Picking another model enables
        // it, and a successful Apply disables it again.
        QVERIFY(!apply->isEnabled());
        Radio(&dlg, "RG_CSdataType", "Langevine")->click();
        QVERIFY(apply->isEnabled());
        Type(&dlg, "ESBEdit_RefCS", "150");
        Type(&dlg, "ESBEdit_Vref", "0.2");
        Type(&dlg, "Edit_CSdescription", "capture");
        // Nothing reaches the model before Apply.
        QCOMPARE(sim.CSections[1].Model, int(ModelHardSphere));
        apply->click();
        const TCSection& cs = sim.CSections[1];
        QCOMPARE(cs.Model, int(ModelLangevin));
        QCOMPARE(cs.RefCS, 150.0);
        QCOMPARE(cs.Vref, 0.2);
        QCOMPARE(cs.Title, std::string("capture"));
        QVERIFY(!apply->isEnabled());
        // The tree caption is rebuilt from the applied title, so it shows "capture" only after
        // Apply.
        QVERIFY(tree->topLevelItem(0)->text(0).contains("capture"));

        // The equation model gets its tables for the bench's gas at once.
        Radio(&dlg, "RG_CSdataType", "Equation")->click();
        Radio(&dlg, "RG_Equation", "1")->click();
        Type(&dlg, "ESBEdit_C0", "90");
        Type(&dlg, "ESBEdit_C1", "0");
        Screenshot(&dlg, "cs-equation");
        apply->click();
        QCOMPARE(sim.CSections[1].CSequation, 1);
        QCOMPARE(sim.CSections[1].CScoeffs[0], 90.0);
        // Applying the equation model builds its tables at once. NeedsTables is false for region
        // 0's buffer temperature and buffer mass in Da, so a run on that region needs no rebuild.
        QVERIFY(sim.CSections[1].TablesReady);
        const TARegion& bench = sim.Regions[0];
        QVERIFY(!sim.CSections[1].NeedsTables(bench.BufferTempreture,
                                              units::MassToDa(bench.BufferMass)));
        QCOMPARE(msgs.CountShown(MessageLevel::Error), 0u);

        // While ions fly the items stay as they are.
        sim.run.FlyRunning = true;
        // With FlyRunning set, Apply returns false and AddNew returns 0. Each refusal shows one
        // warning, hence the count of 2 below, and the slot keeps ModelEquation.
        Radio(&dlg, "RG_CSdataType", "No Collisions")->click();
        QVERIFY(!dlg.Apply());
        QCOMPARE(dlg.AddNew(), 0);
        QCOMPARE(sim.CSections.Count(), 1);
        QCOMPARE(sim.CSections[1].Model, int(ModelEquation));
        QCOMPARE(msgs.CountShown(MessageLevel::Warning), 2u);
        sim.run.FlyRunning = false;
        // The No Collisions choice is still pending in the dialog, so the same edit applies once
        // the run has stopped.
        QVERIFY(dlg.Apply());
        QCOMPARE(sim.CSections[1].Model, int(ModelNoCollisions));
    }

    // For each bad entry the dialog shows exactly one error and puts back the field's previous
    // text. The working copy keeps its values throughout.
    void badNumbersAreRefusedWithAMessage() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        CrossSectionDialog dlg(sim);
        Radio(&dlg, "RG_CSdataType", "Langevine")->click();
        // Edited() is the dialog's working copy, not the slot. The values are kept here to prove
        // below that no refused entry got into it.
        const double refcs = dlg.Edited().RefCS, mbuffer = dlg.Edited().Mbuffer;
        struct Case {
            const char* edit;
            const char* text;
        };
        // The cases are text that is not a number, a negative cross section, a zero buffer mass,
        // NaN, and Vmax and VionRange values that the dialog treats as out of range.
        for (Case c : {Case{"ESBEdit_RefCS", "abc"}, Case{"ESBEdit_RefCS", "-5"},
                       Case{"ESBEdit_Mbuffer", "0"}, Case{"ESBEdit_Tbuffer", "nan"},
                       Case{"ESBEdit_Vmax", "0.001"}, Case{"ESBEdit_VionRange", "1e9"}}) {
            const auto errors = msgs.CountShown(MessageLevel::Error);
            auto* edit = dlg.findChild<QLineEdit*>(c.edit);
            const QString before = edit->text();
            Type(&dlg, c.edit, c.text);
            // Exactly one new error per case, measured against the count taken just before typing.
            QCOMPARE(msgs.CountShown(MessageLevel::Error), errors + 1);
            QCOMPARE(edit->text(), before);
        }
        QCOMPARE(dlg.Edited().RefCS, refcs);
        QCOMPARE(dlg.Edited().Mbuffer, mbuffer);
    }

    // With no items the no-data label is visible and SelectedSlot is 0, meaning nothing is
    // selected.
    void addNewStartsFromAnEmptyModel() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        CrossSectionDialog dlg(sim);
        QVERIFY(!dlg.findChild<QLabel*>("Label_NoCSdata")->isHidden());
        QCOMPARE(dlg.SelectedSlot(), 0);
        QSignalSpy changed(&dlg, &CrossSectionDialog::itemsChanged);
        // The first item gets slot 1 and a title made of its slot number, "_", and its model name,
        // here "1_NoCollisions".
        dlg.findChild<QPushButton*>("BTN_AddNewCS")->click();
        QCOMPARE(sim.CSections.Count(), 1);
        QCOMPARE(sim.CSections[1].Title, std::string("1_NoCollisions"));
        QVERIFY(dlg.findChild<QLabel*>("Label_NoCSdata")->isHidden());
        Radio(&dlg, "RG_CSdataType", "Hard Sphere")->click();
        // AddNew returns the new slot number. Before item 2 is created, the pending Hard Sphere
        // change on item 1 is put to the user and accepted. That makes three itemsChanged signals
        // in all (first add, apply to item 1, second add) and leaves item 1 as ModelHardSphere.
        QCOMPARE(dlg.AddNew(), 2);
        QCOMPARE(sim.CSections[2].Title, std::string("2_HardSphere"));
        // Item 1's change was offered for applying when item 2 was made; the recorder said yes.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(sim.CSections[1].Model, int(ModelHardSphere));

        // Leaving an item with a change the user declines keeps the item as it was.
        Type(&dlg, "ESBEdit_Mbuffer", "40");
        // The queued No answers the next question the dialog asks, here whether to apply the
        // Mbuffer edit before leaving item 2.
        msgs.scriptedAnswers.push_back(DialogAnswer::No);
        // SelectItem still succeeds when the change is declined. Item 2 keeps its Mbuffer of 28
        // and the typed 40 is dropped.
        QVERIFY(dlg.SelectItem(1));
        QCOMPARE(sim.CSections[2].Mbuffer, 28.0);
        // Slot 3 does not exist with two items, so the selection is refused.
        QVERIFY(!dlg.SelectItem(3));
    }

    void chartsAndTheirExport() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        CrossSectionDialog dlg(sim);
        // SetIon takes the ion mass in Da and its own cross section. The labels show both with two
        // decimals: "609.00 [Da]" and "is 280.00".
        dlg.SetIon(609, 280);
        auto* cs = dlg.findChild<QCustomPlot*>("CSChart");
        QCOMPARE(Title(cs), QString("Velocity Dependent Cros Section"));
        QCOMPARE(cs->xAxis->label(), QString("Velocity, [km/s]"));
        QVERIFY(cs->graph(0)->dataCount() > 10);
        QCOMPARE(dlg.findChild<QLabel*>("Label_IonMass")->text(),
                 QString("Ion Mass = 609.00 [Da]"));
        QVERIFY(dlg.findChild<QLabel*>("Label_StandardCS")->text().endsWith("is 280.00"));

        auto* pages = dlg.findChild<QTabWidget*>("PageControl_CSplots");
        QCOMPARE(pages->tabText(0), QString("CS(Vrel)"));
        pages->setCurrentIndex(1);
        QCOMPARE(pages->tabText(1), QString("PC(Vion)"));
        auto* sigma = dlg.findChild<QCustomPlot*>("SigmaChart");
        auto* prob = dlg.findChild<QCustomPlot*>("ProbChart");
        QCOMPARE(Title(sigma), QString("Sigma integral"));
        QCOMPARE(sigma->xAxis->label(), QString("Velocity Squared, [Vt units]"));
        QCOMPARE(SeriesNames(sigma), QStringList({"Sigma", "Spline", "Inverse"}));
        QCOMPARE(Title(prob), QString("Probability integral"));
        QCOMPARE(prob->xAxis->label(), QString("Vion, [Vt units]"));
        QCOMPARE(SeriesNames(prob), QStringList({"Prob", "Spline"}));
        QVERIFY(sigma->graph(2)->dataCount() > 10);
        QVERIFY(prob->graph(0)->dataCount() > 10);
        pages->setCurrentIndex(2);
        QCOMPARE(pages->tabText(2), QString("Cumulative"));
        auto* cum = dlg.findChild<QCustomPlot*>("CumulativeChart");
        QCOMPARE(Title(cum), QString("Cummulative probability"));
        QCOMPARE(cum->xAxis->label(), QString("Vbuff/Vt"));
        // The cumulative chart always has 500 points, unlike the other charts, which are only
        // required to have more than 10.
        QCOMPARE(cum->graph(0)->dataCount(), 500);
        Screenshot(&dlg, "cs-cumulative");
        pages->setCurrentIndex(1);
        Screenshot(&dlg, "cs-integrals");
        pages->setCurrentIndex(0);
        Screenshot(&dlg, "cs-dialog");

        QVERIFY(dlg.findChild<QPushButton*>("BTN_CSplot_Save"));
        const QString path = dir_.filePath("CSdata.txt");
        // The export writes the CS(Vrel) chart as four header lines, one line per chart point,
        // then "end", all with CR LF line ends.
        QVERIFY(dlg.ExportChart(path));
        const QByteArray text = ReadAll(path);
        QVERIFY(text.startsWith("% CS data title: Reserpine in helium\r\n"
                                "% From File: no file\r\n"
                                "%-----------------------------------------------\r\n"
                                "% Vr,[m/s]\t CS,[sqA]\r\n"));
        QVERIFY(text.endsWith(" \r\nend\r\n"));
        // 4 header lines + one line per point of graph 0 + the "end" line. The next check proves
        // no line ends with a bare LF.
        QCOMPARE(text.count("\r\n"), 4 + cs->graph(0)->dataCount() + 1);
        QCOMPARE(text.count('\n'), text.count("\r\n"));
        // The hard sphere draws the ion's own cross section at every speed.
        QVERIFY(text.contains("  2.80000000000000E+002 \r\n"));

        // A folder that does not exist: an error, no crash.
        const auto errors = msgs.CountShown(MessageLevel::Error);
        // A missing folder makes ExportChart return false and show exactly one error.
        QVERIFY(!dlg.ExportChart(dir_.filePath("no/such/folder/x.txt")));
        QCOMPARE(msgs.CountShown(MessageLevel::Error), errors + 1);
    }

    // The soft sphere's and the diffusion model's own edits reach the item on Apply; the soft
    // sphere's curve falls as v^(1-2ω) from the ion's own cross section at the diameter 0, and
    // edits out of the models' ranges are refused.
    void softSphereAndDiffusionPages() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        CrossSectionDialog dlg(sim);
        // The ion's cross section is set to 100 so the curve's scale is known, matching the
        // soft-sphere statement above.
        dlg.SetIon(100, 100);
        Radio(&dlg, "RG_CSdataType", "Variable Soft Sphere")->click();
        Type(&dlg, "ESBEdit_VssOmega", "0.75");
        Type(&dlg, "ESBEdit_VssAlpha", "1.5");
        Type(&dlg, "ESBEdit_VssTref", "300");
        const auto errors = msgs.CountShown(MessageLevel::Error);
        // Omega 1.5 and alpha 0 are both refused with one error each. The 0.75 and 1.5 typed
        // earlier stay in the working copy and are the values applied below.
        Type(&dlg, "ESBEdit_VssOmega", "1.5");
        Type(&dlg, "ESBEdit_VssAlpha", "0");
        QCOMPARE(msgs.CountShown(MessageLevel::Error), errors + 2);
        dlg.findChild<QPushButton*>("BTN_ApplyCS")->click();
        const TCSection& cs = sim.CSections[1];
        QCOMPARE(cs.Model, int(ModelVariableSoftSphere));
        QCOMPARE(cs.VssOmega, 0.75);
        QCOMPARE(cs.VssAlpha, 1.5);
        QCOMPARE(cs.VssTref, 300.0);
        QVERIFY(cs.TablesReady);
        const auto chart = dlg.findChild<QCustomPlot*>("CSChart")->graph(0)->data();
        const auto first = chart->at(10), last = chart->at(chart->size() - 1);
        // With omega 0.75 the exponent is 1 − 2·0.75 = −0.5. The ratio of the last point's value
        // to point 10's value must equal the ratio of their speeds raised to −0.5, to within 1e-9.
        QVERIFY(std::fabs(last->value / first->value - std::pow(last->key / first->key, -0.5)) <
                1e-9);
        Screenshot(&dlg, "cs-soft-sphere");

        Radio(&dlg, "RG_CSdataType", "Statistical Diffusion")->click();
        Type(&dlg, "ESBEdit_SdsK0", "1.85");
        dlg.findChild<QPushButton*>("BTN_ApplyCS")->click();
        QCOMPARE(sim.CSections[1].Model, int(ModelStatisticalDiffusion));
        QCOMPARE(sim.CSections[1].SdsK0, 1.85);
    }

    void dataFilePage() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        // Setting the workbench folder to the scratch folder makes the data files written there
        // count as being in the model's folder. That is why loading them gives no warning below.
        sim.workbench.Folder = dir_.path().toStdString();
        CrossSectionDialog dlg(sim);
        Radio(&dlg, "RG_CSdataType", "Data File")->click();
        auto* noData = dlg.findChild<QLabel*>("Label_NoDataPoints");
        QVERIFY(!noData->isHidden());
        QVERIFY(noData->text().contains("a general Hard Sphere model."));

        const QString file = dir_.filePath("helium.txt");
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // A comment line, three speed/cross-section pairs and an "end" marker, which loads as
            // 3 data points.
            f.write("% made by hand\r\n100 300\r\n1000 200\r\n3000 150\r\nend\r\n");
        }
        QVERIFY(dlg.LoadDataFile(file));
        QCOMPARE(dlg.Edited().DataCount(), 3);
        QVERIFY(noData->isHidden());
        // The label shows only the file name, not the folder.
        QCOMPARE(dlg.findChild<QLabel*>("Label_CSDataFile")->text(), QString("helium.txt"));
        QCOMPARE(msgs.CountShown(MessageLevel::Warning), 0u); // in the model's folder

        // Edit the memo, ReLoad, Apply: the item flies with the edited table.
        auto* memo = dlg.findChild<QPlainTextEdit*>("Memo_CSdata");
        // ReLoad parses the memo's text, not the file on disk, so the working copy drops to the 2
        // edited points. The file itself is left as written.
        memo->setPlainText("100 300\n2000 100\n");
        dlg.findChild<QPushButton*>("BTN_ReLoadCSdata")->click();
        QCOMPARE(dlg.Edited().DataCount(), 2);
        dlg.findChild<QPushButton*>("BTN_ApplyCS")->click();
        QCOMPARE(sim.CSections[1].Model, int(ModelDataFile));
        QCOMPARE(sim.CSections[1].DataFile, std::string("helium.txt"));
        // The result equals the last row's cross section, 100.
        QCOMPARE(sim.CSections[1].CrossSection(5.0, msgs), 100.0); // beyond the last speed

        // Saving the memo writes CR LF lines and names the file.
        const QString saved = dir_.filePath("saved.txt");
        memo->setPlainText("100 300\n2000 100\n");
        // Saving turns each LF in the memo into CR LF and sets the working copy's DataFile to the
        // bare name of the saved file.
        QVERIFY(dlg.SaveDataFile(saved));
        QCOMPARE(ReadAll(saved), QByteArray("100 300\r\n2000 100\r\n"));
        QCOMPARE(dlg.Edited().DataFile, std::string("saved.txt"));

        // An empty memo leaves no points and says so; a missing file is an error.
        memo->clear();
        // Reloading an empty memo leaves no points, and the no-data label is shown again.
        dlg.ReloadFromMemo();
        QVERIFY(!noData->isHidden());
        const auto errors = msgs.CountShown(MessageLevel::Error);
        // A missing file makes LoadDataFile return false and show one error.
        QVERIFY(!dlg.LoadDataFile(dir_.filePath("missing.txt")));
        QCOMPARE(msgs.CountShown(MessageLevel::Error), errors + 1);
    }

    void potentialArrayCacheWindow() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "einzel-lens/einzel-lens.wb8"));
        QVERIFY(sim.Grids.Count() >= 1);
        PADataWindow w(sim);
        QCOMPARE(w.windowTitle(), QString("MVPAdata"));
        QVERIFY(w.findChild<QPushButton*>("BTN_Close"));
        QVERIFY(w.Text().contains("lens.pa"));
        // Counters are printed after four spaces. The SavedCalls line is absent while no calls
        // have been saved.
        QVERIFY(w.Text().contains("    TotalCalls= 0"));
        QVERIFY(!w.Text().contains("SavedCalls"));
        sim.Grids[1].TotalCalls = 200;
        sim.Grids[1].SavedCalls = 50;
        // The window's text is not live and changes only on Refresh. 50 saved out of 200 total
        // calls prints as 25%.
        w.Refresh();
        QVERIFY(w.Text().contains("    SavedCalls= 50      25%"));
    }

    void spaceChargeWindow() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        // ResetSimulation starts the ions, so more than one is flying for the comparison.
        ResetSimulation(sim);
        QVERIFY(sim.run.FlyingIons > 1);
        sim.settings.BarnsAndHutTheta = 0.7;
        SpaceChargeWindow w(sim);
        QCOMPARE(w.windowTitle(), QString("Space Charge Module"));
        auto* theta = w.findChild<QLineEdit*>("ESBEdit_Theta");
        QCOMPARE(theta->text(), QString("0.7"));
        // θ = 0 opens every node: the tree is the direct sum.
        Type(&w, "ESBEdit_Theta", "0");
        QCOMPARE(sim.settings.BarnsAndHutTheta, 0.0);
        // Compute compares the tree's fields with the direct Coulomb sum. With θ = 0 their mean
        // difference is below 1e-9 percent, and the chart holds one point per ion.
        w.findChild<QPushButton*>("BTN_Compute")->click();
        const SpaceChargeComparison& r = w.Last();
        QVERIFY(r.Ions > 1);
        QVERIFY(r.MeanDifferencePercent < 1e-9);
        const QString cpu = w.findChild<QLabel*>("Label_CPU_Coulomb")->text();
        QVERIFY(cpu.startsWith("CPU_Coulomb = ") && cpu.endsWith(" ions"));
        auto* chart = w.findChild<QCustomPlot*>("Chart_SCfields");
        QCOMPARE(SeriesNames(chart).front(), QString("F_Coul"));
        QCOMPARE(chart->graph(0)->dataCount(), r.Ions);
        QVERIFY(Title(chart).startsWith("Difference(%) Aver="));
        Screenshot(&w, "space-charge");
        // A negative θ is refused and the setting kept.
        Type(&w, "ESBEdit_Theta", "-1");
        QCOMPARE(sim.settings.BarnsAndHutTheta, 0.0);
        QCOMPARE(theta->text(), QString("0"));
        QCOMPARE(msgs.CountShown(MessageLevel::Error), 1u);
        // The comparison rebuilds the run's space-charge state: not while ions fly.
        sim.run.FlyRunning = true;
        // 123 is a marker value. If it is unchanged after Compute, Compute did not rebuild
        // anything while ions flew. The refusal shows one warning.
        sim.spaceCharge.BuildTime = 123;
        w.Compute();
        QCOMPARE(sim.spaceCharge.BuildTime, 123.0);
        QCOMPARE(msgs.CountShown(MessageLevel::Warning), 1u);
    }

    void ionsWindow() {
        RecordingMessages msgs;
        Simulation sim(msgs, 1);
        QVERIFY(Load(sim, "paul-trap/paul-trap.wb8"));
        {
            RecordingMessages none;
            // An empty simulation gives a table with no rows, not a failure.
            Simulation empty(none, 1);
            IonsWindow e(empty);
            QCOMPARE(e.Table()->model()->rowCount(), 0);
        }
        ResetSimulation(sim);
        IonsWindow w(sim);
        QAbstractItemModel* m = w.Table()->model();
        // The Paul trap run has 200 ions after reset, one per row.
        QCOMPARE(m->rowCount(), 200);
        int massColumn = -1, stateColumn = -1;
        // Columns are found by header text, Mass by prefix and State exactly, so the test does not
        // depend on column order.
        for (int c = 0; c < m->columnCount(); ++c) {
            const QString h = m->headerData(c, Qt::Horizontal).toString();
            if (h.startsWith("Mass")) massColumn = c;
            if (h == "State") stateColumn = c;
        }
        QVERIFY(massColumn >= 0 && stateColumn >= 0);
        QCOMPARE(m->data(m->index(199, massColumn)).toString(), QString("609"));
        QCOMPARE(m->data(m->index(0, stateColumn)).toString(), QString("flying"));
        // Row 200 is one past the last row, so the model gives an invalid QVariant.
        QVERIFY(!m->data(m->index(200, massColumn)).isValid());
        Screenshot(&w, "ions");
    }
};

// QTEST_MAIN builds the application object and runs the private slots in declaration order. The
// moc include that follows is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(DialogsTest)
#include "DialogsTest.moc"
