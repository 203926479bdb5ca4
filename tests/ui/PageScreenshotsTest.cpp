// Every page of the window after flying each bundled example, judged as a person would see it:
// the window within a laptop screen, no caption cut, charts with axis titles, and the ions
// drawn where the model says they are. With MORVIK_SCREENSHOT_DIR set, every page is also
// written there as a PNG (the pictures stay out of the repository).
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "core/Ion.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "ui/Charts.h"
#include "ui/MainWindow.h"
#include "ui/PhaseSpacePage.h"
#include "ui/QtMessages.h"
#include "ui/SectionViewWidget.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

const QSize kScreen(1366, 768);

// Captions narrower than their own text, as "emove Tre" once was.
QStringList CutCaptions(QWidget& root) {
    QStringList cut;
    for (QWidget* c : root.findChildren<QWidget*>()) {
        if (!c->isVisible()) continue;
        QString text;
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            text = b->text();
        else if (auto* l = qobject_cast<QLabel*>(c); l && !l->wordWrap() && l->pixmap().isNull())
            text = l->text();
        if (text.isEmpty() || text.contains('<') || text.contains('\n')) continue;
        if (c->width() + 1 < c->minimumSizeHint().width() &&
            c->width() < c->fontMetrics().horizontalAdvance(text))
            cut << QString("\"%1\" (%2)").arg(text, c->objectName());
    }
    return cut;
}

// Charts showing data carry titles on both axes.
QStringList UntitledCharts(QWidget& page) {
    QStringList untitled;
    for (QCustomPlot* chart : page.findChildren<QCustomPlot*>()) {
        if (!chart->isVisible()) continue;
        bool data = false;
        for (int i = 0; i < chart->plottableCount(); ++i) {
            QCPPlottableInterface1D* points = chart->plottable(i)->interface1D();
            data = data || (chart->plottable(i)->visible() && points && points->dataCount() > 0);
        }
        if (!data) continue;
        if (chart->xAxis->label().trimmed().isEmpty() || chart->yAxis->label().trimmed().isEmpty())
            untitled << chart->objectName();
    }
    return untitled;
}

// The share of flying ions in view with an ion's mark at their projected pixel (ions of another
// group may be drawn over them where the groups overlap).
double IonsWhereTheModelSays(MainWindow& w) {
    SectionViewWidget& view = w.View();
    const QImage& picture = view.Picture();
    const ViewWindow& window = view.Navigator().Current();
    const auto& store = w.Sim().IonStore();
    QSet<QRgb> colours;
    for (int i = 0; i < w.Sim().run.TotalIons; ++i)
        colours.insert(ModelColour(store[static_cast<std::size_t>(i)].Color).rgb());
    int inView = 0, seen = 0;
    for (int i = 0; i < w.Sim().run.TotalIons; ++i) {
        const TIon& ion = store[static_cast<std::size_t>(i)];
        if (!ion.Flying()) continue;
        int c = 0, r = 0;
        if (!window.Project({ion.State[1], ion.State[2], ion.State[3]}, c, r)) continue;
        c -= window.x0; // the picture starts at the window's origin
        r -= window.y0;
        if (c < 1 || r < 1 || c >= picture.width() - 1 || r >= picture.height() - 1) continue;
        ++inView;
        bool found = false;
        for (int dx = -1; dx <= 1 && !found; ++dx)
            for (int dy = -1; dy <= 1 && !found; ++dy)
                found = colours.contains(picture.pixelColor(c + dx, r + dy).rgb());
        seen += found;
    }
    return inView > 0 ? double(seen) / inView : 1.0;
}

} // namespace

class PageScreenshotsTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void initTestCase() { QVERIFY(dir_.isValid()); }

    void everyPageAfterFlyingEachExample_data() {
        QTest::addColumn<QString>("example");
        // The examples whose arrays are in the repository; the others make theirs on first use.
        for (const char* e : {"paul-trap", "mass-filter", "ion-guide", "digital-trap",
                              "penning-trap", "drift-tube"})
            QTest::newRow(e) << QString(e);
    }

    void everyPageAfterFlyingEachExample() {
        QFETCH(QString, example);
        const QString source = QString(MORVIK_EXAMPLES) + "/" + example;
        const QString folder = dir_.filePath(example);
        QVERIFY(QDir().mkpath(folder));
        for (const QString& f : QDir(source).entryList(QDir::Files)) {
            QVERIFY(QFile::copy(source + "/" + f, folder + "/" + f));
            QFile::setPermissions(folder + "/" + f, QFile::ReadOwner | QFile::WriteOwner);
        }
        MainWindow w;
        w.Msgs().autoAnswer = true;
        w.resize(kScreen);
        w.show();
        w.Sim().random.Reseed(1);
        QVERIFY(w.LoadWorkBenchFile(folder + "/" + example + ".wb8"));
        // A short flight keeps the test quick; the ions are on their way, not yet gone.
        w.findChild<QLineEdit*>("ESB_Tstop_ms")->setText("0.002");
        w.ResetSimulation();
        w.FlyIons();
        QApplication::processEvents();

        const QString shots = qEnvironmentVariable("MORVIK_SCREENSHOT_DIR");
        QStringList problems;
        auto* main = w.findChild<QTabWidget*>("PageControl_Main");
        auto* fly = w.findChild<QTabWidget*>("PageControl_Fly");
        QVERIFY(main && fly);
        const auto look = [&](QTabWidget* tabs, int i) {
            tabs->setCurrentIndex(i);
            QApplication::processEvents();
            const QString page = tabs->tabText(i);
            if (w.width() > kScreen.width() || w.height() > kScreen.height())
                problems << QString("%1: window %2 x %3").arg(page).arg(w.width()).arg(w.height());
            for (const QString& c : CutCaptions(w))
                problems << page + ": cut " + c;
            for (const QString& c : UntitledCharts(*tabs->widget(i)))
                problems << page + ": no axis titles on " + c;
            if (!shots.isEmpty()) w.grab().save(QString("%1/%2-%3.png").arg(shots, example, page));
        };
        for (int i = 0; i < main->count(); ++i) {
            if (main->widget(i)->isAncestorOf(fly)) {
                main->setCurrentIndex(i);
                for (int k = 0; k < fly->count(); ++k)
                    look(fly, k);
            } else {
                look(main, i);
            }
        }
        problems.removeDuplicates();
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join("\n")));

        // The section view shows the flying ions at their own positions, in their colours.
        for (int k = 0; k < fly->count(); ++k)
            if (fly->tabText(k) == "WorkBench") fly->setCurrentIndex(k);
        w.View().Repaint();
        QApplication::processEvents();
        QVERIFY2(IonsWhereTheModelSays(w) >= 0.9, qPrintable(example));
    }
};

QTEST_MAIN(PageScreenshotsTest)
#include "PageScreenshotsTest.moc"
