#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace morvik {

// The five dialog levels. Each has a switch; pressing "Ignore" on a dialog turns its own switch
// off for the rest of the session.
enum class MessageLevel { Error, Warning, Info, Test, Confirm };

// What a dialog offers and what the user pressed.
enum class DialogButtons { OkIgnore, YesNoIgnore, YesNo, Ok, OkCancel };
enum class DialogAnswer { Ok, Ignore, Yes, No, Cancel };

struct MessageSwitches {
    bool error = true;
    bool warning = true;
    bool info = true;
    bool test = false;
    bool confirm = true;
    bool progressBar = true;
};

// Every report, question and progress call of the engine goes through this interface. The
// behaviour common to all front ends (switches, Ignore, the log and its line limit, progress
// arithmetic) lives here; front ends only show dialogs.
class Messages {
public:
    static constexpr std::size_t kLogLineLimit = 1024;

    virtual ~Messages() = default;

    void ShowError(std::string_view text);
    // An error the program mends by design: the model is changed so that it can run, and the
    // text says how. It is shown as an error; front ends that stop on errors may let it pass.
    void ShowRepair(std::string_view text);
    void ShowWarning(std::string_view text);
    // A warning about a damaged file that still loads (a work bench cut short): shown as a
    // warning; front ends that check strictly may treat it as an error.
    void ShowDamage(std::string_view text);
    void ShowInfo(std::string_view text);
    void ShowTest(std::string_view text);
    bool AskConfirm(std::string_view text);
    bool AskYesNo(std::string_view text);
    bool ShowNote(std::string_view text);
    // True when writing `file` may go ahead.
    bool ConfirmOverwrite(const std::filesystem::path& file);
    bool InputText(std::string_view caption, std::string_view prompt, std::string& text);
    void Log(std::string_view text);
    // Positions the log progress bar: maximum when done >= total, proportional in between.
    void ShowProgress(double total, double done);

    // Long operations: a progress window with a Stop button. Loops poll StopPressed().
    void BeginProgress(std::string_view title, double maximum);
    void UpdateProgress(double value, std::string_view valueText = {});
    void EndProgress();
    bool StopPressed() const { return stopPressed_; }
    void PressStop() { stopPressed_ = true; }

    MessageSwitches switches;

    const std::deque<std::string>& LogLines() const { return log_; }
    void ClearLog() { log_.clear(); }
    int ProgressPosition() const { return progressPosition_; }
    static constexpr int kProgressMaximum = 100;

    // The suffix that tells the user how to silence a level.
    static std::string IgnoreHint(MessageLevel level);

    // While a study runs in a window nobody may be there to answer, and a dialog would halt it.
    // Between these calls no dialog is shown: reports are logged and counted, questions are
    // logged and get the answers a batch run gets (HeadlessAnswers). EndUnattended returns one
    // summary of what was not shown, empty when nothing was; calls nest.
    void BeginUnattended() { ++unattended_; }
    std::string EndUnattended();
    bool Unattended() const { return unattended_ > 0; }
    // True while the error being reported is a repair (ShowRepair), for Reported and Dialog.
    bool ReportingRepair() const { return repairing_; }
    // True while the warning being reported is about a damaged file (ShowDamage).
    bool ReportingDamage() const { return damage_; }
    // True while ConfirmOverwrite asks about a write-protected file, for Dialog.
    bool AskingReadOnly() const { return readOnly_; }

protected:
    virtual DialogAnswer Dialog(MessageLevel level, DialogButtons buttons,
                                const std::string& text) = 0;
    virtual bool QueryText(std::string_view caption, std::string_view prompt,
                           std::string& text) = 0;
    // Hooks for front ends that mirror the log or the progress on screen. Reported sees every
    // report of the four report levels, whether or not its dialog is switched on.
    virtual void Reported(MessageLevel level, std::string_view text) {}
    virtual void LogCleared() {}
    virtual void LineLogged(const std::string& line) {}
    virtual void ProgressPositioned(int position) {}
    virtual void ProgressWindowChanged(bool shown, std::string_view title, double value,
                                       double maximum, std::string_view valueText) {}

private:
    bool& SwitchOf(MessageLevel level);
    void Report(MessageLevel level, std::string_view text);
    // Counts a dialog that was not shown; questions, which the log has not seen yet, are logged.
    void Hold(MessageLevel level, std::string_view text, bool question);

    std::deque<std::string> log_;
    int progressPosition_ = 0;
    bool stopPressed_ = false;
    bool progressShown_ = false;
    bool reporting_ = false;
    bool repairing_ = false;
    bool damage_ = false;
    bool readOnly_ = false;
    double progressMaximum_ = 0;
    std::string progressTitle_;
    int unattended_ = 0;
    int held_[5] = {};
    std::string firstHeld_;
};

// For runs without a display: every report goes to a stream with its level, whatever the
// dialog switches say (nobody can press Ignore in a batch run); questions get fixed, documented
// answers (see HeadlessAnswers); plain log lines are written only when `verbose` is set.
struct HeadlessAnswers {
    bool confirm = true;   // AskConfirm: proceed, as a user pressing "Yes" would
    bool yesNo = true;     // AskYesNo: "Yes"
    bool overwrite = true; // ConfirmOverwrite: the caller named the file, so write it
    // ConfirmOverwrite of a write-protected file: somebody protected it, so keep it
    bool overwriteReadOnly = false;
};

class StreamMessages : public Messages {
public:
    explicit StreamMessages(std::ostream& out, HeadlessAnswers answers = {});
    bool quiet = false;   // when set, only errors and warnings are written
    bool verbose = false; // also write the plain log lines

protected:
    void Reported(MessageLevel level, std::string_view text) override;
    void LineLogged(const std::string& line) override;
    DialogAnswer Dialog(MessageLevel level, DialogButtons buttons,
                        const std::string& text) override;
    bool QueryText(std::string_view caption, std::string_view prompt, std::string& text) override;
    void ProgressWindowChanged(bool shown, std::string_view title, double value, double maximum,
                               std::string_view valueText) override;

private:
    std::ostream& out_;
    HeadlessAnswers answers_;
};

// For work on other threads: reports and log lines are kept, questions get the default answer,
// and Replay hands everything to the real sink afterwards on the owning thread.
class DeferredMessages : public Messages {
public:
    void Replay(Messages& target);
    bool Empty() const { return entries_.empty(); }

protected:
    void Reported(MessageLevel level, std::string_view text) override;
    void LineLogged(const std::string& line) override;
    DialogAnswer Dialog(MessageLevel level, DialogButtons buttons,
                        const std::string& text) override;
    bool QueryText(std::string_view caption, std::string_view prompt, std::string& text) override {
        return false;
    }

private:
    struct Entry {
        bool report;
        MessageLevel level;
        std::string text;
        bool repair = false;
    };
    std::vector<Entry> entries_;
};

// For tests: records every dialog and answers from a script (default: the first button).
class RecordingMessages : public Messages {
public:
    struct Shown {
        MessageLevel level;
        DialogButtons buttons;
        std::string text;
    };
    std::vector<Shown> shown;
    std::deque<DialogAnswer> scriptedAnswers;
    std::deque<std::string> scriptedInputs; // answers for InputText; none means "Cancel"

    std::size_t CountShown(MessageLevel level) const;
    bool AnyShownContaining(std::string_view fragment) const;

protected:
    DialogAnswer Dialog(MessageLevel level, DialogButtons buttons,
                        const std::string& text) override;
    bool QueryText(std::string_view caption, std::string_view prompt, std::string& text) override;
};

} // namespace morvik
