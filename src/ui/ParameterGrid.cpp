/*
 * Builds a two-column table of the parameters of the selected model object, with bold category
 * header rows and an editor widget chosen by each row's type tag. Show asks ShowParameters for the
 * rows, sorts them by category and rebuilds the table while filling_ is set, so the table's own
 * signals from the rebuild are ignored. Every editor passes its value to Edit as (name, text).
 * Edit hands it to ApplyEdit, emits modelChanged unless the edit was unchanged or rejected, and
 * then re-runs Show so the grid shows what the model kept. Name cells carry a flag that tells
 * parameter rows from headers, and RowOf and ValueText use it to read shown values back, as the
 * cross-section editor does with "Mass [Da]".
 */
#include "ui/ParameterGrid.h"
#include "analysis/CrossSectionCurves.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "groups/Group.h"
#include "groups/IonFiles.h"
#include "run/CollisionModels.h"
#include "signals/SignalBase.h"
#include "ui/CrossSectionDialog.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <algorithm>
#include <map>

#include "core/text/NumberText.h"
#include "regions/Region.h"
#include "run/Simulation.h"
#include "ui/Dialogs.h"

namespace morvik::ui {

// Three tags are built from the kind tables on every call, the rest come from a fixed map, and any
// other tag gives an empty list, which AddEditor takes to mean "no picture combo".
std::vector<std::pair<QString, int>> PictureComboItems(const QString& tag) {
    // Built once on first use; the int is the value the model stores, so it need not equal the
    // item's position (field_mirror uses -1, EInterp_Method jumps to 12).
    static const std::map<QString, std::vector<std::pair<QString, int>>> items = {
        {"spline_type", {{"NoSpline", 0}, {"LinearSpline", 1}, {"CubicSpline", 2}}},
        {"group_ref", {{"Velocity", 0}, {"Energy", 1}}},
        {"group_style", {{"Decart Coord.", 0}, {"Polar Coord.", 1}}},
        {"random_style", {{"Incremental", 0}, {"Uniform RND", 1}, {"Normal RND", 2}}},
        {"field_mirror", {{"NoMirror", 0}, {"Positive", 1}, {"Negative", -1}}},
        {"VInterp_Method",
         {{"No Interpolation", 0},
          {"Bi-Linear", 1},
          {"Cubic Spline", 2},
          {"3-d Order", 3},
          {"High Order-1 full", 4},
          {"High Order-2 full", 5}}},
        {"EInterp_Method",
         {{"Bi-Linear", 0},
          {"3-d Order", 1},
          {"High Order-1 trunc", 2},
          {"High Order-2 trunc", 3},
          {"High Order-1 full", 12},
          {"High Order-2 full", 13}}},
    };
    // The kind lists come from the kind tables, so a new kind is offered without an edit here.
    if (tag == "signal_type") {
        std::vector<std::pair<QString, int>> kinds;
        // A signal kind's code is its index into KindInfo, so codes run 0 to kSignalKindCount-1
        // with no gaps.
        for (int code = 0; code < kSignalKindCount; ++code)
            kinds.emplace_back(QString::fromUtf8(KindInfo(code).gridName), code);
        return kinds;
    }
    if (tag == "group_type") {
        std::vector<std::pair<QString, int>> kinds;
        for (const GroupKindInfo& kind : GroupKinds())
            kinds.emplace_back(QString::fromStdString(std::string(kind.gridName)), kind.code);
        return kinds;
    }
    if (tag == "coll_model") {
        std::vector<std::pair<QString, int>> models;
        for (const CollisionModelKind& kind : kCollisionModels)
            models.emplace_back(QString::fromStdString(std::string(kind.gridName)), kind.code);
        return models;
    }
    // Any tag not handled above and not in the map gives an empty list.
    auto it = items.find(tag);
    return it == items.end() ? std::vector<std::pair<QString, int>>{} : it->second;
}

// Column 0 holds names and column 1 holds values or editor widgets.
ParameterGrid::ParameterGrid(Simulation& sim, QWidget* parent)
    : QTableWidget(0, 2, parent), sim_(sim) {
    setObjectName("gridParams");
    setHorizontalHeaderLabels({"Parameter", "Value"});
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Double-click actions are asked for by name; an empty question means the row has no
    // double-click action.
    connect(this, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (filling_ || !item(row, 0)) return;
        const std::string name = item(row, 0)->text().toStdString();
        const std::string question = DoubleClickQuestion(sim_, selection_, name);
        if (question.empty() || !sim_.messages.AskYesNo(question)) return;
        // A refused action leaves both the grid and the tree as they were.
        if (!ApplyDoubleClick(sim_, selection_, name, ionIndex_)) return;
        Show(selection_, ionIndex_);
        // "Use Electrons?" renames the group, so its tree node changes too.
        emit modelChanged(EditResult::RefreshTree);
    });
    // Only plain text cells in column 1 raise this. Without the filling_ guard, each setItem
    // during Show would be taken as a user edit and written back to the model.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (filling_ || item->column() != 1) return;
        Edit(this->item(item->row(), 0)->text(), item->text());
    });
}

// Header rows carry a false UserRole, so a category whose text equals a parameter name is never
// matched. The first matching row wins.
int ParameterGrid::RowOf(const QString& name) const {
    for (int r = 0; r < rowCount(); ++r)
        if (item(r, 0) && item(r, 0)->text() == name && item(r, 0)->data(Qt::UserRole).toBool())
            return r;
    return -1;
}

QString ParameterGrid::ValueText(const QString& name) const {
    const int r = RowOf(name);
    if (r < 0) return {};
    // Rows with a widget editor have no item in column 1, so the value is read from the widget. A
    // checkbox gives "True"/"False", the same strings its editor sends to Edit.
    if (auto* w = cellWidget(r, 1)) {
        if (auto* box = qobject_cast<QCheckBox*>(w)) return box->isChecked() ? "True" : "False";
        if (auto* combo = qobject_cast<QComboBox*>(w)) return combo->currentText();
        if (auto* spin = qobject_cast<QSpinBox*>(w)) return QString::number(spin->value());
        if (auto* button = qobject_cast<QPushButton*>(w)) return button->text();
    }
    return item(r, 1) ? item(r, 1)->text() : QString();
}

// Only a group selection with a 1-based index from 1 to the group count is accepted; anything else
// returns false without touching the model.
bool ParameterGrid::LoadIonFile(const QString& file) {
    if (selection_.kind != SelGroup || selection_.index < 1 ||
        selection_.index > sim_.IonGroups.Count())
        return false;
    const bool loaded = Load_Ions(sim_, file.toStdString(), sim_.IonGroups[selection_.index]);
    if (loaded) emit modelChanged(EditResult::RefreshTree);
    // The grid is refreshed even when loading fails, while the tree refresh is sent only on
    // success.
    Show(selection_, ionIndex_);
    return loaded;
}

EditResult ParameterGrid::Edit(const QString& name, const QString& text) {
    const EditResult result =
        ApplyEdit(sim_, selection_, name.toStdString(), text.toStdString(), ionIndex_);
    // No modelChanged for these results, so "Save" and dependent views are not triggered.
    if (result == EditResult::Unchanged || result == EditResult::Rejected) {
        // Show the value the model kept.
        Show(selection_, ionIndex_);
        return result;
    }
    emit modelChanged(result);
    Show(selection_, ionIndex_);
    return result;
}

void ParameterGrid::Show(const Selection& selection, int ionIndex) {
    selection_ = selection;
    ionIndex_ = ionIndex;
    ParameterList rows;
    ShowParameters(sim_, selection, rows, ionIndex);
    // Rows are grouped by category, the groups sorted by their text ("a.", "b.", ...).
    std::vector<ParameterRow> sorted = rows.Rows();
    std::stable_sort(
        sorted.begin(), sorted.end(),
        [](const ParameterRow& a, const ParameterRow& b) { return a.category < b.category; });
    filling_ = true;
    clearContents();
    setRowCount(0);
    // A marker that the first row's category differs from, so the first row opens a header.
    std::string category = "\x01";
    for (const ParameterRow& p : sorted) {
        if (p.category != category) {
            category = p.category;
            const int r = rowCount();
            insertRow(r);
            auto* head = new QTableWidgetItem(QString::fromStdString(category));
            QFont f = head->font();
            f.setBold(true);
            head->setFont(f);
            head->setFlags(Qt::ItemIsEnabled);
            // UserRole false marks a header; parameter names get true, and UserRole+1 keeps their
            // type tag.
            head->setData(Qt::UserRole, false);
            setItem(r, 0, head);
            setSpan(r, 0, 1, 2);
        }
        const int r = rowCount();
        insertRow(r);
        auto* name = new QTableWidgetItem(QString::fromStdString(p.name));
        name->setFlags(Qt::ItemIsEnabled);
        name->setData(Qt::UserRole, true);
        name->setData(Qt::UserRole + 1, QString::fromStdString(p.type));
        setItem(r, 0, name);
        AddEditor(r, p);
    }
    filling_ = false;
}

// Tags are tested in a fixed order: checkbox, spin box, combo, colour, file, pressure and
// cross-section buttons. Any other tag becomes a plain cell that is editable only for "text" and
// "float".
void ParameterGrid::AddEditor(int row, const ParameterRow& p) {
    const QString tag = QString::fromStdString(p.type);
    const QString name = QString::fromStdString(p.name);
    const QString value = QString::fromStdString(p.ValueText());
    // Reads the variant as an int; a double is truncated toward zero (2.7 gives 2), and a string
    // goes through toInt, which gives 0 when it is not a number.
    auto valueInt = [&] {
        if (auto v = std::get_if<long long>(&p.value)) return static_cast<int>(*v);
        if (auto v = std::get_if<double>(&p.value)) return static_cast<int>(*v);
        if (auto v = std::get_if<bool>(&p.value)) return static_cast<int>(*v);
        return value.toInt();
    };
    if (tag == "boolean") {
        auto* box = new QCheckBox(this);
        box->setChecked(value == "True");
        connect(box, &QCheckBox::toggled, this,
                [this, name](bool on) { Edit(name, on ? "True" : "False"); });
        setCellWidget(row, 1, box);
        return;
    }
    if (tag == "uint" || tag == "int_ParA" || tag == "int_ParB" || tag == "int_ParC") {
        auto* spin = new QSpinBox(this);
        // QSpinBox clamps setValue to its range, so a stored 0 under int_ParC shows as 1.
        if (tag == "int_ParC")
            spin->setRange(1, 8);
        else if (tag == "uint")
            spin->setRange(0, 2147483647);
        else
            spin->setRange(-2147483647, 2147483647);
        spin->setValue(valueInt());
        // editingFinished fires on Enter or focus loss, not on each keystroke or arrow step.
        connect(spin, &QSpinBox::editingFinished, this,
                [this, name, spin] { Edit(name, QString::number(spin->value())); });
        setCellWidget(row, 1, spin);
        return;
    }
    const auto pictures = PictureComboItems(tag);
    // The combo sends its text to Edit, not its code, so ApplyEdit receives the description.
    if (!pictures.empty() || tag == "ass_signal" || tag == "group_rel") {
        auto* combo = new QComboBox(this);
        if (tag == "ass_signal") {
            for (const auto& t : SignalTitles(sim_))
                combo->addItem(QString::fromStdString(t));
            combo->setCurrentText(value);
        } else if (tag == "group_rel") {
            combo->addItem("0: WorkBench");
            for (int i = 1; i <= sim_.Regions.Count(); ++i)
                combo->addItem(
                    QString("%1: %2").arg(i).arg(QString::fromStdString(sim_.Regions[i].Title)));
            // Item i is region i and item 0 is the workbench; clamp keeps a bad index in range, so
            // value 7 with three regions selects item 3. A string value then overrides by matching
            // the text.
            combo->setCurrentIndex(std::clamp(valueInt(), 0, combo->count() - 1));
            if (std::holds_alternative<std::string>(p.value)) combo->setCurrentText(value);
        } else {
            const int v = valueInt();
            for (const auto& [text, code] : pictures) {
                combo->addItem(text, code);
                // An item is selected when either its code or its text matches, and a later match
                // wins. With no match the combo stays on its first item.
                if (code == v || text == value) combo->setCurrentIndex(combo->count() - 1);
            }
        }
        connect(combo, &QComboBox::activated, this,
                [this, name, combo](int) { Edit(name, combo->currentText()); });
        setCellWidget(row, 1, combo);
        return;
    }
    if (tag == "color" || tag == "color_dialog") {
        auto* button = new QPushButton(value, this);
        const int bgr = valueInt();
        // The int packs the colour as BGR with red in the low byte, so 255 is pure red and
        // 0xFF0000 is pure blue.
        const QColor colour(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
        button->setStyleSheet(QString("background-color: %1").arg(colour.name()));
        connect(button, &QPushButton::clicked, this, [this, name, colour] {
            const QColor chosen = QColorDialog::getColor(colour, this);
            if (!chosen.isValid()) return;
            // Packs the chosen colour the same way, so it round-trips with the unpacking above.
            const int bgr = chosen.red() | (chosen.green() << 8) | (chosen.blue() << 16);
            Edit(name, QString::number(bgr));
        });
        setCellWidget(row, 1, button);
        return;
    }
    if (tag == "file_wave_form" || tag == "file_ion_group") {
        // An empty file name shows "..." so the button still has a label.
        auto* button = new QPushButton(value.isEmpty() ? "..." : value, this);
        const QString filter =
            tag == "file_wave_form"
                ? "WaveFormFiles (*.wf);;TextFiles (*.txt *.dat);;All Files (*.*)"
                : "Ions Collection Files (*.ic8);;Old ion Collection Fiels (*.inp *.ic5 *.ic6 "
                  "*.ic7)";
        // Ion files are read into the group through LoadIonFile rather than stored as text by
        // Edit. The dialog opens in the workbench folder.
        const bool ions = tag == "file_ion_group";
        connect(button, &QPushButton::clicked, this, [this, name, filter, ions] {
            const QString file = QFileDialog::getOpenFileName(
                this, {}, QString::fromStdString(sim_.workbench.Folder.string()), filter);
            if (file.isEmpty()) return;
            if (ions)
                LoadIonFile(file);
            else
                Edit(name, file);
        });
        setCellWidget(row, 1, button);
        return;
    }
    if (tag == "pressure_dialog") {
        auto* button = new QPushButton(value, this);
        // Any value that is not a double starts the dialog at 0.
        const double mTorr =
            std::holds_alternative<double>(p.value) ? std::get<double>(p.value) : 0;
        connect(button, &QPushButton::clicked, this, [this, name, mTorr] {
            PressureDialog dialog(mTorr, this);
            if (dialog.exec() == QDialog::Accepted)
                Edit(name, QString::fromStdString(FormatGeneral(dialog.MilliTorr())));
        });
        setCellWidget(row, 1, button);
        return;
    }
    if (tag == "cross_section" || tag == "cs_params") {
        auto* button = new QPushButton(value, this);
        button->setToolTip("Cross Section Properties Dialog");
        connect(button, &QPushButton::clicked, this,
                [this, name, tag] { OpenCrossSections(name, tag); });
        setCellWidget(row, 1, button);
        return;
    }
    auto* cell = new QTableWidgetItem(value);
    const bool editable = tag == "text" || tag == "float";
    cell->setFlags(editable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable
                            : Qt::ItemIsEnabled);
    setItem(row, 1, cell);
}

void ParameterGrid::OpenCrossSections(const QString& name, const QString& tag) {
    // Without a mass row the dialog starts from a 609 Da ion.
    const int massRow = RowOf("Mass [Da]");
    const double mass = massRow >= 0 ? ParseDouble(ValueText("Mass [Da]").toStdString()) : 609.0;
    // The starting cross section in square angstroms; it is kept when the row's text does not
    // parse and always used for "cs_params".
    double crossSection = 280.0;
    if (tag == "cross_section") {
        crossSection = ParseDouble(ValueText(name).toStdString(), crossSection);
        const double standard = StandardCrossSection(mass);
        // The model offers the cross section an ion of this mass usually has before the editor.
        if (sim_.messages.AskYesNo(FormatText("Standard Cross Section for %10.2fDa ions\r\n equals "
                                              "%10.2f square Angstrems. Set this value?",
                                              mass, standard))) {
            // Edit rebuilds the grid, and the dialog then starts from the accepted standard value.
            Edit(name, QString::fromStdString(FormatGeneral(standard)));
            crossSection = standard;
        }
    }
    CrossSectionDialog dialog(sim_, this);
    dialog.SetIon(mass, crossSection);
    if (tag == "cs_params") {
        // The row's value is read as an item number; one below 1 leaves the dialog's own
        // selection.
        const int slot = static_cast<int>(ParseDouble(ValueText(name).toStdString()));
        if (slot >= 1) dialog.SelectItem(slot);
    }
    // Changes made to the items while the dialog is open are reported at once, even if no item is
    // picked at the end.
    connect(&dialog, &CrossSectionDialog::itemsChanged, this,
            [this] { emit modelChanged(EditResult::Changed); });
    dialog.exec();
    // The item shown when the dialog closes is the one the ion or group collides with.
    if (tag == "cs_params" && dialog.SelectedSlot() >= 1)
        Edit(name, QString::number(dialog.SelectedSlot()));
}

} // namespace morvik::ui
