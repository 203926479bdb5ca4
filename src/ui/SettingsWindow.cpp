/*
 * Builds the modal settings dialog from a SettingsInput and reads it back. The constructor seeds
 * three tabs from the input: space charge, theta, grids and threads on "WB"; integration method
 * with step or scales on "Tracing"; message switches on "Messages". Two combo boxes drive which
 * fields are visible, and both are applied once at start so the first view matches the stored
 * choice. Result builds a fresh SettingsInput from the widgets' current state, falling back to
 * fixed numbers where an edit does not parse.
 */
#include "ui/SettingsWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "workbench/SettingsForms.h"

namespace morvik::ui {

namespace {

// Numbers are shown through FormatGeneral, so each edit starts with the same text form used
// elsewhere for numbers.
QString Text(double v) {
    return QString::fromStdString(FormatGeneral(v));
}
// The fallback is passed to ParseDouble, which decides what text counts as unreadable.
double Number(const QLineEdit* e, double fallback) {
    return ParseDouble(e->text().toStdString(), fallback);
}

// A message switch box that reads "ON" or "OFF".
QCheckBox* Switch(const QString& name, bool on, QWidget* parent) {
    // The box itself is the connection's context, so the lambda goes away with the box. The
    // caption follows the check state at creation and on every toggle.
    auto* box = new QCheckBox(on ? "ON" : "OFF", parent);
    box->setObjectName(name);
    box->setChecked(on);
    QObject::connect(box, &QCheckBox::toggled, box,
                     [box](bool checked) { box->setText(checked ? "ON" : "OFF"); });
    return box;
}

} // namespace

SettingsWindow::SettingsWindow(const SettingsInput& in, QWidget* parent) : QDialog(parent) {
    setObjectName("TMVsettings");
    setWindowTitle("Settings");
    auto* pages = new QTabWidget(this);
    pages->setObjectName("PageControl1");

    auto* wb = new QWidget(pages);
    auto* wl = new QFormLayout(wb);
    spaceCharge_ = new QComboBox(wb);
    spaceCharge_->setObjectName("RG_SpaceChargeModel");
    spaceCharge_->addItems({"No Space Charge", "Coulomb_1", "Barns and Hut_1"});
    // A stored model outside 0..2 is clamped, e.g. 5 becomes 2 and -1 becomes 0, so the combo
    // never gets an invalid index.
    spaceCharge_->setCurrentIndex(std::clamp(in.spaceChargeModel, 0, 2));
    theta_ = new QLineEdit(Text(in.theta), wb);
    theta_->setObjectName("ESB_Theta");
    theta_->setToolTip("Angle parameter for SC force computation in B&H method");
    removeGrids_ = new QCheckBox("Remove Ideal Grids", wb);
    removeGrids_->setObjectName("CB_RemoveGrids");
    removeGrids_->setChecked(in.removeGrids);
    threads_ = new QSpinBox(wb);
    threads_->setObjectName("ESB_Threads");
    // 0 is the minimum and shows the special text "all cores" instead of the number. A stored
    // value above 1024 or below 0 is clamped by the spin box.
    threads_->setRange(0, 1024);
    threads_->setSpecialValueText("all cores");
    threads_->setValue(in.threads);
    wl->addRow("Space Charge Model", spaceCharge_);
    auto* thetaLabel = new QLabel("Theta = ", wb);
    wl->addRow(thetaLabel, theta_);
    wl->addRow(removeGrids_);
    wl->addRow("Threads", threads_);
    // Theta and its label are shown only for item 2, the third model; the other two models hide
    // both.
    auto showTheta = [this, thetaLabel](int item) {
        theta_->setVisible(item == 2);
        thetaLabel->setVisible(item == 2);
    };
    connect(spaceCharge_, &QComboBox::currentIndexChanged, this, showTheta);
    // The signal fires only on a change, so this call sets the first visibility from the stored
    // model.
    showTheta(spaceCharge_->currentIndex());
    pages->addTab(wb, "WB");

    auto* tracing = new QWidget(pages);
    auto* tl = new QVBoxLayout(tracing);
    driver_ = new QComboBox(tracing);
    driver_->setObjectName("ESBRG_Driver");
    driver_->addItems({"Fixed Step RKF4", "Variable Step RKF4"});
    // Any stored driver other than 1 selects the fixed-step method at index 0.
    driver_->setCurrentIndex(in.driver == 1 ? 1 : 0);
    tl->addWidget(new QLabel("Integration Method", tracing));
    tl->addWidget(driver_);
    stepPanel_ = new QWidget(tracing);
    stepPanel_->setObjectName("Panel_tstep");
    auto* sl = new QFormLayout(stepPanel_);
    step_ = new QLineEdit(Text(in.integrationStepNs), stepPanel_);
    // Both the object name and the row caption come from the shared form descriptor.
    step_->setObjectName(form::ESB_IntegrationStep.name);
    sl->addRow(form::ESB_IntegrationStep.caption, step_);
    scalesPanel_ = new QGroupBox("Scales for Variable step integration", tracing);
    scalesPanel_->setObjectName("Panel_YScales");
    auto* gl = new QFormLayout(scalesPanel_);
    const char* names[7] = {"ESB_TScale",  "ESB_XScale",  "ESB_YScale", "ESB_ZScale",
                            "ESB_VxScale", "ESB_VyScale", "ESB_VzScale"};
    const char* captions[7] = {"T Scale =, us",   "X Scale =, mm",    "Y Scale =, mm",
                               "Z Scale =, mm",   "Vx Scale =, km/s", "Vy Scale =, km/s",
                               "Vz Scale =, km/s"};
    // Index i ties names[i], captions[i] and in.scales[i] to scales_[i]; Result reads them back in
    // the same order.
    for (int i = 0; i < 7; ++i) {
        scales_[i] = new QLineEdit(Text(in.scales[static_cast<std::size_t>(i)]), scalesPanel_);
        scales_[i]->setObjectName(names[i]);
        gl->addRow(captions[i], scales_[i]);
    }
    tl->addWidget(stepPanel_);
    tl->addWidget(scalesPanel_);
    tl->addStretch();
    // Only one panel is visible at a time: the step edit for method 0, the scales for method 1.
    auto showPanels = [this](int method) {
        stepPanel_->setVisible(method == 0);
        scalesPanel_->setVisible(method == 1);
    };
    connect(driver_, &QComboBox::currentIndexChanged, this, showPanels);
    // This call sets the first visibility, as for theta above.
    showPanels(driver_->currentIndex());
    pages->addTab(tracing, "Tracing");

    auto* msgs = new QWidget(pages);
    auto* ml = new QFormLayout(msgs);
    // The quiet box always starts unchecked; it is not taken from the input.
    quiet_ = new QCheckBox("Quiet Mode (no messages)", msgs);
    quiet_->setObjectName("CB_QuietMode");
    // The error and warning switches always start ON. They are kept only as locals, and Result
    // reads neither of them.
    auto* error = Switch("CB_ErrorMessages", true, msgs);
    auto* warning = Switch("CB_WarningMessages", true, msgs);
    info_ = Switch("CB_InfoMessages", in.infoMessages, msgs);
    confirm_ = Switch("CB_ConfirmMessages", in.confirmMessages, msgs);
    test_ = Switch("CB_TestMessages", in.testMessages, msgs);
    progress_ = Switch("CB_ProgressBar", in.progressBar, msgs);
    ml->addRow(quiet_);
    ml->addRow("Error Messages", error);
    ml->addRow("Warning Messages", warning);
    ml->addRow("Info Messages", info_);
    ml->addRow("Confirm Messages", confirm_);
    ml->addRow("Test Messages", test_);
    ml->addRow("Progress Bar", progress_);
    // Checking quiet unchecks all six switches, and unchecking it checks all six. Earlier
    // individual states are not restored.
    connect(quiet_, &QCheckBox::toggled, this, [=](bool quiet) {
        for (QCheckBox* b : {error, warning, info_, confirm_, test_, progress_})
            b->setChecked(!quiet);
    });
    pages->addTab(msgs, "Messages");
    // The dialog opens on the Tracing tab, index 1.
    pages->setCurrentIndex(1);

    auto* buttons = new QDialogButtonBox(this);
    // Apply has the accept role, so it emits accepted and closes the dialog through accept.
    buttons->addButton("Apply", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages);
    layout->addWidget(buttons);
}

// Unparsable edits fall back to 0 for the step and scales, and to 0.1 for theta. Both combos are
// returned as raw indices.
SettingsInput SettingsWindow::Result() const {
    SettingsInput out;
    out.driver = driver_->currentIndex();
    out.integrationStepNs = Number(step_, 0);
    for (int i = 0; i < 7; ++i)
        out.scales[static_cast<std::size_t>(i)] = Number(scales_[i], 0);
    out.spaceChargeModel = spaceCharge_->currentIndex();
    out.theta = Number(theta_, 0.1);
    out.removeGrids = removeGrids_->isChecked();
    out.infoMessages = info_->isChecked();
    out.confirmMessages = confirm_->isChecked();
    out.testMessages = test_->isChecked();
    out.progressBar = progress_->isChecked();
    out.threads = threads_->value();
    return out;
}

} // namespace morvik::ui
