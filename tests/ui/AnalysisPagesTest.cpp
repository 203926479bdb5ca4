// The image-charge, acceptance and sampling pages driven on the bundled Penning and Paul traps,
// their spectra checked against the traps' analytic frequencies.
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <numbers>
#include <qcustomplot.h>

#include "analysis/StudyObserver.h"
#include "core/Messages.h"
#include "core/Units.h"
#include "run/FlyLoop.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "ui/AcceptancePage.h"
#include "ui/ImageChargePage.h"
#include "ui/SamplingPage.h"
#include "workbench/WorkBenchFile.h"

using namespace morvik;
using namespace morvik::ui;

namespace {

// True when any logged line contains fragment; used where a refusal is only logged rather than
// returned.
bool LogContains(const Messages& m, const std::string& fragment) {
    for (const std::string& line : m.LogLines())
        if (line.find(fragment) != std::string::npos) return true;
    return false;
}

// Files are read as Latin-1 and split on CRLF only, and the empty piece after a final CRLF is
// dropped. A file that cannot be opened gives an empty list, which makes every size check fail.
QStringList ReadLines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
    return lines;
}

// The Paul trap without its buffer gas: an ion keeps its secular motion undamped.
std::string PaulTrapWithoutGas() {
    // Returns an empty string if the example cannot be opened. Only the exact text
    // "Buffer.Pressure [mTorr] = 1" is changed.
    QFile f(MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8");
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString text = QString::fromLatin1(f.readAll());
    text.replace("Buffer.Pressure [mTorr] = 1", "Buffer.Pressure [mTorr] = 0");
    return text.toStdString();
}

// β of the Mathieu equation for a = 0 to sixth order in q (McLachlan).
double BetaOfQ(double q) {
    const double q2 = q * q;
    // For q = 0.1 the terms are 0.005, 5.5e-6 and 1.3e-8, giving β ≈ 0.07075.
    return std::sqrt(q2 / 2 + 7 * q2 * q2 / 128 + 29 * q2 * q2 * q2 / 2304);
}

// Pictures of the pages for a look by eye, when asked for.
void Screenshot(QWidget* w, const char* name) {
    if (!qEnvironmentVariableIsSet("MORVIK_SCREENSHOT_DIR")) return;
    // A fixed size and a processEvents call before grab, so the page is laid out and painted in
    // the picture.
    w->resize(1100, 700);
    w->show();
    QApplication::processEvents();
    w->grab().save(qEnvironmentVariable("MORVIK_SCREENSHOT_DIR") + "/" + name + ".png");
}

// The window's side of a run: the page records at every sample.
class PageObserver : public FlyObserver {
public:
    // Keeps a reference only, so the page must outlive the observer.
    explicit PageObserver(ImageChargePage& page) : page_(page) {}
    void Sample(Simulation&) override { page_.Sample(); }

private:
    ImageChargePage& page_;
};

// Presses a button through the event queue at the n-th sample, as a user would during a run.
class PressAtSample : public FlyObserver {
public:
    PressAtSample(QPushButton* button, int at) : button_(button), at_(at) {}
    void Sample(Simulation&) override {
        // Counting starts at 1, so at = 2 clicks at the second sample. The click is queued, so it
        // runs later inside ProcessEvents while Fly is still flying. Once samples_ has passed at_,
        // no further click happens until the test resets samples_, which is why that field is
        // public.
        if (++samples_ == at_) QMetaObject::invokeMethod(button_, "click", Qt::QueuedConnection);
    }
    // Lets the queued click and other pending events run during the flight.
    void ProcessEvents(Simulation&) override { QApplication::processEvents(); }
    int samples_ = 0;

private:
    QPushButton* button_;
    int at_;
};

} // namespace

class AnalysisPagesTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir dir_;

private slots:
    void penningTrapSpectrumPeaksAtTheRadialEigenfrequencies() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, MORVIK_EXAMPLES "/penning-trap/penning-trap.wb8"));
        ImageChargePage page(sim);
        ResetSimulation(sim);
        page.Reset();
        // Until recording is ticked the FFT button stays disabled; ticking it starts the recorder
        // and enables the button.
        QCOMPARE(page.Recorder().References().size(), std::size_t(1));
        QVERIFY(!page.findChild<QPushButton*>("BTN_GetImageCurrentFFT")->isEnabled());
        page.findChild<QCheckBox*>("ESB_ImChRecording_ON")->setChecked(true);
        QVERIFY(page.Recorder().Recording());
        QVERIFY(page.findChild<QPushButton*>("BTN_GetImageCurrentFFT")->isEnabled());

        RunControls controls = RunControlsFromStore(sim); // 1 ms, 0.5 µs samples
        PageObserver observer(page);
        Fly(sim, controls, observer);
        page.RunFinished();
        const auto& series = page.Recorder().Series();
        QCOMPARE(page.SignalChart().graph(0)->dataCount(), static_cast<int>(series[0].size()));
        // 1 ms at 0.5 µs per sample is 2000 intervals, so 2001 samples counting both ends.
        QCOMPARE(series[0].size(), std::size_t(2001));

        // ω± = ω_c/2 ± √(ω_c²/4 − ω_z²/2), ω_c = qB/m, ω_z² = 4 (q/m) U k.
        const double qm = units::ElementaryCharge / (100 * units::AtomicMassUnit);
        // B = 1 and U k = 10 × 0.01 per mm², where the e6 turns mm⁻² into m⁻². For 100 u, q/m ≈
        // 9.65e5 C/kg, so ω_c ≈ 9.65e5 s⁻¹ and ω_z² ≈ 3.86e11 s⁻². That gives f₊ ≈ 108.5 kHz and
        // f₋ ≈ 45.1 kHz.
        const double wc = qm * 1.0, wz2 = 4 * qm * 10 * 0.01e6;
        const double root = std::sqrt(wc * wc / 4 - wz2 / 2);
        const double fPlus = (wc / 2 + root) / (2 * std::numbers::pi) * 1e-3; // kHz
        const double fMinus = (wc / 2 - root) / (2 * std::numbers::pi) * 1e-3;

        page.findChild<QLineEdit*>("ESB_PeakLevel")->setText("0.05");
        QVERIFY(page.ComputeSpectrum());
        const ImageChargeSpectrum& s = page.Spectra().back();
        // Graph 1 holds the spectrum, N/2 + 1 bins for N samples.
        QCOMPARE(page.SpectrumChart().graph(1)->dataCount(), s.N / 2 + 1);
        auto near = [&](double f) {
            for (const SpectrumPeak& p : page.Peaks())
                if (std::fabs(p.Frequency - f) <= 1.5 * s.Df) return true;
            return false;
        };
        QVERIFY2(near(fPlus), qPrintable(QString("no peak at %1 kHz").arg(fPlus)));
        QVERIFY2(near(fMinus), qPrintable(QString("no peak at %1 kHz").arg(fMinus)));
        // Two labels per peak: the centroid in kHz and the width in Hz.
        QCOMPARE(page.SpectrumChart().itemCount(), 2 * static_cast<int>(page.Peaks().size()));
        QCOMPARE(page.SpectrumChart().graph(0)->dataCount(), 2); // the level line
        Screenshot(&page, "image-charge");

        const QString fft = dir_.filePath("fft.txt");
        QVERIFY(page.SaveSpectrum(fft));
        const QStringList lines = ReadLines(fft);
        QCOMPARE(lines.value(0), QString("FFT of Image Charge measurements"));
        // Six header lines come before the data rows; the signal file below uses the same layout.
        QCOMPARE(lines.size(), 6 + s.N / 2 + 1);
        const QString signal = dir_.filePath("signal.txt");
        QVERIFY(page.SaveSignal(signal));
        QCOMPARE(ReadLines(signal).size(), 6 + static_cast<int>(series[0].size()));

        // A level of 0 finds no peaks and draws no labels; a level that is no number is refused.
        page.findChild<QLineEdit*>("ESB_PeakLevel")->setText("0");
        QVERIFY(page.ComputeSpectrum());
        QVERIFY(page.Peaks().empty());
        QCOMPARE(page.SpectrumChart().itemCount(), 0);
        page.findChild<QLineEdit*>("ESB_PeakLevel")->setText("half");
        QVERIFY(!page.ComputeSpectrum());
        QVERIFY(LogContains(m, "half"));

        // An unticked detector is neither drawn nor transformed.
        page.findChild<QListWidget*>("CLB_ImCh_Fields")->item(0)->setCheckState(Qt::Unchecked);
        QVERIFY(!page.SignalChart().graph(0)->visible());
        page.findChild<QLineEdit*>("ESB_PeakLevel")->setText("0.05");
        // With the only detector unticked there is nothing to transform, so ComputeSpectrum
        // refuses.
        QVERIFY(!page.ComputeSpectrum());
    }

    void recordingRefusedWithoutDetectorFields() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8"));
        ImageChargePage page(sim);
        ResetSimulation(sim);
        page.Reset();
        auto* on = page.findChild<QCheckBox*>("ESB_ImChRecording_ON");
        on->setChecked(true);
        // The Paul trap example has no detector fields selected, so ticking is undone, the
        // recorder stays off and the type selector stays disabled.
        QVERIFY(!on->isChecked());
        QVERIFY(!page.Recorder().Recording());
        QVERIFY(!page.findChild<QComboBox*>("RG_ImCh_Type")->isEnabled());
        QVERIFY(LogContains(m, "No Fields selected for Image Charge Detection"));
    }

    void acceptanceCollectsUntilStopAndKeepsTheTrappedIons() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBench(sim, MORVIK_EXAMPLES "/paul-trap/paul-trap.wb8"));
        // A 0.002 ms stop time and a long sampling step keep each run to a few samples.
        sim.controls.Set("Edit", "ESB_Tstop_ms", "Text", "0.002");
        sim.controls.Set("Edit", "ESB_SamplingStep1", "Text", "500");
        AcceptancePage page(sim);
        page.RefreshRegions();
        auto* stop = page.findChild<QPushButton*>("BTN_Acceptance_Stop");
        auto* criterion = page.findChild<QComboBox*>("ESBRG_Fly_Accept_CountIons");
        QList<bool> running;
        // Records each RunningChanged value, so one Start is seen to emit true and then false.
        connect(&page, &AcceptancePage::RunningChanged, this, [&](bool on) { running.append(on); });

        // Stop pressed during the first run ends the loop once that run is collected.
        PressAtSample press(stop, 2);
        page.SetRunObserver(&press);
        criterion->setCurrentIndex(AcceptFlying);
        QCOMPARE(page.Start(), 1);
        QCOMPARE(running, (QList<bool>{true, false}));
        QVERIFY(!page.Running());
        const int nions = sim.run.TotalIons;
        QCOMPARE(nions, 200);
        QCOMPARE(page.Data().Total, double(nions));
        // Over two microseconds at thermal speeds every ion stays in the stable trap.
        QCOMPARE(static_cast<int>(page.Data().Ions.size()), nions);
        int points = 0;
        for (int g = 0; g < page.Chart().graphCount(); ++g)
            points += page.Chart().graph(g)->dataCount();
        // Each collected ion is one point, whichever graph it is drawn in.
        QCOMPARE(points, nions);
        QVERIFY(page.Area().Area > 0);
        // The birth cloud is Gaussian: at least its half-maximum area is inside the drawn range.
        const QCPRange x = page.Chart().xAxis->range(), v = page.Chart().yAxis->range();
        QVERIFY(page.Area().Area <= x.size() * v.size());
        Screenshot(&page, "acceptance");

        // "Continue Accumulating" adds to the collection; a new start empties it.
        press.samples_ = 0;
        QCOMPARE(page.Start(true), 1);
        QCOMPARE(page.Data().Total, 2.0 * nions);
        QCOMPARE(static_cast<int>(page.Data().Ions.size()), 2 * nions);

        press.samples_ = 0;
        // Under AcceptSplat no ion is kept, since all stay trapped, yet Total still counts every
        // ion flown and the area is zero.
        criterion->setCurrentIndex(AcceptSplat);
        QCOMPARE(page.Start(), 1);
        QCOMPARE(page.Data().Total, double(nions));
        QVERIFY(page.Data().Ions.empty());
        QCOMPARE(page.Area().Area, 0.0);

        press.samples_ = 0;
        criterion->setCurrentIndex(AcceptAll);
        page.findChild<QComboBox*>("ESBRadioGroup_AcceptancePSpace")->setCurrentIndex(2);
        QCOMPARE(page.Start(), 1);
        const QString file = dir_.filePath("acceptance.txt");
        QVERIFY(page.SaveData(file));
        const QStringList lines = ReadLines(file);
        QCOMPARE(lines.value(0), QString("Acceptance data of model: paul-trap.wb8 "));
        // The file has a title line, one more header line, then one row per ion; the first data
        // row has 8 fields.
        QCOMPARE(lines.size(), 2 + nions);
        QCOMPARE(lines.value(2).split(' ', Qt::SkipEmptyParts).size(), 8);
        QVERIFY(page.SaveMap(dir_.filePath("map.png")));
        // The saved map is drawn wider than the chart appears on screen.
        QVERIFY(QImage(dir_.filePath("map.png")).width() > page.Chart().width());
    }

    void acceptanceOfOneIonHasNoSpreadAndNoMap() {
        RecordingMessages m;
        Simulation sim(m, 1);
        std::string text = PaulTrapWithoutGas();
        // 11 is the length of "Nions = 200", so exactly that text becomes "Nions = 1".
        text.replace(text.find("Nions = 200"), 11, "Nions = 1");
        QVERIFY(LoadWorkBenchText(sim, text, dir_.filePath("one-ion.wb8").toStdString()));
        sim.controls.Set("Edit", "ESB_Tstop_ms", "Text", "0.001");
        AcceptancePage page(sim);
        PressAtSample press(page.findChild<QPushButton*>("BTN_Acceptance_Stop"), 1);
        page.SetRunObserver(&press);
        QCOMPARE(page.Start(), 1);
        QCOMPARE(page.Data().Ions.size(), std::size_t(1));
        // A single ion has no spread, so its area is zero.
        QCOMPARE(page.Area().Area, 0.0);
        // The axes still span a range around the one ion.
        const AcceptedIon& ion = page.Data().Ions[0];
        QVERIFY(page.Chart().xAxis->range().contains(ion.X));
        QVERIFY(page.Chart().xAxis->range().size() > 0);
    }

    void samplingSpectrumPeaksAtTheSecularFrequencies() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBenchText(sim, PaulTrapWithoutGas(),
                                  dir_.filePath("paul-trap.wb8").toStdString()));
        SamplingPage page(sim);
        // Combo index 10 gives N = 1024 samples, as checked below.
        page.findChild<QLineEdit*>("ESBCEdit_SamplingStep2")->setText("250");
        page.findChild<QComboBox*>("ESBCB_Nsamples")->setCurrentIndex(10);
        QVERIFY(page.Start());
        const SamplingResult& r = page.Result();
        QCOMPARE(r.N, 1024);
        QCOMPARE(static_cast<int>(r.X.size()), 1024);

        // q_z = 2 (e/m) (2 × 0.04 V/mm²) V / Ω² for the 600 V, 1 MHz drive; q_r = q_z / 2.
        const double qm = units::ElementaryCharge / (609 * units::AtomicMassUnit);
        const double omega = 2 * std::numbers::pi * 1e6;
        // For 609 u, q/m ≈ 1.58e5 C/kg and Ω² ≈ 3.95e13 s⁻², so q_z ≈ 0.385. BetaOfQ then gives
        // f_z ≈ 137 kHz and f_r ≈ 68 kHz, each taken as β × 1 MHz / 2.
        const double qz = 2 * qm * 0.08e6 * 600 / (omega * omega);
        const double fz = BetaOfQ(qz) * 1e6 / 2 * 1e-6;     // MHz
        const double fr = BetaOfQ(qz / 2) * 1e6 / 2 * 1e-6; // MHz
        const double df = r.Df * 1e-3;                      // MHz per bin
        // For N = 1024 the spectrum graph holds 511 points.
        QCOMPARE(page.SpectrumChart().graph(0)->dataCount(), r.N / 2 - 1);
        // Graphs 3 and 5 carry the x and z frequency marks. Only their first keys are compared,
        // within one and a half bins.
        const double markX = page.SpectrumChart().graph(3)->data()->at(0)->key;
        const double markZ = page.SpectrumChart().graph(5)->data()->at(0)->key;
        QVERIFY2(std::fabs(markX - fr) <= 1.5 * df,
                 qPrintable(QString("%1 vs %2").arg(markX).arg(fr)));
        QVERIFY2(std::fabs(markZ - fz) <= 1.5 * df,
                 qPrintable(QString("%1 vs %2").arg(markZ).arg(fz)));
        QCOMPARE(page.EnergyChart().graph(0)->dataCount(), 1024);
        QCOMPARE(page.PhaseChart().plottable(2)->interface1D()->dataCount(), 1024);
        Screenshot(&page, "sampling");

        const QString spectrum = dir_.filePath("spectrum.txt");
        QVERIFY(page.SaveSpectrum(spectrum));
        // One header line plus the 511 spectrum rows.
        QCOMPARE(ReadLines(spectrum).size(), 1 + r.N / 2 - 1);
        // Only the samples inside the visible time range are written.
        page.TimeChart().xAxis->setRange(0, r.Time[99] * 1000);
        const QString time = dir_.filePath("time.txt");
        QVERIFY(page.SaveTimeDomain(time));
        QCOMPARE(ReadLines(time).size(), 1 + 100);
        QVERIFY(page.SavePhase(dir_.filePath("phase.txt")));
    }

    void samplingStopAndBadInput() {
        RecordingMessages m;
        Simulation sim(m, 1);
        QVERIFY(LoadWorkBenchText(sim, PaulTrapWithoutGas(),
                                  dir_.filePath("paul-trap.wb8").toStdString()));
        SamplingPage page(sim);
        page.findChild<QLineEdit*>("ESBCEdit_SamplingStep2")->setText("100");
        page.findChild<QComboBox*>("ESBCB_Nsamples")->setCurrentIndex(20);
        // Stop is heard at the first samples: the window stays responsive while tracing.
        QTimer::singleShot(0, page.findChild<QPushButton*>("BTN_StopSampling"),
                           &QPushButton::click);
        QVERIFY(!page.Start());
        QVERIFY(!page.Running());
        // Fewer than 2²⁰ collected samples shows the run stopped early.
        QVERIFY(page.Result().X.size() < std::size_t(1) << 20);

        page.findChild<QLineEdit*>("ESBCEdit_SamplingStep2")->setText("ten");
        QVERIFY(!page.Start());
        QVERIFY(LogContains(m, "\"ten\" is not a number"));
        page.findChild<QLineEdit*>("ESBCEdit_SamplingStep2")->setText("100");
        page.findChild<QComboBox*>("ESBCB_Nsamples")->setCurrentIndex(4);
        // The loaded model has 200 ions, so number 1000 is refused with a logged message.
        page.findChild<QSpinBox*>("ESBSE_MonitorIonN")->setValue(1000);
        QVERIFY(!page.Start());
        QVERIFY(LogContains(m, "There is no ion number 1000"));
    }
};

// QTEST_MAIN creates the application and runs every private slot; the moc include is needed for
// the Q_OBJECT class defined in this file.
QTEST_MAIN(AnalysisPagesTest)
#include "AnalysisPagesTest.moc"
