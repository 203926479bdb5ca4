// Ion groups as the window edits, loads and saves them.
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "groups/Group.h"
#include "groups/IonFiles.h"
#include "run/Simulation.h"
#include "ui/MainWindow.h"
#include "ui/ParameterGrid.h"
#include "ui/QtMessages.h"
#include "workbench/ModelTree.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

// Counts the ion lines in a saved file: a line counts when its trimmed text contains " = " and
// starts with a digit from 1 to 9, so a line "3 = ..." counts and "# ions = 7" does not. Returns
// -1 when the file cannot be opened.
int IonLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return -1;
    int n = 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        n += line.trimmed().contains(" = ") && line.trimmed().front() >= '1' &&
             line.trimmed().front() <= '9';
    return n;
}

} // namespace

class GroupRowsTest : public QObject {
    Q_OBJECT
private:
    // One temporary directory holds the model copy and every file the slots write, for the whole
    // run.
    QTemporaryDir dir_;
    QString model_;

    // Each slot gets its own window on the same copied model; a failed load returns null, which
    // callers check with QVERIFY.
    std::unique_ptr<MainWindow> Open() {
        auto w = std::make_unique<MainWindow>();
        // Lets the window's message prompts answer themselves, so no dialog blocks the test.
        w->Msgs().autoAnswer = true;
        if (!w->LoadWorkBenchFile(model_)) return nullptr;
        return w;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        model_ = dir_.filePath("trap.wb8");
        QVERIFY(QFile::copy(MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8", model_));
        // Makes the copy writable by its owner, so saves into it can succeed whatever permissions
        // the example file has.
        QFile::setPermissions(model_, QFile::ReadOwner | QFile::WriteOwner);
    }

    // Every group kind shows as itself in the kind box, and confirming what is shown keeps it.
    void theKindBoxShowsEveryKindAsItself() {
        auto w = Open();
        QVERIFY(w);
        Simulation& sim = w->Sim();
        for (const GroupKindInfo& kind : GroupKinds()) {
            const int slot = sim.IonGroups.Add(kind.create());
            // Showing the new slot builds its rows, so the "GroupType" row exists before it is
            // looked up.
            w->Grid().Show({SelGroup, slot, 0});
            ParameterGrid& grid = w->Grid();
            auto* box = qobject_cast<QComboBox*>(grid.cellWidget(grid.RowOf("GroupType"), 1));
            QVERIFY2(box, kind.key.data());
            QCOMPARE(box->currentText(),
                     QString::fromUtf8(kind.gridName.data(), int(kind.gridName.size())));
            // Re-emitting the shown index acts as a user confirming the choice; the kind code must
            // come out unchanged.
            emit box->activated(box->currentIndex());
            QCOMPARE(int(sim.IonGroups[slot].GroupType), int(kind.code));
        }
    }

    // "Save Ions" writes the selected group, not the whole store; without a selected group the
    // store. The collection's "FileName" row reads the file back into the group.
    void saveIonsTakesTheSelectedGroupAndTheFileRowLoadsIt() {
        auto w = Open();
        QVERIFY(w);
        Simulation& sim = w->Sim();
        auto second = CreateGroup("SimpleGroup");
        second->SetCapacity(7);
        const int slot = sim.IonGroups.Add(std::move(second));
        w->ResetSimulation();
        const int total = static_cast<int>(sim.IonStore().size());
        // With more than 7 ions in the store, saving the whole store differs from saving the 7-ion
        // group.
        QVERIFY(total > 7);

        w->Grid().Show({SelGroup, slot, 0});
        const QString groupFile = dir_.filePath("group.ic8");
        QVERIFY(w->SaveIonsTo(groupFile));
        QCOMPARE(IonLines(groupFile), 7);
        // Selecting the work bench leaves no group selected, so "Save Ions" writes the whole
        // store.
        w->Grid().Show({SelWorkBench, 0, 0});
        const QString storeFile = dir_.filePath("store.ic8");
        QVERIFY(w->SaveIonsTo(storeFile));
        QCOMPARE(IonLines(storeFile), total);

        const int collection = sim.IonGroups.Add(CreateGroup("Collection"));
        w->Grid().Show({SelGroup, collection, 0});
        ParameterGrid& grid = w->Grid();
        QVERIFY(qobject_cast<QPushButton*>(grid.cellWidget(grid.RowOf("FileName"), 1)));
        QVERIFY(grid.LoadIonFile(groupFile));
        auto& loaded = static_cast<TGCollection&>(sim.IonGroups[collection]);
        QCOMPARE(loaded.StoredIons.size(), std::size_t(7));
        // Only the file's name is kept, not its directory.
        QCOMPARE(QString::fromStdString(loaded.FileName), QString("group.ic8"));
    }
};

QTEST_MAIN(GroupRowsTest)
#include "GroupRowsTest.moc"
