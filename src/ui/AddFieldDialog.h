#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <string>
#include <vector>

#include "fields/FieldRegistry.h"

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace morvik {
class Simulation;
} // namespace morvik

namespace morvik::ui {

// "ADD Field Dialog" ("TAddFieldDialog"): the user picks an analytic field kind or a field data
// file. The dialog only chooses; the main window hands Choice() to CreateFieldFromHeader. A file
// is accepted only when the model's own reader takes it, so OK never leads to a field that
// answers zero because its file was broken.
class AddFieldDialog : public QDialog {
    Q_OBJECT
public:
    // The file buttons, in the order the dialog shows them.
    enum FileButton { SimionPA = 0, ExtendedPA = 1, AxialAX5 = 2, AxialAXX = 3 };

    explicit AddFieldDialog(Simulation& sim, QWidget* parent = nullptr);

    // "UNIFORM", "QUAD" or "LN", the full path of the chosen file, or "ftNoField"/"NoField"
    // when nothing valid is chosen.
    QString Choice() const { return choice_; }
    bool ValidChoice() const { return valid_; }
    // The text after "Current Selection : ".
    QString SelectionText() const { return selection_; }

    // What the file buttons do once the file chooser has answered; an empty path is a cancelled
    // chooser. Returns ValidChoice().
    bool ChooseFile(int button, const QString& path);
    // What clicking item `item` of the analytic radio group does.
    void ChooseAnalytic(int item);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void BrowseFile(int button);
    void SetChoice(const QString& choice, const QString& selection, bool valid);
    void ClearChoice();
    void HidePanels();
    void ShowLabels(std::vector<QLabel*>& labels, const std::vector<std::string>& texts);
    bool LoadPotentialArray(const QString& path, int button);
    bool LoadAX5(const QString& path);
    bool LoadHarmonicHeader(const QString& path);
    // The kind the field registry will give the file once the main window adds it, and whether
    // that is the kind the button stands for (reported when not).
    FieldFileKind RegistryKind(const std::filesystem::path& file);
    bool RegistryTakes(const std::filesystem::path& file, int button);
    void ReportError(const std::string& reason);

    Simulation& sim_;
    QString choice_;
    QString selection_;
    bool valid_ = false;

    QButtonGroup* analytic_ = nullptr;
    QWidget* paPanel_ = nullptr;
    QWidget* ax5Panel_ = nullptr;
    QWidget* axxPanel_ = nullptr;
    std::vector<QLabel*> paLabels_;
    std::vector<QLabel*> axxLabels_;
    QPlainTextEdit* ax5Memo_ = nullptr;
    QLabel* selectionLabel_ = nullptr;
    QPushButton* ok_ = nullptr;
};

} // namespace morvik::ui
