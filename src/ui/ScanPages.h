#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "analysis/Focus.h"
#include "analysis/Scans.h"
#include "run/FlyLoop.h"
#include "ui/WindowPage.h"

class QComboBox;
class QCPGraph;
class QCPItemPixmap;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// What the three study pages share: the run controls and run observer the main window lends
// them, the signal choosers, the Start/Stop swap and the RunningChanged notice.
class StudyPage : public QWidget, public WindowPage {
    Q_OBJECT
public:
    StudyPage(Simulation& sim, QWidget* parent);
    QWidget* Widget() override { return this; }
    void ModelLoaded() override { RefreshSignals(); }
    // The run controls of the window's Fly page as they stand; without a source the page reads
    // them from the control store.
    void SetRunControlsSource(std::function<RunControls()> source) {
        runControls_ = std::move(source);
    }
    // The window's own observer (section view, charts) sees the samples of every run; optional.
    void SetRunObserver(FlyObserver* observer) { forward_ = observer; }
    // Refills the signal choosers from the model, keeping the stored choices; call after a load.
    void RefreshSignals();
    bool Running() const override { return running_; }
    // Raises the common stop flag: the loop ends after the current run.
    void Stop() override;

signals:
    // Emitted when the loop starts and ends: the window locks its own controls meanwhile.
    void RunningChanged(bool running);

protected:
    class Observer;
    friend class Observer;

    QComboBox* SignalChooser(const char* name, bool withNone);
    QPushButton* AddButton(QLayout* layout, const QString& text, const char* name);
    // Reads an edit as a number; a text that is none is reported and refused.
    bool ReadNumber(QLineEdit* edit, const char* caption, double& value);
    RunControls CurrentRunControls() const;
    // Locks the settings and swaps Start for Stop (and Skip) until EndRun.
    void BeginRun();
    void EndRun();
    virtual void AfterCell() {}

    Simulation& sim_;
    std::function<RunControls()> runControls_;
    FlyObserver* forward_ = nullptr;
    Observer* active_ = nullptr;
    bool running_ = false;
    QWidget* settings_ = nullptr;
    QPushButton* start_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* skip_ = nullptr;
    QProgressBar* progress_ = nullptr;
    std::vector<std::pair<QComboBox*, bool>> signalChoosers_;
};

// "Scan1D": runs repeated while a signal amplitude, the axial energy or the ion mass steps from
// start to stop, the splat or flying count or the beam width charted against it.
class Scan1DPage : public StudyPage {
    Q_OBJECT
public:
    Scan1DPage(Simulation& sim, QWidget* parent = nullptr);
    // BTN_Scan1D_Start; false when the settings were refused.
    bool Start();
    const ScanTable& Table() const { return table_; }
    // "Save Scan Data" to `path` (the overwrite question is the caller's).
    bool SaveData(const QString& path);
    QCustomPlot& Chart() { return *chart_; }

private:
    void ParameterChanged(int parameter);

    ScanTable table_;
    QComboBox* parameter_ = nullptr;
    QComboBox* result_ = nullptr;
    QLineEdit* start_x_ = nullptr;
    QLineEdit* stop_x_ = nullptr;
    QLineEdit* step_x_ = nullptr;
    QLabel* units_[3] = {};
    QLabel* x_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCPGraph* level_ = nullptr;
    QCPGraph* detected_ = nullptr;
};

// "Focus": the signal voltage that makes the beam narrowest, found by Brent's minimisation.
class FocusPage : public StudyPage {
    Q_OBJECT
public:
    FocusPage(Simulation& sim, QWidget* parent = nullptr);
    // BTN_Focus_Start; false when refused or nothing ran (no ions, no such signal).
    bool Start();
    const ScanTable& Table() const { return table_; }
    const FocusResult& Result() const { return result_; }
    bool SaveData(const QString& path);
    QCustomPlot& Chart() { return *chart_; }

private:
    ScanTable table_;
    FocusResult result_;
    QLineEdit* vmin_ = nullptr;
    QLineEdit* vmax_ = nullptr;
    QLineEdit* absErr_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCPGraph* level_ = nullptr;
    QCPGraph* focusing_ = nullptr;
};

// "Scan2D": the mass resolving power, splat or flying share over a grid of two signal
// parameters, as one curve per V1 value and as a colour map.
class Scan2DPage : public StudyPage {
    Q_OBJECT
public:
    Scan2DPage(Simulation& sim, QWidget* parent = nullptr);
    // "Start Scanning"; false when refused or there are no ions.
    bool Start();
    // Skip: only the current run ends early.
    void Skip();
    const Scan2DResult& Result() const { return result_; }
    // Redraws both charts for the current display parameter and colours.
    void Redraw();
    bool SaveTable(const QString& path);
    bool SaveMap(const QString& path);
    QCustomPlot& Chart() { return *chart_; }
    QCustomPlot& MapChart() { return *map_; }

protected:
    void AfterCell() override { Redraw(); }
    void showEvent(QShowEvent* e) override;

private:
    void DrawColourBar(double maxValue, int scheme, int levels);
    int Display() const;

    Scan2DResult result_;
    bool haveGrid_ = false;
    QLineEdit* edits_[4] = {};
    QComboBox* display_ = nullptr;
    QComboBox* colourStyle_ = nullptr;
    QSpinBox* levels_ = nullptr;
    QComboBox* viewMode_ = nullptr;
    QCustomPlot* chart_ = nullptr;
    QCustomPlot* map_ = nullptr;
    QCPItemPixmap* picture_ = nullptr;
    QLabel* colourBar_ = nullptr;
    QWidget* mapPanel_ = nullptr;
};

} // namespace morvik::ui
