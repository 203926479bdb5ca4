/*
 * Builds the work bench page: a collapsible control panel beside the section view, whose buttons,
 * edits, combo boxes and check boxes drive that view. Most controls change the view's options in
 * one way: they call ApplyControls, which copies every control into the view's option structures,
 * and then ask the view to repaint or to redraw its ions. The Level edit and the section buttons
 * instead call the view directly. Signals from the view flow back the other way, into the cursor
 * read-out and the three ion-count labels. ApplyControls runs once at the end of construction, so
 * the view starts with the panel's initial settings.
 */
#include "ui/WorkBenchPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "core/text/LineGrammar.h"
#include "run/Simulation.h"
#include "ui/SectionViewWidget.h"

namespace morvik::ui {

WorkBenchPage::WorkBenchPage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {
    auto* outer = new QHBoxLayout(this);
    view_ = new SectionViewWidget(sim, this);

    panel_ = new QWidget(this);
    panel_->setObjectName("Panel_ViewSet");
    auto* pl = new QVBoxLayout(panel_);
    pl->setContentsMargins(0, 0, 0, 0);
    auto* sections = new QHBoxLayout;
    // Each tuple gives a button's object name, its caption and the section it shows. The section
    // is copied into the lambda by the init-capture `k = kind`, because a structured binding
    // cannot be captured directly before C++20.
    for (auto [name, text, kind] : {std::tuple{"BTN_ZYsection", "ZY", int(SectionZY)},
                                    std::tuple{"BTN_ZXsection", "ZX", int(SectionZX)},
                                    std::tuple{"BTN_XYsection", "XY", int(SectionXY)}}) {
        auto* b = new QPushButton(text, panel_);
        b->setObjectName(name);
        b->setMaximumWidth(40);
        // A button asks the view for its section by the section's int value and touches no other
        // option.
        connect(b, &QPushButton::clicked, this, [this, k = kind] { view_->ShowSection(k); });
        sections->addWidget(b);
    }
    pl->addLayout(sections);

    auto* form = new QGridLayout;
    int row = 0;
    // Each call fills one grid row and then advances `row`, so Level lands in row 0, Colors in row
    // 1 and Show in row 2.
    auto labelled = [&](const char* caption, QWidget* w) {
        form->addWidget(new QLabel(caption, panel_), row, 0);
        form->addWidget(w, row++, 1);
    };
    level_ = new QLineEdit("0", panel_);
    level_->setObjectName("ESB_Level");
    level_->setToolTip("Colour period of the map; 0 paints the map white");
    // editingFinished fires on Return or when focus leaves the edit, not on each keystroke, so a
    // half-typed number is never applied.
    connect(level_, &QLineEdit::editingFinished, this,
            [this] { view_->SetLevel(ParseDouble(level_->text().toStdString())); });
    labelled("Level", level_);
    scheme_ = new QComboBox(panel_);
    scheme_->setObjectName("ESBRG_ColorScheme");
    scheme_->addItems({"van Gogh", "Blue-Red"});
    labelled("Colors", scheme_);
    variable_ = new QComboBox(panel_);
    variable_->setObjectName("CB_PreviewVariable");
    // The combo box indices follow kPreviewVariables, so ApplyControls can store the current index
    // as the preview variable.
    for (const PreviewVariable& v : kPreviewVariables)
        variable_->addItem(v.text);
    labelled("Show", variable_);
    pl->addLayout(form);
    for (QComboBox* box : {scheme_, variable_})
        connect(box, &QComboBox::currentIndexChanged, this, [this] {
            ApplyControls();
            view_->Repaint();
        });

    auto check = [&](const char* name, const char* caption, bool on) {
        auto* c = new QCheckBox(caption, panel_);
        c->setObjectName(name);
        c->setChecked(on);
        pl->addWidget(c);
        return c;
    };
    dcOnly_ = check("CB_Volts_DConly", "DC only", false);
    selectedField_ = check("CB_Volts_SelectedField", "Selected Field", false);
    colourScale_ = check("CB_DisplayColorScale", "Color Scale", false);
    boxes_ = check("ESBCB_Fly_PStyle", "Boxes", false);
    axes_ = check("ESBCB_PaintAxes", "Axes", false);
    keep_ = check("ESBCB_Fly_Keep", "Keep", false);
    clipped_ = check("ESBCB_ClippedView", "Clipped", false);
    // Proportional is the only switch that starts checked; the ApplyControls call at the end of
    // the constructor passes that value on to the view's navigator.
    proportional_ = check("CB_ProportionalView", "Proportional", true);
    // Switches that change the map repaint it; the others only take effect from now on.
    for (QCheckBox* c : {dcOnly_, selectedField_, colourScale_})
        connect(c, &QCheckBox::toggled, this, [this] {
            ApplyControls();
            view_->Repaint();
        });
    // Boxes and Axes change only what is drawn over the ions, so they call RedrawIons rather than
    // a full Repaint.
    for (QCheckBox* c : {boxes_, axes_})
        connect(c, &QCheckBox::toggled, this, [this] {
            ApplyControls();
            view_->RedrawIons();
        });
    for (QCheckBox* c : {keep_, clipped_, proportional_})
        connect(c, &QCheckBox::toggled, this, [this] { ApplyControls(); });

    auto* save = new QPushButton("Save Picture", panel_);
    save->setObjectName("BTN_SaveCutBMP");
    connect(save, &QPushButton::clicked, this, [this] { SavePicture(); });
    pl->addWidget(save);
    auto* copy = new QPushButton("Copy Picture", panel_);
    copy->setObjectName("BTN_ClipCutBMP");
    connect(copy, &QPushButton::clicked, this, [this] { CopyPicture(); });
    pl->addWidget(copy);

    auto* readout = new QGridLayout;
    const char* names[4] = {"Edit_Xpos", "Edit_Ypos", "Edit_Zpos", "Edit_Vpos"};
    const char* captions[4] = {"X", "Y", "Z", "V"};
    for (int i = 0; i < 4; ++i) {
        cursor_[i] = new QLineEdit(panel_);
        cursor_[i]->setObjectName(names[i]);
        cursor_[i]->setReadOnly(true);
        readout->addWidget(new QLabel(captions[i], panel_), i, 0);
        readout->addWidget(cursor_[i], i, 1);
    }
    pl->addLayout(readout);
    selected_ = new QLabel("0 ions", panel_);
    selected_->setObjectName("Label_NiSelected");
    total_ = new QLabel("out of 0", panel_);
    total_->setObjectName("Label_NiTotal");
    flying_ = new QLabel("0 flying", panel_);
    flying_->setObjectName("Label_NiFlying");
    for (QLabel* l : {selected_, total_, flying_})
        pl->addWidget(l);

    auto* hide = new QPushButton("<<", panel_);
    hide->setObjectName("BTN_HideViewControls");
    pl->addWidget(hide);
    pl->addStretch();
    // The ">>" button sits outside the panel, in the page's own layout, so that it stays visible
    // while the panel is hidden. It starts hidden because the panel starts shown.
    showPanel_ = new QPushButton(">>", this);
    showPanel_->setObjectName("BTN_ShowViewControls");
    showPanel_->hide();
    connect(hide, &QPushButton::clicked, this, [this] {
        panel_->hide();
        showPanel_->show();
    });
    connect(showPanel_, &QPushButton::clicked, this, [this] {
        panel_->show();
        showPanel_->hide();
    });
    panel_->setMaximumWidth(190);
    outer->addWidget(panel_);
    outer->addWidget(showPanel_, 0, Qt::AlignTop);
    // The stretch factor of 1 gives the view all width the panel does not take; the panel is
    // capped at 190 pixels.
    outer->addWidget(view_, 1);

    connect(view_, &SectionViewWidget::cursorMoved, this, &WorkBenchPage::ShowCursor);
    // The three counts arrive together and fill the three labels, for example "12 ions", "out of
    // 40" and "3 flying".
    connect(view_, &SectionViewWidget::ionsCounted, this, [this](int shown, int total, int fly) {
        selected_->setText(QString::asprintf("%d ions", shown));
        total_->setText(QString::asprintf("out of %d", total));
        flying_->setText(QString::asprintf("%d flying", fly));
    });
    ApplyControls();
}

void WorkBenchPage::ApplyControls() {
    SectionOptions& o = view_->Options();
    // QComboBox reports -1 when no item is current; clamping to 0 keeps the index valid for the
    // view's tables.
    o.variable = std::max(0, variable_->currentIndex());
    o.view.DCOnly = dcOnly_->isChecked();
    o.view.SelectedFields = selectedField_->isChecked();
    o.boxes = boxes_->isChecked();
    view_->Scale().scheme = std::max(0, scheme_->currentIndex());
    view_->Scale().shown = colourScale_->isChecked();
    view_->keep = keep_->isChecked();
    view_->axes = axes_->isChecked();
    view_->Navigator().clipped = clipped_->isChecked();
    view_->Navigator().proportional = proportional_->isChecked();
    // The level is parsed again from the edit's text here, so a value restored into the edit with
    // its signals blocked reaches the view's current navigator entry.
    view_->Navigator().Current().Level = ParseDouble(level_->text().toStdString());
}

void WorkBenchPage::ShowCursor(double x, double y, double z, double v) {
    const double values[4] = {x, y, z, v};
    for (int i = 0; i < 4; ++i) {
        // The coordinates use a width of 10 and the value a width of 12, each with 5 decimals;
        // -0.25 becomes "  -0.25000".
        cursor_[i]->setText(QString::asprintf(i < 3 ? "%10.5f" : "%12.5f", values[i]));
        QPalette p = cursor_[i]->palette();
        // Positive values show red, negative ones blue, and zero black. A NaN fails both
        // comparisons, so it also shows black.
        p.setColor(QPalette::Text, values[i] > 0 ? Qt::red : values[i] < 0 ? Qt::blue : Qt::black);
        cursor_[i]->setPalette(p);
    }
}

void WorkBenchPage::SavePicture() {
    const QImage image = view_->Snapshot();
    // A null snapshot means there is nothing to save, so no file dialog is opened.
    if (image.isNull()) return;
    const QString file =
        QFileDialog::getSaveFileName(this, {}, {}, "Bitmaps (*.bmp);;PNG pictures (*.png)");
    if (file.isEmpty()) return;
    // Written beside the target and renamed over it, so a failed save keeps the old picture.
    QSaveFile out(file);
    // Only a ".png" suffix, in any case, selects PNG. Any other name, such as "cut.jpg" or one
    // without a suffix, is written as BMP data.
    const QByteArray format = QFileInfo(file).suffix().compare("png", Qt::CaseInsensitive) == 0
                                  ? QByteArray("PNG")
                                  : QByteArray("BMP");
    // The note is shown only if all three steps succeed: opening the temporary file, encoding the
    // image and renaming it over the target. If any one fails, an error is shown instead.
    if (out.open(QIODevice::WriteOnly) && image.save(&out, format.constData()) && out.commit())
        sim_.messages.ShowNote("Picture saved to: " + file.toStdString());
    else
        sim_.messages.ShowError("Unable to write " + file.toStdString());
}

void WorkBenchPage::CopyPicture() {
    const QImage image = view_->Snapshot();
    // A null snapshot leaves the clipboard as it was.
    if (!image.isNull()) QApplication::clipboard()->setImage(image);
}

} // namespace morvik::ui
