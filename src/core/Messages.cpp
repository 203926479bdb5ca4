/*
 * Implements the behaviour shared by all message sinks. Each report is logged and passed to the
 * Reported hook, then shown as a dialog unless its level's switch is off; an Ignore answer turns
 * that switch off. While unattended, Hold replaces dialogs: it counts them per level and keeps the
 * first text for the summary that EndUnattended returns. Three front ends supply the dialog:
 * StreamMessages writes to a stream and answers from HeadlessAnswers, DeferredMessages records
 * entries for Replay onto another sink, and RecordingMessages keeps every dialog and answers from
 * scripted queues.
 */
#include "core/Messages.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace morvik {

namespace {

// Labels for stream output and the unattended summary; the final return is reached only for a
// value outside the enum.
const char* LevelName(MessageLevel level) {
    switch (level) {
    case MessageLevel::Error:
        return "Error";
    case MessageLevel::Warning:
        return "Warning";
    case MessageLevel::Info:
        return "Information";
    case MessageLevel::Test:
        return "Test";
    case MessageLevel::Confirm:
        return "Confirmation";
    }
    return "";
}

// Splits a report into the lines a memo would show; CR LF, LF and CR all end a line.
std::vector<std::string> MemoLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(current);
            current.clear();
            // A CR directly followed by LF is one break: "a\r\nb" gives "a","b", while "a\n\rb"
            // gives "a","","b".
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            current += c;
        }
    }
    // The text after the last break is always pushed, so empty text yields one empty line and a
    // trailing break yields a trailing empty line.
    lines.push_back(current);
    return lines;
}

// Each CR and each LF becomes a space, so "a\r\nb" becomes "a  b" with two spaces.
std::string OneLine(std::string_view text) {
    std::string body(text);
    for (auto& c : body)
        if (c == '\r') c = ' ';
    for (std::size_t i = 0; i < body.size(); ++i)
        if (body[i] == '\n') body.replace(i, 1, " ");
    return body;
}

} // namespace

std::string Messages::IgnoreHint(MessageLevel level) {
    const char* word = "";
    switch (level) {
    case MessageLevel::Error:
        word = "Error";
        break;
    case MessageLevel::Warning:
        word = "Warning";
        break;
    case MessageLevel::Info:
        word = "Information";
        break;
    case MessageLevel::Test:
        word = "Test";
        break;
    case MessageLevel::Confirm:
        word = "Confirmation";
        break;
    }
    // StreamMessages::Dialog strips this exact suffix again before writing, so both depend on the
    // same wording.
    return std::string("\r\n\r\nPress \"Ignore\" button to awoid further ") + word + " Messages.";
}

// Returns a reference so that Report can clear the switch in place; Confirm maps to
// switches.confirm.
bool& Messages::SwitchOf(MessageLevel level) {
    switch (level) {
    case MessageLevel::Error:
        return switches.error;
    case MessageLevel::Warning:
        return switches.warning;
    case MessageLevel::Info:
        return switches.info;
    case MessageLevel::Test:
        return switches.test;
    case MessageLevel::Confirm:
        break;
    }
    return switches.confirm;
}

void Messages::Report(MessageLevel level, std::string_view text) {
    // reporting_ keeps LineLogged from seeing the report's own lines, since the Reported hook gets
    // the whole text next.
    reporting_ = true;
    Log(text);
    reporting_ = false;
    Reported(level, text);
    bool& on = SwitchOf(level);
    // Reported has already run, so a switched-off level is still logged and mirrored, only not
    // shown.
    if (!on) return;
    // The text was logged above, so Hold is told this is no question and does not log it a second
    // time.
    if (Unattended()) return Hold(level, text, false);
    std::string shown(text);
    shown += IgnoreHint(level);
    if (Dialog(level, DialogButtons::OkIgnore, shown) == DialogAnswer::Ignore) on = false;
}

void Messages::ShowError(std::string_view text) {
    Report(MessageLevel::Error, text);
}
void Messages::ShowRepair(std::string_view text) {
    // The flag is set only for the span of Report, so ReportingRepair is true inside Reported and
    // Dialog for this call alone.
    repairing_ = true;
    Report(MessageLevel::Error, text);
    repairing_ = false;
}
void Messages::ShowWarning(std::string_view text) {
    Report(MessageLevel::Warning, text);
}
void Messages::ShowDamage(std::string_view text) {
    damage_ = true;
    Report(MessageLevel::Warning, text);
    damage_ = false;
}
void Messages::ShowInfo(std::string_view text) {
    Report(MessageLevel::Info, text);
}
void Messages::ShowTest(std::string_view text) {
    Report(MessageLevel::Test, text);
}

void Messages::Hold(MessageLevel level, std::string_view text, bool question) {
    if (question) Log(text);
    // Only the first held text is kept, flattened to one line, for the summary.
    if (firstHeld_.empty()) firstHeld_ = OneLine(text);
    // held_ is indexed by the enum's value, so the five levels fill slots 0 to 4.
    ++held_[static_cast<int>(level)];
}

std::string Messages::EndUnattended() {
    // Only the outermost end produces a summary; inner ends of nested calls return empty. An end
    // without a begin leaves the count at zero and summarises.
    if (unattended_ > 0) --unattended_;
    if (unattended_ > 0) return {};
    int total = 0;
    for (int n : held_)
        total += n;
    std::string summary;
    if (total > 0) {
        summary = std::to_string(total) + (total == 1 ? " message was" : " messages were") +
                  " not shown, so that the study could go on:";
        // Example: with two warnings and one confirmation held, the summary begins "3 messages
        // were not shown", followed by one line for each level that has a count.
        for (int l = 0; l < 5; ++l)
            if (held_[l] > 0)
                summary += "\r\n  " + std::to_string(held_[l]) + " × " +
                           LevelName(static_cast<MessageLevel>(l));
        summary += "\r\nThe first: " + firstHeld_ + "\r\nEvery one of them is in the log.";
    }
    // Counts and first text are reset so that the next unattended period starts empty.
    std::fill(std::begin(held_), std::end(held_), 0);
    firstHeld_.clear();
    return summary;
}

bool Messages::AskConfirm(std::string_view text) {
    // With confirmations switched off the answer is false, and nothing is logged or held.
    if (!switches.confirm) return false;
    if (Unattended()) {
        Hold(MessageLevel::Confirm, text, true);
        // The answer is a default-constructed HeadlessAnswers value, not the answers a
        // StreamMessages was given.
        return HeadlessAnswers{}.confirm;
    }
    std::string shown(text);
    shown += IgnoreHint(MessageLevel::Confirm);
    switch (Dialog(MessageLevel::Confirm, DialogButtons::YesNoIgnore, shown)) {
    case DialogAnswer::Yes:
    case DialogAnswer::Ok:
        return true;
    // Ignore silences later confirmations and also approves this one.
    case DialogAnswer::Ignore:
        switches.confirm = false;
        return true;
    default:
        return false;
    }
}

// Unlike AskConfirm, no switch can silence this question.
bool Messages::AskYesNo(std::string_view text) {
    if (Unattended()) {
        Hold(MessageLevel::Confirm, text, true);
        return HeadlessAnswers{}.yesNo;
    }
    const DialogAnswer a = Dialog(MessageLevel::Confirm, DialogButtons::YesNo, std::string(text));
    return a == DialogAnswer::Yes || a == DialogAnswer::Ok;
}

bool Messages::ShowNote(std::string_view text) {
    if (Unattended()) {
        Hold(MessageLevel::Info, text, true);
        return true;
    }
    // Only an OK answer counts as true.
    return Dialog(MessageLevel::Info, DialogButtons::Ok, std::string(text)) == DialogAnswer::Ok;
}

bool Messages::ConfirmOverwrite(const std::filesystem::path& file) {
    std::error_code ec;
    // A missing file, or one whose existence cannot be checked, needs no question.
    if (!std::filesystem::exists(file, ec)) return true;
    // The safe writer replaces a file through its folder, so a write-protected file would be
    // replaced like any other: its protection is a question even with warnings switched off.
    using std::filesystem::perms;
    const perms mode = std::filesystem::status(file, ec).permissions();
    const bool noWriteBits =
        (mode & (perms::owner_write | perms::group_write | perms::others_write)) == perms::none;
    // A file counts as read-only when no write bit is set or when access says this process cannot
    // write it, such as another user's file with only owner_write set.
    if (noWriteBits || access(file.c_str(), W_OK) != 0) {
        const std::string text = "Specified file \"" + file.filename().string() +
                                 "\" is read-only.\r\nReplace it anyway?";
        if (Unattended()) {
            Hold(MessageLevel::Warning, "Not overwritten (read-only): " + file.string(), true);
            return HeadlessAnswers{}.overwriteReadOnly;
        }
        // readOnly_ lets Dialog tell this question from the plain overwrite question, which uses
        // the same buttons.
        readOnly_ = true;
        const bool yes =
            Dialog(MessageLevel::Warning, DialogButtons::OkCancel, text) == DialogAnswer::Ok;
        readOnly_ = false;
        return yes;
    }
    // Plain overwrites are asked only while warnings are on; the read-only question above does not
    // depend on that switch.
    if (!switches.warning) return true;
    if (Unattended()) {
        Hold(MessageLevel::Warning, "Overwritten: " + file.string(), true);
        return HeadlessAnswers{}.overwrite;
    }
    const std::string text = "Specified file \"" + file.filename().string() +
                             "\" alredy exists.\r\nYou data will overite existing file.\r\n"
                             "If you really want to proceded - click \"OK\" button below. ";
    // Any answer except Cancel lets the write go ahead.
    return Dialog(MessageLevel::Warning, DialogButtons::OkCancel, text) != DialogAnswer::Cancel;
}

bool Messages::InputText(std::string_view caption, std::string_view prompt, std::string& text) {
    if (Unattended()) {
        Hold(MessageLevel::Confirm, prompt, true);
        // Unattended input counts as cancelled and leaves text as it was.
        return false;
    }
    return QueryText(caption, prompt, text);
}

void Messages::Log(std::string_view text) {
    // Once more than kLogLineLimit lines are kept, the whole log is dropped rather than trimmed,
    // before the new lines go in; LogCleared lets a mirror clear as well.
    if (log_.size() > kLogLineLimit) {
        log_.clear();
        LogCleared();
    }
    for (auto& line : MemoLines(text)) {
        if (!reporting_) LineLogged(line);
        log_.push_back(std::move(line));
    }
}

void Messages::ShowProgress(double total, double done) {
    int position = 0;
    if (done >= total)
        position = kProgressMaximum;
    else if (done > 0)
        position = static_cast<int>(std::lround(kProgressMaximum * done / total));
    progressPosition_ = position;
    ProgressPositioned(position);
}

void Messages::BeginProgress(std::string_view title, double maximum) {
    stopPressed_ = false;
    // The progressBar switch is read only here, so changing it takes effect at the next
    // BeginProgress.
    progressShown_ = switches.progressBar;
    progressMaximum_ = maximum;
    progressTitle_ = title;
    if (progressShown_) ProgressWindowChanged(true, progressTitle_, 0, maximum, {});
}

void Messages::UpdateProgress(double value, std::string_view valueText) {
    if (progressShown_)
        ProgressWindowChanged(true, progressTitle_, value, progressMaximum_, valueText);
}

void Messages::EndProgress() {
    if (progressShown_) ProgressWindowChanged(false, progressTitle_, 0, progressMaximum_, {});
    // Cleared so that updates after the end draw nothing.
    progressShown_ = false;
}

StreamMessages::StreamMessages(std::ostream& out, HeadlessAnswers answers)
    : out_(out), answers_(answers) {}

void StreamMessages::Reported(MessageLevel level, std::string_view text) {
    const bool important = level == MessageLevel::Error || level == MessageLevel::Warning;
    // quiet hides information and test reports; errors and warnings are always written.
    if (quiet && !important) return;
    out_ << LevelName(level) << (ReportingRepair() ? " (repair)" : "") << ": " << OneLine(text)
         << '\n'
         << std::flush;
}

void StreamMessages::LineLogged(const std::string& line) {
    // Log lines are written only when verbose is set and quiet is not.
    if (verbose && !quiet) out_ << "Log: " << line << '\n';
}

DialogAnswer StreamMessages::Dialog(MessageLevel level, DialogButtons buttons,
                                    const std::string& text) {
    DialogAnswer answer = DialogAnswer::Ok;
    const char* said = nullptr;
    switch (buttons) {
    case DialogButtons::YesNoIgnore:
        answer = answers_.confirm ? DialogAnswer::Yes : DialogAnswer::No;
        break;
    case DialogButtons::YesNo:
        answer = answers_.yesNo ? DialogAnswer::Yes : DialogAnswer::No;
        break;
    case DialogButtons::OkCancel:
        // Both ConfirmOverwrite questions use these buttons; AskingReadOnly picks which configured
        // answer applies.
        answer = (AskingReadOnly() ? answers_.overwriteReadOnly : answers_.overwrite)
                     ? DialogAnswer::Ok
                     : DialogAnswer::Cancel;
        break;
    case DialogButtons::Ok:
        break;
    // OkIgnore is answered OK, so a stream run never silences a level.
    case DialogButtons::OkIgnore:
        // The report itself was written when it was made.
        return answer;
    }
    said = answer == DialogAnswer::Yes  ? "Yes"
           : answer == DialogAnswer::No ? "No"
           : answer == DialogAnswer::Ok ? "OK"
                                        : "Cancel";
    if (!quiet) {
        std::string body = text;
        const std::string hint = IgnoreHint(level);
        // The Ignore hint is cut off before writing only when the text ends with it exactly.
        if (body.size() >= hint.size() &&
            body.compare(body.size() - hint.size(), hint.size(), hint) == 0)
            body.resize(body.size() - hint.size());
        out_ << LevelName(level) << ": " << OneLine(body) << " [answered " << said << "]\n"
             << std::flush;
    }
    return answer;
}

bool StreamMessages::QueryText(std::string_view caption, std::string_view prompt,
                               std::string& text) {
    if (!quiet) out_ << "Input: " << caption << ": " << prompt << " [kept \"" << text << "\"]\n";
    // Returning false makes InputText act as cancelled; text keeps its value.
    return false;
}

void StreamMessages::ProgressWindowChanged(bool shown, std::string_view title, double value,
                                           double maximum, std::string_view valueText) {}

void DeferredMessages::Reported(MessageLevel level, std::string_view text) {
    // Keeps the repair flag so that Replay can call ShowRepair instead of ShowError.
    entries_.push_back({true, level, std::string(text), ReportingRepair()});
}

void DeferredMessages::LineLogged(const std::string& line) {
    entries_.push_back({false, MessageLevel::Info, line});
}

DialogAnswer DeferredMessages::Dialog(MessageLevel, DialogButtons buttons, const std::string&) {
    // Questions are answered Yes and everything else OK; this object's own switches still decide
    // whether Dialog is reached.
    return buttons == DialogButtons::YesNo || buttons == DialogButtons::YesNoIgnore
               ? DialogAnswer::Yes
               : DialogAnswer::Ok;
}

void DeferredMessages::Replay(Messages& target) {
    for (const Entry& e : entries_) {
        if (!e.report) {
            // Log lines go through target.Log, so the target's line limit and LineLogged hook
            // apply.
            target.Log(e.text);
            continue;
        }
        // Only the repair flag is stored, so damage warnings replay as plain warnings; Info
        // reports take the default branch.
        switch (e.level) {
        case MessageLevel::Error:
            if (e.repair)
                target.ShowRepair(e.text);
            else
                target.ShowError(e.text);
            break;
        case MessageLevel::Warning:
            target.ShowWarning(e.text);
            break;
        case MessageLevel::Test:
            target.ShowTest(e.text);
            break;
        default:
            target.ShowInfo(e.text);
        }
    }
    entries_.clear();
    // This object's own log is cleared too, since its lines have been handed to the target.
    ClearLog();
}

DialogAnswer RecordingMessages::Dialog(MessageLevel level, DialogButtons buttons,
                                       const std::string& text) {
    shown.push_back({level, buttons, text});
    // Scripted answers are used in order; once they run out, questions get Yes and everything else
    // OK.
    if (!scriptedAnswers.empty()) {
        DialogAnswer a = scriptedAnswers.front();
        scriptedAnswers.pop_front();
        return a;
    }
    switch (buttons) {
    case DialogButtons::YesNoIgnore:
    case DialogButtons::YesNo:
        return DialogAnswer::Yes;
    default:
        return DialogAnswer::Ok;
    }
}

bool RecordingMessages::QueryText(std::string_view caption, std::string_view prompt,
                                  std::string& text) {
    // An empty script means cancel and leaves text unchanged.
    if (scriptedInputs.empty()) return false;
    text = scriptedInputs.front();
    scriptedInputs.pop_front();
    return true;
}

std::size_t RecordingMessages::CountShown(MessageLevel level) const {
    std::size_t n = 0;
    for (const auto& s : shown)
        if (s.level == level) ++n;
    return n;
}

// Searches the full shown text, including any Ignore hint appended to it.
bool RecordingMessages::AnyShownContaining(std::string_view fragment) const {
    for (const auto& s : shown)
        if (s.text.find(fragment) != std::string::npos) return true;
    return false;
}

} // namespace morvik
