#pragma once

#include <QDialog>
#include <functional>

#include "run/CrossSection.h"

class QButtonGroup;
class QCheckBox;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollBar;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;

namespace morvik {
class Messages;
class Simulation;
} // namespace morvik

namespace morvik::ui {

// "Cross Section Properties Dialog" ("TCSdialog"): the editor of the simulation's cross-section
// items. The selected item is edited in a copy; "Apply" puts the copy into the item's slot, so
// a half-typed model never reaches a run. The charts show the copy: its cross section against
// the relative speed, the sigma and rate integrals that drive the collisions, and the speeds of
// the molecules an ion meets, for the buffer gas of the "Mbuffer=" and "Tbuffer=" edits.
class CrossSectionDialog : public QDialog {
    Q_OBJECT
public:
    explicit CrossSectionDialog(Simulation& sim, QWidget* parent = nullptr);
    ~CrossSectionDialog() override;

    // The ion whose mass the standard cross section is offered for (and the soft sphere's curves
    // take in their reduced mass), and whose own cross section (Å²) the hard-sphere, soft-sphere
    // and linear-drag curves show.
    void SetIon(double massDa, double crossSectionA2);

    // Lists the items of the simulation again and shows the selected one (or the first).
    void Refresh();
    // Shows item `slot` (1..Count); a pending change of the shown item is offered for applying
    // first. False for a slot that does not exist.
    bool SelectItem(int slot);
    int SelectedSlot() const { return slot_; }
    const TCSection& Edited() const { return working_; }
    bool HasChanges() const { return changed_; }

    // The buttons, callable without their file dialogs. Apply and AddNew change the model and
    // are refused while ions fly; AddNew returns the new slot (0 when refused).
    bool Apply();
    int AddNew();
    bool ExportChart(const QString& path);
    bool LoadDataFile(const QString& path);
    bool SaveDataFile(const QString& path);
    void ReloadFromMemo();

    // Redraws the charts from the edited copy.
    void Replot();

signals:
    // An item was added or applied: the model changed and should be saved.
    void itemsChanged(int slot);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* BuildItemsPanel();
    QWidget* BuildSettingsPanel();
    QWidget* BuildChartsPanel();
    QLineEdit* NumberEdit(const char* name, const QString& text,
                          std::function<QString(double)> apply);
    void ShowEdited();
    void ShowModelTexts();
    void ShowDataState();
    void MarkChanged();
    bool OfferPendingChanges();
    void FillTree();
    void ReplotIntegrals();
    void ReplotCumulative();
    double PlotSpeedRange(double& vmin) const;

    Simulation& sim_;
    Messages& msgs_;
    TCSection working_;
    int slot_ = 0;
    bool changed_ = false;
    bool filling_ = false; // widgets are being set from the item, not by the user
    double ionMassDa_ = 609;
    double ionSigma_ = 280;

    QTreeWidget* tree_ = nullptr;
    QLabel* hint_ = nullptr;
    QButtonGroup* models_ = nullptr;
    QLineEdit* description_ = nullptr;
    QPushButton *addNew_ = nullptr, *apply_ = nullptr;
    QWidget* settings_ = nullptr;
    QStackedWidget* modelPages_ = nullptr;
    QLabel *ionMass_ = nullptr, *standardCs_ = nullptr;
    QLineEdit *refCs_ = nullptr, *vref_ = nullptr;
    QLineEdit *vssDiameter_ = nullptr, *vssTref_ = nullptr, *vssOmega_ = nullptr,
              *vssAlpha_ = nullptr, *sdsK0_ = nullptr;
    QCheckBox* useStandard_ = nullptr;
    QButtonGroup* equations_ = nullptr;
    QList<QLineEdit*> coefficients_;
    QLabel *dataFile_ = nullptr, *noData_ = nullptr;
    QPlainTextEdit* memo_ = nullptr;
    QLineEdit *mbuffer_ = nullptr, *tbuffer_ = nullptr;
    QTabWidget* chartPages_ = nullptr;
    QCustomPlot *csChart_ = nullptr, *sigmaChart_ = nullptr, *rateChart_ = nullptr,
                *cumulativeChart_ = nullptr;
    QLineEdit *vmin_ = nullptr, *vmax_ = nullptr, *vionRange_ = nullptr;
    QLineEdit *columns_ = nullptr, *rows_ = nullptr;
    QScrollBar* row_ = nullptr;
    QLabel* rowSpeed_ = nullptr;
};

} // namespace morvik::ui
