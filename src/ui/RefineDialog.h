#pragma once

// Modules → "Refine Geometry…": a geometry file solved into potential arrays while the residual
// falls on a chart, then the arrays joined to the open work bench in one step.

#include <QDialog>
#include <atomic>
#include <memory>
#include <thread>

#include "solver/Refine.h"

class QCustomPlot;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

class RefineDialog : public QDialog {
    Q_OBJECT
public:
    RefineDialog(Simulation& sim, QWidget* parent = nullptr);
    ~RefineDialog() override;

    void SetGeometryFile(const QString& path);
    bool Running() const { return worker_.joinable(); }
    const RefineReport& Report() const { return report_; }

signals:
    // The arrays were added to the model: the window rebuilds its tree and resets.
    void arraysAdded(int regionSlot);

private:
    void Browse();
    void Start();
    void Stop();
    void Poll();
    void DrawPoints();
    void Finished();
    void Add();
    std::filesystem::path OutputPrefix() const;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

    Simulation& sim_;
    QLineEdit* file_ = nullptr;
    QLineEdit* tolerance_ = nullptr;
    QLabel* output_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton *refine_ = nullptr, *stop_ = nullptr, *add_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QTimer* timer_ = nullptr;

    // The solve runs on its own thread; it touches no model object, only the geometry it was
    // given and the files it writes. Its progress reaches the window through this mailbox.
    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread worker_;
    Geometry geometry_;
    RefineReport report_;
};

} // namespace morvik::ui
