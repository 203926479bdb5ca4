#pragma once

// What the pages of the studies share: small helpers of their charts and controls.

#include "analysis/ColorScale.h"
#include "analysis/Scans.h"
#include "analysis/StudyObserver.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "run/Statistics.h"
#include "signals/Signal.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/StudyPage.h"
#include "ui/WindowState.h"
#include "workbench/ModelTree.h"
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace morvik::ui::study_pages {

inline QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline QComboBox* Combo(QWidget* parent, const char* name, const QStringList& items,
                        int index = 0) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->addItems(items);
    c->setCurrentIndex(index);
    return c;
}

inline QLabel* NamedLabel(QWidget* parent, const char* name, const QString& text) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

inline QString AskSaveText(QWidget* parent, const QString& title) {
    return QFileDialog::getSaveFileName(parent, title, {}, "Text fiels (*.txt);;All Files (*.*)",
                                        nullptr, QFileDialog::DontConfirmOverwrite);
}

inline QImage ToQImage(const RgbImage& image) {
    QImage q(image.Width(), image.Height(), QImage::Format_RGB32);
    for (int y = 0; y < image.Height(); ++y)
        for (int x = 0; x < image.Width(); ++x) {
            const Colour c = image.At(x, y);
            q.setPixel(x, y, qRgb(RedOf(c), GreenOf(c), BlueOf(c)));
        }
    return q;
}

inline QCPRange RangeOf(double lo, double hi) {
    if (lo > hi) std::swap(lo, hi);
    if (!(hi - lo > 0)) return {lo - 1, hi + 1};
    return {lo, hi};
}

inline void Rescale(QCustomPlot* chart) {
    chart->rescaleAxes();
    const QCPRange y = chart->yAxis->range();
    chart->yAxis->setRange(RangeOf(y.lower, y.upper + 0.05 * y.size()));
    const QCPRange x = chart->xAxis->range();
    chart->xAxis->setRange(RangeOf(x.lower, x.upper));
    chart->replot();
}

// The chart's point for the run that just ended, read without the splat statistics: those can
// report to the user, and the scan itself already reads them once per run.
inline double LiveResult(const Simulation& sim, int result) {
    const int total = std::min(sim.run.TotalIons, static_cast<int>(sim.IonStore().size()));
    if (total <= 0) return 0;
    if (result == ScanBeamWidth) {
        const GroupTable table = BuildGroupTable(sim, 21);
        return std::max(table.Entries[0].MaxDevX, table.Entries[0].MaxDevY);
    }
    int n = 0;
    for (int i = 0; i < total; ++i) {
        const TIon& ion = sim.IonStore()[static_cast<std::size_t>(i)];
        n += ion.IonState == (result == ScanSplatIons ? IonSplat : IonFlying);
    }
    return n;
}

} // namespace morvik::ui::study_pages

namespace morvik::ui {

// The loop's side of a page: the window's observer sees the samples, the page's labels and
// progress follow the study, and events are processed so that Stop and Skip are heard.
class StudyPage::Observer : public Scan2DObserver {
public:
    explicit Observer(StudyPage& page) : page_(page) {}
    void RunStarted(Simulation& sim) override {
        if (page_.forward_) page_.forward_->RunStarted(sim);
    }
    void Sample(Simulation& sim) override {
        if (page_.forward_) page_.forward_->Sample(sim);
    }
    // Called at every event break, inside runs too: it must be cheap when nothing changed.
    std::function<void()> beforeEvents;
    void ProcessEvents(Simulation& sim) override {
        if (beforeEvents) beforeEvents();
        if (page_.forward_)
            page_.forward_->ProcessEvents(sim);
        else
            QApplication::processEvents();
    }
    void RunFinished(Simulation& sim, const FlyResult& result) override {
        if (page_.forward_) page_.forward_->RunFinished(sim, result);
    }
    std::function<void(Simulation&)> progressed;
    void Progress(Simulation& sim, double done, double total) override {
        if (progressed) progressed(sim);
        if (!page_.progress_) return;
        page_.progress_->setMaximum(std::max(1, static_cast<int>(total)));
        page_.progress_->setValue(static_cast<int>(std::min(done, total)));
    }
    void LabelChanged(std::string_view label, std::string_view text) override {
        if (auto* l = page_.findChild<QLabel*>(study_pages::Q(label)))
            l->setText(study_pages::Q(text));
    }
    std::function<void(const Scan2DResult&)> cellDone;
    void CellDone(Simulation&, const Scan2DResult& result, int, int) override {
        if (cellDone) cellDone(result);
    }

private:
    StudyPage& page_;
};

} // namespace morvik::ui
