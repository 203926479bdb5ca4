/*
 * Copies a window's settings to and from a ControlStore, keyed by each widget's object name
 * together with a kind ("CheckBox", "ComboBox", "Edit", "Panel", "MainForm") and a property.
 * StoreWindowControls and RestoreWindowControls walk every child of a root widget. They handle
 * first the widths of "Panel_" widgets in horizontal splitters, then each control that
 * IsStoredControl accepts. StoreMainForm and RestoreMainForm do the same for the main window's
 * position, size and maximized state. Restoring looks values up by name and property only, and
 * each control keeps its present value when nothing usable is stored.
 */
#include "ui/WindowState.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QScreen>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QSplitter>
#include <algorithm>
#include <string>

#include "core/ControlStore.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"

namespace morvik::ui {

namespace {

// Controls of the model's run and view settings carry these prefixes; buttons, read-outs and
// the editors inside the parameter grid do not.
bool IsStoredControl(const QWidget& w) {
    const QString name = w.objectName();
    // An unnamed widget cannot be keyed in the store, so it is never saved or restored.
    if (name.isEmpty()) return false;
    // Recording is started by the user for one run; a reloaded model must not start it.
    if (name == "ESBCB_RecordTRJ") return false;
    for (const char* prefix : {"ESB", "CB_", "RG_", "ESBRG_", "ESBCB_", "ESBEdit_", "Edit_"})
        if (name.startsWith(prefix)) return true;
    return false;
}

std::string Name(const QWidget& w) {
    return w.objectName().toStdString();
}

} // namespace

void StoreWindowControls(const QWidget& root, ControlStore& store) {
    // Panel sizes: a panel beside a splitter handle keeps the width the user dragged it to.
    for (const QSplitter* s : root.findChildren<QSplitter*>()) {
        // Only widths are saved, so vertical splitters are passed over; the restore loop applies
        // the same test.
        if (s->orientation() != Qt::Horizontal) continue;
        for (int i = 0; i < s->count(); ++i)
            if (s->widget(i)->objectName().startsWith("Panel_"))
                store.Set("Panel", Name(*s->widget(i)), "Width", std::to_string(s->sizes()[i]));
    }
    for (const QWidget* w : root.findChildren<QWidget*>()) {
        if (!IsStoredControl(*w)) continue;
        if (auto* c = qobject_cast<const QCheckBox*>(w))
            store.Set("CheckBox", Name(*w), "Checked", c->isChecked() ? "True" : "False");
        else if (auto* c = qobject_cast<const QComboBox*>(w))
            store.Set("ComboBox", Name(*w), "ItemIndex", std::to_string(c->currentIndex()));
        else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
            // Read-only edits are skipped here and in RestoreWindowControls alike.
            if (!e->isReadOnly()) store.Set("Edit", Name(*w), "Text", e->text().toStdString());
        } else if (auto* s = qobject_cast<const QSpinBox*>(w))
            store.Set("Edit", Name(*w), "AsInteger", std::to_string(s->value()));
        else if (auto* d = qobject_cast<const QDoubleSpinBox*>(w))
            store.Set("Edit", Name(*w), "AsFloat", FormatGeneral(d->value()));
    }
}

void RestoreWindowControls(QWidget& root, const ControlStore& store) {
    for (QSplitter* s : root.findChildren<QSplitter*>()) {
        if (s->orientation() != Qt::Horizontal) continue;
        for (int i = 0; i < s->count(); ++i) {
            const auto text = store.Get(Name(*s->widget(i)), "Width");
            int width = 0;
            if (!s->widget(i)->objectName().startsWith("Panel_") || !text ||
                !TryParseInt(*text, width) || width < 0)
                continue;
            QList<int> sizes = s->sizes();
            int total = 0;
            for (int size : sizes)
                total += size;
            // The other panels share what is left in their present proportion.
            width = std::min(width, total);
            const int rest = total - sizes[i];
            // For example, take sizes {200, 300, 500} with panel 0 stored at 400. Then rest is
            // 800, and the others become 300*600/800 = 225 and 500*600/800 = 375, giving {400,
            // 225, 375} with the total kept at 1000. The product is widened to long long against
            // overflow. When the other panels are all 0, the remainder is split evenly among them.
            for (int k = 0; k < sizes.size(); ++k)
                if (k != i)
                    sizes[k] = rest > 0 ? static_cast<int>(static_cast<long long>(sizes[k]) *
                                                           (total - width) / rest)
                                        : (total - width) / std::max(1, int(sizes.size()) - 1);
            sizes[i] = width;
            s->setSizes(sizes);
        }
    }
    for (QWidget* w : root.findChildren<QWidget*>()) {
        // A control with no stored entry keeps its current value.
        if (!IsStoredControl(*w) || !store.Find(Name(*w))) continue;
        // Change signals are blocked while each value is set, so slots wired to these controls do
        // not react to the restore.
        const QSignalBlocker block(w);
        const std::string name = Name(*w);
        if (auto* c = qobject_cast<QCheckBox*>(w)) {
            c->setChecked(store.Checked(name, c->isChecked()));
        } else if (auto* c = qobject_cast<QComboBox*>(w)) {
            const int index = store.ItemIndex(name, c->currentIndex());
            // A stored index outside the list leaves the current choice unchanged.
            if (index >= 0 && index < c->count()) c->setCurrentIndex(index);
        } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
            if (!e->isReadOnly())
                e->setText(QString::fromStdString(store.Text(name, e->text().toStdString())));
        } else if (auto* s = qobject_cast<QSpinBox*>(w)) {
            const double v = store.Number(name, s->value());
            // A value outside the spin box's range is dropped rather than clamped.
            if (v >= s->minimum() && v <= s->maximum()) s->setValue(static_cast<int>(v));
        } else if (auto* d = qobject_cast<QDoubleSpinBox*>(w)) {
            const double v = store.Number(name, d->value());
            if (v >= d->minimum() && v <= d->maximum()) d->setValue(v);
        }
    }
}

void StoreMainForm(const QMainWindow& window, ControlStore& store) {
    // normalGeometry is preferred so that a maximized window saves its restored size and position.
    // State is 1 when minimized, 2 when maximized and 0 otherwise.
    const QRect g = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    const int state = window.isMinimized() ? 1 : window.isMaximized() ? 2 : 0;
    store.Set("MainForm", "", "Height", std::to_string(g.height()));
    store.Set("MainForm", "", "Left", std::to_string(g.x()));
    store.Set("MainForm", "", "Top", std::to_string(g.y()));
    store.Set("MainForm", "", "Width", std::to_string(g.width()));
    store.Set("MainForm", "", "State", std::to_string(state));
}

void RestoreMainForm(QMainWindow& window, const ControlStore& store) {
    auto number = [&](const char* key, int fallback) {
        const auto v = store.Get("", key);
        int n = fallback;
        // Each value falls back to the window's present geometry when it is missing or not an
        // integer.
        return v && TryParseInt(*v, n) ? n : fallback;
    };
    const QRect now = window.geometry();
    QRect g(number("Left", now.x()), number("Top", now.y()), number("Width", now.width()),
            number("Height", now.height()));
    // A saved size below 200 by 150 is raised to that minimum.
    g.setWidth(std::max(g.width(), 200));
    g.setHeight(std::max(g.height(), 150));
    // A model saved on another screen must still open a window the user can reach.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        if (!area.intersects(g)) g.moveTopLeft(area.topLeft());
    }
    window.setGeometry(g);
    // Only the maximized state is acted on; a window saved as minimized (1) opens as a normal
    // window.
    if (number("State", 0) == 2) window.showMaximized();
}

} // namespace morvik::ui
