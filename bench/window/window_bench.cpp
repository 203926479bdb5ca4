// What flying in the window costs against flying without one: the same model, loaded, reset
// and flown with the same run controls (a) by the library alone, as the runner does, (b) in the
// main window with the section view on screen and drawing live, and (c) in the main window with
// another page in front, so the view is hidden. Runs are interleaved and repeated; the best and
// the spread of each are printed with the ratios of the best.
//
// Usage: morvik-window-bench EXAMPLE_DIR [--ions N] [--stop-ms T] [--repeat R]
//                              [--only headless|shown|hidden]
// --only runs one of the three, for a profiler. The example's files are copied to a temporary
// folder; every group's Nions becomes N and the Fly page's stop time T.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/StudyObserver.h"
#include "core/Messages.h"
#include "run/FlyLoop.h"
#include "run/Simulation.h"
#include "ui/MainWindow.h"
#include "ui/SectionViewWidget.h"
#include "workbench/WorkBenchFile.h"

namespace {

using namespace morvik;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Figures {
    std::vector<double> times;
    double Best() const { return *std::min_element(times.begin(), times.end()); }
    std::string Text() const {
        std::string s;
        for (double t : times)
            s += (s.empty() ? "" : " ") + std::to_string(t).substr(0, 6);
        return s;
    }
};

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: %s EXAMPLE_DIR [--ions N] [--stop-ms T] [--repeat R] "
                     "[--only headless|shown|hidden]\n",
                     argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    int ions = 100000, repeat = 3;
    QString stopMs = "0.002";
    std::string only;
    for (int k = 2; k + 1 < argc; k += 2) {
        const std::string option = argv[k];
        if (option == "--ions") ions = std::atoi(argv[k + 1]);
        if (option == "--stop-ms") stopMs = QString::fromLocal8Bit(argv[k + 1]);
        if (option == "--repeat") repeat = std::max(1, std::atoi(argv[k + 1]));
        if (option == "--only") only = argv[k + 1];
    }
    const auto runs = [&only](const char* what) { return only.empty() || only == what; };
    QTemporaryDir work;
    QString model;
    for (const QString& f : QDir(source).entryList(QDir::Files)) {
        const QString to = work.filePath(f);
        if (!QFile::copy(source + "/" + f, to)) return 1;
        QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner);
        if (!f.endsWith(".wb8")) continue;
        model = to;
        QFile file(to);
        if (!file.open(QIODevice::ReadOnly)) return 1;
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        text.replace(QRegularExpression(R"((\n\s*Nions\s*=\s*)\d+)"), QString("\\1%1").arg(ions));
        text.replace(QRegularExpression(R"((Edit = ESB_Tstop_ms\s*\n\s*Text = )\S+)"),
                     "\\1" + stopMs);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 1;
        file.write(text.toUtf8());
    }
    if (model.isEmpty()) {
        std::fprintf(stderr, "no .wb8 in %s\n", argv[1]);
        return 1;
    }

    Figures headless, shown, hidden;
    for (int r = 0; r < repeat; ++r) {
        if (runs("headless")) {
            RecordingMessages messages;
            Simulation sim(messages, 1);
            if (!LoadWorkBench(sim, model.toStdString())) return 1;
            RunControls controls = RunControlsFromStore(sim);
            controls.Tstop_ms = stopMs.toDouble();
            FlyObserver silent;
            const auto t0 = Clock::now();
            Fly(sim, controls, silent);
            headless.times.push_back(Seconds(t0));
        }
        for (bool viewShown : {true, false}) {
            if (!runs(viewShown ? "shown" : "hidden")) continue;
            ui::MainWindow w;
            w.Msgs().autoAnswer = true;
            w.resize(1366, 768);
            w.show();
            w.Sim().random.Reseed(1);
            if (!w.LoadWorkBenchFile(model)) return 1;
            w.findChild<QLineEdit*>("ESB_Tstop_ms")->setText(stopMs);
            if (!viewShown) {
                // Another page in front: the Fly page, and its view, hidden.
                // The window opens on the Fly page, so any page but the current one will do.
                auto* pages = w.findChild<QTabWidget*>("PageControl_Main");
                if (pages && pages->count() > 1)
                    pages->setCurrentIndex(pages->currentIndex() == 0 ? 1 : 0);
            }
            w.ResetSimulation();
            QApplication::processEvents();
            const auto t0 = Clock::now();
            w.FlyIons();
            (viewShown ? shown : hidden).times.push_back(Seconds(t0));
        }
    }
    std::printf("%d ions, stop %s ms, best of %d\n", ions, stopMs.toUtf8().constData(), repeat);
    const auto print = [&headless](const char* name, const Figures& f) {
        if (f.times.empty()) return;
        std::printf("  %s: %.3f s  (%s)", name, f.Best(), f.Text().c_str());
        if (&f != &headless && !headless.times.empty())
            std::printf("  %.2fx", f.Best() / headless.Best());
        std::printf("\n");
    };
    print("without a window", headless);
    print("window, view shown", shown);
    print("window, view hidden", hidden);
    return 0;
}
