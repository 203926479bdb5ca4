/*
 * Loads a geometry file and runs RefineGeometry on a worker thread while each array's residual is
 * plotted per cycle. The worker pushes points into a Shared mailbox under its mutex. A 100 ms
 * timer on the GUI thread drains them (Poll, then DrawPoints), and once `done` is set, Finished
 * joins the thread, copies the report and enables Add. Stop raises the atomic flag that the
 * progress callback returns, and closing, rejecting or destroying the dialog stops and joins the
 * worker first. Add passes the report to AddRefinedArrays and emits arraysAdded with the new
 * region slot.
 */
#include "ui/RefineDialog.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <mutex>
#include <qcustomplot.h>
#include <vector>

#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "run/Simulation.h"
#include "ui/Charts.h"

namespace morvik::ui {

// Both the dialog and the worker lambda hold Shared through a shared_ptr, so it lives as long as
// either one. `points` and `report` are guarded by `mutex`, while `stop` and `done` are atomics.
struct RefineDialog::Shared {
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    // (array, cycle, residual) points not yet drawn, and the array being solved.
    struct Point {
        std::string array;
        int cycle;
        double residual;
        double seconds;
    };
    std::vector<Point> points;
    RefineReport report;
};

namespace {

// Series colours repeat every 8 arrays, so the ninth array is drawn black again.
const QColor kSeriesColours[] = {Qt::black,   Qt::red,      Qt::blue,       Qt::darkGreen,
                                 Qt::magenta, Qt::darkCyan, Qt::darkYellow, Qt::darkRed};

} // namespace

RefineDialog::RefineDialog(Simulation& sim, QWidget* parent) : QDialog(parent), sim_(sim) {
    setObjectName("RefineDialog");
    setWindowTitle("Refine Geometry");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QGridLayout;
    form->addWidget(new QLabel("Geometry file"), 0, 0);
    file_ = new QLineEdit;
    file_->setObjectName("Edit_GeometryFile");
    form->addWidget(file_, 0, 1);
    auto* browse = new QPushButton("Browse…");
    browse->setObjectName("BTN_Browse");
    form->addWidget(browse, 0, 2);
    form->addWidget(new QLabel("Tolerance [V]"), 1, 0);
    tolerance_ = new QLineEdit;
    tolerance_->setObjectName("Edit_Tolerance");
    tolerance_->setPlaceholderText("the file's, else 1e-6 of the largest voltage");
    form->addWidget(tolerance_, 1, 1);
    form->addWidget(new QLabel("Arrays"), 2, 0);
    output_ = new QLabel;
    output_->setObjectName("Label_Output");
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    form->addWidget(output_, 2, 1, 1, 2);
    layout->addLayout(form);

    chart_ = NewChart(this, "Chart_Residual", "Residual [V] per multigrid cycle");
    SetLogarithmic(chart_, true);
    chart_->xAxis->setLabel("cycle");
    chart_->legend->setVisible(true);
    layout->addWidget(chart_, 1);

    status_ = new QLabel;
    status_->setObjectName("Label_Status");
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    auto* buttons = new QHBoxLayout;
    refine_ = new QPushButton("Refine");
    refine_->setObjectName("BTN_Refine");
    stop_ = new QPushButton("Stop");
    stop_->setObjectName("BTN_Stop");
    stop_->setEnabled(false);
    add_ = new QPushButton("Add to work bench");
    add_->setObjectName("BTN_AddToWorkBench");
    add_->setEnabled(false);
    auto* close = new QPushButton("Close");
    close->setObjectName("BTN_Close");
    buttons->addWidget(refine_);
    buttons->addWidget(stop_);
    buttons->addStretch(1);
    buttons->addWidget(add_);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    resize(640, 480);

    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] { Poll(); });
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
    connect(refine_, &QPushButton::clicked, this, [this] { Start(); });
    connect(stop_, &QPushButton::clicked, this, [this] { Stop(); });
    connect(add_, &QPushButton::clicked, this, [this] { Add(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    connect(file_, &QLineEdit::textChanged, this,
            [this] { output_->setText(QString::fromStdString(OutputPrefix().string() + ".pa…")); });
}

// The worker is stopped and joined first, because destroying a std::thread that is still joinable
// terminates the program.
RefineDialog::~RefineDialog() {
    if (shared_) shared_->stop = true;
    if (worker_.joinable()) worker_.join();
}

void RefineDialog::SetGeometryFile(const QString& path) {
    file_->setText(path);
}

// Example: "/a/lens.geo" with no work-bench folder gives "/a/lens", and with folder "/w" it gives
// "/w/lens". An empty file field gives an empty path.
std::filesystem::path RefineDialog::OutputPrefix() const {
    const std::filesystem::path geo = file_->text().trimmed().toStdString();
    if (geo.empty()) return {};
    // The model reads data files from its own folder: write the arrays there when it has one.
    const std::filesystem::path folder =
        sim_.workbench.Folder.empty() ? geo.parent_path() : sim_.workbench.Folder;
    return folder / geo.stem();
}

void RefineDialog::Browse() {
    const QString start = QString::fromStdString(sim_.workbench.Folder.string());
    const QString path = QFileDialog::getOpenFileName(this, "Geometry file", start,
                                                      "Geometry files (*.geo);;All files (*.*)");
    if (!path.isEmpty()) file_->setText(path);
}

// Each check that fails sets the status and returns before any state changes or any thread starts.
// An empty tolerance keeps the default from RefineOptions, and `!(tolerance > 0)` also rejects
// NaN.
void RefineDialog::Start() {
    if (Running()) return;
    std::string error;
    const std::filesystem::path path = file_->text().trimmed().toStdString();
    if (path.empty()) {
        status_->setText("Choose a geometry file first.");
        return;
    }
    if (!LoadGeometry(path, geometry_, error)) {
        status_->setText(QString::fromStdString(error));
        sim_.messages.ShowError(error);
        return;
    }
    RefineOptions options;
    options.prefix = OutputPrefix();
    if (!tolerance_->text().trimmed().isEmpty() &&
        (!TryParseDouble(tolerance_->text().toStdString(), options.tolerance) ||
         !(options.tolerance > 0))) {
        status_->setText("The tolerance must be a positive number of volts.");
        return;
    }
    options.threads = sim_.settings.Threads;
    chart_->clearGraphs();
    chart_->replot();
    add_->setEnabled(false);
    refine_->setEnabled(false);
    stop_->setEnabled(true);
    status_->setText("Refining " + QString::fromStdString(path.filename().string()) + "…");
    // Each run gets a fresh Shared, so a stop flag raised in an earlier run does not carry over.
    // worker_ is not joinable here, since Running() returned false, so assigning a new thread to
    // it is allowed.
    shared_ = std::make_shared<Shared>();
    auto shared = shared_;
    // The worker reads geometry_ through this pointer. Start does not reload geometry_ while a run
    // is going, and every way out of the dialog joins the worker first.
    const Geometry* geometry = &geometry_;
    worker_ = std::thread([shared, geometry, path, options] {
        RefineReport report = RefineGeometry(
            *geometry, path, options, [&](const RefinedArray& a, const SolveProgress& p) {
                std::lock_guard lock(shared->mutex);
                shared->points.push_back(
                    {a.path.filename().string(), p.cycle, p.residual, p.seconds});
                // The callback returns false once Stop has raised the flag.
                return !shared->stop;
            });
        std::lock_guard lock(shared->mutex);
        shared->report = std::move(report);
        // `done` is set only after the report is stored under the lock, so Finished always finds
        // the final report.
        shared->done = true;
    });
    timer_->start();
}

void RefineDialog::Stop() {
    if (shared_) shared_->stop = true;
}

void RefineDialog::Poll() {
    if (!shared_) return;
    DrawPoints();
    if (shared_->done) Finished();
}

void RefineDialog::DrawPoints() {
    std::vector<Shared::Point> points;
    {
        std::lock_guard lock(shared_->mutex);
        // The swap empties the mailbox while holding the lock, and drawing happens after the lock
        // is released, so the worker never waits for the plot.
        points.swap(shared_->points);
    }
    for (const Shared::Point& p : points) {
        const QString name = QString::fromStdString(p.array);
        QCPGraph* graph = nullptr;
        for (int g = 0; g < chart_->graphCount(); ++g)
            if (chart_->graph(g)->name() == name) graph = chart_->graph(g);
        if (!graph) {
            graph = chart_->addGraph();
            graph->setName(name);
            // The index is taken after the graph is added, so the first array gets colour 0
            // (black) and the second gets colour 1 (red).
            graph->setPen(QPen(kSeriesColours[(chart_->graphCount() - 1) % 8], 2));
            graph->setScatterStyle(QCPScatterStyle::ssDisc);
        }
        // The y axis is logarithmic, so a residual of zero or below is raised to 1e-300 to keep
        // the point drawable.
        graph->addData(p.cycle, std::max(p.residual, 1e-300));
        status_->setText(QString("%1: cycle %2, residual %3 V, %4 s")
                             .arg(name)
                             .arg(p.cycle)
                             .arg(p.residual, 0, 'e', 3)
                             .arg(p.seconds, 0, 'f', 2));
    }
    if (!points.empty()) {
        chart_->rescaleAxes();
        chart_->replot();
    }
}

// The timer is stopped first so Poll does not run again. After the join, the last DrawPoints call
// picks up points pushed since the previous tick. On failure, an error dialog appears only when
// the user did not stop the run.
void RefineDialog::Finished() {
    timer_->stop();
    if (worker_.joinable()) worker_.join();
    {
        std::lock_guard lock(shared_->mutex);
        report_ = shared_->report;
    }
    DrawPoints();
    refine_->setEnabled(true);
    stop_->setEnabled(false);
    if (!report_.ok) {
        status_->setText(QString::fromStdString(report_.error));
        if (!report_.stopped) sim_.messages.ShowError(report_.error);
        return;
    }
    QString text = "Written:";
    for (const RefinedArray& a : report_.arrays)
        text += QString("\n%1 — %2, %3 cycles, residual %4 V")
                    .arg(QString::fromStdString(a.path.filename().string()),
                         QString::fromStdString(a.title))
                    .arg(a.solve.cycles)
                    .arg(a.solve.residual, 0, 'e', 2);
    status_->setText(text);
    add_->setEnabled(true);
}

// Nothing is added while a run is in progress. A slot of 0 or less means nothing was added.
// Disabling the button after a success keeps the same arrays from being added twice.
void RefineDialog::Add() {
    if (!report_.ok) return;
    if (sim_.run.FlyRunning) {
        sim_.messages.ShowInfo("Stop the run before adding the arrays to the work bench.");
        return;
    }
    const int slot = AddRefinedArrays(sim_, report_);
    if (slot <= 0) return;
    add_->setEnabled(false);
    status_->setText(status_->text() + "\nAdded as region " + QString::number(slot) + ".");
    emit arraysAdded(slot);
}

// Closing blocks until the worker returns, so no thread outlives the dialog's view of Shared.
void RefineDialog::closeEvent(QCloseEvent* event) {
    Stop();
    if (worker_.joinable()) worker_.join();
    QDialog::closeEvent(event);
}

void RefineDialog::reject() {
    Stop();
    if (worker_.joinable()) worker_.join();
    QDialog::reject();
}

} // namespace morvik::ui
