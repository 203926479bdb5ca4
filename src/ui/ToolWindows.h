#pragma once

#include <QDialog>

#include "run/SpaceCharge.h"

class QAbstractTableModel;
class QCustomPlot;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTableView;

namespace morvik {
class Simulation;
} // namespace morvik

namespace morvik::ui {

// "MVPAdata": the potential arrays in the grid cache with their interpolation-cache counters.
class PADataWindow : public QDialog {
    Q_OBJECT
public:
    explicit PADataWindow(Simulation& sim, QWidget* parent = nullptr);
    void Refresh();
    QString Text() const;

private:
    Simulation& sim_;
    QPlainTextEdit* memo_;
};

// "Space Charge Module": the direct Coulomb sum against the Barnes–Hut tree on the ions that fly
// at the current time, with the opening parameter θ of the settings.
class SpaceChargeWindow : public QDialog {
    Q_OBJECT
public:
    explicit SpaceChargeWindow(Simulation& sim, QWidget* parent = nullptr);
    // Shows the θ of the settings again.
    void Refresh();
    // The "Compute" button; refused while ions fly (the last result stays).
    const SpaceChargeComparison& Compute();
    const SpaceChargeComparison& Last() const { return last_; }

private:
    Simulation& sim_;
    QLineEdit* theta_;
    QLabel *cpu_, *cpuTree_;
    QCustomPlot *fields_, *difference_;
    SpaceChargeComparison last_;
};

// "MV Ions": the ions of the store as a table, one row per ion.
class IonsWindow : public QDialog {
    Q_OBJECT
public:
    explicit IonsWindow(Simulation& sim, QWidget* parent = nullptr);
    // Reads the store again (after a reset or a run).
    void Refresh();
    QTableView* Table() const { return table_; }

private:
    Simulation& sim_;
    QAbstractTableModel* model_;
    QTableView* table_;
    QLabel* count_;
};

} // namespace morvik::ui
