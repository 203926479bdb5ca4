#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "run/FlyLoop.h"
#include "ui/WindowPage.h"

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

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

} // namespace morvik::ui
