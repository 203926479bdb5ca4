/*
 * Edits the simulation's cross-section items: a tree lists the items, and the selected one is
 * copied into working_, where every widget edits it. Apply writes the copy back into
 * sim_.CSections and emits itemsChanged. The filling_ flag is raised while FillTree and ShowEdited
 * load widgets, so the change handlers ignore those programmatic updates. Each accepted edit goes
 * through MarkChanged, which enables Apply and calls Replot. Replot redraws the CS(Vrel) chart,
 * plus the integral or cumulative charts only when their tab is showing. Pending edits are offered
 * for applying before another item is selected, a new item is added, or the dialog closes.
 */
#include "ui/CrossSectionDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <filesystem>
#include <qcustomplot.h>

#include "analysis/CrossSectionCurves.h"
#include "core/Messages.h"
#include "core/Units.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "regions/Region.h"
#include "run/CollisionModels.h"
#include "run/Simulation.h"

namespace morvik::ui {

namespace {

// Number of samples along each plotted curve and along the exported chart points.
constexpr int kCurvePoints = 200;
// The dialog refuses data files larger than the engine would read.
constexpr std::size_t kMaxDataFileBytes = std::size_t{64} << 20;
// Dynamic property holding the last text a number edit accepted, compared on editingFinished and
// restored after a refused value.
constexpr const char* kAcceptedText = "acceptedText";

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString NumberText(double v) {
    return Q(FormatGeneral(v));
}

void SetNumber(QLineEdit* edit, double v) {
    edit->setText(NumberText(v));
    // Recording the shown text as accepted keeps the next editingFinished from treating the
    // programmatic value as a user edit.
    edit->setProperty(kAcceptedText, edit->text());
}

QLabel* Lines(std::initializer_list<const char*> lines, QWidget* parent) {
    QStringList text;
    for (const char* l : lines)
        text << l;
    return new QLabel(text.join('\n'), parent);
}

QLabel* Heading(const char* text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    return label;
}

QCustomPlot* Chart(const char* name, const QString& title, const QString& bottom,
                   const QString& left, QStringList series, QWidget* parent) {
    auto* plot = new QCustomPlot(parent);
    plot->setObjectName(name);
    plot->setMinimumSize(320, 200);
    plot->plotLayout()->insertRow(0);
    plot->plotLayout()->addElement(0, 0, new QCPTextElement(plot, title));
    plot->xAxis->setLabel(bottom);
    plot->yAxis->setLabel(left);
    // Series colours cycle through blue, red and green, so a fourth series would be blue again.
    const QList<QColor> colours{Qt::blue, Qt::red, QColor(0, 128, 0)};
    for (int i = 0; i < series.size(); ++i) {
        QCPGraph* g = plot->addGraph();
        g->setName(series[i]);
        g->setPen(QPen(colours[i % colours.size()]));
        // The first series is the curve; the others are points to lay over it.
        if (i > 0) {
            g->setLineStyle(QCPGraph::lsNone);
            g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCross, 5));
        }
    }
    // A single series needs no legend; the legend appears only when markers are laid over the
    // curve.
    plot->legend->setVisible(series.size() > 1);
    return plot;
}

// The curve's x and y values go to the graph at index graph, replacing its data; an empty curve
// clears that graph.
void SetCurve(QCustomPlot* plot, int graph, const Curve& curve) {
    QVector<double> x, y;
    x.reserve(static_cast<qsizetype>(curve.size()));
    y.reserve(static_cast<qsizetype>(curve.size()));
    for (const CurvePoint& p : curve) {
        x.push_back(p.x);
        y.push_back(p.y);
    }
    plot->graph(graph)->setData(x, y);
}

// The value axis always takes in zero, so a constant cross section shows as the flat line it is
// and not as noise around its value (a range of zero width would keep the previous scale).
void Redraw(QCustomPlot* plot) {
    plot->rescaleAxes();
    // Starting both bounds at zero is what pulls zero into the range, whatever sign the data have.
    double lo = 0, hi = 0;
    for (int i = 0; i < plot->graphCount(); ++i) {
        bool found = false;
        const QCPRange r = plot->graph(i)->getValueRange(found);
        if (!found) continue;
        lo = std::min(lo, r.lower);
        hi = std::max(hi, r.upper);
    }
    // If every graph is empty or all values are zero, the range becomes 0..1 instead of zero
    // width.
    if (hi == lo) hi = lo + 1;
    const double pad = 0.05 * (hi - lo);
    // For values spanning 2..5, lo stays 0 and hi is 5, so the pad is 0.25 and the axis shows
    // 0..5.25. Only a side that extends past zero gets the padding.
    plot->yAxis->setRange(lo < 0 ? lo - pad : 0, hi > 0 ? hi + pad : 0);
    plot->replot();
}

} // namespace

CrossSectionDialog::CrossSectionDialog(Simulation& sim, QWidget* parent)
    : QDialog(parent), sim_(sim), msgs_(sim.messages) {
    setObjectName("TCSdialog");
    setWindowTitle("Cross Section Properties Dialog");
    auto* layout = new QHBoxLayout(this);
    auto* split = new QSplitter(this);
    split->addWidget(BuildItemsPanel());
    split->addWidget(BuildSettingsPanel());
    split->addWidget(BuildChartsPanel());
    // Only the charts panel grows when the splitter is widened.
    split->setStretchFactor(2, 1);
    layout->addWidget(split);
    // Refresh runs last, since it touches the tree, the settings and the charts, and all of them
    // must exist by then.
    Refresh();
}

CrossSectionDialog::~CrossSectionDialog() = default;

QWidget* CrossSectionDialog::BuildItemsPanel() {
    auto* panel = new QWidget(this);
    auto* v = new QVBoxLayout(panel);
    tree_ = new QTreeWidget(panel);
    tree_->setObjectName("CS_Tree");
    tree_->setHeaderLabel("Cross Section Data");
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        // A tree item's slot number is stored under Qt::UserRole. Reselecting the current slot
        // does nothing, so the pending-changes prompt is not repeated.
        if (filling_ || !item) return;
        const int slot = item->data(0, Qt::UserRole).toInt();
        if (slot != slot_) SelectItem(slot);
    });
    v->addWidget(tree_, 1);
    hint_ = new QLabel("No CS data Defined. Press \"AddNew\" Button to Create and Modify", panel);
    hint_->setObjectName("Label_NoCSdata");
    hint_->setWordWrap(true);
    v->addWidget(hint_);

    auto* group = new QGroupBox("Available CS data types", panel);
    group->setObjectName("RG_CSdataType");
    group->setToolTip("How each model collides, scatters and drags: docs/physics.md");
    auto* gv = new QVBoxLayout(group);
    models_ = new QButtonGroup(group);
    for (const CollisionModelKind& kind : kCollisionModels) {
        auto* radio = new QRadioButton(Q(std::string(kind.caption)), group);
        // Each radio button's id is the model code, so checkedId and button(code) convert directly
        // between buttons and TCSection::Model.
        models_->addButton(radio, kind.code);
        gv->addWidget(radio);
    }
    connect(models_, &QButtonGroup::idClicked, this, [this](int model) {
        if (filling_ || slot_ == 0 || working_.Model == model) return;
        working_.Model = model;
        ShowModelTexts();
        MarkChanged();
    });
    v->addWidget(group);

    v->addWidget(new QLabel("Description", panel));
    description_ = new QLineEdit(panel);
    description_->setObjectName("Edit_CSdescription");
    // editingFinished also fires on focus loss, so the title is compared first to avoid marking an
    // unchanged description as changed.
    connect(description_, &QLineEdit::editingFinished, this, [this] {
        if (filling_ || slot_ == 0) return;
        const std::string title = description_->text().toStdString();
        if (title == working_.Title) return;
        working_.Title = title;
        MarkChanged();
    });
    v->addWidget(description_);

    auto* buttons = new QHBoxLayout;
    addNew_ = new QPushButton("AddNew", panel);
    addNew_->setObjectName("BTN_AddNewCS");
    connect(addNew_, &QPushButton::clicked, this, [this] { AddNew(); });
    apply_ = new QPushButton("Apply", panel);
    apply_->setObjectName("BTN_ApplyCS");
    // The Apply button starts disabled, and only MarkChanged and ShowEdited enable it, when a slot
    // is selected and it has changes.
    apply_->setEnabled(false);
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    auto* exit = new QPushButton("Exit", panel);
    exit->setObjectName("BTN_ExitCS");
    connect(exit, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(addNew_);
    buttons->addWidget(apply_);
    buttons->addWidget(exit);
    v->addLayout(buttons);
    return panel;
}

// Makes a number edit whose apply callback stores a value and returns an empty string to accept
// it, or returns an explanation to refuse it. The value has already been checked as finite, and
// the callback runs only when an item is selected.
QLineEdit* CrossSectionDialog::NumberEdit(const char* name, const QString& text,
                                          std::function<QString(double)> apply) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(name);
    edit->setProperty(kAcceptedText, text);
    connect(edit, &QLineEdit::editingFinished, this, [this, edit, apply = std::move(apply)] {
        const QString previous = edit->property(kAcceptedText).toString();
        // An unchanged text, such as after focus leaves without typing, is ignored so it does not
        // mark the item changed.
        if (filling_ || edit->text() == previous) return;
        double value = 0;
        QString problem;
        if (!TryParseDouble(edit->text().trimmed().toStdString(), value) || !std::isfinite(value))
            problem = QString("\"%1\" is not a number.").arg(edit->text());
        else if (slot_ == 0)
            problem = "No cross-section item is selected.";
        else
            problem = apply(value);
        if (!problem.isEmpty()) {
            msgs_.ShowError("Cross Section Properties Dialog\r\n" + problem.toStdString());
            // A refused entry restores the last accepted text, so the edit always shows what
            // working_ holds.
            edit->setText(previous);
            return;
        }
        edit->setProperty(kAcceptedText, edit->text());
        MarkChanged();
    });
    return edit;
}

QWidget* CrossSectionDialog::BuildSettingsPanel() {
    settings_ = new QWidget(this);
    auto* v = new QVBoxLayout(settings_);
    modelPages_ = new QStackedWidget(settings_);
    modelPages_->setObjectName("PageControl_CSmodel");

    // No collisions.
    modelPages_->addWidget(Heading("No Collisions", modelPages_));

    // Linear drag.
    auto* drag = new QWidget(modelPages_);
    auto* dv = new QVBoxLayout(drag);
    dv->addWidget(Heading("Linear Drag Model", drag));
    dv->addWidget(Lines({"Damping coefficient in dynamic", "based on ion CS and buffer",
                         "gas parameters of regions."},
                        drag));
    dv->addStretch();
    modelPages_->addWidget(drag);

    // Hard sphere.
    auto* sphere = new QWidget(modelPages_);
    auto* sv = new QVBoxLayout(sphere);
    sv->addWidget(Heading("Hard Sphere Model", sphere));
    standardCs_ = new QLabel(sphere);
    standardCs_->setObjectName("Label_StandardCS");
    sv->addWidget(standardCs_);
    sv->addStretch();
    modelPages_->addWidget(sphere);

    // Langevin.
    auto* langevin = new QWidget(modelPages_);
    auto* lv = new QVBoxLayout(langevin);
    lv->addWidget(Heading("Langevine Model", langevin));
    lv->addWidget(Lines({"Ion Cross Section is inversely", "proportional to the relative",
                         "velocity of particles. Actual", "value is computed from RefCS",
                         "and reference velocity below)"},
                        langevin));
    auto* lg = new QGridLayout;
    refCs_ = NumberEdit("ESBEdit_RefCS", "1", [this](double v) {
        if (!(v > 0)) return QString("The reference cross section must be positive.");
        working_.RefCS = v;
        return QString();
    });
    vref_ = NumberEdit("ESBEdit_Vref", "0.1", [this](double v) {
        if (!(v > 0)) return QString("The reference velocity must be positive.");
        working_.Vref = v;
        return QString();
    });
    lg->addWidget(new QLabel("RefCS", langevin), 0, 0);
    lg->addWidget(refCs_, 0, 1);
    lg->addWidget(new QLabel("square Angstrems", langevin), 0, 2);
    lg->addWidget(new QLabel("Vref", langevin), 1, 0);
    lg->addWidget(vref_, 1, 1);
    lg->addWidget(new QLabel("[km/s]", langevin), 1, 2);
    lv->addLayout(lg);
    useStandard_ = new QCheckBox("Use Standard Cross Section", langevin);
    useStandard_->setObjectName("CB_UseStandardCS");
    connect(useStandard_, &QCheckBox::toggled, this, [this](bool on) {
        // The read-only state follows the box even while filling, but RefCS is overwritten only by
        // a user ticking it on.
        refCs_->setReadOnly(on);
        if (filling_ || !on || slot_ == 0) return;
        // The standard value depends on the ion mass last given to SetIon.
        working_.RefCS = StandardCrossSection(ionMassDa_);
        SetNumber(refCs_, working_.RefCS);
        MarkChanged();
    });
    lv->addWidget(useStandard_);
    lv->addStretch();
    modelPages_->addWidget(langevin);

    // Equation.
    auto* equation = new QWidget(modelPages_);
    auto* ev = new QVBoxLayout(equation);
    auto* forms = new QGroupBox("CS equation", equation);
    forms->setObjectName("RG_Equation");
    auto* fg = new QGridLayout(forms);
    equations_ = new QButtonGroup(forms);
    const char* formulas[] = {"C0 + C1/V", "C0 + C1/V + C2/V^0.5 + C4/V^0.25",
                              "C0 + C1/V + C2/V^2 + C4/V^4", "C0 + C1*V + ... + C14*V^14"};
    // The radio ids run from 1 to 4 and match the values stored in CSequation.
    for (int i = 0; i < 4; ++i) {
        auto* radio = new QRadioButton(QString::number(i + 1), forms);
        equations_->addButton(radio, i + 1);
        fg->addWidget(radio, i, 0);
        fg->addWidget(new QLabel(formulas[i], forms), i, 1);
    }
    connect(equations_, &QButtonGroup::idClicked, this, [this](int form) {
        if (filling_ || slot_ == 0 || working_.CSequation == form) return;
        working_.CSequation = form;
        MarkChanged();
    });
    ev->addWidget(forms);
    auto* cg = new QGridLayout;
    // The fifteen coefficient edits are laid out in two columns of eight rows. For example, C9
    // goes to row 1, label column 2 and edit column 3.
    for (int i = 0; i < 15; ++i) {
        const QByteArray name = "ESBEdit_C" + QByteArray::number(i);
        auto* edit = NumberEdit(name.constData(), i == 0 ? "280" : "10", [this, i](double v) {
            // Any finite value is accepted for a coefficient, including zero and negative numbers.
            working_.CScoeffs[static_cast<std::size_t>(i)] = v;
            return QString();
        });
        coefficients_.push_back(edit);
        cg->addWidget(new QLabel(QString("C%1").arg(i), equation), i % 8, 2 * (i / 8));
        cg->addWidget(edit, i % 8, 2 * (i / 8) + 1);
    }
    ev->addLayout(cg);
    auto* note = Lines({"V in km/s. Vmin and Vmax of the CS(Vrel) page limit",
                        "where the equation applies:", "Hard Sphere is used above Vmax",
                        "and Langevine below Vmin."},
                       equation);
    ev->addWidget(note);
    ev->addStretch();
    modelPages_->addWidget(equation);

    // Data file.
    auto* data = new QWidget(modelPages_);
    auto* fv = new QVBoxLayout(data);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("CS Data File: ", data));
    dataFile_ = new QLabel(data);
    dataFile_->setObjectName("Label_CSDataFile");
    fileRow->addWidget(dataFile_, 1);
    fv->addLayout(fileRow);
    auto* fileButtons = new QHBoxLayout;
    auto button = [&](const char* name, const char* text) {
        auto* b = new QPushButton(text, data);
        b->setObjectName(name);
        fileButtons->addWidget(b);
        return b;
    };
    connect(button("BTN_LoadCSdata", "Load"), &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, "Load CS Data", QString::fromStdString(sim_.workbench.Folder.string()),
            "CS data files (*.txt *.dat *.csd);;All files (*)");
        // A cancelled dialog returns an empty path, and nothing is loaded.
        if (!path.isEmpty()) LoadDataFile(path);
    });
    connect(button("BTN_SaveCSdata", "Save"), &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(
            this, "Save CS Data", QString::fromStdString(sim_.workbench.Folder.string()),
            "CS data files (*.txt *.dat *.csd);;All files (*)");
        if (!path.isEmpty()) SaveDataFile(path);
    });
    connect(button("BTN_ReLoadCSdata", "ReLoad"), &QPushButton::clicked, this,
            [this] { ReloadFromMemo(); });
    fv->addLayout(fileButtons);
    memo_ = new QPlainTextEdit(data);
    memo_->setObjectName("Memo_CSdata");
    memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
    fv->addWidget(memo_, 1);
    noData_ = Lines(
        {"No Data Points found.", "This item will be treated as", "a general Hard Sphere model."},
        data);
    noData_->setObjectName("Label_NoDataPoints");
    fv->addWidget(noData_);
    modelPages_->addWidget(data);
    // Variable soft sphere.
    auto* soft = new QWidget(modelPages_);
    auto* ssv = new QVBoxLayout(soft);
    ssv->addWidget(Heading("Variable Soft Sphere Model", soft));
    ssv->addWidget(Lines({"Cross section falls with the", "relative speed as g^(1-2w) from",
                          "the diameter at Tref; scattering", "chi = 2 acos((b/d)^(1/alpha)).",
                          "w = 0.5, alpha = 1: hard sphere.", "Diameter 0: the ion's own CS."},
                         soft));
    auto* sg = new QGridLayout;
    const auto softRow = [&](int row, const char* name, const char* label, const char* unit,
                             std::function<QString(double)> apply) {
        QLineEdit* edit = NumberEdit(name, "0", std::move(apply));
        sg->addWidget(new QLabel(label, soft), row, 0);
        sg->addWidget(edit, row, 1);
        sg->addWidget(new QLabel(unit, soft), row, 2);
        return edit;
    };
    vssDiameter_ = softRow(0, "ESBEdit_VssDiameter", "d ref", "Angstrem", [this](double v) {
        if (!(v >= 0)) return QString("The reference diameter must not be negative.");
        working_.VssDiameter = v;
        return QString();
    });
    vssTref_ = softRow(1, "ESBEdit_VssTref", "T ref", "[K]", [this](double v) {
        if (!(v > 0)) return QString("The reference temperature must be positive.");
        working_.VssTref = v;
        return QString();
    });
    vssOmega_ = softRow(2, "ESBEdit_VssOmega", "omega", "0.5 .. 1", [this](double v) {
        if (!(v >= 0.5 && v <= 1)) return QString("The viscosity exponent must lie in 0.5 .. 1.");
        working_.VssOmega = v;
        return QString();
    });
    vssAlpha_ = softRow(3, "ESBEdit_VssAlpha", "alpha", "0 .. 3", [this](double v) {
        if (!(v > 0 && v <= 3))
            return QString("The scattering exponent must lie above 0 and at most 3.");
        working_.VssAlpha = v;
        return QString();
    });
    ssv->addLayout(sg);
    ssv->addStretch();
    modelPages_->addWidget(soft);

    // Statistical diffusion.
    auto* diffusion = new QWidget(modelPages_);
    auto* sdv = new QVBoxLayout(diffusion);
    sdv->addWidget(Heading("Statistical Diffusion Model", diffusion));
    sdv->addWidget(Lines({"At high pressure ions drift at", "K*E plus the gas flow and jump",
                          "by diffusion, D = K*kT/q, each", "step. K from the reduced",
                          "mobility K0, or from the ion's", "CS (Mason-Schamp) when K0 = 0."},
                         diffusion));
    auto* dg = new QHBoxLayout;
    sdsK0_ = NumberEdit("ESBEdit_SdsK0", "0", [this](double v) {
        if (!(v >= 0)) return QString("The reduced mobility must not be negative.");
        working_.SdsK0 = v;
        return QString();
    });
    dg->addWidget(new QLabel("K0", diffusion));
    dg->addWidget(sdsK0_);
    dg->addWidget(new QLabel("[cm2/Vs]", diffusion));
    sdv->addLayout(dg);
    sdv->addStretch();
    modelPages_->addWidget(diffusion);

    // A model without parameters of its own needs no page of its own: its caption is enough.
    for (auto code = static_cast<std::size_t>(modelPages_->count()); code < kCollisionModels.size();
         ++code) {
        const std::string caption(kCollisionModels[code].caption);
        modelPages_->addWidget(Heading(caption.c_str(), modelPages_));
    }

    v->addWidget(modelPages_, 1);
    ionMass_ = new QLabel(settings_);
    ionMass_->setObjectName("Label_IonMass");
    v->addWidget(ionMass_);

    auto* gas = new QGridLayout;
    mbuffer_ = NumberEdit("ESBEdit_Mbuffer", "28", [this](double v) {
        if (!(v > 0)) return QString("The buffer gas mass must be positive.");
        working_.Mbuffer = v;
        // The thermal speed is recomputed from the new mass and the current temperature, so it
        // always matches both values.
        working_.ThermalSpeed = ThermalSpeedKmS(working_.TBuffer, v);
        return QString();
    });
    tbuffer_ = NumberEdit("ESBEdit_Tbuffer", "300", [this](double v) {
        if (!(v > 0)) return QString("The buffer gas temperature must be positive.");
        working_.TBuffer = v;
        working_.ThermalSpeed = ThermalSpeedKmS(v, working_.Mbuffer);
        return QString();
    });
    gas->addWidget(new QLabel("Mbuffer=", settings_), 0, 0);
    gas->addWidget(mbuffer_, 0, 1);
    gas->addWidget(new QLabel("[Da]", settings_), 0, 2);
    gas->addWidget(new QLabel("Tbuffer=", settings_), 1, 0);
    gas->addWidget(tbuffer_, 1, 1);
    gas->addWidget(new QLabel("[K]", settings_), 1, 2);
    v->addLayout(gas);
    return settings_;
}

QWidget* CrossSectionDialog::BuildChartsPanel() {
    chartPages_ = new QTabWidget(this);
    chartPages_->setObjectName("PageControl_CSplots");

    auto* csPage = new QWidget(chartPages_);
    auto* cv = new QVBoxLayout(csPage);
    csChart_ = Chart("CSChart", "Velocity Dependent Cros Section", "Velocity, [km/s]", "CS, [sqA]",
                     {"CS"}, csPage);
    cv->addWidget(csChart_, 1);
    auto* range = new QHBoxLayout;
    vmin_ = NumberEdit("ESBEdit_Vmin", "0.01", [this](double v) {
        // Vmin and Vmax are each checked against the other's current value. To widen 0.01..3 to
        // 4..10, Vmax must be raised first, because a Vmin of 4 is refused while Vmax is 3.
        if (!(v > 0) || !(v < working_.Vmax))
            return QString("Vmin must be positive and below Vmax.");
        working_.Vmin = v;
        return QString();
    });
    vmax_ = NumberEdit("ESBEdit_Vmax", "3", [this](double v) {
        if (!(v > working_.Vmin)) return QString("Vmax must be above Vmin.");
        working_.Vmax = v;
        return QString();
    });
    range->addWidget(new QLabel("Vmin", csPage));
    range->addWidget(vmin_);
    range->addWidget(new QLabel("Vmax", csPage));
    range->addWidget(vmax_);
    auto* save = new QPushButton("Save", csPage);
    save->setObjectName("BTN_CSplot_Save");
    connect(save, &QPushButton::clicked, this, [this] {
        QFileDialog dialog(this, "Save Points from this chart",
                           QString::fromStdString(sim_.workbench.Folder.string()));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix("txt");
        dialog.selectFile("CSdata.txt");
        dialog.setNameFilter("Text files (*.txt);;All files (*)");
        // The first selected file is exported. The default suffix "txt" is added when the typed
        // name has none.
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            ExportChart(dialog.selectedFiles().front());
    });
    range->addWidget(save);
    cv->addLayout(range);
    chartPages_->addTab(csPage, "CS(Vrel)");

    auto* pcPage = new QWidget(chartPages_);
    auto* pv = new QVBoxLayout(pcPage);
    sigmaChart_ = Chart("SigmaChart", "Sigma integral", "Velocity Squared, [Vt units]",
                        "Integral, [sqA]", {"Sigma", "Spline", "Inverse"}, pcPage);
    rateChart_ = Chart("ProbChart", "Probability integral", "Vion, [Vt units]",
                       "Rate integral, [sqA*Vt]", {"Prob", "Spline"}, pcPage);
    pv->addWidget(sigmaChart_, 1);
    pv->addWidget(rateChart_, 1);
    auto* vr = new QHBoxLayout;
    vionRange_ = NumberEdit("ESBEdit_VionRange", "20", [this](double v) {
        // The allowed range is 1 up to TCSection::kMaxVionRange thermal speeds, the same bounds
        // the plot functions clamp to.
        if (!(v >= 1) || !(v <= TCSection::kMaxVionRange))
            return QString("The ion velocity range must lie between 1 and %1 thermal speeds.")
                .arg(TCSection::kMaxVionRange);
        working_.VionRange = v;
        return QString();
    });
    vr->addWidget(new QLabel("Vion Range =", pcPage));
    vr->addWidget(vionRange_);
    vr->addStretch();
    pv->addLayout(vr);
    chartPages_->addTab(pcPage, "PC(Vion)");

    // The molecule speeds met by an ion of one speed; the scroll bar walks the ion speeds
    // ("Nrows" of them up to the velocity range), each curve drawn at "Ncolumns" probabilities.
    auto* cumPage = new QWidget(chartPages_);
    auto* uv = new QVBoxLayout(cumPage);
    cumulativeChart_ = Chart("CumulativeChart", "Cummulative probability", "Vbuff/Vt",
                             "Probability", {"Cumulative"}, cumPage);
    uv->addWidget(cumulativeChart_, 1);
    row_ = new QScrollBar(Qt::Horizontal, cumPage);
    row_->setObjectName("ScrollBar_CSrow");
    // The range 0..499 matches the default Nrows of 500, and the Nrows edit resets it whenever the
    // count changes.
    row_->setRange(0, 499);
    connect(row_, &QScrollBar::valueChanged, this, [this] { ReplotCumulative(); });
    uv->addWidget(row_);
    auto* sizes = new QHBoxLayout;
    auto count = [this](const char* name, QScrollBar* bar) {
        auto* e = new QLineEdit("500", this);
        e->setObjectName(name);
        connect(e, &QLineEdit::editingFinished, this, [this, e, bar] {
            int n = 0;
            // A count outside 2..100000, or a non-integer, is reported and replaced by the default
            // 500 before the charts are redrawn.
            if (!TryParseInt(e->text().trimmed().toStdString(), n) || n < 2 || n > 100000) {
                msgs_.ShowError("Cross Section Properties Dialog\r\n\"" + e->text().toStdString() +
                                "\" is not a count between 2 and 100000.");
                e->setText("500");
                n = 500;
            }
            // Only the Nrows edit is tied to the scroll bar. For Ncolumns the bar is null, and
            // ReplotCumulative reads the text itself.
            if (bar) bar->setRange(0, n - 1);
            ReplotCumulative();
        });
        return e;
    };
    columns_ = count("ESBEdit_Ncolumns", nullptr);
    rows_ = count("ESBEdit_Nrows", row_);
    rowSpeed_ = new QLabel(cumPage);
    rowSpeed_->setObjectName("Label_CSrowSpeed");
    sizes->addWidget(new QLabel("Ncolumns", cumPage));
    sizes->addWidget(columns_);
    sizes->addWidget(new QLabel("Nrows", cumPage));
    sizes->addWidget(rows_);
    sizes->addWidget(rowSpeed_, 1);
    uv->addLayout(sizes);
    chartPages_->addTab(cumPage, "Cumulative");

    // Switching tabs redraws, because Replot draws the integral and cumulative charts only while
    // their tab is current.
    connect(chartPages_, &QTabWidget::currentChanged, this, [this] { Replot(); });
    return chartPages_;
}

// A mass that is non-positive or not finite, or a negative or non-finite cross section, leaves the
// stored value unchanged. The texts and charts are redrawn either way.
void CrossSectionDialog::SetIon(double massDa, double crossSectionA2) {
    if (std::isfinite(massDa) && massDa > 0) ionMassDa_ = massDa;
    if (std::isfinite(crossSectionA2) && crossSectionA2 >= 0) ionSigma_ = crossSectionA2;
    ShowModelTexts();
    Replot();
}

void CrossSectionDialog::FillTree() {
    // Raising filling_ keeps setCurrentItem and clear from reaching the tree's selection handler.
    filling_ = true;
    tree_->clear();
    for (int slot = 1; slot <= sim_.CSections.Count(); ++slot) {
        auto* item = new QTreeWidgetItem(
            tree_, {QString("%1: %2").arg(slot).arg(Q(sim_.CSections[slot].Title))});
        item->setData(0, Qt::UserRole, slot);
        if (slot == slot_) tree_->setCurrentItem(item);
    }
    filling_ = false;
}

void CrossSectionDialog::Refresh() {
    const int count = sim_.CSections.Count();
    // A slot past the end, for example after items were removed, falls back to no selection. The
    // first item is then taken if any exist.
    if (slot_ > count) slot_ = 0;
    if (slot_ == 0 && count > 0) {
        slot_ = 1;
        working_ = sim_.CSections[1];
        changed_ = false;
    } else if (slot_ > 0 && !changed_) {
        // Unapplied edits in working_ survive a refresh; only an unchanged copy is reloaded from
        // the simulation.
        working_ = sim_.CSections[slot_];
    }
    if (count == 0) changed_ = false;
    FillTree();
    hint_->setVisible(count == 0);
    ShowEdited();
}

bool CrossSectionDialog::OfferPendingChanges() {
    if (!changed_ || slot_ == 0) return true;
    // Answering yes returns Apply's result, which is false when the run refuses it. Answering no
    // discards the edits by clearing the flag; working_ is reloaded by the caller.
    if (msgs_.AskYesNo(
            FormatText("Cross section \"%s\" was changed.\r\nApply the changes?", working_.Title)))
        return Apply();
    changed_ = false;
    apply_->setEnabled(false);
    return true;
}

bool CrossSectionDialog::SelectItem(int slot) {
    if (slot < 1 || slot > sim_.CSections.Count()) return false;
    // The prompt runs before slot_ changes, so Apply writes the edits to the old item.
    OfferPendingChanges();
    slot_ = slot;
    working_ = sim_.CSections[slot];
    changed_ = false;
    apply_->setEnabled(false);
    FillTree();
    ShowEdited();
    return true;
}

void CrossSectionDialog::ShowEdited() {
    filling_ = true;
    // With no item selected, every editing control is disabled, but Exit and AddNew stay usable.
    const bool any = slot_ > 0;
    settings_->setEnabled(any);
    chartPages_->setEnabled(any);
    description_->setEnabled(any);
    for (QAbstractButton* b : models_->buttons())
        b->setEnabled(any);
    apply_->setEnabled(any && changed_);
    if (any) {
        if (QAbstractButton* b = models_->button(working_.Model)) b->setChecked(true);
        description_->setText(Q(working_.Title));
        SetNumber(refCs_, working_.RefCS);
        SetNumber(vref_, working_.Vref);
        SetNumber(vssDiameter_, working_.VssDiameter);
        SetNumber(vssTref_, working_.VssTref);
        SetNumber(vssOmega_, working_.VssOmega);
        SetNumber(vssAlpha_, working_.VssAlpha);
        SetNumber(sdsK0_, working_.SdsK0);
        // The standard-CS box is cleared on every load. Leaving it checked would pin RefCS to the
        // standard value of the previous item.
        useStandard_->setChecked(false);
        if (QAbstractButton* b = equations_->button(working_.CSequation)) b->setChecked(true);
        for (int i = 0; i < 15; ++i)
            SetNumber(coefficients_[i], working_.CScoeffs[static_cast<std::size_t>(i)]);
        SetNumber(mbuffer_, working_.Mbuffer);
        SetNumber(tbuffer_, working_.TBuffer);
        SetNumber(vmin_, working_.Vmin);
        SetNumber(vmax_, working_.Vmax);
        SetNumber(vionRange_, working_.VionRange);
        // The text box shows the item's data table in the export format, with each DataSpeed
        // divided by 1000, so ReLoad parses the same kind of text that Save writes.
        memo_->setPlainText(Q(CrossSectionExportText(working_.Title, working_.DataFile, [&] {
            Curve table;
            for (int i = 1; i <= working_.DataCount(); ++i)
                table.push_back({working_.DataSpeed(i) / 1000.0, working_.DataSigma(i)});
            return table;
        }())));
    }
    // Lowering filling_ before the model texts and the replot lets the next user edit be handled
    // again.
    filling_ = false;
    ShowModelTexts();
    ShowDataState();
    Replot();
}

void CrossSectionDialog::ShowModelTexts() {
    // The page index comes from the model's kind code, which matches the page order built in
    // BuildSettingsPanel.
    modelPages_->setCurrentIndex(CollisionKind(working_.Model).code);
    ionMass_->setText(Q(FormatText("Ion Mass = %f [Da]", ionMassDa_)));
    standardCs_->setText("Standard Cross Section for ions\n" +
                         Q(FormatText("of this mass is %f", StandardCrossSection(ionMassDa_))));
}

void CrossSectionDialog::ShowDataState() {
    dataFile_->setText(Q(working_.DataFile));
    noData_->setVisible(working_.DataCount() == 0);
}

void CrossSectionDialog::MarkChanged() {
    changed_ = true;
    // The button stays disabled with no item selected, even though the flag is set.
    apply_->setEnabled(slot_ > 0);
    Replot();
}

namespace {
// The run loop reads the items on its own thread; they change only between runs.
bool RefusedWhileFlying(Simulation& sim) {
    // Only changes to stored items are refused during a run. Edits to working_ and the previews
    // stay allowed.
    if (!sim.run.FlyRunning) return false;
    sim.messages.ShowWarning("Cross Section Properties Dialog\r\nIons are flying: stop the run "
                             "before changing the cross sections.");
    return true;
}
} // namespace

bool CrossSectionDialog::Apply() {
    if (slot_ < 1 || slot_ > sim_.CSections.Count() || RefusedWhileFlying(sim_)) return false;
    TCSection& item = sim_.CSections[slot_];
    // The whole working copy replaces the stored item, including its title, model, parameters and
    // data table.
    item = working_;
    // Ions may fly on with this item before the next reset: give it tables for the bench's
    // gas now, as the reset would.
    const TARegion& bench = sim_.Regions[0];
    // The bench region's mass is converted to daltons because the tables take the temperature in
    // kelvin and the mass in daltons, as the dialog's own Mbuffer does.
    const double T = bench.BufferTempreture, massDa = units::MassToDa(bench.BufferMass);
    if (item.VelocityDependent() && T > 0 && massDa > 0 && item.NeedsTables(T, massDa))
        item.PrepareTables(T, massDa, msgs_);
    msgs_.Log(FormatText("Cross section %d \"%s\" set to %s", slot_, item.Title,
                         std::string(CollisionModelWord(item.Model))));
    // The copy is taken back after PrepareTables, so the dialog previews the tables the simulation
    // will use.
    working_ = item;
    changed_ = false;
    FillTree();
    ShowEdited();
    emit itemsChanged(slot_);
    return true;
}

int CrossSectionDialog::AddNew() {
    if (RefusedWhileFlying(sim_)) return 0;
    OfferPendingChanges();
    auto item = std::make_unique<TCSection>();
    const int model = models_->checkedId();
    // The checked model carries over only when an item was selected. Otherwise the new item has no
    // collisions.
    item->Model = slot_ > 0 && model >= 0 ? model : ModelNoCollisions;
    const int slot = sim_.CSections.Count() + 1;
    // The new slot number and the model word form the title. For example, with three items and the
    // checked model's word, the new item is titled "4_" followed by that word.
    item->Title = FormatText("%d_%s", slot, std::string(CollisionModelWord(item->Model)));
    sim_.CSections.Add(std::move(item));
    hint_->setVisible(false);
    SelectItem(slot);
    emit itemsChanged(slot);
    return slot;
}

// Returns Vmax and writes Vmin through the reference, the speed range shared by the CS chart and
// its export.
double CrossSectionDialog::PlotSpeedRange(double& vmin) const {
    vmin = working_.Vmin;
    return working_.Vmax;
}

void CrossSectionDialog::Replot() {
    // Returns early until the charts panel exists, because edits and SetIon can ask for a replot
    // before it does.
    if (!csChart_) return;
    double vmin = 0;
    const double vmax = PlotSpeedRange(vmin);
    SetCurve(csChart_, 0,
             slot_ > 0 ? CrossSectionCurve(working_, ionSigma_, vmin, vmax, kCurvePoints, msgs_,
                                           ionMassDa_)
                       : Curve{});
    Redraw(csChart_);
    if (chartPages_->currentIndex() == 1) ReplotIntegrals();
    if (chartPages_->currentIndex() == 2) ReplotCumulative();
}

void CrossSectionDialog::ReplotIntegrals() {
    // The tables are rebuilt only when NeedsTables reports them missing or stale for the dialog's
    // own gas temperature and mass, so repeated replots reuse them.
    if (slot_ > 0 && working_.NeedsTables(working_.TBuffer, working_.Mbuffer))
        working_.PrepareTables(working_.TBuffer, working_.Mbuffer, msgs_);
    SigmaIntegralCurves s;
    RateCurves r;
    if (slot_ > 0) {
        const double range = std::clamp(working_.VionRange, 1.0, TCSection::kMaxVionRange);
        // The sigma integral extends kTailWidth beyond the ion range, so its spline and inverse
        // curves cover the tail as well.
        s = SigmaIntegralPlot(working_, ionSigma_, range + TCSection::kTailWidth, kCurvePoints,
                              ionMassDa_);
        r = RateIntegralPlot(working_, ionSigma_, range, kCurvePoints, ionMassDa_);
    }
    SetCurve(sigmaChart_, 0, s.sigma);
    SetCurve(sigmaChart_, 1, s.spline);
    SetCurve(sigmaChart_, 2, s.inverse);
    SetCurve(rateChart_, 0, r.prob);
    SetCurve(rateChart_, 1, r.spline);
    Redraw(sigmaChart_);
    Redraw(rateChart_);
}

void CrossSectionDialog::ReplotCumulative() {
    // Returns early until these widgets exist, because the scroll bar can change before the counts
    // and label are built.
    if (!cumulativeChart_ || !columns_ || !rowSpeed_) return;
    if (slot_ > 0 && working_.NeedsTables(working_.TBuffer, working_.Mbuffer))
        working_.PrepareTables(working_.TBuffer, working_.Mbuffer, msgs_);
    const double range = std::clamp(working_.VionRange, 1.0, TCSection::kMaxVionRange);
    // The scroll position maps linearly onto 0..range. With Nrows 500 the maximum is 499, so
    // position 499 gives the full range, and position 0 gives 0.
    const int rows = std::max(row_->maximum(), 1);
    const double s = range * row_->value() / rows;
    const int columns =
        static_cast<int>(std::clamp(ParseDouble(columns_->text().toStdString(), 500), 2.0, 1e5));
    rowSpeed_->setText(Q(FormatText("Vion = %.3f Vt", s)));
    SetCurve(cumulativeChart_, 0,
             slot_ > 0 ? GasSpeedCumulativeCurve(working_, s, columns) : Curve{});
    Redraw(cumulativeChart_);
}

bool CrossSectionDialog::ExportChart(const QString& path) {
    if (slot_ == 0) {
        msgs_.ShowError("Cross Section Properties Dialog\r\nNo cross-section item is selected.");
        return false;
    }
    double vmin = 0;
    const double vmax = PlotSpeedRange(vmin);
    const Curve curve =
        CrossSectionCurve(working_, ionSigma_, vmin, vmax, kCurvePoints, msgs_, ionMassDa_);
    std::string error;
    // The file is written beside the target and renamed over it, so a failed export leaves any
    // earlier file intact.
    if (!WriteFileAtomically(path.toStdString(),
                             CrossSectionExportText(working_.Title, working_.DataFile, curve),
                             error)) {
        msgs_.ShowError("Cross Section Properties Dialog\r\nThe chart points were not saved:\r\n" +
                        error);
        return false;
    }
    msgs_.Log("CS chart points saved to " + path.toStdString());
    return true;
}

bool CrossSectionDialog::LoadDataFile(const QString& path) {
    if (slot_ == 0) return false;
    const std::filesystem::path file = path.toStdString();
    std::string text, error;
    msgs_.Log(FormatText("Loading CS Data from file: %s", file.string()));
    // ReadTextFile refuses files larger than kMaxDataFileBytes, 64 MiB, before anything is
    // replaced.
    if (!ReadTextFile(file, text, error, kMaxDataFileBytes)) {
        msgs_.ShowError("STOP in CSData.LoadFromFile()\r\n" + error);
        return false;
    }
    // The raw text goes into the text box as well as into working_, so Save and ReLoad work from
    // the same data.
    memo_->setPlainText(Q(text));
    working_.LoadFromStrings(msgs_, SplitLines(std::string_view(text)));
    // Only the file name is stored; the model looks for it in the workbench folder.
    working_.DataFile = file.filename().string();
    // The model finds its data files in its own folder only.
    std::error_code ec;
    const std::filesystem::path folder = sim_.workbench.Folder;
    // An unsaved model, a different folder, or a failed equivalence check (the error code leaves
    // it false) all produce the warning. The load itself still succeeds.
    if (folder.empty() || !std::filesystem::equivalent(file.parent_path(), folder, ec))
        msgs_.ShowWarning(FormatText(
            "The model reads its data files from its own folder (%s).\r\nCopy %s there, or the "
            "item will find no data when the model is loaded again.",
            folder.empty() ? std::string("not saved yet") : folder.string(), working_.DataFile));
    ShowDataState();
    MarkChanged();
    return true;
}

bool CrossSectionDialog::SaveDataFile(const QString& path) {
    if (slot_ == 0) return false;
    TextWriter out;
    const std::string memo = memo_->toPlainText().toStdString();
    for (std::string_view line : SplitLines(std::string_view(memo)))
        out.Line(line);
    std::string error;
    if (!out.Save(path.toStdString(), error)) {
        msgs_.ShowError("Cross Section Properties Dialog\r\nThe CS data were not saved:\r\n" +
                        error);
        return false;
    }
    // The name is recorded only after a successful save, and the text is parsed again so the data
    // points match the file.
    working_.DataFile = std::filesystem::path(path.toStdString()).filename().string();
    ReloadFromMemo();
    return true;
}

void CrossSectionDialog::ReloadFromMemo() {
    if (slot_ == 0) return;
    const std::string memo = memo_->toPlainText().toStdString();
    working_.LoadFromStrings(msgs_, SplitLines(std::string_view(memo)));
    ShowDataState();
    MarkChanged();
}

void CrossSectionDialog::closeEvent(QCloseEvent* event) {
    // Whatever the answer, and even if Apply is refused, the dialog still closes.
    OfferPendingChanges();
    QDialog::closeEvent(event);
}

} // namespace morvik::ui
