/*
 * Builds Qt widgets from FormControl declarations. Each widget takes the control name as
 * objectName and the caption as tooltip or text, and starts from the declared value. Text controls
 * show FormDefaultText, and every other kind shows its value in general number format.
 */
#include "ui/FormBuilder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>
#include <climits>
#include <cmath>

#include "core/text/NumberText.h"

namespace morvik {

namespace {

// Converts a declared limit to int, clamped to the int range; NaN or an infinity gives the
// fallback, so an infinite max becomes INT_MAX and an infinite min becomes 0.
int Bound(double v, int fallback) {
    return std::isfinite(v) ? static_cast<int>(std::clamp<double>(v, INT_MIN, INT_MAX)) : fallback;
}

} // namespace

QString FormDefault(const FormControl& control) {
    if (control.kind == ControlKind::Text)
        return QString::fromUtf8(FormDefaultText(control).data());
    return QString::fromStdString(FormatGeneral(control.value));
}

QLineEdit* FormEdit(QWidget* parent, const FormControl& control) {
    auto* e = new QLineEdit(FormDefault(control), parent);
    e->setObjectName(control.name);
    e->setToolTip(control.caption);
    return e;
}

QSpinBox* FormSpin(QWidget* parent, const FormControl& control) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(control.name);
    s->setRange(Bound(control.min, 0), Bound(control.max, INT_MAX));
    // QSpinBox clamps the value into the range just set.
    s->setValue(static_cast<int>(control.value));
    s->setToolTip(control.caption);
    return s;
}

QComboBox* FormCombo(QWidget* parent, const FormControl& control, const QStringList& items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(control.name);
    if (items.isEmpty()) {
        for (const char* item : control.items)
            c->addItem(item);
    } else {
        c->addItems(items);
    }
    // The declared index is capped at the last item; with no items the cap is -1, which leaves
    // nothing selected.
    c->setCurrentIndex(std::min(static_cast<int>(control.value), c->count() - 1));
    c->setToolTip(control.caption);
    return c;
}

QCheckBox* FormCheck(QWidget* parent, const FormControl& control) {
    auto* c = new QCheckBox(control.caption, parent);
    c->setObjectName(control.name);
    // Any nonzero value counts as checked.
    c->setChecked(control.value != 0);
    return c;
}

QLabel* FormLabel(QWidget* parent, const FormControl& control) {
    return new QLabel(control.caption, parent);
}

} // namespace morvik
