#pragma once

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

#include "run/FlyLoop.h"
#include "run/Simulation.h"
#include "ui/QtMessages.h"
#include "workbench/ModelTree.h"
#include "workbench/TrajectoryFile.h"

class QAction;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace morvik::ui {

class IonsWindow;
class PADataWindow;
class ParameterGrid;
class SpaceChargeWindow;
class SectionViewWidget;
class WindowPage;
class WorkBenchPage;

// The main window ("TMVMain"): model tree and parameter grid, the work bench file and log, the
// Fly page with the section view, the menus and the actions that load, save, reset and fly.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Simulation& Sim() { return *sim_; }
    QtMessages& Msgs() { return *messages_; }
    ParameterGrid& Grid() { return *grid_; }
    SectionViewWidget& View() { return *view_; }

    bool LoadWorkBenchFile(const QString& path);
    bool ReloadFromText();
    bool SaveWorkBenchFile(const QString& path);
    // "Save Ions": the selected group's ions, or the whole ion store when no group is selected.
    bool SaveIonsTo(const QString& path);
    void ResetSimulation();
    FlyResult FlyIons();
    void StopFly();
    // Selects the tree node of a selection (tests and the add actions use it).
    bool Select(const Selection& selection);

    QAction* saveAction() const { return actSave_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    class Observer;
    class Host;
    void BuildLayout();
    void BuildMenus();
    void RebuildTree();
    void LockControls(bool locked);
    void StoreControls();
    void AutoLevel();
    void RestoreControls();
    void ModelChanged(EditResult result);
    void ShowSelection(const Selection& selection);
    void ShowClockMode();
    void RefreshFlyPages();
    RunControls CurrentRunControls() const;
    void AddRegionAction();
    void AddFieldAction();
    void EnableSelected(bool enable);
    void MoveRegion(int delta);
    void NewSignal();
    void RemoveSelectedSignal();
    void SetReferenceSignal();
    void SaveSignalValuesAction();
    void LoadSignalValuesAction();
    void LoadGroupsAction();
    void SaveGroupsAction();
    void LoadIonsAction();
    void SaveIonsAction();
    QLineEdit* LevelEdit() const;
    // The model's folder, where every file dialog opens, and the model's name with an extension.
    QString ModelFolder() const;
    QString ModelFileAs(const char* extension) const;
    void ShowSettings();
    void ShowAbout();
    template <class Window> void ShowTool(QPointer<Window>& window) {
        if (!window) {
            window = new Window(*sim_, this);
            window->setAttribute(Qt::WA_DeleteOnClose);
        }
        window->Refresh();
        window->show();
        window->raise();
    }

    std::unique_ptr<QtMessages> messages_;
    std::unique_ptr<TrajectoryFile> trajectory_;
    std::unique_ptr<Simulation> sim_;
    std::unique_ptr<Observer> observer_; // the window's side of every run
    std::unique_ptr<Host> host_;         // what the pages may ask of the window
    RunControls controls_;

    QTreeWidget* tree_ = nullptr;
    ParameterGrid* grid_ = nullptr;
    SectionViewWidget* view_ = nullptr;
    WorkBenchPage* benchPage_ = nullptr;
    // The pages of the page table, in the order of their tabs.
    std::vector<WindowPage*> windowPages_;
    QTabWidget* pages_ = nullptr;
    QPlainTextEdit* fileMemo_ = nullptr;
    QPlainTextEdit* logMemo_ = nullptr;
    QProgressBar* logProgress_ = nullptr;
    QLineEdit* tstop_ = nullptr;
    QLineEdit* sampleStart_ = nullptr;
    QLineEdit* sampleStep_ = nullptr;
    QLabel* sampleStartCaption_ = nullptr;
    QLabel* sampleStepCaption_ = nullptr;
    QWidget* panelDDS_ = nullptr;
    QSpinBox* ddsSteps_ = nullptr;
    QLabel* labelTime_ = nullptr;
    QLabel* labelCpu_ = nullptr;
    QLabel* labelCollisions_ = nullptr;
    QPushButton* btnFly_ = nullptr;
    QPushButton* btnStop_ = nullptr;
    QPushButton* btnReset_ = nullptr;
    QWidget* modelPanel_ = nullptr;
    QWidget* ionIndexPanel_ = nullptr;
    QSpinBox* ionIndex_ = nullptr;
    QWidget* flyControls_ = nullptr;
    QAction* actSave_ = nullptr;
    QAction* actLoad_ = nullptr;
    QPointer<PADataWindow> paData_;
    QPointer<IonsWindow> ionsWindow_;
    QPointer<SpaceChargeWindow> spaceCharge_;
    bool exitRequested_ = false;
    double integrationStepNs_ = 31.25;
};

} // namespace morvik::ui
