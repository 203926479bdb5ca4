/*
 * Two small dialogs: a quadrupole stability calculator and a pressure unit converter.
 * BetaCalculator reads its inputs from line edits and recomputes beta, secular frequency and low
 * mass cut-off after every finished edit or supply change. Double clicking V or U converts both
 * fields in place between voltages and Mathieu q and a, and flips mathieu_, which Recalculate
 * reads to know what the two fields hold. PressureDialog keeps one pressure in Pascal; each unit's
 * edit converts into it and rewrites the other two fields.
 */
#include "ui/Dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "analysis/Secular.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"

namespace morvik::ui {

namespace {

double Value(const QLineEdit* e) {
    return ParseDouble(e->text().toStdString());
}
// Every number written back into an edit goes through this formatting, so toggled or converted
// values are rounded by FormatGeneral with precision 8 before they are parsed again.
QString Text(double v) {
    return QString::fromStdString(FormatGeneral(v, 8));
}

// A field whose double click toggles voltages and Mathieu parameters.
class ToggleEdit : public QLineEdit {
public:
    ToggleEdit(const QString& text, QWidget* parent, std::function<void()> toggle)
        : QLineEdit(text, parent), toggle_(std::move(toggle)) {}

protected:
    // The base handler is not called, so a double click toggles the mode instead of selecting a
    // word.
    void mouseDoubleClickEvent(QMouseEvent*) override { toggle_(); }

private:
    std::function<void()> toggle_;
};

} // namespace

BetaCalculator::BetaCalculator(QWidget* parent) : QDialog(parent) {
    setObjectName("TBCalc");
    setWindowTitle("Betta and secular frequency Calculator");
    auto* form = new QFormLayout(this);
    auto edit = [&](const char* name, const QString& value) {
        auto* e = new QLineEdit(value, this);
        e->setObjectName(name);
        connect(e, &QLineEdit::editingFinished, this, [this] { Recalculate(); });
        return e;
    };
    r0_ = edit("ESBEdit_ro_mm", "10");
    rf_ = edit("ESBEdit_RF_MHz", "1");
    // V and U are built outside the edit lambda because they need the toggle; their
    // editingFinished connection is added separately below.
    v_ = new ToggleEdit("1000", this, [this] { ToggleMode(); });
    v_->setObjectName("ESBEdit_V_RF");
    u_ = new ToggleEdit("0", this, [this] { ToggleMode(); });
    u_->setObjectName("ESBEdit_U_DC");
    for (QLineEdit* e : {v_, u_})
        connect(e, &QLineEdit::editingFinished, this, [this] { Recalculate(); });
    mass_ = edit("ESBEdit_Mi_Da", "1562");
    charge_ = edit("ESBEdit_Zi_u", "1");
    supply_ = new QComboBox(this);
    supply_->setObjectName("RG_RFtype");
    supply_->addItems({"Sine RF  (Mathew)", "Square Wave (d=0.5)"});
    // Index 1, the square wave, is the default supply.
    supply_->setCurrentIndex(1);
    connect(supply_, &QComboBox::currentIndexChanged, this, [this] { Recalculate(); });
    vLabel_ = new QLabel("V", this);
    uLabel_ = new QLabel("U", this);
    beta_ = new QLineEdit(this);
    beta_->setObjectName("Edit_Betta");
    secular_ = new QLineEdit(this);
    secular_->setObjectName("Edit_Ws_kHz");
    lmco_ = new QLineEdit(this);
    lmco_->setObjectName("ESBEdit_LMCO");
    for (QLineEdit* e : {beta_, secular_, lmco_})
        e->setReadOnly(true);
    form->addRow("r0, [mm]", r0_);
    form->addRow("RF, [MHz]", rf_);
    form->addRow(vLabel_, v_);
    form->addRow(uLabel_, u_);
    form->addRow("Mi, [Da]", mass_);
    form->addRow("Zi, [u]", charge_);
    form->addRow(supply_);
    form->addRow("Betta", beta_);
    form->addRow("Ws, [kHz]", secular_);
    form->addRow("LMCO (RF only)=", lmco_);
    auto* close = new QPushButton("Close", this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    form->addRow(close);
    Recalculate();
}

void BetaCalculator::ToggleMode() {
    // The conversion uses the geometry, frequency, mass and charge as they stand now; changing
    // those later leaves q and a as typed while the voltages they stand for change.
    QuadrupoleParameters p{Value(r0_), Value(rf_), Value(mass_), Value(charge_)};
    if (mathieu_) {
        v_->setText(Text(RfAmplitudeFromQ(p, Value(v_))));
        u_->setText(Text(DcVoltageFromA(p, Value(u_))));
    } else {
        v_->setText(Text(MathieuQ(p, Value(v_))));
        u_->setText(Text(MathieuA(p, Value(u_))));
    }
    mathieu_ = !mathieu_;
    vLabel_->setText(mathieu_ ? "q" : "V");
    uLabel_->setText(mathieu_ ? "a" : "U");
    Recalculate();
}

void BetaCalculator::Recalculate() {
    const QuadrupoleParameters p{Value(r0_), Value(rf_), Value(mass_), Value(charge_)};
    // In Mathieu mode the fields already hold q and a, and the RF amplitude needed for the cut-off
    // is derived back from q; otherwise q and a are derived from the voltages.
    const double q = mathieu_ ? Value(v_) : MathieuQ(p, Value(v_));
    const double a = mathieu_ ? Value(u_) : MathieuA(p, Value(u_));
    const double rfAmplitude = mathieu_ ? RfAmplitudeFromQ(p, q) : Value(v_);
    const bool sine = supply_->currentIndex() == 0;
    // SineBeta yields a plain value, so the sine branch always gives a beta; only SquareWaveBeta
    // can return an empty optional, which is shown as unstable.
    std::optional<double> beta =
        sine ? std::optional<double>(SineBeta(a, q)) : SquareWaveBeta(a, q);
    if (beta) {
        beta_->setText(QString::asprintf("%10.8f", *beta));
        secular_->setText(QString::asprintf("%8.3f", SecularFrequencyKHz(p, *beta)));
    } else {
        beta_->setText("Unstable");
        secular_->clear();
    }
    // The cut-off is written even when beta is unstable, since it depends only on the RF amplitude
    // and supply type.
    lmco_->setText(
        Text(LowMassCutOff(p, rfAmplitude, sine ? RfSupply::Sine : RfSupply::SquareWave)));
}

QString BetaCalculator::BetaText() const {
    return beta_->text();
}

PressureDialog::PressureDialog(double mTorr, QWidget* parent)
    : QDialog(parent), pascal_(PascalFromMilliTorr(mTorr)) {
    setObjectName("TPressureDialog");
    setWindowTitle("Pressure Setting Dialog");
    auto* form = new QFormLayout(this);
    pa_ = new QLineEdit(this);
    mtorr_ = new QLineEdit(this);
    mbar_ = new QLineEdit(this);
    form->addRow("Pascal =", pa_);
    form->addRow("mTorr =", mtorr_);
    form->addRow("mBar =", mbar_);
    connect(pa_, &QLineEdit::editingFinished, this, [this] {
        pascal_ = Value(pa_);
        // Passing the edited field keeps the user's text as typed instead of reformatting it.
        Show(pa_);
    });
    connect(mtorr_, &QLineEdit::editingFinished, this, [this] {
        pascal_ = PascalFromMilliTorr(Value(mtorr_));
        Show(mtorr_);
    });
    connect(mbar_, &QLineEdit::editingFinished, this, [this] {
        pascal_ = PascalFromMilliBar(Value(mbar_));
        Show(mbar_);
    });
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    // Null excludes no field, so all three are filled from the starting pressure.
    Show(nullptr);
}

// Rewrites every field except `except` from pascal_, so the three units stay consistent after any
// single edit.
void PressureDialog::Show(QLineEdit* except) {
    if (except != pa_) pa_->setText(Text(pascal_));
    if (except != mtorr_) mtorr_->setText(Text(MilliTorrFromPascal(pascal_)));
    if (except != mbar_) mbar_->setText(Text(MilliBarFromPascal(pascal_)));
}

} // namespace morvik::ui
