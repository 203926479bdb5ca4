#pragma once

#include <QObject>
#include <QPointer>

#include "core/Messages.h"

class QDialog;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QWidget;

namespace morvik::ui {

// The progress window of long operations: always on top, closes only when told to, and its Stop
// button raises the stop flag that the operation polls.
class ProgressWindow;

// Messages with real dialogs. The log is mirrored into a memo, the log progress into a bar.
class QtMessages : public QObject, public Messages {
    Q_OBJECT
public:
    explicit QtMessages(QWidget* parent);
    void SetLogView(QPlainTextEdit* memo, QProgressBar* bar);
    // Tests answer dialogs without showing them.
    bool autoAnswer = false;
    DialogAnswer autoAnswerWith = DialogAnswer::Ok;
    int autoAnswered = 0; // dialogs answered so, for the tests to count

signals:
    void stopPressed();

protected:
    DialogAnswer Dialog(MessageLevel level, DialogButtons buttons,
                        const std::string& text) override;
    bool QueryText(std::string_view caption, std::string_view prompt, std::string& text) override;
    void LogCleared() override;
    void LineLogged(const std::string& line) override;
    void Reported(MessageLevel level, std::string_view text) override;
    void ProgressPositioned(int position) override;
    void ProgressWindowChanged(bool shown, std::string_view title, double value, double maximum,
                               std::string_view valueText) override;

private:
    void Append(const std::string& line);
    QWidget* parent_;
    QPointer<QPlainTextEdit> memo_;
    QPointer<QProgressBar> bar_;
    ProgressWindow* progress_ = nullptr;
};

} // namespace morvik::ui
