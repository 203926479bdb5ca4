#pragma once

#include <QTableWidget>

#include "core/ParameterRows.h"
#include "workbench/ModelTree.h"

namespace morvik {
class Simulation;
}

namespace morvik::ui {

// The parameter grid ("gridParams"): shows the rows of the selected object grouped by category
// with an editor chosen by each row's type tag, and sends every validated edit back as
// (name, text).
class ParameterGrid : public QTableWidget {
    Q_OBJECT
public:
    ParameterGrid(Simulation& sim, QWidget* parent = nullptr);

    void Show(const Selection& selection, int ionIndex = 0);
    const Selection& Current() const { return selection_; }
    // Applies an edit as the editors do (tests call it directly).
    EditResult Edit(const QString& name, const QString& text);
    // The row of a parameter name, or -1.
    int RowOf(const QString& name) const;
    QString ValueText(const QString& name) const;
    // The "FileName" row of a group: reads the ion file into the selected group, as "Load Ions".
    bool LoadIonFile(const QString& file);

signals:
    // A model value changed: the window enables "Save" and refreshes what depends on it.
    void modelChanged(morvik::EditResult result);

private:
    void AddEditor(int row, const ParameterRow& p);
    void OpenCrossSections(const QString& name, const QString& tag);
    Simulation& sim_;
    Selection selection_;
    int ionIndex_ = 0;
    bool filling_ = false;
};

// The items of a picture combo of a type tag ("signal_type", "random_style", ...) as
// (description, value) pairs; empty for other tags.
std::vector<std::pair<QString, int>> PictureComboItems(const QString& tag);

} // namespace morvik::ui
