/*
 * Qt side of the Messages hooks: message boxes and text prompts as real dialogs, log lines
 * mirrored into an optional memo, log progress into an optional bar, and a progress window created
 * on first use for long operations. When autoAnswer is set, dialogs return autoAnswerWith and are
 * counted in autoAnswered, text queries return false, and the progress window is never created, so
 * no modal window blocks a test. The memo and bar are held as QPointer, so once a view is
 * destroyed the hooks that use it do nothing.
 */
#include "ui/QtMessages.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace morvik::ui {

class ProgressWindow : public QDialog {
public:
    explicit ProgressWindow(QWidget* parent, QtMessages& owner)
        : QDialog(parent, Qt::WindowStaysOnTopHint | Qt::Dialog), owner_(owner) {
        setObjectName("TFormBar");
        setWindowTitle("Process is running...");
        auto* layout = new QVBoxLayout(this);
        title_ = new QLabel(this);
        bar_ = new QProgressBar(this);
        value_ = new QLabel(this);
        auto* stop = new QPushButton("Stop", this);
        layout->addWidget(title_);
        layout->addWidget(bar_);
        layout->addWidget(value_);
        layout->addWidget(stop);
        // Stop raises the owner's stop flag and then emits stopPressed; the pending events are
        // processed before the handler returns.
        connect(stop, &QPushButton::clicked, this, [this] {
            owner_.PressStop();
            emit owner_.stopPressed();
            QApplication::processEvents();
        });
    }
    void Show(const QString& title, double value, double maximum, const QString& text) {
        title_->setText(title);
        // The bar always runs from 0 to 1000, so progress shows in steps of 0.1%: a value of 3 out
        // of 8 gives 375. A maximum of 0 or less shows 0.
        bar_->setMaximum(1000);
        bar_->setValue(maximum > 0 ? static_cast<int>(1000 * value / maximum) : 0);
        value_->setText(text);
        if (!isVisible()) show();
    }
    // closing_ is true only for the length of this call, and closeEvent lets a close through only
    // while it is true.
    void Finish() {
        closing_ = true;
        hide();
        closing_ = false;
    }

protected:
    void closeEvent(QCloseEvent* e) override {
        // Only the operation ends the window; closing it by hand would lose the Stop button.
        if (!closing_) {
            e->ignore();
            return;
        }
        QDialog::closeEvent(e);
    }
    // With an empty reject, Escape does not dismiss the window.
    void reject() override {}

private:
    QtMessages& owner_;
    QLabel* title_;
    QProgressBar* bar_;
    QLabel* value_;
    bool closing_ = false;
};

QtMessages::QtMessages(QWidget* parent) : QObject(parent), parent_(parent) {}

void QtMessages::SetLogView(QPlainTextEdit* memo, QProgressBar* bar) {
    memo_ = memo;
    bar_ = bar;
}

// If the box is closed without a button (pressed is null), the answer is Cancel when a Cancel
// button exists, otherwise No when a No button exists, otherwise Ok. For example, YesNoIgnore
// closed by the title bar gives No.
DialogAnswer QtMessages::Dialog(MessageLevel level, DialogButtons buttons,
                                const std::string& text) {
    if (autoAnswer) {
        ++autoAnswered;
        return autoAnswerWith;
    }
    QMessageBox box(parent_);
    box.setText(QString::fromStdString(text));
    box.setWindowTitle("Morvik");
    switch (level) {
    case MessageLevel::Error:
        box.setIcon(QMessageBox::Critical);
        break;
    case MessageLevel::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageLevel::Confirm:
        box.setIcon(QMessageBox::Question);
        break;
    default:
        box.setIcon(QMessageBox::Information);
    }
    QAbstractButton* ok = nullptr;
    QAbstractButton* yes = nullptr;
    QAbstractButton* no = nullptr;
    QAbstractButton* ignore = nullptr;
    QAbstractButton* cancel = nullptr;
    switch (buttons) {
    case DialogButtons::OkIgnore:
        ok = box.addButton(QMessageBox::Ok);
        ignore = box.addButton(QMessageBox::Ignore);
        break;
    case DialogButtons::YesNoIgnore:
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        ignore = box.addButton(QMessageBox::Ignore);
        break;
    case DialogButtons::YesNo:
        yes = box.addButton(QMessageBox::Yes);
        no = box.addButton(QMessageBox::No);
        break;
    case DialogButtons::Ok:
        ok = box.addButton(QMessageBox::Ok);
        break;
    case DialogButtons::OkCancel:
        ok = box.addButton(QMessageBox::Ok);
        cancel = box.addButton(QMessageBox::Cancel);
        break;
    }
    box.exec();
    QAbstractButton* pressed = box.clickedButton();
    // Each test also needs the button to exist, because a null `pressed` would otherwise equal a
    // null button pointer and select an answer that was never offered.
    if (pressed == ignore && ignore) return DialogAnswer::Ignore;
    if (pressed == yes && yes) return DialogAnswer::Yes;
    if (pressed == no && no) return DialogAnswer::No;
    if (pressed == cancel && cancel) return DialogAnswer::Cancel;
    if (!pressed && cancel) return DialogAnswer::Cancel;
    if (!pressed && no) return DialogAnswer::No;
    (void)ok;
    // This is reached for the Ok button and for a box closed with neither Cancel nor No on it.
    return DialogAnswer::Ok;
}

// Under autoAnswer the call returns false and leaves `text` unchanged. The cursor is forced to an
// arrow while the prompt is open and restored afterwards; `text` seeds the field and is replaced
// only when the user accepts.
bool QtMessages::QueryText(std::string_view caption, std::string_view prompt, std::string& text) {
    if (autoAnswer) return false;
    QGuiApplication::setOverrideCursor(Qt::ArrowCursor);
    bool ok = false;
    const QString answer = QInputDialog::getText(
        parent_, QString::fromUtf8(caption.data(), static_cast<int>(caption.size())),
        QString::fromUtf8(prompt.data(), static_cast<int>(prompt.size())), QLineEdit::Normal,
        QString::fromStdString(text), &ok);
    QGuiApplication::restoreOverrideCursor();
    if (ok) text = answer.toStdString();
    return ok;
}

void QtMessages::LogCleared() {
    if (memo_) memo_->clear();
}

void QtMessages::Append(const std::string& line) {
    if (memo_) memo_->appendPlainText(QString::fromStdString(line));
}

void QtMessages::LineLogged(const std::string& line) {
    Append(line);
}

// The text is split on '\n' with every '\r' dropped, so "a\r\nb" appends the lines "a" and "b". A
// trailing newline appends a final empty line. The level is not used.
void QtMessages::Reported(MessageLevel level, std::string_view text) {
    // Reports reach the log through Log(); the memo shows them line by line.
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            Append(line);
            line.clear();
        } else {
            line += c;
        }
    }
    Append(line);
}

void QtMessages::ProgressPositioned(int position) {
    if (bar_) bar_->setValue(position);
}

void QtMessages::ProgressWindowChanged(bool shown, std::string_view title, double value,
                                       double maximum, std::string_view valueText) {
    if (autoAnswer) return;
    // The window is created only once, as a child of parent_, and is then reused for every
    // operation; hiding goes through Finish.
    if (!progress_) progress_ = new ProgressWindow(parent_, *this);
    if (shown)
        progress_->Show(QString::fromUtf8(title.data(), static_cast<int>(title.size())), value,
                        maximum,
                        QString::fromUtf8(valueText.data(), static_cast<int>(valueText.size())));
    else
        progress_->Finish();
}

} // namespace morvik::ui
