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

int Bound(double v, int fallback) {
    return std::isfinite(v) ? static_cast<int>(std::clamp<double>(v, INT_MIN, INT_MAX)) : fallback;
}

} // namespace

QString FormDefault(const ControlSpec& spec) {
    if (spec.kind == ControlKind::Text) return QString::fromUtf8(FormDefaultText(spec).data());
    return QString::fromStdString(FormatGeneral(spec.value));
}

QLineEdit* FormEdit(QWidget* parent, const ControlSpec& spec) {
    auto* e = new QLineEdit(FormDefault(spec), parent);
    e->setObjectName(spec.name);
    e->setToolTip(spec.caption);
    return e;
}

QSpinBox* FormSpin(QWidget* parent, const ControlSpec& spec) {
    auto* s = new QSpinBox(parent);
    s->setObjectName(spec.name);
    s->setRange(Bound(spec.min, 0), Bound(spec.max, INT_MAX));
    s->setValue(static_cast<int>(spec.value));
    s->setToolTip(spec.caption);
    return s;
}

QComboBox* FormCombo(QWidget* parent, const ControlSpec& spec, const QStringList& items) {
    auto* c = new QComboBox(parent);
    c->setObjectName(spec.name);
    if (items.isEmpty()) {
        for (const char* item : spec.items)
            c->addItem(item);
    } else {
        c->addItems(items);
    }
    c->setCurrentIndex(std::min(static_cast<int>(spec.value), c->count() - 1));
    c->setToolTip(spec.caption);
    return c;
}

QCheckBox* FormCheck(QWidget* parent, const ControlSpec& spec) {
    auto* c = new QCheckBox(spec.caption, parent);
    c->setObjectName(spec.name);
    c->setChecked(spec.value != 0);
    return c;
}

QLabel* FormLabel(QWidget* parent, const ControlSpec& spec) {
    return new QLabel(spec.caption, parent);
}

} // namespace morvik
