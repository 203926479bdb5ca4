#pragma once

#include <QWidget>
#include <functional>
#include <map>

#include "analysis/Acceptance.h"
#include "run/FlyLoop.h"
#include "ui/WindowPage.h"

class QCheckBox;
class QComboBox;
class QCPGraph;
class QCPItemPixmap;
class QCPItemText;
class QCustomPlot;
class QLabel;
class QPushButton;
class QSpinBox;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// "Acceptance": repeats reset and fly until Stop, collects the initial states of the ions that
// meet the criterion, and shows them in an initial phase plane with their density map.
class AcceptancePage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    AcceptancePage(Simulation& sim, QWidget* parent = nullptr);
    QWidget* Widget() override { return this; }
    void ModelLoaded() override { RefreshRegions(); }
    // The run controls of the window's Fly page as they stand (stop time, sampling, integration
    // step); without a source the page reads them from the control store.
    void SetRunControlsSource(std::function<RunControls()> source) {
        runControls_ = std::move(source);
    }
    // The window's own observer (section view, charts) sees the samples of every run; optional.
    void SetRunObserver(FlyObserver* observer) { forward_ = observer; }
    // Refills the region list from the model, keeping the stored choice; call after a load.
    void RefreshRegions();
    // "Start Accumulating" (resume: "Continue Accumulating"); returns the runs made.
    int Start(bool resume = false);
    void Stop() override;
    bool Running() const override { return running_; }
    void Redraw();
    bool SaveData(const QString& path);
    bool SaveMap(const QString& path);

    const AcceptanceData& Data() const { return data_; }
    const HalfMaximumArea& Area() const { return area_; }
    AcceptanceSettings Settings();
    QCustomPlot& Chart() { return *chart_; }

signals:
    // Emitted when the loop starts and ends: the window locks its own controls meanwhile.
    void RunningChanged(bool running);

protected:
    void showEvent(QShowEvent* e) override;

private:
    class Observer;
    void DrawMap(const AcceptanceDensity& density, const AcceptanceSettings& s);
    void DrawColourBar(const AcceptanceSettings& s);
    void ShowCursor(QMouseEvent* e);

    Simulation& sim_;
    AcceptanceData data_;
    HalfMaximumArea area_;
    std::function<RunControls()> runControls_;
    FlyObserver* forward_ = nullptr;
    bool running_ = false;
    QComboBox* plane_ = nullptr;
    QComboBox* criterion_ = nullptr;
    QComboBox* region_ = nullptr;
    QCheckBox* showIons_ = nullptr;
    QComboBox* interpolation_ = nullptr;
    QComboBox* colourStyle_ = nullptr;
    QSpinBox* levels_ = nullptr;
    QSpinBox* nx_ = nullptr;
    QSpinBox* ny_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* resume_ = nullptr;
    QPushButton* stop_ = nullptr;
    QWidget* settingsPanel_ = nullptr;
    QLabel* xCaption_ = nullptr;
    QLabel* vCaption_ = nullptr;
    QLabel* xValue_ = nullptr;
    QLabel* vValue_ = nullptr;
    QLabel* colourBar_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCPItemPixmap* map_ = nullptr;
    QCPItemText* areaText_ = nullptr;
    std::map<int, QCPGraph*> ionGraphs_; // one point graph per ion colour
};

} // namespace morvik::ui
