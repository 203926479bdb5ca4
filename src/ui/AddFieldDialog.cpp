/*
 * A modal Qt dialog in which the user picks either an analytic field from a radio group or a field
 * data file from one of four buttons. The pick is kept in choice_, selection_ and valid_, which
 * also drive the selection label and the OK button. A file goes through ChooseFile: it drops the
 * old choice and checks that the file exists. It then runs the reader for that button's format and
 * asks the field registry whether it would read the file as the same family. Only after all that
 * is the matching preview panel shown and the choice marked valid.
 */
#include "ui/AddFieldDialog.h"

#include <QButtonGroup>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QVBoxLayout>
#include <filesystem>
#include <memory>
#include <string>

#include "core/Messages.h"
#include "core/text/LineGrammar.h"
#include "fields/AddFieldTexts.h"
#include "fields/AxialFields.h"
#include "fields/FieldRegistry.h"
#include "fields/MultipoleFields.h"
#include "fields/grids/PAFile.h"
#include "run/Simulation.h"

namespace morvik::ui {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
// The explicit length means a view need not end in a terminator.
QString Q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

std::filesystem::path PathOf(const QString& path) {
    return std::filesystem::path(path.toStdString());
}

struct FileButtonInfo {
    const char* name;
    const char* caption;
    const char* filter;
};

// Filters keep the descriptions the model's users know, in Qt's "Desc (*.ext)" form.
constexpr FileButtonInfo kFileButtons[] = {
    {"BTN_Load_SIMION_PA", "Load SIMION PA", "SIMION PA (*.pa*)"},
    {"BTN_Load_EXTENDED_PA", "Load EXTENDED PA", "Extended PA (*.epa)"},
    {"BTN_LoadAxialAX5", "Load Axial Expansion AX5", "Multipole Expansion for 3D field (*.AX5)"},
    {"BTN_LoadAxialAXX", "Load Axial Expansion AXX", "OLD Axial Expansion files (*.AXX)"},
};

// A file one button accepts but the registry would read as another kind must be refused.
bool RegistryAgrees(FieldFileKind detected, int button) {
    // A kind the registry does not know is refused. Both potential-array buttons accept any
    // potential-array family, and every button past AX5 is judged as the harmonic one.
    const FieldKindInfo* kind = FieldKindOfFile(detected);
    if (!kind) return false;
    switch (button) {
    case AddFieldDialog::SimionPA:
    case AddFieldDialog::ExtendedPA:
        return kind->family == FieldFileFamily::PotentialArray;
    case AddFieldDialog::AxialAX5:
        return kind->family == FieldFileFamily::AX5;
    default:
        return kind->family == FieldFileFamily::HarmonicExpansion;
    }
}

// A panel of read-only lines under a "From File :" caption.
QGroupBox* HeaderPanel(const char* name, int lines, std::vector<QLabel*>& labels, QWidget* parent) {
    // Labels are appended, so the caller's vector must start empty to line up one-to-one with the
    // panel's lines.
    auto* box = new QGroupBox("From File :", parent);
    box->setObjectName(name);
    auto* v = new QVBoxLayout(box);
    for (int i = 0; i < lines; ++i) {
        auto* label = new QLabel(box);
        label->setObjectName(QString("%1_Line%2").arg(name).arg(i));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        v->addWidget(label);
        labels.push_back(label);
    }
    v->addStretch(1);
    return box;
}

} // namespace

AddFieldDialog::AddFieldDialog(Simulation& sim, QWidget* parent) : QDialog(parent), sim_(sim) {
    setObjectName("TAddFieldDialog");
    setWindowTitle("ADD Field Dialog");
    setModal(true);

    auto* top = new QVBoxLayout(this);
    auto* body = new QHBoxLayout;
    top->addLayout(body, 1);

    auto* left = new QVBoxLayout;
    body->addLayout(left);
    auto* group = new QGroupBox("Select from Analytical Fields", this);
    group->setObjectName("RG_AnalFeildType");
    auto* gv = new QVBoxLayout(group);
    analytic_ = new QButtonGroup(group);
    // Each radio's id is its item index, the number ChooseAnalytic and ChooseAnalyticField take.
    const std::vector<std::string> items = AnalyticFieldItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(Q(items[i]), group);
        analytic_->addButton(radio, static_cast<int>(i));
        gv->addWidget(radio);
    }
    // Item 0 is the default and is where a file pick returns the group; showEvent re-applies only
    // items from 1 up.
    analytic_->button(0)->setChecked(true);
    connect(analytic_, &QButtonGroup::idClicked, this, &AddFieldDialog::ChooseAnalytic);
    left->addWidget(group);

    // The loop index is used as the FileButton value, so kFileButtons must stay in enum order.
    for (int b = 0; b < 4; ++b) {
        auto* button = new QPushButton(kFileButtons[b].caption, this);
        button->setObjectName(kFileButtons[b].name);
        connect(button, &QPushButton::clicked, this, [this, b] { BrowseFile(b); });
        left->addWidget(button);
    }
    left->addStretch(1);

    auto* right = new QVBoxLayout;
    body->addLayout(right, 1);
    paPanel_ = HeaderPanel("Panel_PAheader", 10, paLabels_, this);
    axxPanel_ = HeaderPanel("Panel_AXXheader", 10, axxLabels_, this);
    ax5Panel_ = new QWidget(this);
    ax5Panel_->setObjectName("Panel_AX5");
    auto* av = new QVBoxLayout(ax5Panel_);
    av->setContentsMargins(0, 0, 0, 0);
    ax5Memo_ = new QPlainTextEdit(ax5Panel_);
    ax5Memo_->setObjectName("Memo_AX5");
    ax5Memo_->setReadOnly(true);
    ax5Memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    av->addWidget(ax5Memo_);
    right->addWidget(paPanel_);
    right->addWidget(axxPanel_);
    right->addWidget(ax5Panel_, 1);
    right->addStretch(0);

    auto* bottom = new QHBoxLayout;
    top->addLayout(bottom);
    selectionLabel_ = new QLabel(this);
    selectionLabel_->setObjectName("Label_CurrentSelection");
    bottom->addWidget(selectionLabel_, 1);
    ok_ = new QPushButton("OK", this);
    ok_->setObjectName("BTN_OK");
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    bottom->addWidget(ok_);
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("BTN_Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    bottom->addWidget(cancel);

    // Starts with nothing chosen, OK disabled and no preview panel.
    ClearChoice();
    HidePanels();
    resize(720, 420);
}

void AddFieldDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Restoring a minimised dialog is not a new question; only a real show starts afresh.
    if (event->spontaneous()) return;
    ClearChoice();
    HidePanels();
    const int item = analytic_->checkedId();
    // ClearChoice just dropped the analytic choice, so a checked item from 1 up is applied again.
    if (item >= 1) ChooseAnalytic(item);
    if (const QScreen* s = screen()) {
        QRect frame = frameGeometry();
        // Centres the dialog on the available area of its current screen.
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

// The one place the choice changes, so the label and OK always agree with valid_.
void AddFieldDialog::SetChoice(const QString& choice, const QString& selection, bool valid) {
    choice_ = choice;
    selection_ = selection;
    valid_ = valid;
    selectionLabel_->setText("Current Selection : " + selection_);
    ok_->setEnabled(valid_);
}

void AddFieldDialog::ClearChoice() {
    SetChoice(Q(kNoFieldKind), Q(kNothingSelected), false);
}

void AddFieldDialog::HidePanels() {
    paPanel_->hide();
    axxPanel_->hide();
    ax5Panel_->hide();
}

void AddFieldDialog::ShowLabels(std::vector<QLabel*>& labels,
                                const std::vector<std::string>& texts) {
    // Labels beyond the given texts are blanked, and texts beyond the ten labels are dropped.
    for (std::size_t i = 0; i < labels.size(); ++i)
        labels[i]->setText(i < texts.size() ? Q(texts[i]) : QString());
}

void AddFieldDialog::ChooseAnalytic(int item) {
    // Checks the radio only when the call is not a click on that item already; an unknown id
    // leaves the group as it is but still goes to ChooseAnalyticField.
    if (analytic_->checkedId() != item)
        if (QAbstractButton* b = analytic_->button(item)) b->setChecked(true);
    const AnalyticFieldChoice c = ChooseAnalyticField(item);
    HidePanels();
    SetChoice(Q(c.Kind), Q(c.Selection), c.Valid);
}

void AddFieldDialog::BrowseFile(int button) {
    // Opens in the workbench folder, offering the button's own filter plus all files.
    const QString path = QFileDialog::getOpenFileName(
        this, kFileButtons[button].caption, Q(sim_.workbench.Folder.string()),
        QString(kFileButtons[button].filter) + ";;All Files (*)");
    ChooseFile(button, path);
}

bool AddFieldDialog::ChooseFile(int button, const QString& path) {
    // An out-of-range button changes nothing and just reports the current validity.
    if (button < SimionPA || button > AxialAXX) return valid_;
    // A cancelled chooser keeps whatever was chosen before.
    if (path.isEmpty()) {
        // A blank or invalid earlier state is reset to the empty choice, while a valid one stays.
        if (!valid_) ClearChoice();
        return valid_;
    }
    // A real path replaces any earlier choice, analytic or file, before the file is judged, so any
    // failure below leaves nothing valid.
    analytic_->button(0)->setChecked(true);
    HidePanels();
    ClearChoice();

    const std::filesystem::path file = PathOf(path);
    std::error_code ec;
    // The error_code form means a path that cannot be examined counts as not found instead of
    // throwing.
    if (!std::filesystem::is_regular_file(file, ec)) {
        ReportError("File not found : " + file.string());
        return false;
    }
    switch (button) {
    case SimionPA:
    case ExtendedPA:
        LoadPotentialArray(path, button);
        break;
    case AxialAX5:
        LoadAX5(path);
        break;
    default:
        LoadHarmonicHeader(path);
        break;
    }
    return valid_;
}

bool AddFieldDialog::LoadPotentialArray(const QString& path, int button) {
    const std::filesystem::path file = PathOf(path);
    std::string error;
    // The name is checked first, so a wrong extension is refused before anything is read.
    if (!IsPotentialArrayName(file)) {
        ReportError("Data file  " + file.string() + " is not PA or EPA file");
        return false;
    }
    // The full header check, sizes included, so a truncated array is refused now rather than
    // when the region first needs it.
    PAHeader header;
    FieldFilePanel panel;
    // The header read and the panel must both succeed; error carries the message from whichever
    // fails.
    if (!ReadPAHeader(file, header, error) ||
        !PotentialArrayPanel(file, button == ExtendedPA, panel, error)) {
        ReportError(error);
        return false;
    }
    // RegistryTakes reports its own refusal.
    if (!RegistryTakes(file, button)) return false;
    ShowLabels(paLabels_, panel.Labels);
    paPanel_->show();
    SetChoice(path, Q(panel.Selection), true);
    return true;
}

bool AddFieldDialog::LoadAX5(const QString& path) {
    const std::filesystem::path file = PathOf(path);
    std::string text, error;
    // The text is kept to fill the preview memo once the file is accepted.
    if (!ReadTextFile(file, text, error)) {
        ReportError(error);
        return false;
    }
    if (!RegistryTakes(file, AxialAX5)) return false;
    // The field's own reader judges the rest of the file and reports what it finds wrong.
    std::unique_ptr<TField_AX5> probe;
    // The registry's kind picks the reader: AX5_Cyl gets the cylindrical one, and every other kind
    // the 3D one.
    if (RegistryKind(file) == FieldFileKind::AX5_Cyl)
        probe = std::make_unique<TField_AX5_Cyl>();
    else
        probe = std::make_unique<TField_AX5_3D>();
    // The reader reports through sim_.messages itself, so no ReportError here; the probe is
    // discarded once it has judged the file.
    if (!probe->LoadDATA(file, sim_.messages)) return false;
    ax5Memo_->setPlainText(Q(text));
    ax5Panel_->show();
    SetChoice(path, Q(kAX5Selection), true);
    return true;
}

bool AddFieldDialog::LoadHarmonicHeader(const QString& path) {
    const std::filesystem::path file = PathOf(path);
    std::string error;
    // The whole file is read so that missing harmonic blocks are caught here.
    TReconstructionData data;
    FieldFilePanel panel;
    // Both the full harmonic read and the header panel must succeed before the registry is asked.
    if (!ReadHarmonicFile(file, data, error) || !HarmonicHeaderPanel(file, panel, error)) {
        ReportError(error);
        return false;
    }
    if (!RegistryTakes(file, AxialAXX)) return false;
    ShowLabels(axxLabels_, panel.Labels);
    axxPanel_->show();
    SetChoice(path, Q(panel.Selection), true);
    return true;
}

FieldFileKind AddFieldDialog::RegistryKind(const std::filesystem::path& file) {
    // Detection is given the file's folder and bare filename.
    return DetectFieldKind(sim_.messages, file.parent_path(), file.filename().string());
}

bool AddFieldDialog::RegistryTakes(const std::filesystem::path& file, int button) {
    if (RegistryAgrees(RegistryKind(file), button)) return true;
    // The message quotes the button's filter so the user sees which format was expected.
    ReportError("The file " + file.string() + " is not a \"" +
                std::string(kFileButtons[button].filter) + "\" file");
    return false;
}

void AddFieldDialog::ReportError(const std::string& reason) {
    // Every refusal from a file button carries the same STOP heading naming ChooseFile.
    sim_.messages.ShowError("STOP in AddFieldDialog::ChooseFile()\r\n" + reason);
}

} // namespace morvik::ui
