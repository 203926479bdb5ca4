// Drives the add-field dialog under the offscreen platform with files written by the model's own
// writers, so the panels are checked against headers whose values we chose.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/Messages.h"
#include "fields/AxialFields.h"
#include "fields/MultipoleFields.h"
#include "fields/grids/PAFile.h"
#include "run/Simulation.h"
#include "ui/AddFieldDialog.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

// Returns the item-th button of the "RG_AnalFeildType" group in the order findChildren yields
// them; CaptionsAndItems checks that this order matches the four captions. It gives null when the
// group is absent or item is past the last button, so a caller that dereferences it fails at once
// on a missing item.
QAbstractButton* Radio(QWidget* dialog, int item) {
    auto* group = dialog->findChild<QGroupBox*>("RG_AnalFeildType");
    if (!group) return nullptr;
    const auto buttons = group->findChildren<QAbstractButton*>();
    return item < buttons.size() ? buttons[item] : nullptr;
}

// The OK button, found by object name; null if no child has that name.
QPushButton* Ok(QWidget* dialog) {
    return dialog->findChild<QPushButton*>("BTN_OK");
}

// Label text including its "Current Selection : " prefix, unlike SelectionText(), which the tests
// compare without it; an empty string when the label is missing.
QString Selection(QWidget* dialog) {
    auto* label = dialog->findChild<QLabel*>("Label_CurrentSelection");
    return label ? label->text() : QString();
}

// True only when the named child exists and is not hidden itself; unlike isVisible it does not
// need the dialog on screen, so the tests can check panels without showing the dialog.
bool Shown(QWidget* dialog, const char* panel) {
    auto* w = dialog->findChild<QWidget*>(panel);
    return w && !w->isHidden();
}

// Collects "<panel>_Line0", "<panel>_Line1" and so on, stopping at the first missing index, so a
// gap in the numbering cuts the list short and a panel without Line0 gives an empty list.
QStringList PanelLines(QWidget* dialog, const char* panel) {
    QStringList lines;
    for (int i = 0;; ++i) {
        auto* label = dialog->findChild<QLabel*>(QString("%1_Line%2").arg(panel).arg(i));
        if (!label) break;
        lines << label->text();
    }
    return lines;
}

// Pictures of the dialog for a look by eye, when asked for.
void Screenshot(QWidget* w, const char* name) {
    // Skipped unless MORVIK_SCREENSHOT_DIR is set; the PNG goes into that directory under the
    // given name, and a failed save is ignored.
    if (!qEnvironmentVariableIsSet("MORVIK_SCREENSHOT_DIR")) return;
    w->grab().save(qEnvironmentVariable("MORVIK_SCREENSHOT_DIR") + "/" + name + ".png");
}

// A small array whose header we know; `blocks` adds the field blocks of an ".EPA" file.
QString WriteArray(const QString& path, int symmetry, int nx, int ny, int nz, int mirror,
                   bool blocks = false) {
    // Every node holds i + j + k, so the values are known. The 1000 is what the panels are
    // expected to show as "MaxVolt = 1000".
    PAFileData d = MakePAData(symmetry, nx, ny, nz, mirror, 1000,
                              [](int i, int j, int k) { return double(i + j + k); });
    // Overwritten after building, so "Mode = -7" heads each expected header panel.
    d.header.mode = -7;
    // The three field blocks are copies of the potential values; the "nofield.epa" row in BadFiles
    // shows an extended array without them is refused.
    if (blocks) d.Ex = d.Ey = d.Ez = d.values;
    std::string error;
    // A failed write only warns and the path is returned anyway, so the test then fails at the
    // dialog step.
    if (!WritePA(path.toStdString(), d, error)) qWarning("%s", error.c_str());
    return path;
}

// Writes harmonics 2 and 4, each with nz coefficients (A all 1, B all 0). HarmonicHeaders expects
// these header values back, for example Nfft 8 shown as "4*Nfft = 32".
QString WriteHarmonics(const QString& path, int nz) {
    TReconstructionData d;
    d.Description = "hexapole test";
    d.Xo = 7;
    d.Yo = -3;
    d.Nz = nz;
    d.Nfft = 8;
    d.MaxOrder = 4;
    d.mm_per_gu = 0.5;
    d.Rnorm = 2;
    d.Rcylinder = 4;
    d.Flags = {0, 0, 1, 0, 1};
    for (int n : {2, 4}) {
        d.A.push_back({n, std::vector<double>(static_cast<std::size_t>(nz), 1.0)});
        d.B.push_back({n, std::vector<double>(static_cast<std::size_t>(nz), 0.0)});
    }
    std::string error;
    if (!WriteHarmonicFile(path.toStdString(), d, error)) qWarning("%s", error.c_str());
    return path;
}

QString WriteAX5(const QString& path, int maxOrder) {
    AX5FileData d;
    d.Field = "a rather long field title that a wrapped memo would break over two lines";
    d.MaxOrder = maxOrder;
    d.Npoints = 3;
    // Npoints rows of MaxOrder + 1 values each, so maxOrder 0 gives one value per row. The long
    // title is there so that the memo's NoWrap mode matters.
    d.Samples = std::vector<std::vector<double>>(3, std::vector<double>(maxOrder + 1, 1.0));
    std::string error;
    if (!WriteAX5File(path.toStdString(), d, error)) qWarning("%s", error.c_str());
    return path;
}

// The first `bytes` bytes of `from`, or the bytes before `marker`.
QString Truncated(const QString& from, const QString& to, qint64 bytes,
                  const QByteArray& marker = {}) {
    // Neither open is checked, so an unreadable source gives an empty copy. With a marker, bytes
    // becomes its offset and the copy ends just before it; if the marker is absent, indexOf gives
    // -1 and left(-1) copies the whole content.
    QFile in(from);
    in.open(QIODevice::ReadOnly);
    QByteArray content = in.readAll();
    if (!marker.isEmpty()) bytes = content.indexOf(marker);
    QFile out(to);
    out.open(QIODevice::WriteOnly);
    out.write(content.left(bytes));
    return to;
}

} // namespace

class AddFieldDialogTest : public QObject {
    Q_OBJECT
private:
    // One temporary directory per test object. The _data functions write their files into it
    // before the matching test runs.
    QTemporaryDir dir_;
    QString In(const char* name) const { return dir_.filePath(name); }

private slots:
    // Object names and captions checked here are the ones the later tests look up; a fresh dialog
    // starts with OK disabled, nothing selected and Choice() equal to "ftNoField".
    void CaptionsAndItems() {
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        QCOMPARE(dialog.windowTitle(), QString("ADD Field Dialog"));
        QCOMPARE(dialog.findChild<QGroupBox*>("RG_AnalFeildType")->title(),
                 QString("Select from Analytical Fields"));
        // Order matters: Radio(i) is compared with items[i], so index 0 is "Non Analytical" and 1
        // to 3 are the analytic fields used by the rows below.
        const QStringList items{"Non Analytical", "UNIFORM field  : A*x+B*y+C*z",
                                "QUADratic field : A*x**2+B*y**2+C*z**2",
                                "LN field             : Ln(r)"};
        for (int i = 0; i < items.size(); ++i)
            QCOMPARE(Radio(&dialog, i)->text(), items[i]);
        // Only the existence of the load buttons is checked; the file tests call ChooseFile
        // directly instead of clicking them.
        const QStringList buttons{"BTN_Load_SIMION_PA", "BTN_Load_EXTENDED_PA", "BTN_LoadAxialAX5",
                                  "BTN_LoadAxialAXX"};
        for (const QString& name : buttons)
            QVERIFY2(dialog.findChild<QPushButton*>(name), qPrintable(name));
        QVERIFY(!Ok(&dialog)->isEnabled());
        QCOMPARE(Selection(&dialog), QString("Current Selection : Nothing Selected"));
        QCOMPARE(dialog.Choice(), QString("ftNoField"));
    }

    // Each row gives a radio index, the kind Choice() must return, and the label text that follows
    // "Current Selection : ".
    void AnalyticItems_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("selection");
        QTest::newRow("uniform") << 1 << "UNIFORM"
                                 << "UNIFORM field";
        QTest::newRow("quad") << 2 << "QUAD"
                              << "QUADratic field";
        QTest::newRow("ln") << 3 << "LN"
                            << "LN field";
    }
    // A click on an item chooses its kind; "Non Analytical" afterwards takes the choice back.
    void AnalyticItems() {
        QFETCH(int, item);
        QFETCH(QString, kind);
        QFETCH(QString, selection);
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        Radio(&dialog, item)->click();
        QCOMPARE(dialog.Choice(), kind);
        QVERIFY(dialog.ValidChoice());
        QVERIFY(Ok(&dialog)->isEnabled());
        QCOMPARE(Selection(&dialog), "Current Selection : " + selection);
        Radio(&dialog, 0)->click();
        QVERIFY(!dialog.ValidChoice());
        QVERIFY(!Ok(&dialog)->isEnabled());
        QCOMPARE(Selection(&dialog), QString("Current Selection : Nothing Selected"));
    }

    void PotentialArrays_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QStringList>("lines");
        // Expected rows are Mode, Symmetry, MaxVolt, the three sizes, then three Mirror/NoMirror
        // rows. In these rows the mirror argument reads as bits: 1 for the first row, 2 for the
        // second, 4 for the third. So 6 gives NoMirror, Mirror, Mirror, and 4 gives only the last.
        // PotentialArrays appends the path as the final row.
        const QStringList cyl{"Mode = -7", "Symmetry = 0", "MaxVolt = 1000", "Nx = 6",  "Ny = 4",
                              "Nz = 1",    "Mirror",       "NoMirror",       "NoMirror"};
        // Symmetry 0 is labelled Cylindrical. Symmetry 1 is Planar2D when Nz is 1 and Planar3D
        // when Nz is 4, as the three selection texts show.
        QTest::newRow("cylindrical")
            << int(AddFieldDialog::SimionPA) << WriteArray(In("c.pa"), 0, 6, 4, 1, 1)
            << "Cylindrical SIMION Potential Array from file: " << cyl;
        // The ".pa0" extension, ending in a digit, still goes through the SIMION button.
        QTest::newRow("planar 2D, numbered extension")
            << int(AddFieldDialog::SimionPA) << WriteArray(In("p.pa0"), 1, 5, 3, 1, 6)
            << "Planar2D SIMION Potential Array from file: "
            << QStringList{"Mode = -7", "Symmetry = 1", "MaxVolt = 1000", "Nx = 5", "Ny = 3",
                           "Nz = 1",    "NoMirror",     "Mirror",         "Mirror"};
        QTest::newRow("planar 3D extended")
            << int(AddFieldDialog::ExtendedPA) << WriteArray(In("e.epa"), 1, 3, 3, 4, 4, true)
            << "Planar3D EXTENDED Potential Array from file: "
            << QStringList{"Mode = -7", "Symmetry = 1", "MaxVolt = 1000", "Nx = 3", "Ny = 3",
                           "Nz = 4",    "NoMirror",     "NoMirror",       "Mirror"};
    }
    // A file replaces an analytic choice: the radio group goes back to "Non Analytical" and
    // the panel shows the header.
    void PotentialArrays() {
        QFETCH(int, button);
        QFETCH(QString, path);
        QFETCH(QString, selection);
        QFETCH(QStringList, lines);
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // Item 2 (QUAD) is chosen first so the test can see the file choice replace it.
        dialog.ChooseAnalytic(2);
        QVERIFY(dialog.ChooseFile(button, path));
        QCOMPARE(dialog.Choice(), path);
        QVERIFY(Ok(&dialog)->isEnabled());
        QVERIFY(Radio(&dialog, 0)->isChecked());
        QCOMPARE(dialog.SelectionText(), selection);
        QVERIFY(Shown(&dialog, "Panel_PAheader"));
        QVERIFY(!Shown(&dialog, "Panel_AXXheader") && !Shown(&dialog, "Panel_AX5"));
        Screenshot(&dialog, "add-field-array");
        // The panel's last row is the file path, so it is appended to the expected rows.
        lines << path;
        QCOMPARE(PanelLines(&dialog, "Panel_PAheader"), lines);
        // A readable file must produce no error message at all.
        QCOMPARE(messages.CountShown(MessageLevel::Error), 0u);
    }

    void ExampleArray() {
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // MORVIK_EXAMPLES is a string literal joined with the relative path at compile time. The
        // bundled lens header values are not fixed by this test, so only the selection suffix and
        // the path row are checked.
        const QString lens = MORVIK_EXAMPLES "/einzel-lens/lens.pa";
        QVERIFY(dialog.ChooseFile(AddFieldDialog::SimionPA, lens));
        QVERIFY(dialog.SelectionText().endsWith("SIMION Potential Array from file: "));
        QVERIFY(PanelLines(&dialog, "Panel_PAheader").contains(lens));
    }

    void HarmonicHeaders_data() {
        QTest::addColumn<int>("nz");
        QTest::addColumn<QString>("selection");
        // One plane gives "2D" and more than one gives "3D"; the trailing space is part of the
        // expected text.
        QTest::newRow("one plane") << 1 << "2D Axial Expansion ";
        QTest::newRow("five planes") << 5 << "3D Axial Expansion ";
    }
    void HarmonicHeaders() {
        QFETCH(int, nz);
        QFETCH(QString, selection);
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // Each row writes its own file name, so the two rows never share a file.
        const QString path = WriteHarmonics(In(nz == 1 ? "h1.axx" : "h5.axx"), nz);
        QVERIFY(dialog.ChooseFile(AddFieldDialog::AxialAXX, path));
        QCOMPARE(dialog.SelectionText(), selection);
        QCOMPARE(dialog.Choice(), path);
        QVERIFY(Shown(&dialog, "Panel_AXXheader") && !Shown(&dialog, "Panel_PAheader"));
        Screenshot(&dialog, "add-field-harmonics");
        // "Harmonics = 2, 4, " follows each order with ", ", including after the last one; "4*Nfft
        // = 32" is 4 × 8.
        QCOMPARE(PanelLines(&dialog, "Panel_AXXheader"),
                 (QStringList{"hexapole test", "Harmonics = 2, 4, ", "Xo = 7", "Yo = -3",
                              QString("Nz = %1").arg(nz), "4*Nfft = 32", "mm_per_gu   = 0.5",
                              "Rcylinder_gu = 4", "Rnorm_mm   = 2", path}));
    }

    void AxialExpansionFile() {
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // MaxOrder 2, so the file holds three samples of three values each.
        const QString path = WriteAX5(In("axial.AX5"), 2);
        QVERIFY(dialog.ChooseFile(AddFieldDialog::AxialAX5, path));
        QCOMPARE(dialog.SelectionText(), QString("Axial Expansion AX5 format"));
        QCOMPARE(dialog.Choice(), path);
        auto* memo = dialog.findChild<QPlainTextEdit*>("Memo_AX5");
        QVERIFY(Shown(&dialog, "Panel_AX5"));
        QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        Screenshot(&dialog, "add-field-ax5");
        QVERIFY(memo->toPlainText().contains("MaxOrder = 2"));
        QVERIFY(memo->toPlainText().contains("a rather long field title"));
        QCOMPARE(messages.CountShown(MessageLevel::Error), 0u);
    }

    void BadFiles_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        // An 8 × 8 × 8 planar array, the source of both truncated copies below.
        const QString whole = WriteArray(In("whole.pa"), 1, 8, 8, 8, 0);
        QTest::newRow("array cut in its node values")
            << int(AddFieldDialog::SimionPA) << Truncated(whole, In("cut.pa"), 32 + 8 * 100)
            << "header promises";
        QTest::newRow("array cut in its header")
            << int(AddFieldDialog::SimionPA) << Truncated(whole, In("head.pa"), 20) << "too short";
        QTest::newRow("extended array without field blocks")
            << int(AddFieldDialog::ExtendedPA) << WriteArray(In("nofield.epa"), 1, 3, 3, 3, 0)
            << "header promises";
        // A readable array saved under an ".ip7" name is refused by the array button on its
        // extension.
        QTest::newRow("image file through the array button")
            << int(AddFieldDialog::SimionPA) << WriteArray(In("image.ip7"), 1, 3, 3, 1, 0)
            << "is not PA or EPA file";
        const QString harmonics = WriteHarmonics(In("whole.axx"), 5);
        // 160 bytes of the five-plane file end inside its blocks, so the header disagrees with
        // what follows; 50 bytes end within the header.
        QTest::newRow("harmonic file cut in its blocks")
            << int(AddFieldDialog::AxialAXX) << Truncated(harmonics, In("cut.axx"), 160)
            << "disagrees with the file";
        QTest::newRow("harmonic file cut in its header")
            << int(AddFieldDialog::AxialAXX) << Truncated(harmonics, In("head.axx"), 50)
            << "truncated file";
        // MaxOrder 0 keeps the file small. Each cut ends just before the given marker text, and
        // the byte count passed is then ignored.
        const QString ax5 = WriteAX5(In("whole.AX5"), 0);
        QTest::newRow("AX5 cut before its data")
            << int(AddFieldDialog::AxialAX5) << Truncated(ax5, In("cut.AX5"), 0, "Data")
            << "No data block";
        QTest::newRow("AX5 cut before its MaxOrder")
            << int(AddFieldDialog::AxialAX5) << Truncated(ax5, In("head.AX5"), 0, "MaxOrder")
            << "is not a";
        // A path never written, so the load reports the file as missing.
        QTest::newRow("missing file")
            << int(AddFieldDialog::AxialAX5) << In("nowhere.AX5") << "File not found";
    }
    // A file the model cannot read is reported and takes back any earlier choice.
    void BadFiles() {
        QFETCH(int, button);
        QFETCH(QString, path);
        QFETCH(QString, reason);
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // UNIFORM is chosen first so the test can see a failed load take it back.
        dialog.ChooseAnalytic(1);
        QVERIFY(!dialog.ChooseFile(button, path));
        QVERIFY(!dialog.ValidChoice());
        QVERIFY(!Ok(&dialog)->isEnabled());
        QCOMPARE(dialog.SelectionText(), QString("Nothing Selected"));
        QVERIFY(!Shown(&dialog, "Panel_PAheader") && !Shown(&dialog, "Panel_AXXheader") &&
                !Shown(&dialog, "Panel_AX5"));
        // Exactly one error per failed load. The reason is matched as a substring, and on failure
        // the last shown message, or "no message", is printed.
        QCOMPARE(messages.CountShown(MessageLevel::Error), 1u);
        QVERIFY2(messages.AnyShownContaining(reason.toStdString()),
                 messages.shown.empty() ? "no message" : messages.shown.back().text.c_str());
    }

    // A closed chooser keeps what was chosen, or nothing.
    void CancelledChooser() {
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // An empty path stands for a closed chooser. With nothing chosen yet, ChooseFile returns
        // false and the dialog stays unselected.
        QVERIFY(!dialog.ChooseFile(AddFieldDialog::SimionPA, {}));
        QVERIFY(!Ok(&dialog)->isEnabled());
        QCOMPARE(dialog.SelectionText(), QString("Nothing Selected"));
        const QString path = WriteArray(In("keep.pa"), 0, 4, 4, 1, 0);
        QVERIFY(dialog.ChooseFile(AddFieldDialog::SimionPA, path));
        // With a file already chosen, an empty path returns true and keeps that path, even through
        // a different button.
        QVERIFY(dialog.ChooseFile(AddFieldDialog::AxialAXX, {}));
        QCOMPARE(dialog.Choice(), path);
        QCOMPARE(messages.CountShown(MessageLevel::Error), 0u);
    }

    // Every showing starts afresh: a file choice is forgotten, an analytic item is re-applied.
    void ShowResets() {
        RecordingMessages messages;
        Simulation sim(messages);
        AddFieldDialog dialog(sim);
        // A file is chosen before the first show, so show() is seen to forget it.
        QVERIFY(dialog.ChooseFile(AddFieldDialog::AxialAXX, WriteHarmonics(In("s.axx"), 1)));
        dialog.show();
        // Waits for exposure so that whatever the dialog does on showing has run before the
        // checks.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.Choice(), QString("ftNoField"));
        QVERIFY(!Ok(&dialog)->isEnabled());
        QCOMPARE(Selection(&dialog), QString("Current Selection : Nothing Selected"));
        QVERIFY(!Shown(&dialog, "Panel_AXXheader"));

        // LN is selected, then the dialog is hidden and shown again; the analytic choice must
        // survive that.
        Radio(&dialog, 3)->click();
        dialog.hide();
        dialog.show();
        QCOMPARE(dialog.Choice(), QString("LN"));
        QVERIFY(Ok(&dialog)->isEnabled());
        QCOMPARE(dialog.SelectionText(), QString("LN field"));
        dialog.hide();
    }
};

// QTEST_MAIN supplies main, which creates the application and runs each private slot in turn; the
// moc include is needed because the Q_OBJECT class lives in this .cpp.
QTEST_MAIN(AddFieldDialogTest)
#include "AddFieldDialogTest.moc"
