/*
 * Builds three dialogs that show the state of a Simulation they hold by reference: a read-only
 * text listing of the grid cache report, a comparison of two space-charge methods drawn on two
 * charts, and a table of the ion store. Each dialog has a top row of buttons made by TopPanel and
 * CloseButton, and calls its own Refresh from the constructor so that it opens filled. The ions
 * table reads the store through IonTableModel. That model fixes its row count at each Reload,
 * reads the ion fields anew on every cell request and takes its column layout from the kIonColumns
 * table.
 */
#include "ui/ToolWindows.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "fields/grids/PAFile.h"
#include "run/IonParameters.h"
#include "run/Simulation.h"

namespace morvik::ui {

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// Returns the panel rather than its layout. Callers static_cast panel->layout() to QHBoxLayout,
// which holds because the row built here is the only layout set on the panel.
QWidget* TopPanel(QDialog* window, QVBoxLayout* layout) {
    auto* panel = new QWidget(window);
    panel->setObjectName("Panel_Top");
    auto* row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel);
    return panel;
}

QPushButton* CloseButton(QDialog* window, QWidget* panel) {
    auto* close = new QPushButton("Close", panel);
    close->setObjectName("BTN_Close");
    // The button closes the whole dialog, not just the panel it sits in.
    QObject::connect(close, &QPushButton::clicked, window, &QDialog::close);
    return close;
}

QCustomPlot* Plot(QWidget* parent, const char* name, const QString& title, const QString& left) {
    auto* plot = new QCustomPlot(parent);
    plot->setObjectName(name);
    plot->setMinimumSize(400, 180);
    // Inserting a row above the axis rect puts the title at element (0, 0).
    // SpaceChargeWindow::Compute finds it there again to change its text.
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, title));
    plot->xAxis->setLabel("Ion");
    plot->yAxis->setLabel(left);
    plot->legend->setVisible(true);
    return plot;
}

// Columns of the ions table: bookkeeping first, then ion parameters in their default units.
struct IonColumn {
    const char* header; // bookkeeping columns; null for an ion parameter
    // For a parameter column, this is the code handed to ParameterName, ParameterUnit and
    // IonParameter. Negative codes and codes 27 and 28 are read from the ion directly in data().
    int code;
};
constexpr IonColumn kIonColumns[] = {
    {nullptr, 27}, {nullptr, 28}, {"State", -1}, {"Region", -2}, {"CS item", -3},
    {nullptr, 21}, {nullptr, 22}, {nullptr, 23}, {nullptr, 25},  {nullptr, 26},
    {nullptr, 0},  {nullptr, 1},  {nullptr, 2},  {nullptr, 3},   {nullptr, 4},
    {nullptr, 5},  {nullptr, 6},  {nullptr, 19}, {nullptr, 20},
};
constexpr int kIonColumnCount = static_cast<int>(std::size(kIonColumns));

class IonTableModel : public QAbstractTableModel {
public:
    IonTableModel(Simulation& sim, QObject* parent) : QAbstractTableModel(parent), sim_(sim) {}

    void Reload() {
        beginResetModel();
        const auto& store = sim_.IonStore();
        // The row count is the run's ion total bounded by what the store holds. TotalIons 500 with
        // 300 stored ions gives 300 rows, and a negative total gives 0.
        rows_ = std::clamp(sim_.run.TotalIons, 0, static_cast<int>(store.size()));
        endResetModel();
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : kIonColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Vertical) return section + 1;
        if (section < 0 || section >= kIonColumnCount) return {};
        const IonColumn& c = kIonColumns[section];
        if (c.header) return c.header;
        // Columns with a null header are named from their parameter code and unit, as "name,
        // unit".
        return Q(ParameterName(c.code) + ", " + ParameterUnit(c.code, 0));
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole && role != Qt::TextAlignmentRole) return {};
        const auto& store = sim_.IonStore();
        const int row = index.row();
        // The store is read again on every call. A row past the end of a store that shrank since
        // the last Reload therefore yields an empty cell rather than an out-of-range read.
        if (!index.isValid() || row >= rows_ || row >= static_cast<int>(store.size()) ||
            index.column() >= kIonColumnCount)
            return {};
        // Every cell is right-aligned, the state text included.
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        const TIon& ion = store[static_cast<std::size_t>(row)];
        // Negative codes are the bookkeeping columns. Codes 27 and 28 also bypass IonParameter and
        // show the ion's own index fields as integers. Every other code goes through IonParameter
        // and FormatGeneral.
        switch (kIonColumns[index.column()].code) {
        case -1:
            return ion.IonState == IonFlying  ? "flying"
                   : ion.IonState == IonLost  ? "lost"
                   : ion.IonState == IonSplat ? "splat"
                                              : "?";
        case -2:
            return ion.Region;
        case -3:
            return ion.CSIndex;
        case 27:
            return ion.Index;
        case 28:
            return ion.IndexInGroup;
        default:
            return Q(FormatGeneral(IonParameter(ion, kIonColumns[index.column()].code), 8));
        }
    }

private:
    Simulation& sim_;
    int rows_ = 0;
};

} // namespace

// ---------------------------------------------------------------------------------------------

PADataWindow::PADataWindow(Simulation& sim, QWidget* parent) : QDialog(parent), sim_(sim) {
    setObjectName("TMVPAdata");
    setWindowTitle("MVPAdata");
    auto* layout = new QVBoxLayout(this);
    QWidget* panel = TopPanel(this, layout);
    panel->layout()->addWidget(CloseButton(this, panel));
    // The stretch after the button keeps Close at the left edge of the row.
    static_cast<QHBoxLayout*>(panel->layout())->addStretch();
    memo_ = new QPlainTextEdit(this);
    memo_->setObjectName("Memo_PAdata");
    memo_->setReadOnly(true);
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap); // both scroll bars
    layout->addWidget(memo_, 1);
    resize(520, 320);
    Refresh();
}

void PADataWindow::Refresh() {
    memo_->clear();
    QStringList lines;
    // Each line of the grid cache report becomes one line of the memo. The text is replaced as a
    // whole, so an empty report leaves an empty memo.
    for (const std::string& line : GridCacheReport(sim_.Grids))
        lines << Q(line);
    memo_->setPlainText(lines.join('\n'));
}

QString PADataWindow::Text() const {
    return memo_->toPlainText();
}

// ---------------------------------------------------------------------------------------------

SpaceChargeWindow::SpaceChargeWindow(Simulation& sim, QWidget* parent)
    : QDialog(parent), sim_(sim) {
    setObjectName("TMVSpaceCharge");
    setWindowTitle("Space Charge Module");
    auto* layout = new QVBoxLayout(this);
    QWidget* panel = TopPanel(this, layout);
    auto* row = static_cast<QHBoxLayout*>(panel->layout());
    auto* compute = new QPushButton("Compute", panel);
    compute->setObjectName("BTN_Compute");
    connect(compute, &QPushButton::clicked, this, [this] { Compute(); });
    row->addWidget(compute);
    row->addWidget(new QLabel("Theta =", panel));
    theta_ = new QLineEdit(panel);
    theta_->setObjectName("ESBEdit_Theta");
    // A text that is not a finite number of at least 0, such as "-0.5" or "abc", is reported, and
    // Refresh sets the edit back to the stored θ. A text such as "0" is accepted and written to
    // the settings at once.
    connect(theta_, &QLineEdit::editingFinished, this, [this] {
        double theta = 0;
        const std::string text = theta_->text().trimmed().toStdString();
        if (!TryParseDouble(text, theta) || !std::isfinite(theta) || theta < 0) {
            sim_.messages.ShowError("Space Charge Module\r\nTheta must be a number of at least "
                                    "0; \"" +
                                    text + "\" is not.");
            Refresh();
            return;
        }
        sim_.settings.BarnsAndHutTheta = theta;
    });
    row->addWidget(theta_);
    cpu_ = new QLabel(panel);
    cpu_->setObjectName("Label_CPU_Coulomb");
    cpuTree_ = new QLabel(panel);
    cpuTree_->setObjectName("Label_CPU_Tree");
    row->addWidget(cpu_);
    row->addWidget(cpuTree_);
    row->addStretch();
    row->addWidget(CloseButton(this, panel));

    fields_ = Plot(this, "Chart_SCfields", "Difference(%) Aver=", "|E|, [V/mm]");
    // The order of the graphs matters: Compute fills graph 0 with the direct sum and graph 1 with
    // the tree field. The tree field is drawn as crosses without lines, so the two stay distinct
    // where they overlap.
    QCPGraph* direct = fields_->addGraph();
    direct->setName("F_Coul");
    direct->setPen(QPen(Qt::blue));
    QCPGraph* tree = fields_->addGraph();
    tree->setName("F_BarnsHut");
    tree->setPen(QPen(Qt::red));
    tree->setLineStyle(QCPGraph::lsNone);
    tree->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, 4));
    difference_ = Plot(this, "Chart_SCdifference", "Relative difference", "Difference, [%]");
    difference_->addGraph()->setName("Difference(%)");
    layout->addWidget(fields_, 2);
    layout->addWidget(difference_, 1);
    resize(720, 520);
    Refresh();
}

void SpaceChargeWindow::Refresh() {
    theta_->setText(Q(FormatGeneral(sim_.settings.BarnsAndHutTheta)));
}

const SpaceChargeComparison& SpaceChargeWindow::Compute() {
    // The comparison rebuilds the space-charge state the run loop works on.
    if (sim_.run.FlyRunning) {
        sim_.messages.ShowWarning(
            "Space Charge Module\r\nIons are flying: stop the run before comparing the methods.");
        return last_;
    }
    last_ = CompareSpaceChargeMethods(sim_);
    cpu_->setText(Q(last_.CpuText));
    cpuTree_->setText(Q(FormatText("CPU_Tree = %.3f s", last_.TreeSeconds)));
    QVector<double> ions, direct, tree, difference;
    // The x values are 1-based ion numbers. The loop reads Ions entries from each of the three
    // field vectors, so the comparison must fill each vector to at least that length.
    for (int i = 0; i < last_.Ions; ++i) {
        const auto k = static_cast<std::size_t>(i);
        ions.push_back(i + 1);
        direct.push_back(last_.DirectField[k]);
        tree.push_back(last_.TreeField[k]);
        difference.push_back(last_.DifferencePercent[k]);
    }
    fields_->graph(0)->setData(ions, direct);
    fields_->graph(1)->setData(ions, tree);
    difference_->graph(0)->setData(ions, difference);
    if (auto* title = qobject_cast<QCPTextElement*>(fields_->plotLayout()->element(0, 0)))
        title->setText(Q(last_.TitleText));
    // Both charts are rescaled to the new data before they are redrawn. With zero ions the graphs
    // become empty, and the log line below explains why.
    for (QCustomPlot* plot : {fields_, difference_}) {
        plot->rescaleAxes();
        plot->replot();
    }
    if (last_.Ions == 0)
        sim_.messages.Log("Space Charge Module: no flying ion is born at the current time");
    return last_;
}

// ---------------------------------------------------------------------------------------------

IonsWindow::IonsWindow(Simulation& sim, QWidget* parent) : QDialog(parent), sim_(sim) {
    setObjectName("TMVIons");
    setWindowTitle("MV Ions");
    auto* layout = new QVBoxLayout(this);
    QWidget* panel = TopPanel(this, layout);
    auto* row = static_cast<QHBoxLayout*>(panel->layout());
    auto* refresh = new QPushButton("Refresh", panel);
    refresh->setObjectName("BTN_RefreshIons");
    connect(refresh, &QPushButton::clicked, this, [this] { Refresh(); });
    row->addWidget(refresh);
    count_ = new QLabel(panel);
    count_->setObjectName("Label_IonCount");
    row->addWidget(count_, 1);
    row->addWidget(CloseButton(this, panel));
    model_ = new IonTableModel(sim, this);
    table_ = new QTableView(this);
    table_->setObjectName("Grid_Ions");
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setDefaultSectionSize(20);
    table_->verticalHeader()->hide(); // the first column is the ion's number
    layout->addWidget(table_, 1);
    resize(900, 480);
    Refresh();
}

void IonsWindow::Refresh() {
    // The cast holds because model_ is only ever the IonTableModel made in the constructor.
    static_cast<IonTableModel*>(model_)->Reload();
    // The columns are fitted after each reload because their widths depend on the values now
    // shown.
    table_->resizeColumnsToContents();
    // The flying count is capped by the rows shown: FlyingIons 120 with 100 rows reads "100 ions,
    // 100 flying".
    count_->setText(Q(FormatText("%d ions, %d flying", model_->rowCount({}),
                                 std::min(sim_.run.FlyingIons, model_->rowCount({})))));
}

} // namespace morvik::ui
