#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;

namespace morvik::ui {

// "Betta and secular frequency Calculator" ("TBCalc") for an ideal quadrupole.
class BetaCalculator : public QDialog {
    Q_OBJECT
public:
    explicit BetaCalculator(QWidget* parent = nullptr);
    void Recalculate();
    QString BetaText() const;

private:
    void ToggleMode();
    QLineEdit *r0_, *rf_, *v_, *u_, *mass_, *charge_;
    QComboBox* supply_;
    QLabel *vLabel_, *uLabel_;
    QLineEdit *beta_, *secular_, *lmco_;
    bool mathieu_ = false; // the two fields hold q and a instead of V and U
};

// "Pressure Setting Dialog": one pressure in Pascal, mTorr and mBar.
class PressureDialog : public QDialog {
    Q_OBJECT
public:
    PressureDialog(double mTorr, QWidget* parent = nullptr);
    double MilliTorr() const { return pascal_ / 0.133322; }

private:
    void Show(QLineEdit* except);
    double pascal_;
    QLineEdit *pa_, *mtorr_, *mbar_;
};

} // namespace morvik::ui
