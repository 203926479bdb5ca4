/*
 * Tests the message layer through two sinks: one that records each dialog it would open and plays
 * back scripted answers, and one that writes everything to a stream. A report goes to the log
 * whatever its switch says; the switch only decides whether a dialog opens. Answering Ignore turns
 * that level's switch off. The tests also cover how questions are answered, how the log is
 * trimmed, progress percentages, and unattended spans that hold dialogs back and sum them up once
 * at the end. Each test builds its own sink, so switches and scripted answers start fresh each
 * time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/Messages.h"

using namespace morvik;

TEST(Messages, ReportsAlwaysLogAndShowOnlyWhenSwitchedOn) {
    RecordingMessages m;
    // All six switches are off here, yet each report below still reaches the log in call order,
    // one entry per report.
    m.switches = {false, false, false, false, false, false};
    m.ShowError("E1");
    m.ShowWarning("W1");
    m.ShowInfo("I1");
    m.ShowTest("T1");
    EXPECT_TRUE(m.shown.empty());
    EXPECT_EQ(m.LogLines(), (std::deque<std::string>{"E1", "W1", "I1", "T1"}));
}

TEST(Messages, DialogTextCarriesTheIgnoreHint) {
    RecordingMessages m;
    m.ShowError("STOP in Load_Ions()\r\nFile not found : x");
    ASSERT_EQ(m.shown.size(), 1u);
    // The hint is added after a blank line and only to the dialog text, and this dialog offers Ok
    // and Ignore.
    EXPECT_EQ(m.shown[0].text, "STOP in Load_Ions()\r\nFile not found : x\r\n\r\n"
                               "Press \"Ignore\" button to awoid further Error Messages.");
    EXPECT_EQ(m.shown[0].buttons, DialogButtons::OkIgnore);
    // The log holds the report without the hint, line by line.
    EXPECT_EQ(m.LogLines(), (std::deque<std::string>{"STOP in Load_Ions()", "File not found : x"}));
}

TEST(Messages, IgnoreSilencesItsOwnLevelOnly) {
    RecordingMessages m;
    // Only the first dialog has a scripted answer. Ignore there turns the warning switch off, so
    // the second warning is logged but not shown. The info level keeps its own switch and still
    // shows, which gives one warning dialog, one info dialog and three log lines.
    m.scriptedAnswers = {DialogAnswer::Ignore};
    m.ShowWarning("first");
    m.ShowWarning("second");
    m.ShowInfo("info");
    EXPECT_FALSE(m.switches.warning);
    EXPECT_EQ(m.CountShown(MessageLevel::Warning), 1u);
    EXPECT_EQ(m.CountShown(MessageLevel::Info), 1u);
    EXPECT_EQ(m.LogLines().size(), 3u);
}

TEST(Messages, AskConfirmAnswers) {
    struct Case {
        bool switchOn;
        DialogAnswer pressed;
        bool expected;
        bool switchAfter;
        std::size_t dialogs;
    };
    // With confirm off no dialog opens and the answer is false. Yes and No answer as pressed.
    // Ignore answers true and also turns the confirm switch off.
    for (const Case c : {Case{false, DialogAnswer::Yes, false, false, 0},
                         Case{true, DialogAnswer::Yes, true, true, 1},
                         Case{true, DialogAnswer::No, false, true, 1},
                         Case{true, DialogAnswer::Ignore, true, false, 1}}) {
        RecordingMessages m;
        m.switches.confirm = c.switchOn;
        m.scriptedAnswers = {c.pressed};
        EXPECT_EQ(m.AskConfirm("Go?"), c.expected);
        EXPECT_EQ(m.switches.confirm, c.switchAfter);
        EXPECT_EQ(m.shown.size(), c.dialogs);
        EXPECT_TRUE(m.LogLines().empty()); // questions are not logged
    }
}

TEST(Messages, YesNoAndNoteCannotBeSilenced) {
    RecordingMessages m;
    // Even with every switch off, yes/no questions and notes open a dialog each, using the
    // scripted answers in order.
    m.switches = {false, false, false, false, false, false};
    m.scriptedAnswers = {DialogAnswer::No, DialogAnswer::Ok};
    EXPECT_FALSE(m.AskYesNo("q"));
    EXPECT_TRUE(m.ShowNote("n"));
    EXPECT_EQ(m.shown.size(), 2u);
    EXPECT_EQ(m.shown[0].text, "q");
}

TEST(Messages, ConfirmOverwrite) {
    const auto dir = std::filesystem::path(testing::TempDir()) / "morvik_overwrite";
    std::filesystem::create_directories(dir);
    const auto file = dir / "out.txt";
    std::ofstream(file) << "x";
    const auto missing = dir / "missing.txt";

    RecordingMessages m;
    // A file that does not exist needs no question.
    EXPECT_TRUE(m.ConfirmOverwrite(missing));
    EXPECT_TRUE(m.shown.empty());

    // The question is a warning-level dialog, and Cancel on it refuses the overwrite.
    m.scriptedAnswers = {DialogAnswer::Cancel};
    EXPECT_FALSE(m.ConfirmOverwrite(file));
    ASSERT_EQ(m.shown.size(), 1u);
    EXPECT_EQ(m.shown[0].text, "Specified file \"out.txt\" alredy exists.\r\n"
                               "You data will overite existing file.\r\n"
                               "If you really want to proceded - click \"OK\" button below. ");
    EXPECT_EQ(m.shown[0].level, MessageLevel::Warning);

    // Ignoring a warning also lets every later overwrite through without asking.
    m.scriptedAnswers = {DialogAnswer::Ignore};
    m.ShowWarning("w");
    // The count stays at two (the first question and the warning) because the warning switch is
    // now off and the overwrite is allowed without a dialog.
    EXPECT_TRUE(m.ConfirmOverwrite(file));
    EXPECT_EQ(m.shown.size(), 2u);
    std::filesystem::remove_all(dir);
}

TEST(Messages, LogIsEmptiedOnceItHoldsMoreThan1024Lines) {
    RecordingMessages m;
    // 1025 lines is one past the limit and all are still kept. The next Log finds the log over
    // 1024 lines, empties it, and keeps only the new line.
    for (int i = 0; i < 1025; ++i)
        m.Log("line");
    EXPECT_EQ(m.LogLines().size(), 1025u);
    m.Log("next");
    EXPECT_EQ(m.LogLines(), (std::deque<std::string>{"next"}));
}

TEST(Messages, ProgressPosition) {
    RecordingMessages m;
    struct Case {
        double total, done;
        int position;
    };
    // The position is done/total as a rounded percentage, held to 0..100. For example 1/3 gives
    // 33, 1/8 = 12.5 gives 13, and a zero total reports 100.
    for (const Case c : {Case{10, 0, 0}, Case{10, -1, 0}, Case{10, 10, 100}, Case{10, 12, 100},
                         Case{3, 1, 33}, Case{8, 1, 13}, Case{0, 0, 100}}) {
        m.ShowProgress(c.total, c.done);
        EXPECT_EQ(m.ProgressPosition(), c.position) << c.total << " " << c.done;
    }
}

TEST(Messages, InputTextKeepsTextWhenCancelled) {
    RecordingMessages m;
    std::string text = "old";
    // With no scripted input the dialog counts as cancelled and the text is left as it was.
    EXPECT_FALSE(m.InputText("Caption", "Prompt", text));
    EXPECT_EQ(text, "old");
    m.scriptedInputs = {"new"};
    EXPECT_TRUE(m.InputText("Caption", "Prompt", text));
    EXPECT_EQ(text, "new");
}

TEST(Messages, HeadlessWritesLevelAndAnswersAsDocumented) {
    std::ostringstream out;
    StreamMessages m(out);
    // The stream gets a level prefix and no Ignore hint, and the default headless answers are Yes.
    m.ShowError("bad\r\nthing");
    EXPECT_TRUE(m.AskConfirm("Proceed?"));
    EXPECT_TRUE(m.AskYesNo("Sure?"));
    const std::string text = out.str();
    EXPECT_NE(text.find("Error: bad"), std::string::npos);
    EXPECT_EQ(text.find("awoid"), std::string::npos);
    EXPECT_NE(text.find("Proceed? [answered Yes]"), std::string::npos);

    // Reports reach the stream even with the dialogs switched off.
    m.switches.error = false;
    m.ShowError("still shown");
    EXPECT_NE(out.str().find("Error: still shown"), std::string::npos);

    std::ostringstream quietOut;
    // Batch answers that are all false make questions answer no, and quiet keeps even that
    // exchange out of the stream.
    StreamMessages quiet(quietOut, HeadlessAnswers{false, false, false});
    quiet.quiet = true;
    quiet.ShowInfo("chatter");
    EXPECT_FALSE(quiet.AskConfirm("Proceed?"));
    EXPECT_EQ(quietOut.str(), "");
}

// A study must not wait for an answer nobody gives: between Begin and End nothing is shown,
// everything is logged, questions get the batch answers, and one summary counts what was held.
TEST(Messages, UnattendedStudyShowsNothingAndSummarisesOnce) {
    RecordingMessages m;
    m.scriptedAnswers = {DialogAnswer::No, DialogAnswer::No};
    // Unattended spans nest: only the outermost End returns the summary.
    m.BeginUnattended();
    m.BeginUnattended(); // a study inside a study
    m.ShowError("PAUSE in routine X\r\nsecond line");
    m.ShowError("again");
    m.ShowWarning("W");
    m.switches.info = false;
    m.ShowInfo("switched off: neither shown nor counted");
    // The batch answer decides, not the scripted No answers, which stay unused.
    EXPECT_TRUE(m.AskYesNo("Terminate ?"));
    EXPECT_TRUE(m.AskConfirm("Proceed?"));
    std::string text = "kept";
    EXPECT_FALSE(m.InputText("Caption", "Name?", text));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(m.EndUnattended(), ""); // the outer study still runs
    m.ShowError("third");
    EXPECT_TRUE(m.shown.empty());
    const std::string summary = m.EndUnattended();
    EXPECT_FALSE(m.Unattended());
    // Seven held messages: three errors (two here, one after the inner End), one warning, and
    // three questions (yes/no, confirm, text input). The info message is missing because its
    // switch is off.
    EXPECT_NE(summary.find("7 messages were not shown"), std::string::npos) << summary;
    EXPECT_NE(summary.find("3 × Error"), std::string::npos) << summary;
    EXPECT_NE(summary.find("1 × Warning"), std::string::npos) << summary;
    EXPECT_NE(summary.find("3 × Confirmation"), std::string::npos) << summary;
    // The line break of the first held message is shown as two spaces.
    EXPECT_NE(summary.find("The first: PAUSE in routine X  second line"), std::string::npos)
        << summary;
    const auto& log = m.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Terminate ?"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Name?"), log.end());
    // Afterwards dialogs show again and the counts start from zero.
    m.ShowError("shown");
    EXPECT_EQ(m.shown.size(), 1u);
    // A new span that holds nothing returns an empty summary.
    m.BeginUnattended();
    EXPECT_EQ(m.EndUnattended(), "");
}

// A repair is an error dialog that says it is a repair, also when a worker thread's reports are
// replayed on the owning thread.
TEST(Messages, RepairsAreErrorsThatSayWhatTheyAre) {
    std::ostringstream out;
    StreamMessages m(out);
    // The deferred sink collects reports on a worker; Replay sends them to m in their order,
    // keeping the repair tag, and leaves ReportingRepair false afterwards.
    DeferredMessages worker;
    worker.ShowRepair("Order will be set to 2");
    worker.ShowError("broken");
    worker.Replay(m);
    EXPECT_FALSE(m.ReportingRepair());
    EXPECT_EQ(out.str(), "Error (repair): Order will be set to 2\nError: broken\n");
    RecordingMessages r;
    // A repair is counted at the Error level.
    r.ShowRepair("mended");
    EXPECT_EQ(r.CountShown(MessageLevel::Error), 1u);
}
