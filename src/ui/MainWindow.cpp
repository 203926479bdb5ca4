/*
 * Main window of the simulator: it owns the message channel, the trajectory file, the Simulation,
 * the run observer and the page host, and builds the model tree with its parameter grid, the WB
 * file tab and the Fly tab with its pages. Each tree item carries a kind/index/sub selection
 * triple; choosing an item notifies every window page and shows the selection in the grid. A run
 * goes through FlyIons, which locks the controls and calls Fly with the Observer, and the Observer
 * pumps events and forwards samples to the pages. Loading a file parses it into the Simulation,
 * restores the stored control values, then tells each page that a model was loaded. Closing while
 * something runs is turned into a stop request, and the close happens once the run returns.
 */
#include "ui/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDoubleValidator>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/Version.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "fields/Field.h"
#include "fields/FieldRegistry.h"
#include "groups/Group.h"
#include "groups/IonFiles.h"
#include "regions/Region.h"
#include "regions/RegionList.h"
#include "run/IonStore.h"
#include "run/RunClock.h"
#include "signals/Signal.h"
#include "ui/AddFieldDialog.h"
#include "ui/CrossSectionDialog.h"
#include "ui/Dialogs.h"
#include "ui/FormBuilder.h"
#include "ui/ParameterGrid.h"
#include "ui/RefineDialog.h"
#include "ui/SectionViewWidget.h"
#include "ui/SettingsWindow.h"
#include "ui/ToolWindows.h"
#include "ui/WindowPage.h"
#include "ui/WindowState.h"
#include "ui/WorkBenchPage.h"
#include "workbench/ModelEdits.h"
#include "workbench/SignalEdits.h"
#include "workbench/SignalValues.h"
#include "workbench/TrajectoryFile.h"
#include "workbench/WorkBenchFile.h"

namespace morvik::ui {

namespace {

// Shorthand for converting std::string to QString.
QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Item data role holding the three-element selection list; it is offset from Qt::UserRole, which
// holds the item's icon.
const int kSelectionRole = Qt::UserRole + 10;

} // namespace

// The window's side of a run: live ions at samples, events processed so Stop works.
class MainWindow::Observer : public FlyObserver {
public:
    explicit Observer(MainWindow& w) : w_(w) {}
    // Redraws the live ions, lets every page take its sample, then redraws only the page currently
    // in view.
    void Sample(Simulation&) override {
        w_.view_->RedrawIonsLive();
        for (WindowPage* page : w_.windowPages_)
            page->Sampled();
        w_.RefreshFlyPages();
    }
    void ProcessEvents(Simulation& sim) override {
        // Pumping the event loop during a run is what lets the Stop button, Escape and the close
        // request reach the window at all.
        QApplication::processEvents();
        // The window's exit request is copied into the run state here, where the run loop can see
        // it.
        if (w_.exitRequested_) sim.run.ExitRequested = true;
    }
    bool OpenTrajectory(Simulation& sim) override {
        // Trajectory handling is delegated to the window's single TrajectoryFile, which is shared
        // with the Record TRJ checkbox and the export button.
        return w_.trajectory_->OpenTrajectoryFile(sim);
    }
    void WriteTrajectoryRecord(Simulation& sim) override {
        w_.trajectory_->WriteTrajectoryRecord(sim);
    }
    void CloseTrajectory(Simulation&) override { w_.trajectory_->CloseTrajectoryFile(); }
    void SectionCrossing(const TIon& ion, const std::array<double, 6>& point) override {
        for (WindowPage* page : w_.windowPages_)
            page->SectionCrossing(ion, point);
    }

private:
    MainWindow& w_;
};

// What the pages may ask of the window.
class MainWindow::Host : public PageHost {
public:
    explicit Host(MainWindow& w) : w_(w) {}
    RunControls CurrentRunControls() const override { return w_.CurrentRunControls(); }
    FlyObserver& RunObserver() override { return *w_.observer_; }
    // Pages that drive their own runs lock the window the same way FlyIons does and unlock it
    // through the same call.
    void PageRunning(bool running) override {
        w_.LockControls(running);
        // A study may run for hours with nobody at the screen: what it has to say waits for
        // its end, as one summary, instead of halting it in a dialog.
        if (running) {
            w_.messages_->BeginUnattended();
            return;
        }
        // The studies reset the simulation when they end: show what is left.
        w_.view_->Repaint();
        const std::string held = w_.messages_->EndUnattended();
        if (!held.empty()) w_.messages_->ShowWarning(held);
    }
    const SectionOptions& ViewOptions() const override { return w_.view_->Options(); }

private:
    MainWindow& w_;
};

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("TMVMain");
    // The messages are created before the Simulation, which keeps a reference to them. The
    // observer and host exist before BuildLayout because the page factories are given *host_.
    messages_ = std::make_unique<QtMessages>(this);
    trajectory_ = std::make_unique<TrajectoryFile>();
    sim_ = std::make_unique<Simulation>(*messages_);
    observer_ = std::make_unique<Observer>(*this);
    host_ = std::make_unique<Host>(*this);
    setWindowTitle(QString("Morvik ") +
                   QString::fromUtf8(kVersionLine.data(), static_cast<int>(kVersionLine.size())));
    BuildLayout();
    BuildMenus();
    // The log view is attached only after BuildLayout has created logMemo_ and logProgress_.
    messages_->SetLogView(logMemo_, logProgress_);
    RebuildTree();
    resize(1280, 800);
}

MainWindow::~MainWindow() = default;

void MainWindow::BuildLayout() {
    auto* splitter = new QSplitter(this);
    splitter->setObjectName("Splitter_Main");
    setCentralWidget(splitter);

    modelPanel_ = new QWidget(splitter);
    modelPanel_->setObjectName("Panel_WBtree");
    auto* left = new QVBoxLayout(modelPanel_);
    tree_ = new QTreeWidget(modelPanel_);
    tree_->setObjectName("WB_Tree");
    tree_->setHeaderHidden(true);
    grid_ = new ParameterGrid(*sim_, modelPanel_);
    // The ion a collection's rows show; visible only while a collection is selected.
    ionIndexPanel_ = new QWidget(modelPanel_);
    auto* ionRow = new QHBoxLayout(ionIndexPanel_);
    ionRow->setContentsMargins(0, 0, 0, 0);
    ionRow->addWidget(new QLabel("Ion #", ionIndexPanel_));
    ionIndex_ = new QSpinBox(ionIndexPanel_);
    ionIndex_->setObjectName("ESB_IonIndex");
    // The range stays 1 to 1 until a collection is selected; ShowSelection then raises the maximum
    // to the collection's ion count.
    ionIndex_->setRange(1, 1);
    ionRow->addWidget(ionIndex_, 1);
    ionIndexPanel_->hide();
    connect(ionIndex_, &QSpinBox::valueChanged, this,
            [this](int k) { grid_->Show(grid_->Current(), k); });
    left->addWidget(tree_, 2);
    left->addWidget(ionIndexPanel_);
    left->addWidget(grid_, 3);
    auto* buttons = new QWidget(modelPanel_);
    auto* bl = new QGridLayout(buttons);
    // Creates a push button at the given grid cell and connects its click to slot in one place.
    auto button = [&](const char* name, const char* text, int r, int c, auto slot) {
        auto* b = new QPushButton(text, buttons);
        b->setObjectName(name);
        bl->addWidget(b, r, c);
        connect(b, &QPushButton::clicked, this, slot);
        return b;
    };
    button("BTN_AddRegion", "Add Region", 0, 0, [this] { AddRegionAction(); });
    button("BTN_AddField", "Add Field Data", 0, 1, [this] { AddFieldAction(); });
    button("BTN_Enable", "Enable", 0, 2, [this] { EnableSelected(true); });
    button("BTN_Disable", "Disable", 0, 3, [this] { EnableSelected(false); });
    button("BTN_RegionUp", "UPP      ", 1, 0, [this] { MoveRegion(-1); });
    button("BTN_RegionDown", "DOWN", 1, 1, [this] { MoveRegion(1); });
    button("BTN_AddSignal", "AddNew", 1, 2, [this] { NewSignal(); });
    button("BTN_RemoveSignal", "Remove", 1, 3, [this] { RemoveSelectedSignal(); });
    button("BTN_SetReference", "SetAsReference", 2, 0, [this] { SetReferenceSignal(); });
    button("BTN_SaveSignals", "Save Values", 2, 1, [this] { SaveSignalValuesAction(); });
    button("BTN_LoadSignals", "Load Values", 2, 2, [this] { LoadSignalValuesAction(); });
    button("BTN_AddGroup", "Add New GR", 2, 3, [this] {
        // Adding a group changes the tree and the model, so the tree is rebuilt and Save is
        // enabled.
        sim_->IonGroups.Add(CreateGroup("SimpleGroup"));
        RebuildTree();
        actSave_->setEnabled(true);
    });
    button("BTN_LoadGroups", "Load Groups", 3, 0, [this] { LoadGroupsAction(); });
    button("BTN_SaveGroups", "Save Groups", 3, 1, [this] { SaveGroupsAction(); });
    button("BTN_LoadIons", "Load Ions", 3, 2, [this] { LoadIonsAction(); });
    button("BTN_SaveIons", "Save Ions", 3, 3, [this] { SaveIonsAction(); });
    left->addWidget(buttons);

    pages_ = new QTabWidget(splitter);
    pages_->setObjectName("PageControl_Main");

    // "WB file": the file text, its reload, the log.
    auto* wbPage = new QWidget(pages_);
    wbPage->setObjectName("Tab_WBfile");
    auto* wl = new QVBoxLayout(wbPage);
    fileMemo_ = new QPlainTextEdit(wbPage);
    fileMemo_->setObjectName("Memo_WBfile");
    fileMemo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    auto* reload = new QPushButton("ReLoad", wbPage);
    reload->setObjectName("BTN_ReloadWB");
    connect(reload, &QPushButton::clicked, this, [this] { ReloadFromText(); });
    logMemo_ = new QPlainTextEdit(wbPage);
    logMemo_->setObjectName("Memo_WBLog");
    logMemo_->setReadOnly(true);
    logProgress_ = new QProgressBar(wbPage);
    logProgress_->setObjectName("LogProgress");
    // The bar's range comes from Messages, which drives it through the log view attached in the
    // constructor.
    logProgress_->setRange(0, Messages::kProgressMaximum);
    wl->addWidget(fileMemo_, 3);
    wl->addWidget(reload);
    wl->addWidget(logMemo_, 1);
    wl->addWidget(logProgress_);
    pages_->addTab(wbPage, "WB file");

    // "Fly": the run controls and the section view.
    auto* flyPage = new QWidget(pages_);
    flyPage->setObjectName("Tab_Fly");
    auto* fl = new QVBoxLayout(flyPage);
    flyControls_ = new QWidget(flyPage);
    auto* cl = new QHBoxLayout(flyControls_);
    btnFly_ = new QPushButton("Fly", flyControls_);
    btnFly_->setObjectName("BTN_FlyIons");
    // Stop is parented to the Fly page and laid out outside flyControls_, so disabling
    // flyControls_ during a run leaves Stop usable. LockControls shows it only while running.
    btnStop_ = new QPushButton("Stop", flyPage);
    btnStop_->setObjectName("BTN_StopFly");
    btnStop_->hide();
    btnReset_ = new QPushButton("Reset Simulation", flyControls_);
    btnReset_->setObjectName("BTN_Reset");
    // Adds a form label followed by its edit, which is why the label can be found just before the
    // last item of the row.
    auto edit = [&](const FormControl& control) {
        cl->addWidget(FormLabel(flyControls_, control));
        auto* e = FormEdit(flyControls_, control);
        e->setMaximumWidth(90);
        cl->addWidget(e);
        return e;
    };
    cl->addWidget(btnFly_);
    cl->addWidget(btnReset_);
    tstop_ = edit(form::ESB_Tstop_ms);
    sampleStart_ = edit(form::ESB_SampleStart1);
    // The caption is the item at count() - 2, the label edit() added just before the edit;
    // ShowClockMode rewrites it between ns and DDS.
    sampleStartCaption_ = qobject_cast<QLabel*>(cl->itemAt(cl->count() - 2)->widget());
    sampleStep_ = edit(form::ESB_SamplingStep1);
    sampleStepCaption_ = qobject_cast<QLabel*>(cl->itemAt(cl->count() - 2)->widget());
    // Shown only for a digital reference signal, whose clock counts steps per period.
    panelDDS_ = new QWidget(flyControls_);
    panelDDS_->setObjectName("Panel_DDS");
    auto* ddsRow = new QHBoxLayout(panelDDS_);
    ddsRow->setContentsMargins(0, 0, 0, 0);
    ddsRow->addWidget(FormLabel(panelDDS_, form::ESBEdit_DDS));
    ddsSteps_ = FormSpin(panelDDS_, form::ESBEdit_DDS);
    ddsRow->addWidget(ddsSteps_);
    panelDDS_->hide();
    connect(ddsSteps_, &QSpinBox::editingFinished, this, [this] {
        // Nothing happens when the value equals the current steps per period. Otherwise the
        // setting is stored and the simulation reset so the clock is rebuilt from it.
        if (ddsSteps_->value() == sim_->run.StepsPerPeriod) return;
        sim_->settings.DDSSteps = ddsSteps_->value();
        ResetSimulation();
        actSave_->setEnabled(true);
    });
    cl->addWidget(panelDDS_);
    cl->addStretch();
    labelTime_ = new QLabel("TOF=      0.000us", flyPage);
    labelTime_->setObjectName("Label_SimulationTime");
    labelCpu_ = new QLabel("CPU=    0.000 s", flyPage);
    labelCpu_->setObjectName("Label_CPU");
    labelCollisions_ = new QLabel("0 Collisions", flyPage);
    labelCollisions_->setObjectName("Label_Ncollisions");
    auto* labels = new QHBoxLayout;
    labels->addWidget(btnStop_);
    labels->addWidget(labelTime_);
    labels->addWidget(labelCpu_);
    labels->addWidget(labelCollisions_);
    auto* record = new QCheckBox("Record TRJ", flyPage);
    record->setObjectName("ESBCB_RecordTRJ");
    connect(record, &QCheckBox::toggled, this, [this](bool on) {
        // Switching on starts a new file at once; switching off closes it.
        if (on) {
            sim_->run.RecordTrajectories = trajectory_->OpenTrajectoryFile(*sim_);
            // If the file does not open, the box is unticked; that emits toggled(false) and runs
            // the off branch, which closes the file.
            if (!sim_->run.RecordTrajectories)
                findChild<QCheckBox*>("ESBCB_RecordTRJ")->setChecked(false);
        } else {
            sim_->run.RecordTrajectories = false;
            trajectory_->CloseTrajectoryFile();
        }
        // The sample start cannot be edited while trajectories are being recorded.
        sampleStart_->setEnabled(!sim_->run.RecordTrajectories);
    });
    labels->addWidget(record);
    auto* exportTrj = new QPushButton("Save Trajectory Data as *.TXT file", flyPage);
    exportTrj->setObjectName("BTN_SaveTRJ");
    connect(exportTrj, &QPushButton::clicked, this, [this] {
        const std::filesystem::path trj = TrajectoryFile::PathOf(*sim_);
        // A recording reaches the file when it is closed.
        trajectory_->CloseTrajectoryFile();
        std::error_code ec;
        if (!std::filesystem::exists(trj, ec)) {
            messages_->ShowError("Trajectory file " + trj.filename().string() + " does not exits.");
            return;
        }
        const QString out = QFileDialog::getSaveFileName(this, "Save Trajectory File",
                                                         ModelFolder(), "Text fiels (*.txt)");
        // The chosen path is only written when the user picked one; the recorded file itself is
        // left in place.
        if (!out.isEmpty()) ExportTrajectory(*sim_, trj, out.toStdString());
    });
    labels->addWidget(exportTrj);
    labels->addStretch();
    fl->addWidget(flyControls_);
    fl->addLayout(labels);
    connect(btnFly_, &QPushButton::clicked, this, [this] { FlyIons(); });
    connect(btnStop_, &QPushButton::clicked, this, [this] { StopFly(); });
    connect(btnReset_, &QPushButton::clicked, this, [this] { ResetSimulation(); });

    auto* flyPages = new QTabWidget(flyPage);
    flyPages->setObjectName("PageControl_Fly");
    benchPage_ = new WorkBenchPage(*sim_, flyPages);
    // view_ points into benchPage_, which the tab widget owns, so it lives as long as the window's
    // widget tree.
    view_ = &benchPage_->View();
    auto* benchPage = benchPage_;
    // Every page scrolls when the window is smaller than it would like: the window then opens on
    // a laptop screen, and no page's controls can make it grow.
    const auto scrolled = [](QWidget* page, QTabWidget* tabs) {
        auto* scroll = new QScrollArea(tabs);
        scroll->setObjectName(page->objectName() + "_Scroll");
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidget(page);
        return scroll;
    };
    flyPages->addTab(scrolled(benchPage, flyPages), "WorkBench");
    // Creates every registered page whose tab set matches, in registry order. windowPages_
    // therefore lists the Fly pages first and then the main-tab pages, which is also the order in
    // which all page callbacks run.
    const auto addPages = [this, scrolled](PageTabs where, QTabWidget* tabs) {
        for (const WindowPageKind& kind : WindowPages()) {
            if (kind.tabs != where) continue;
            WindowPage* page = kind.create(*sim_, *host_, tabs);
            tabs->addTab(scrolled(page->Widget(), tabs), kind.tab);
            windowPages_.push_back(page);
        }
    };
    addPages(PageTabs::Fly, flyPages);
    // Switching sub-tabs redraws the newly shown page, since RefreshFlyPages draws only the page
    // in view.
    connect(flyPages, &QTabWidget::currentChanged, this, [this] { RefreshFlyPages(); });
    fl->addWidget(flyPages, 1);
    pages_->addTab(flyPage, "Fly");
    addPages(PageTabs::Main, pages_);

    // Index 1 is the Fly tab; index 0 is WB file.
    pages_->setCurrentIndex(1);

    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        if (!item) return;
        const QList<QVariant> s = item->data(0, kSelectionRole).toList();
        // Items whose data is not a three-element list carry no selection and are ignored.
        if (s.size() != 3) return;
        ShowSelection({s[0].toInt(), s[1].toInt(), s[2].toInt()});
    });
    tree_->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::DoubleClicked);
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        const QList<QVariant> s = item->data(0, kSelectionRole).toList();
        if (s.size() != 3) return;
        const Selection sel{s[0].toInt(), s[1].toInt(), s[2].toInt()};
        // An inline rename edits the Title of a field and the Description of anything else,
        // through the same ApplyEdit used by the grid.
        const QString name = sel.kind == SelField ? "Title" : "Description";
        const EditResult r = ApplyEdit(*sim_, sel, name.toStdString(), item->text(0).toStdString());
        // Unchanged and Rejected edits leave the model as it was, so Save is not enabled for them.
        if (r != EditResult::Unchanged && r != EditResult::Rejected) ModelChanged(r);
    });
    connect(grid_, &ParameterGrid::modelChanged, this, [this](EditResult r) { ModelChanged(r); });
    splitter->setStretchFactor(1, 3);
}

void MainWindow::BuildMenus() {
    auto* bar = menuBar();
    bar->setObjectName("MainMenu1");
    auto* star = bar->addAction("*");
    // The * entry hides or shows the whole model panel.
    connect(star, &QAction::triggered, this,
            [this] { modelPanel_->setVisible(!modelPanel_->isVisible()); });
    actSave_ = bar->addAction("Save");
    actSave_->setObjectName("Action_SaveWB");
    // Save stays disabled until the model changes or a file is loaded.
    actSave_->setEnabled(false);
    connect(actSave_, &QAction::triggered, this, [this] {
        QString path = Q(sim_->workbench.File.string());
        // Save writes back to the current file and asks for a path only when the model has none.
        if (path.isEmpty())
            path = QFileDialog::getSaveFileName(this, {}, ModelFolder(),
                                                "New Work Bench files (*.wb8);;All Files (*.*)");
        if (!path.isEmpty()) SaveWorkBenchFile(path);
    });
    actLoad_ = bar->addAction("Load");
    actLoad_->setObjectName("Action_LoadWB");
    connect(actLoad_, &QAction::triggered, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, {}, ModelFolder(), "Work Bench files (*.wb7 *.wb8);;All files (*.*)");
        if (!path.isEmpty()) LoadWorkBenchFile(path);
    });
    auto* saveAs = new QAction("SaveWB", this);
    connect(saveAs, &QAction::triggered, this, [this] {
        // SaveWB always asks, suggesting the current file name with a .wb8 extension.
        const QString path = QFileDialog::getSaveFileName(
            this, {}, ModelFileAs(".wb8"), "New Work Bench files (*.wb8);;All Files (*.*)");
        if (!path.isEmpty()) SaveWorkBenchFile(path);
    });
    bar->addAction(saveAs);
    auto* modules = bar->addMenu("&Modules");
    connect(modules->addAction("MV Betta"), &QAction::triggered, this, [this] {
        BetaCalculator calculator(this);
        calculator.exec();
    });
    // The tool windows stay open beside the main window and are refreshed when shown again.
    connect(modules->addAction("MV  PAdata"), &QAction::triggered, this,
            [this] { ShowTool<PADataWindow>(paData_); });
    connect(modules->addAction("MV Ions"), &QAction::triggered, this,
            [this] { ShowTool<IonsWindow>(ionsWindow_); });
    connect(modules->addAction("MV Space Charge"), &QAction::triggered, this,
            [this] { ShowTool<SpaceChargeWindow>(spaceCharge_); });
    connect(modules->addAction("Refine Geometry…"), &QAction::triggered, this, [this] {
        RefineDialog dialog(*sim_, this);
        // New arrays change the geometry, so the simulation is reset and the model marked unsaved.
        connect(&dialog, &RefineDialog::arraysAdded, this, [this](int) {
            ResetSimulation();
            actSave_->setEnabled(true);
        });
        dialog.exec();
    });
    connect(modules->addAction("Cross Sections"), &QAction::triggered, this, [this] {
        CrossSectionDialog dialog(*sim_, this);
        connect(&dialog, &CrossSectionDialog::itemsChanged, this,
                [this] { ModelChanged(EditResult::Changed); });
        dialog.exec();
    });
    connect(bar->addAction("&Settings"), &QAction::triggered, this, [this] { ShowSettings(); });
    connect(bar->addAction("&About..."), &QAction::triggered, this, [this] { ShowAbout(); });
    connect(bar->addAction("E&xit"), &QAction::triggered, this, [this] { close(); });
}

void MainWindow::RebuildTree() {
    // Signals are blocked so that clearing and filling the tree do not emit currentItemChanged or
    // itemChanged, which would trigger selection and rename handling.
    tree_->blockSignals(true);
    tree_->clear();
    // A std::function is used so that the lambda can call itself for the children of each node.
    std::function<void(QTreeWidgetItem*, const ModelTreeNode&)> add = [&](QTreeWidgetItem* parent,
                                                                          const ModelTreeNode& n) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
        item->setText(0, Q(n.text));
        item->setData(0, kSelectionRole,
                      QList<QVariant>{n.selection.kind, n.selection.index, n.selection.sub});
        item->setData(0, Qt::UserRole, n.icon);
        // Only regions, fields, groups and signals can be renamed in place.
        const bool renamable = n.selection.kind == SelRegion || n.selection.kind == SelField ||
                               n.selection.kind == SelGroup || n.selection.kind == SelSignal;
        if (renamable) item->setFlags(item->flags() | Qt::ItemIsEditable);
        for (const auto& c : n.children)
            add(item, c);
    };
    for (const auto& root : BuildModelTree(*sim_))
        add(nullptr, root);
    // Depth 1 shows the roots with their direct children expanded.
    tree_->expandToDepth(1);
    tree_->blockSignals(false);
}

// Walks the tree in display order and takes the first item whose kind, index and sub all match.
// Calling ShowSelection explicitly refreshes the grid even when that item was already current and
// no change signal fires. It returns false and leaves the tree untouched when nothing matches.
bool MainWindow::Select(const Selection& selection) {
    QTreeWidgetItemIterator it(tree_);
    for (; *it; ++it) {
        const QList<QVariant> s = (*it)->data(0, kSelectionRole).toList();
        if (s.size() == 3 && s[0].toInt() == selection.kind && s[1].toInt() == selection.index &&
            s[2].toInt() == selection.sub) {
            tree_->setCurrentItem(*it);
            ShowSelection(selection);
            return true;
        }
    }
    return false;
}

void MainWindow::ShowSelection(const Selection& selection) {
    for (WindowPage* page : windowPages_)
        page->SelectionChanged(selection);
    // The ion panel is shown only when the selection resolves to an ion collection.
    TGCollection* collection = SelectedCollection(*sim_, selection);
    ionIndexPanel_->setVisible(collection != nullptr);
    if (collection) {
        const QSignalBlocker block(ionIndex_);
        // The maximum is at least 1, so an empty collection keeps the valid range 1 to 1; the
        // blocker stops the clamp from reshowing the grid.
        ionIndex_->setMaximum(std::max(1, collection->IonCount()));
    }
    // The ion number is passed only for a collection; any other selection gets 0.
    grid_->Show(selection, collection ? ionIndex_->value() : 0);
}

void MainWindow::ModelChanged(EditResult result) {
    actSave_->setEnabled(true);
    if (result == EditResult::RefreshTree) {
        // A tree rebuild loses the current item, so the grid's selection is kept and selected
        // again afterwards.
        const Selection keep = grid_->Current();
        RebuildTree();
        Select(keep);
    }
    view_->Repaint();
}

void MainWindow::StoreControls() {
    ControlStore& c = sim_->controls;
    // Window controls, each page's state and the main form are all written into the Simulation's
    // control store, which SaveWorkBench then writes out.
    StoreWindowControls(*this, c);
    for (const WindowPage* page : windowPages_)
        page->StoreState(c);
    StoreMainForm(*this, c);
    // The integration step is stored only once it has been set to a positive value.
    if (integrationStepNs_ > 0)
        c.Set("Edit", form::ESB_IntegrationStep.name, "Text", FormatGeneral(integrationStepNs_));
}

void MainWindow::RestoreControls() {
    const ControlStore& c = sim_->controls;
    // The run controls a model may lack start from their defaults, not from the last model.
    const std::pair<QLineEdit*, const FormControl*> runEdits[] = {
        {tstop_, &form::ESB_Tstop_ms},
        {sampleStart_, &form::ESB_SampleStart1},
        {sampleStep_, &form::ESB_SamplingStep1}};
    for (const auto& [edit, control] : runEdits)
        edit->setText(Q(c.Text(control->name, FormDefault(*control).toStdString())));
    RestoreWindowControls(*this, c);
    if (c.Find("")) RestoreMainForm(*this, c);
    benchPage_->ApplyControls();
    // The integration step comes from the stored controls, so a model without it gets whatever
    // FormNumber gives for that control.
    integrationStepNs_ = FormNumber(c, form::ESB_IntegrationStep);
}

bool MainWindow::LoadWorkBenchFile(const QString& path) {
    // Any running flight is asked to stop before the model is replaced.
    StopFly();
    const std::filesystem::path file = path.toStdString();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) {
        messages_->ShowError("File not found : " + file.string());
        return false;
    }
    std::string text, error;
    if (!ReadTextFile(file, text, error)) {
        messages_->ShowError("STOP in LoadWorkBench()\r\n" + error);
        return false;
    }
    // The file text is shown even when parsing fails, so the user can correct it and press ReLoad.
    fileMemo_->setPlainText(Q(text));
    const bool ok = LoadWorkBenchText(*sim_, text, file);
    // The tree is rebuilt whether or not loading succeeded, so it always shows what the Simulation
    // holds.
    RebuildTree();
    if (!ok) return false;
    RestoreControls();
    ShowClockMode();
    for (WindowPage* page : windowPages_)
        page->ModelLoaded();
    setWindowTitle(Q(file.filename().string()));
    view_->trajectoryPath = TrajectoryFile::PathOf(*sim_);
    actSave_->setEnabled(true);
    // The default view section is taken modulo 3 to pick one of the three sections.
    view_->Navigator().ShowSection(sim_->settings.DefaultViewSection % 3);
    view_->suspended = false;
    AutoLevel();
    Select({SelWorkBench, 0, 0});
    return true;
}

// Parses the editor's text under the current file path, or untitled.wb8 when there is none. Unlike
// a file load, it does not call ModelLoaded on the pages.
bool MainWindow::ReloadFromText() {
    const std::string text = fileMemo_->toPlainText().toStdString();
    const std::filesystem::path file =
        sim_->workbench.File.empty() ? std::filesystem::path("untitled.wb8") : sim_->workbench.File;
    const bool ok = LoadWorkBenchText(*sim_, text, file);
    RebuildTree();
    if (ok) {
        RestoreControls();
        ShowClockMode();
        view_->suspended = false;
        view_->Repaint();
    }
    return ok;
}

bool MainWindow::SaveWorkBenchFile(const QString& path) {
    // Controls are stored first so that the saved file carries the values currently on screen.
    StoreControls();
    if (!SaveWorkBench(*sim_, path.toStdString())) return false;
    std::string text, error;
    // The editor is refilled from the file just written, so it shows what was actually saved.
    if (ReadTextFile(sim_->workbench.File, text, error)) fileMemo_->setPlainText(Q(text));
    setWindowTitle(Q(sim_->workbench.File.filename().string()));
    view_->trajectoryPath = TrajectoryFile::PathOf(*sim_);
    return true;
}

void MainWindow::AutoLevel() {
    // A model that keeps no colour period gets one over the largest magnitude on the plane, so
    // the first picture shows the field rather than a white sheet.
    double level = sim_->controls.Number("ESB_Level", 0);
    if (level == 0) {
        view_->SetLevel(1);
        const T_ColorScale& s = view_->Scale();
        // The level becomes the larger magnitude seen by the scale: min -7 and max 3 give 7. When
        // both are 0 it falls back to 1.
        level = std::max(std::fabs(s.maxSeen), std::fabs(s.minSeen));
        if (level == 0) level = 1;
    }
    LevelEdit()->setText(Q(FormatGeneral(level, 4)));
    view_->SetLevel(level);
}

void MainWindow::ResetSimulation() {
    // The Simulation is reset first; the clock display, every page, the fly pages, the tree and
    // the view are then refreshed from its new state.
    morvik::ResetSimulation(*sim_);
    ShowClockMode();
    for (WindowPage* page : windowPages_)
        page->Reset();
    RefreshFlyPages();
    RebuildTree();
    view_->suspended = false;
    view_->Repaint();
    labelTime_->setText(Q(FormatText("TOF= %10.3fus", sim_->run.SimTime)));
}

void MainWindow::RefreshFlyPages() {
    // Only the page in view is redrawn: the others catch up when they are shown.
    for (WindowPage* page : windowPages_)
        page->RedrawIfShown();
}

void MainWindow::ShowClockMode() {
    const bool dds = sim_->run.SamplingByDDS;
    panelDDS_->setVisible(dds);
    sampleStepCaption_->setText(dds ? "Sample step, DDS" : "Sample step, ns");
    sampleStartCaption_->setText(dds ? "Sample start, DDS" : "Sample start, ns");
    const QSignalBlocker block(ddsSteps_);
    // The blocker keeps setValue from emitting valueChanged from the spin box.
    ddsSteps_->setValue(sim_->run.StepsPerPeriod);
    // A waveform's clock is its sample count; only a square wave takes another.
    const int ref = sim_->settings.ReferenceSignal;
    // Editable only when the reference signal index lies in 1..Count and that signal is a digital
    // square wave.
    ddsSteps_->setEnabled(ref >= 1 && ref <= sim_->Signals.Count() &&
                          sim_->Signals[ref].SignalType == SignalDigitalSQW);
}

void MainWindow::LockControls(bool locked) {
    modelPanel_->setEnabled(!locked);
    flyControls_->setEnabled(!locked);
    actSave_->setEnabled(!locked);
    actLoad_->setEnabled(!locked);
    // Stop and Fly swap visibility, so exactly one of them shows; each page applies its own lock.
    btnStop_->setVisible(locked);
    btnFly_->setVisible(!locked);
    for (WindowPage* page : windowPages_)
        page->LockWhileRunning(locked);
}

FlyResult MainWindow::FlyIons() {
    // A second request during a run returns a default result and starts nothing.
    if (sim_->run.FlyRunning) return {};
    controls_ = CurrentRunControls();
    LockControls(true);
    view_->StopReplay();
    view_->live = true;
    // Fly returns only when the run ends; meanwhile the Observer keeps the window responsive by
    // pumping events.
    const FlyResult result = Fly(*sim_, controls_, *observer_);
    view_->live = false;
    if (trajectory_->IsOpen()) trajectory_->Flush();
    if (result.Exited) {
        // On exit the window closes without unlocking the controls or updating the labels.
        close();
        return result;
    }
    LockControls(false);
    // The stop time is written back from controls_ after the run.
    tstop_->setText(Q(FormatGeneral(controls_.Tstop_ms)));
    labelTime_->setText(Q(result.TofText));
    labelCpu_->setText(Q(result.CpuText));
    labelCollisions_->setText(Q(result.CollisionsText));
    view_->RedrawIons();
    // Pages hear RunFinished after the ions are redrawn, and the visible one is redrawn after
    // that.
    for (WindowPage* page : windowPages_)
        page->RunFinished();
    RefreshFlyPages();
    return result;
}

RunControls MainWindow::CurrentRunControls() const {
    RunControls c;
    // The three edits are parsed as they are; the integration step comes from the value kept by
    // the window.
    c.Tstop_ms = ParseDouble(tstop_->text().toStdString());
    c.SampleStart = ParseDouble(sampleStart_->text().toStdString());
    c.SamplingStep = ParseDouble(sampleStep_->text().toStdString());
    c.IntegrationStep_ns = integrationStepNs_;
    for (const WindowPage* page : windowPages_)
        page->ReadRunControls(c);
    return c;
}

void MainWindow::StopFly() {
    // Only raises the flag; the run loop notices it on its next check.
    sim_->run.StopRequested = true;
}

void MainWindow::keyPressEvent(QKeyEvent* e) {
    // During a run or a replay, Escape asks before stopping both; the key is consumed either way.
    if (e->key() == Qt::Key_Escape && (sim_->run.FlyRunning || view_->Replaying())) {
        if (messages_->AskYesNo("Terminate ?")) {
            view_->StopReplay();
            if (sim_->run.FlyRunning) StopFly();
        }
        return;
    }
    if (e->key() == Qt::Key_Space && sim_->run.FlyRunning) {
        // While a run is in progress, Space only shows a note; the key is consumed.
        messages_->ShowNote("Simulation PAUSE. Press SPACE to continue.");
        return;
    }
    QMainWindow::keyPressEvent(e);
}

void MainWindow::closeEvent(QCloseEvent* e) {
    // While any page drives a study, the close is refused, the study is asked to stop, and close
    // is tried again every 100 ms until no page reports running.
    if (std::ranges::any_of(windowPages_, [](const WindowPage* p) { return p->Running(); })) {
        // A study drives many runs: stop it, then close once it has returned.
        sim_->run.StopRequested = true;
        for (WindowPage* page : windowPages_)
            if (page->Running()) page->Stop();
        e->ignore();
        QTimer::singleShot(100, this, [this] { close(); });
        return;
    }
    if (sim_->run.FlyRunning) {
        // Let the run loop return first; it closes the window when it sees the request.
        exitRequested_ = true;
        sim_->run.ExitRequested = true;
        StopFly();
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
}

void MainWindow::AddRegionAction() {
    const QString file = QFileDialog::getOpenFileName(
        this, {}, ModelFolder(), "PA files and Image Files (*.pa* *.ipa *.ip7);;All Files (*.*)");
    if (file.isEmpty()) return;
    // A new region changes the geometry, so the simulation is reset.
    AddRegionToModel(*sim_, file.toStdString());
    ResetSimulation();
    actSave_->setEnabled(true);
}

void MainWindow::AddFieldAction() {
    const Selection s = grid_->Current();
    if (s.kind != SelRegion && s.kind != SelWorkBench && s.kind != SelPressure &&
        s.kind != SelVelocity && s.kind != SelTemperature) {
        messages_->ShowInfo("Select a region in the model tree first.");
        return;
    }
    AddFieldDialog dialog(*sim_, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.ValidChoice()) return;
    // The slot role follows the selected node: pressure, velocity and temperature nodes take their
    // own role, and a region or the workbench takes Field.
    const FieldSlotRole role = s.kind == SelPressure      ? FieldSlotRole::Pressure
                               : s.kind == SelVelocity    ? FieldSlotRole::Velocity
                               : s.kind == SelTemperature ? FieldSlotRole::Temperature
                                                          : FieldSlotRole::Field;
    const AddedField added = AddFieldToRegion(*sim_, s.index, dialog.Choice().toStdString(), role);
    if (!added.error.empty()) {
        messages_->ShowWarning(added.error);
        return;
    }
    RebuildTree();
    // The tree is rebuilt to show the new field, and the selection restored, before the model is
    // marked changed.
    Select(s);
    ModelChanged(EditResult::Changed);
}

void MainWindow::EnableSelected(bool enable) {
    const Selection s = grid_->Current();
    // Enabling goes through ApplyEdit with the text value of the Enabled property, like a grid
    // edit.
    const EditResult r = ApplyEdit(*sim_, s, "Enabled", enable ? "True" : "False");
    if (r == EditResult::Unchanged || r == EditResult::Rejected) return;
    RebuildTree();
    Select(s);
    ModelChanged(r);
}

void MainWindow::MoveRegion(int delta) {
    const Selection s = grid_->Current();
    // Only a selected region moves; delta -1 moves it up and +1 down, and a refused move leaves
    // everything as it was.
    if (s.kind != SelRegion || !morvik::MoveRegion(*sim_, s.index, delta)) return;
    RebuildTree();
    Select(s);
    ModelChanged(EditResult::Changed);
}

void MainWindow::NewSignal() {
    const Selection s = grid_->Current();
    // The selected signal's index is passed, or 0 when no signal is selected; the new slot
    // returned is then selected.
    const int slot = AddSignal(*sim_, s.kind == SelSignal ? s.index : 0);
    RebuildTree();
    Select({SelSignal, slot, 0});
    actSave_->setEnabled(true);
}

void MainWindow::RemoveSelectedSignal() {
    const Selection s = grid_->Current();
    if (s.kind != SelSignal) return;
    if (RemoveSignal(*sim_, s.index)) {
        RebuildTree();
        ModelChanged(EditResult::Changed);
    }
}

void MainWindow::SetReferenceSignal() {
    const Selection s = grid_->Current();
    if (s.kind != SelSignal || !morvik::SetReferenceSignal(*sim_, s.index)) return;
    // The clock panel is refreshed because the reference signal decides whether DDS steps can be
    // edited.
    ShowClockMode();
    actSave_->setEnabled(true);
}

void MainWindow::SaveSignalValuesAction() {
    const QString file = QFileDialog::getSaveFileName(this, "Save Singnal Values", ModelFolder(),
                                                      "Text fiels (*.txt)");
    if (!file.isEmpty()) SaveSignalValues(*sim_, file.toStdString());
}

void MainWindow::LoadSignalValuesAction() {
    const QString file = QFileDialog::getOpenFileName(this, {}, ModelFolder(),
                                                      "TextFiles (*.txt *.dat);;All Files (*.*)");
    // The model is marked changed only when at least one value was loaded.
    if (!file.isEmpty() && LoadSignalValues(*sim_, file.toStdString()) > 0)
        ModelChanged(EditResult::Changed);
}

void MainWindow::LoadGroupsAction() {
    const QString file = QFileDialog::getOpenFileName(
        this, {}, ModelFolder(), "Ion Groups (*.ig5);;Old files  ( *.igr ) (*.igr)");
    if (!file.isEmpty() && Load_IonGroups(*sim_, file.toStdString()) > 0) {
        RebuildTree();
        ModelChanged(EditResult::Changed);
    }
}

void MainWindow::SaveGroupsAction() {
    const QString file =
        QFileDialog::getSaveFileName(this, {}, ModelFolder(), "Ion Group descriptions (*.ig5)");
    if (!file.isEmpty()) SaveGroups(*sim_, file.toStdString());
}

void MainWindow::LoadIonsAction() {
    const Selection s = grid_->Current();
    if (s.kind != SelGroup) {
        messages_->ShowInfo("Select an ion group in the model tree first.");
        return;
    }
    const QString file = QFileDialog::getOpenFileName(
        this, {}, ModelFolder(),
        "Ions Collection Files (*.ic8);;Old ion Collection Fiels (*.inp *.ic5 *.ic6 *.ic7)");
    // The ions go into the selected group, which must be chosen beforehand.
    if (!file.isEmpty() && Load_Ions(*sim_, file.toStdString(), sim_->IonGroups[s.index])) {
        RebuildTree();
        ModelChanged(EditResult::Changed);
    }
}

void MainWindow::SaveIonsAction() {
    const QString file = QFileDialog::getSaveFileName(
        this, {}, ModelFolder(), "Ions in Current state (*.inp *.ic5 *.ic6 *.ic7 *.ic8)");
    if (!file.isEmpty()) SaveIonsTo(file);
}

bool MainWindow::SaveIonsTo(const QString& path) {
    const Selection s = grid_->Current();
    // The selected group is used only when its index lies in 1..Count; otherwise group 0 is saved.
    const bool group = s.kind == SelGroup && s.index >= 1 && s.index <= sim_->IonGroups.Count();
    return SaveIons(*sim_, sim_->IonGroups[group ? s.index : 0], path.toStdString());
}

QString MainWindow::ModelFolder() const {
    return Q(sim_->workbench.Folder.string());
}

QString MainWindow::ModelFileAs(const char* extension) const {
    // With no model file the folder is returned; otherwise the extension is swapped, so trap.wb7
    // becomes trap.wb8.
    if (sim_->workbench.File.empty()) return ModelFolder();
    std::filesystem::path p = sim_->workbench.File;
    return Q(p.replace_extension(extension).string());
}

QLineEdit* MainWindow::LevelEdit() const {
    // Looks the level edit up by object name inside the workbench page; the result is null if no
    // such child exists.
    return benchPage_->findChild<QLineEdit*>("ESB_Level");
}

void MainWindow::ShowSettings() {
    SettingsWindow window(CurrentSettings(*sim_, integrationStepNs_), this);
    if (window.exec() != QDialog::Accepted) return;
    const SettingsInput in = window.Result();
    ApplySettings(*sim_, in);
    // A non-positive integration step is ignored. A positive one is also written into the control
    // store, so the next save keeps it.
    if (in.integrationStepNs > 0) {
        integrationStepNs_ = in.integrationStepNs;
        sim_->controls.Set("Edit", form::ESB_IntegrationStep.name, "Text",
                           FormatGeneral(in.integrationStepNs));
    }
    actSave_->setEnabled(true);
}

void MainWindow::ShowAbout() {
    QMessageBox::about(
        this, "About Morvik",
        QString("Morvik ") +
            QString::fromUtf8(kVersionLine.data(), static_cast<int>(kVersionLine.size())) +
            "\nIon trajectories in traps, guides and mass filters.");
}

} // namespace morvik::ui
