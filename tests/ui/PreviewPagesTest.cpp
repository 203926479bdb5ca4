// The signal and potential preview pages on the bundled Paul trap and a constant signal.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>
#include <qcustomplot.h>

#include "core/Messages.h"
#include "run/Simulation.h"
#include "ui/PotentialPreviewPage.h"
#include "ui/SignalPreviewPage.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;
using namespace morvik::ui;

class PreviewPagesTest : public QObject {
    Q_OBJECT
private:
    // The temporary folder lives as long as the test object, so both slots write their files into
    // it and it is removed when the test ends.
    QTemporaryDir dir_;

private slots:
    void constantSignalHasItsWholeAmplitudeAtZeroFrequency() {
        RecordingMessages m;
        Simulation sim(m, 1);
        // One constant signal of 2 V, given as workbench text with CRLF line ends.
        QVERIFY(LoadWorkBenchText(sim,
                                  "Version 2017.05.00\r\nSignal = sConst\r\n   Title = DC\r\n"
                                  "   Amplitude [Volt] = 2\r\nend\r\n",
                                  dir_.filePath("dc.wb8").toStdString()));
        SignalPreviewPage page(sim);
        // Compute returns false until a signal is chosen; SetSignal(1) picks the only one.
        QVERIFY(!page.Compute()); // no signal selected: nothing happens
        page.SetSignal(1);
        QVERIFY(page.Compute());
        // Graph 1 of the frequency chart holds the maximum, and a constant signal puts all of it
        // in one point at frequency 0.
        QCPGraph* maximum = page.FrequencyChart().graph(1);
        QCOMPARE(maximum->dataCount(), 1);
        QCOMPARE(maximum->data()->at(0)->key, 0.0);
        // The samples are padded with zeros to a power of two, which dilutes the mean: 2 n / N.
        const int n = page.findChild<QLabel*>("Label_SignalPrev_Nsamples")
                          ->text()
                          .split(QChar(13))[0]
                          .toInt();
        // N is the smallest power of two from 4 up that holds n samples: with n = 5, N = 8 and the
        // expected maximum is 2 * 5 / 8 = 1.25.
        int N = 4;
        while (N < n)
            N *= 2;
        QVERIFY(n > 1);
        QVERIFY(qAbs(maximum->data()->at(0)->value - 2.0 * n / N) < 1e-12);
        // Every sample of a constant signal equals its amplitude, so the first point of the time
        // chart is 2.
        QCOMPARE(page.TimeChart().graph(0)->data()->at(0)->value, 2.0);
    }

    void potentialAlongAnAxisAndItsExport() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8"));
        PotentialPreviewPage page(sim);
        page.findChild<QLineEdit*>("ESB_AxVoltage_Step")->setText("0.5");
        page.findChild<QLineEdit*>("ESB_AxVoltage_Length")->setText("2");
        QVERIFY(page.Compute());
        // A step of 0.5 over a length of 2 gives s = 0, 0.5, 1, 1.5 and 2.
        QCOMPARE(page.Chart().graph(0)->dataCount(), 5); // s = 0, 0.5 .. 2

        const QString file = dir_.filePath("axial.txt");
        QVERIFY(page.Save(file));
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
        QCOMPARE(lines.value(1), QString(" x[mm] y[mm] z[mm] s[mm] V Ex Ey Dxx Dyy Dxy Dxxx Dyyy "
                                         "Dxxy Dyyx Dxxxx Dyyyy Dxxxy Dyyyx Dxxyy"));
        // Each data row carries one number per header name, 19 in all.
        QCOMPARE(lines.value(2).split(' ', Qt::SkipEmptyParts).size(), 19);

        // A direction of no length makes no line.
        page.findChild<QLineEdit*>("ESB_AxVoltage_Kz")->setText("0");
        QVERIFY(!page.Compute());
    }
};

QTEST_MAIN(PreviewPagesTest)
#include "PreviewPagesTest.moc"
