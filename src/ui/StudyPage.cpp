/*
 * Holds the state that study pages share. It covers the signal choosers, the number check, the run
 * controls source and the running state. Each chooser made by SignalChooser is recorded with its
 * withNone flag, so RefreshSignals can refill all of them when the signal list changes.
 * SignalChooser parents its combo to settings_, so settings_ must exist first. BeginRun and EndRun
 * also use start_, stop_ and settings_, and they touch skip_ and progress_ only when those are
 * set. Stop only raises the run's stop flag.
 */
#include "ui/StudyPage.h"

#include "analysis/ColorScale.h"
#include "analysis/StudyObserver.h"
#include "core/text/Format.h"
#include "core/text/LineGrammar.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"
#include "run/IonStore.h"
#include "run/Simulation.h"
#include "run/Statistics.h"
#include "signals/Signal.h"
#include "ui/Charts.h"
#include "ui/FormBuilder.h"
#include "ui/StudyPageSupport.h"
#include "ui/WindowState.h"
#include "workbench/ModelTree.h"
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <qcustomplot.h>

namespace morvik::ui {

using namespace study_pages;

// --- Shared --------------------------------------------------------------------------------

StudyPage::StudyPage(Simulation& sim, QWidget* parent) : QWidget(parent), sim_(sim) {}

// Items read "i: title". The default is index 1 unless withNone is set or there are fewer than two
// items, in which case it is 0.
QComboBox* StudyPage::SignalChooser(const char* name, bool withNone) {
    auto* c = new QComboBox(settings_);
    c->setObjectName(name);
    signalChoosers_.emplace_back(c, withNone);
    const auto titles = SignalTitles(sim_);
    for (std::size_t i = 0; i < titles.size(); ++i)
        c->addItem(QString("%1: %2").arg(i).arg(Q(titles[i])));
    c->setCurrentIndex(withNone || c->count() < 2 ? 0 : 1);
    return c;
}

void StudyPage::RefreshSignals() {
    const auto titles = SignalTitles(sim_);
    for (auto [c, withNone] : signalChoosers_) {
        // The blocker stops clear and refill from emitting index changes.
        const QSignalBlocker block(c);
        // The stored index, with the current index as fallback, is kept only if it is still in
        // range; otherwise the chooser falls back to the same default as SignalChooser.
        const int keep = sim_.controls.ItemIndex(c->objectName().toStdString(), c->currentIndex());
        c->clear();
        for (std::size_t i = 0; i < titles.size(); ++i)
            c->addItem(QString("%1: %2").arg(i).arg(Q(titles[i])));
        const int fallback = withNone || c->count() < 2 ? 0 : 1;
        c->setCurrentIndex(keep >= 0 && keep < c->count() ? keep : fallback);
    }
}

QPushButton* StudyPage::AddButton(QLayout* layout, const QString& text, const char* name) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    layout->addWidget(b);
    return b;
}

bool StudyPage::ReadNumber(QLineEdit* edit, const char* caption, double& value) {
    // The text is trimmed and must parse to a finite number; anything else, including inf or nan,
    // is reported by caption and rejected.
    if (TryParseDouble(edit->text().trimmed().toStdString(), value) && std::isfinite(value))
        return true;
    sim_.messages.ShowError(
        FormatText("%s: \"%s\" is not a number.", caption, edit->text().toStdString()));
    return false;
}

RunControls StudyPage::CurrentRunControls() const {
    // A set runControls_ callback takes precedence over the control store.
    return runControls_ ? runControls_() : RunControlsFromStore(sim_);
}

void StudyPage::BeginRun() {
    running_ = true;
    start_->setVisible(false);
    stop_->setVisible(true);
    if (skip_) skip_->setVisible(true);
    settings_->setEnabled(false);
    if (progress_) progress_->setValue(0);
    emit RunningChanged(true);
}

void StudyPage::EndRun() {
    running_ = false;
    active_ = nullptr;
    stop_->setVisible(false);
    if (skip_) skip_->setVisible(false);
    start_->setVisible(true);
    settings_->setEnabled(true);
    emit RunningChanged(false);
}

void StudyPage::Stop() {
    // Only the flag is set here; EndRun is not called by Stop.
    sim_.run.StopRequested = true;
}

} // namespace morvik::ui
