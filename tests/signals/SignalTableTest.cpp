/*
 * Tests the signal table as the workbench uses it: the registry of kinds with their codes, names
 * and icons, and the removal, retyping and adding of signals with the renumbering and questions
 * they bring. It also covers the text block each signal writes and reads back, the parameter
 * grid's rows and edits, and files of named amplitudes. The fixture supplies sim, a message sink
 * that records shown texts and plays scripted dialog answers, and a folder for files. Add places a
 * signal of a kind key in the next slot after slot 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SignalTestSupport.h"
#include "core/text/LineGrammar.h"
#include "core/text/SafeFile.h"
#include "fields/Field.h"
#include "regions/Region.h"
#include "signals/Signal.h"
#include "workbench/SignalEdits.h"
#include "workbench/SignalValues.h"

using namespace morvik;
using morvik::testing_support::SignalFixture;

namespace {

// Collects the grid row names in their listed order, so comparisons check the order as well as the
// names.
std::vector<std::string> RowNames(const ParameterList& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows.Rows())
        names.push_back(row.name);
    return names;
}

} // namespace

using SignalTable = SignalFixture;

TEST_F(SignalTable, KindsHaveTheirCodesNamesAndIcons) {
    // Each entry holds a kind's key for CreateSignal, its numeric code as SignalType, the created
    // signal's TypeName, and the grid name and tree icon that KindInfo gives for the code.
    struct Kind {
        const char* key;
        int code;
        const char* typeName;
        const char* gridName;
        int icon;
    };
    const Kind kinds[] = {
        {"sConst", 0, "CONSTant", "Constant", 22},
        {"sCosine", 1, "COSine", "COSine", 16},
        {"sSQW", 2, "analog SQuare Wave", "SquareWave", 16},
        {"sWaveForm", 3, "WaveForm", "WaveForm", 16},
        {"sSinglePulse", 4, "SinglePulse", "SinglePulse", 16},
        {"sPeriodicPulses", 5, "PeriodicPulses", "PeriodicPulses", 16},
        {"sDSQW", 6, "Digital Square Wave", "DigitalSQWave", 20},
        {"sPDipole", 7, "Digital Pulsed Dipole", "DigitalPulsedAC", 20},
        {"sDSine", 8, "Digital Sine AC", "DigitalSINeAC", 20},
        {"sDWaveForm", 9, "Digital WaveForm", "DigitalWaveForm", 20},
    };
    // Icons are 22 for the constant, 16 for the analog kinds and 20 for the digital ones.
    // SignalKey maps code 0 to "Const" rather than "sConst", and CreateSignal accepts that key
    // too.
    for (const Kind& k : kinds) {
        const auto s = CreateSignal(k.key);
        EXPECT_EQ(s->SignalType, k.code) << k.key;
        EXPECT_EQ(s->TypeName, k.typeName) << k.key;
        EXPECT_STREQ(KindInfo(k.code).gridName, k.gridName);
        EXPECT_EQ(KindInfo(k.code).treeIcon, k.icon);
        EXPECT_EQ(SignalKey(k.code), k.code == 0 ? "Const" : k.key);
        EXPECT_EQ(CreateSignal(SignalKey(k.code))->SignalType, k.code);
    }
    // Code 10 is past the last kind and maps to "Const". An unknown key and a key in the wrong
    // case both build a constant.
    EXPECT_EQ(SignalKey(10), "Const");
    EXPECT_EQ(CreateSignal("sNothing")->SignalType, 0);
    EXPECT_EQ(CreateSignal("scosine")->SignalType, 0);
    EXPECT_NE(dynamic_cast<TDigitalSINE*>(CreateSignal("sDSine").get()), nullptr);
}

TEST_F(SignalTable, RemovingAUsedSignalAsksAndRenumbersTheFields) {
    // Signals A, B and C take slots 1 to 3. Fields F1 to F4 use signals 1, 2, 3 and 2, and the
    // reference is slot 3.
    for (const char* title : {"A", "B", "C"})
        Add("sCosine").Title = title;
    for (int r : {1, 2, 3, 2}) {
        auto field = std::make_unique<TEField>();
        field->Title = "F" + std::to_string(sim.Fields.Count() + 1);
        field->SignalIndex = r;
        const int slot = sim.Fields.Add(std::move(field));
        // The last field belongs to no region and is named without one.
        if (slot < 4) sim.Regions[0].Fields.push_back(slot);
    }
    sim.Regions[0].Title = "Trap";
    sim.settings.ReferenceSignal = 3;

    // Removing B, which F2 and F4 use, asks first, listing each using field with its region title,
    // empty for F4. The scripted No makes RemoveSignal return false and leaves the signals and
    // fields as they were.
    msgs.scriptedAnswers.push_back(DialogAnswer::No);
    EXPECT_FALSE(RemoveSignal(sim, 2));
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(msgs.shown[0].text,
              "Signal \"B\" is associated with :\r\nField \"F2\" in Region "
              "\"Trap\"\r\nField \"F4\" in Region \"\"\r\nRemove it from simulation?");
    EXPECT_EQ(sim.Signals.Count(), 3);
    EXPECT_EQ(sim.Fields[2].SignalIndex, 2);

    // With no scripted answer left, the same call removes B. C moves down to slot 2, fields on B
    // fall to 0, and fields on C follow it from 3 to 2. The reference moves from 3 to 2 the same
    // way.
    EXPECT_TRUE(RemoveSignal(sim, 2));
    EXPECT_EQ(sim.Signals.Count(), 2);
    EXPECT_EQ(sim.Signals[2].Title, "C");
    const int expected[] = {1, 0, 2, 0};
    for (int f = 1; f <= 4; ++f)
        EXPECT_EQ(sim.Fields[f].SignalIndex, expected[f - 1]) << f;
    EXPECT_EQ(sim.settings.ReferenceSignal, 2);

    // A signal no field uses goes without a question.
    msgs.shown.clear();
    // Slot 3 is the new unused constant. Slot 0 and slot 5, past the table, cannot be removed.
    Add("sConst");
    EXPECT_TRUE(RemoveSignal(sim, 3));
    EXPECT_TRUE(msgs.shown.empty());
    EXPECT_FALSE(RemoveSignal(sim, 0));
    EXPECT_FALSE(RemoveSignal(sim, 5));
}

TEST_F(SignalTable, ChangingTheKindKeepsTheSettings) {
    TASignal& s = Add("sCosine");
    s.Title = "RF";
    s.Amplitude = 50;
    s.SetPeriod(0.8);
    s.SetPhase(45);
    s.parB = 7;
    s.SampleStep = 0.2;
    s.Color = 255;
    // ChangeSignalType takes a grid name. The signal's own kind changes nothing, while another
    // kind replaces the signal and asks for the tree to be redrawn.
    EXPECT_EQ(ChangeSignalType(sim, 1, "COSine"), EditResult::Unchanged);
    EXPECT_EQ(ChangeSignalType(sim, 1, "DigitalSQWave"), EditResult::RefreshTree);

    // The replacement keeps the title, amplitude, period, phase and parB of the old signal.
    const TASignal& changed = sim.Signals[1];
    EXPECT_EQ(changed.SignalType, SignalDigitalSQW);
    EXPECT_EQ(changed.Title, "RF");
    EXPECT_EQ(changed.Amplitude, 50);
    EXPECT_EQ(changed.Period, 0.8);
    EXPECT_EQ(changed.PhaseDeg, 45);
    EXPECT_EQ(changed.parB, 7);
    // Sample step and colour are not carried over.
    EXPECT_EQ(changed.SampleStep, 1.0);
    EXPECT_EQ(changed.Color, 0);

    // A name that is no kind turns the slot into a constant. Slot 2 holds no signal, so changing
    // it is rejected.
    EXPECT_EQ(ChangeSignalType(sim, 1, "no such kind"), EditResult::RefreshTree);
    EXPECT_EQ(sim.Signals[1].SignalType, SignalConst);
    EXPECT_EQ(ChangeSignalType(sim, 2, "COSine"), EditResult::Rejected);

    // The grid's editor hands back the code of the chosen kind.
    SignalEditor editor(sim, 1);
    // Through the editor the kind arrives as its code in text, and 8 is the digital sine.
    EXPECT_EQ(editor.SetParameter("SignalType", "8"), EditResult::RefreshTree);
    EXPECT_EQ(sim.Signals[1].SignalType, SignalDigitalSine);
}

TEST_F(SignalTable, AddSignalCopiesTheSelectedSignal) {
    EXPECT_EQ(AddSignal(sim, 3), 1); // an empty table copies slot 0: a constant
    EXPECT_EQ(sim.Signals[1].SignalType, SignalConst);
    TASignal& wave = Add("sDSine");
    wave.Amplitude = 9;
    wave.IsReference = true;
    // AddSignal copies the signal at the selected slot into the next slot and returns that slot.
    // The copy of slot 2 keeps the kind and amplitude, takes the title "New Signal" and has
    // IsReference cleared.
    EXPECT_EQ(AddSignal(sim, 2), 3);
    const TASignal& copy = sim.Signals[3];
    EXPECT_EQ(copy.SignalType, SignalDigitalSine);
    EXPECT_EQ(copy.Title, "New Signal");
    EXPECT_EQ(copy.Amplitude, 9);
    EXPECT_FALSE(copy.IsReference);
}

using SignalBlock = SignalFixture;

// WriteWB opens with the kind key at the writer's indent, three spaces after Indent, and puts each
// setting three spaces deeper. It closes with end at the outer indent. Only Title, Amplitude and
// Period differ from a new cosine here.
TEST_F(SignalBlock, WritesOnlyLinesThatDifferFromTheDefaults) {
    TASignal& s = Add("sCosine");
    s.Title = "RF";
    s.Amplitude = 100;
    s.SetPeriod(0.5);
    TextWriter out;
    out.Indent();
    s.WriteWB(out);
    // Width and stop time are compared in their file units and so always written.
    EXPECT_EQ(out.Text(), "   Signal = sCosine\r\n"
                          "      Title = RF\r\n"
                          "      Amplitude [Volt] = 100\r\n"
                          "      Period    [us]   = 0.5\r\n"
                          "      PulseWidth [us]  = 100\r\n"
                          "      TimeStop   [us]  = 1000000\r\n"
                          "   end\r\n");
}

// Every kind, with every field its block carries changed from the default, reads back the same.
TEST_F(SignalBlock, RoundTripKeepsEveryField) {
    // The file holds a count of 3 with a title, then the samples 0.5, −2 and 7. Both waveform
    // kinds load it, so their file name, samples and the values derived from them take part in the
    // round trip.
    WriteFile("wave.wf", "3 from file\r\n0.5\r\n-2\r\n7\r\n");
    for (int code = 0; code < kSignalKindCount; ++code) {
        auto s = CreateSignal(KindInfo(code).key);
        if (code == SignalWF || code == SignalDigitalWF)
            ASSERT_TRUE(s->Load_WFdata(folder / "wave.wf", msgs));
        s->Title = "Signal " + std::to_string(code);
        s->Color = 0x00FF00;
        s->Amplitude = -12.5;
        s->Offset = 0.75;
        s->SetPeriod(0.125);
        s->SetPhase(-30);
        s->SetPulseWidthNs(250);
        s->SetTimeStartMs(0.002);
        s->SetTimeStopMs(3.5);
        s->VoltageScan = true;
        s->SetScanTstartMs(0.01);
        s->SetScanTstepNs(400);
        s->SetPeriodStepNs(2.5);
        s->SetPulseEdgeNs(20);
        s->SetVoltageStepMV(250);
        s->Nwaves = 4;
        s->parA = 12;
        s->parB = -3;
        s->parC = 3;
        s->Fac_Frf = 0.25;
        s->SetSampleStep(0.04);
        s->Ntimes = 6;
        s->SplineType = CubicSpline;
        s->ReversePlay = s->Normalized = s->Optimize = true;

        TextWriter out;
        s->WriteWB(out);
        const std::string text = out.Text();
        const auto lines = SplitLines(text);
        // The first line names the kind. Reading builds a signal of that key and feeds it the
        // remaining lines until ReadWBLine hands back end, which must happen for the block to be
        // complete.
        const KeyValueLine header = SplitLine(lines.front());
        ASSERT_EQ(header.key, "Signal");
        auto r = CreateSignal(header.value);
        std::string key;
        for (std::size_t i = 1; i < lines.size() && key != "end"; ++i)
            key = r->ReadWBLine(lines[i], folder, msgs);
        EXPECT_EQ(key, "end");

        SCOPED_TRACE(text);
        EXPECT_EQ(r->SignalType, code);
        EXPECT_EQ(r->Title, s->Title);
        EXPECT_EQ(r->Color, s->Color);
        EXPECT_EQ(r->Amplitude, s->Amplitude);
        // Reading also sets InitialAmplitude to the amplitude that was read.
        EXPECT_EQ(r->InitialAmplitude, s->Amplitude);
        EXPECT_EQ(r->Offset, s->Offset);
        EXPECT_EQ(r->Period, s->Period);
        EXPECT_DOUBLE_EQ(r->Omega, s->Omega);
        EXPECT_DOUBLE_EQ(r->PhaseDeg, s->PhaseDeg);
        EXPECT_DOUBLE_EQ(r->PulseWidth, s->PulseWidth);
        EXPECT_DOUBLE_EQ(r->TimeStart, s->TimeStart);
        EXPECT_DOUBLE_EQ(r->TimeStop, s->TimeStop);
        EXPECT_EQ(r->VoltageScan, s->VoltageScan);
        EXPECT_DOUBLE_EQ(r->ScanTstart, s->ScanTstart);
        EXPECT_DOUBLE_EQ(r->ScanTstep, s->ScanTstep);
        EXPECT_DOUBLE_EQ(r->PeriodStep, s->PeriodStep);
        EXPECT_DOUBLE_EQ(r->PulseEdge, s->PulseEdge);
        EXPECT_DOUBLE_EQ(r->VoltageStep, s->VoltageStep);
        EXPECT_EQ(r->Nwaves, s->Nwaves);
        EXPECT_EQ(r->parA, s->parA);
        EXPECT_EQ(r->parB, s->parB);
        EXPECT_EQ(r->parC, s->parC);
        EXPECT_EQ(r->Fac_Frf, s->Fac_Frf);
        EXPECT_EQ(r->SampleStep, s->SampleStep);
        EXPECT_EQ(r->Ntimes, s->Ntimes);
        EXPECT_EQ(r->SplineType, s->SplineType);
        EXPECT_EQ(r->ReversePlay, s->ReversePlay);
        EXPECT_EQ(r->Normalized, s->Normalized);
        EXPECT_EQ(r->Optimize, s->Optimize);
        EXPECT_EQ(r->FileName, s->FileName);
        EXPECT_EQ(r->Nsamples, s->Nsamples);
        EXPECT_EQ(r->Samples, s->Samples);
        EXPECT_EQ(r->SplineY2, s->SplineY2);
    }
    // No line of any kind's block raised an error message.
    EXPECT_EQ(msgs.CountShown(MessageLevel::Error), 0u);
}

TEST_F(SignalBlock, LineRules) {
    WriteFile("w.wf", "2 FileTitle\n1\n2\n");
    TASignal& s = Add("sWaveForm");
    s.SetPeriod(3);
    const char* lines[] = {
        "FileName =C:\\elsewhere\\w.wf", // only the file-name part counts
        "Title = Block title",           // a later title wins over the file's
        "Period [us] = 0",               // ignored: periods stay positive
        "period = 5",                    // keys are compared exactly
        "Amplitude [Volt] = 12V",        // unparsable numbers read as 0
        "Offset [Volt] = 1,5 ; comment",
        "VoltageScan = 1",
        "Optimize = false",
        "SampleStep [us] = -1",
        "TimeStop [us] = 2",
    };
    for (const char* line : lines)
        s.ReadWBLine(line, folder, msgs);
    // FileName loads w.wf from the test folder by its bare name, giving 2 samples, and the Title
    // line after it replaces the file's title. "12V" reads as 0, and "1,5" before the comment
    // reads as 1.5.
    EXPECT_EQ(s.FileName, "w.wf");
    EXPECT_EQ(s.Nsamples, 2);
    EXPECT_EQ(s.Title, "Block title");
    EXPECT_EQ(s.Period, 3);
    EXPECT_EQ(s.Amplitude, 0);
    EXPECT_EQ(s.Offset, 1.5);
    EXPECT_TRUE(s.VoltageScan);
    EXPECT_FALSE(s.Optimize);
    // SampleStep −1 is refused like the zero period, so the default 1 stays. TimeStop [us] = 2 is
    // stored as 2000.
    EXPECT_EQ(s.SampleStep, 1);
    EXPECT_EQ(s.TimeStop, 2000);
    // The end key comes back trimmed but in its own case. Description is a further key for the
    // title.
    EXPECT_EQ(s.ReadWBLine("  End  ", folder, msgs), "End");
    s.ReadWBLine("Description = Other", folder, msgs);
    EXPECT_EQ(s.Title, "Other");
}

using SignalParameters = SignalFixture;

TEST_F(SignalParameters, RowsOfEachKind) {
    // Every kind lists these six rows first, then its own rows in order.
    const std::vector<std::string> base = {"Title", "SignalType",    "Optimize",
                                           "Color", "Amplitude [V]", "TimeStart [ms]"};
    auto with = [&base](std::vector<std::string> own) {
        std::vector<std::string> all = base;
        all.insert(all.end(), own.begin(), own.end());
        return all;
    };
    const std::vector<std::string> periodic = {"Offset [V]", "TimeStop [ms]", "Period [us]",
                                               "Frequency [MHz]", "Phase [deg]"};
    struct Expected {
        const char* key;
        std::vector<std::string> own;
    };
    std::vector<Expected> kinds = {
        {"sConst", {"TimeStop [ms]", "RefPeriod [us]", "VoltageScan"}},
        {"sCosine", periodic},
        {"sWaveForm",
         {"Offset [V]", "TimeStop [ms]", "FileName", "Total Samples", "Duration [ms]", "Average",
          "Max-Min", "Normalized", "SampleStep [us]", "SampleFrequency [MHz]", "Ntimes",
          "SplineType", "ReversePlay"}},
        {"sSinglePulse", {"Offset [V]", "RefPeriod [us]", "PulseWidth [ns]", "PulseEdge [ns]"}},
        {"sPeriodicPulses", periodic},
        {"sDSQW",
         {"Offset [V]", "Period [us]", "Frequency [MHz]", "Phase [deg]", "DDS", "PeriodStep [ns]",
          "NWaves"}},
        {"sPDipole", {"Offset [V]", "ParA [DDSsteps]", "ParB [DDSsteps]", "ParC [Periods]"}},
        {"sDSine", {"Offset [V]", "Phase [deg]", "Fac_Frf"}},
        {"sDWaveForm",
         {"Offset [V]", "Period [us]", "Frequency [MHz]", "FileName", "Total Samples", "Average",
          "Max-Min", "Normalized", "DDS", "PeriodStep [ns]"}},
    };
    // The cosine adds VoltageScan after the periodic rows. The periodic pulses add width, edge and
    // VoltageScan.
    kinds[1].own.push_back("VoltageScan");
    kinds[4].own.insert(kinds[4].own.end(), {"PulseWidth [ns]", "PulseEdge [ns]", "VoltageScan"});
    for (const Expected& k : kinds) {
        ParameterList rows;
        CreateSignal(k.key)->ListParameters(rows, sim);
        EXPECT_EQ(RowNames(rows), with(k.own)) << k.key;
    }

    // With VoltageScan on, the editor lists the three scan rows after VoltageScan, last in the
    // grid and under their own category. The frequency row of a new cosine shows 1.
    TASignal& s = Add("sCosine");
    s.VoltageScan = true;
    ParameterList rows;
    SignalEditor(sim, 1).ListParameters(rows);
    const auto names = RowNames(rows);
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()),
              (std::vector<std::string>{"VoltageScan", "VoltageStep [mV]", "ScanTstart [ms]",
                                        "ScanTstep [ns]"}));
    EXPECT_EQ(rows.Find("ScanTstep [ns]")->category, "b. Voltage Scan Parameters");
    EXPECT_EQ(rows.Find("Frequency [MHz]")->value, ParameterRow::Value(1.0));

    // The DDS row shows the run's StepsPerPeriod as text.
    ParameterList digital;
    sim.run.StepsPerPeriod = 64;
    CreateSignal("sDSQW")->ListParameters(digital, sim);
    EXPECT_EQ(digital.Find("DDS")->value, ParameterRow::Value(std::string("64")));
}

TEST_F(SignalParameters, EditsReportWhatChanged) {
    TASignal& s = Add("sWaveForm");
    struct Edit {
        const char* name;
        const char* text;
        EditResult result;
    };
    // The edits run in order on one waveform signal, each seeing the state the last one left. A
    // number equal to the current value is Unchanged even when written differently, and text that
    // is no number is Rejected. Rows that change other rows (period, frequency, sample frequency,
    // VoltageScan, Ntimes) ask for a row refresh.
    const Edit edits[] = {
        {"Amplitude [V]", "5", EditResult::Changed},
        {"Amplitude [V]", "5.0", EditResult::Unchanged},
        {"Amplitude [V]", "five", EditResult::Rejected},
        {"Period [us]", "2", EditResult::RefreshRows},
        {"Period [us]", "0", EditResult::Rejected},
        {"Frequency [MHz]", "4", EditResult::RefreshRows},
        {"SampleFrequency [MHz]", "10", EditResult::RefreshRows},
        {"Phase [deg]", "450", EditResult::Changed},
        {"Phase [deg]", "90", EditResult::Unchanged},
        {"PulseWidth [ns]", "300", EditResult::Changed},
        {"TimeStop [ms]", "2", EditResult::Changed},
        {"VoltageStep [mV]", "20", EditResult::Changed},
        {"VoltageScan", "True", EditResult::RefreshRows},
        {"VoltageScan", "true", EditResult::RefreshRows}, // only "True" switches on
        {"Normalized", "True", EditResult::Changed},
        {"SplineType", "CubicSpline", EditResult::Changed},
        {"Ntimes", "3", EditResult::RefreshRows},
        {"ParC [Periods]", "0", EditResult::Rejected},
        {"ParC [Periods]", "4", EditResult::Changed},
        {"ParA [DDSsteps]", "-1", EditResult::Rejected},
        {"Title", "Drive", EditResult::RefreshTree},
        {"Title", "DRIVE", EditResult::Unchanged}, // letter case alone is no new name
        {"Description", "drive", EditResult::Unchanged},
        {"Title", "Drive", EditResult::Unchanged},
        {"Color", "255", EditResult::Changed},
        {"Unknown", "1", EditResult::Unchanged},
    };
    for (const Edit& e : edits)
        EXPECT_EQ(s.SetParameter(e.name, e.text), e.result) << e.name << " = " << e.text;
    // Frequency 4 left Period at 1/4 and SampleFrequency 10 left SampleStep at 0.1. Phase 450° was
    // stored as 90°, so the later 90 changed nothing, and 300 ns and 20 mV were stored as 0.3 and
    // 0.02. VoltageScan ends off after "true", and ParC 0 was refused while 4 was kept. The title
    // keeps its first spelling because the case-only edits changed nothing.
    EXPECT_EQ(s.Amplitude, 5);
    EXPECT_DOUBLE_EQ(s.Period, 0.25);
    EXPECT_DOUBLE_EQ(s.SampleStep, 0.1);
    EXPECT_DOUBLE_EQ(s.PhaseDeg, 90);
    EXPECT_DOUBLE_EQ(s.PulseWidth, 0.3);
    EXPECT_EQ(s.TimeStop, 2000);
    EXPECT_DOUBLE_EQ(s.VoltageStep, 0.02);
    EXPECT_FALSE(s.VoltageScan);
    EXPECT_EQ(s.SplineType, CubicSpline);
    EXPECT_EQ(s.Ntimes, 3);
    EXPECT_EQ(s.parC, 4u);
    EXPECT_EQ(s.Title, "Drive");
    EXPECT_EQ(s.Color, 255);
}

using SignalValues = SignalFixture;

// Each signal from slot 1 on is written as its title and amplitude in exponent form, with 14
// decimals and a signed three-digit exponent. Slot 0 is not written.
TEST_F(SignalValues, SaveWritesEveryAmplitude) {
    Add("sCosine").Title = "RF";
    Add("sConst").Title = "Lens";
    sim.Signals[1].Amplitude = 100;
    sim.Signals[2].Amplitude = -2.5;
    ASSERT_TRUE(SaveSignalValues(sim, folder / "values.txt"));
    std::string text, error;
    ASSERT_TRUE(ReadTextFile(folder / "values.txt", text, error));
    EXPECT_EQ(text, "Signal values:\r\n"
                    " RF = 1.00000000000000E+002\r\n"
                    " Lens = -2.50000000000000E+000\r\n");
}

// Lines match titles regardless of case and of spaces around =. rf = 120 and LENS=7 differ from
// the current 0s and count, while Exit's 7 equals its amplitude and is skipped, as are unknown
// titles and the unreadable x for Lens. One question lists both matches, and both are applied
// while slot 0 stays at 0.
TEST_F(SignalValues, LoadAppliesMatchingDifferentAmplitudesAfterAsking) {
    Add("sCosine").Title = "RF";
    Add("sConst").Title = "Lens";
    Add("sConst").Title = "Exit";
    sim.Signals[3].Amplitude = 7;
    const auto path = WriteFile("v.txt", "Signal values:\r\n rf = 120\r\nLENS=7\r\n"
                                         " Exit = 7\r\n No signal = 5\r\n Other = 1\r\n"
                                         " Lens = x\r\n");
    EXPECT_EQ(LoadSignalValues(sim, path), 2);
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(msgs.shown[0].text, "2 Matching Signals found: RF= 120\r\nLens= 7\r\n\r\nUpdate?");
    EXPECT_EQ(sim.Signals[1].Amplitude, 120);
    EXPECT_EQ(sim.Signals[2].Amplitude, 7);
    EXPECT_EQ(sim.Signals[3].Amplitude, 7);
    EXPECT_EQ(sim.Signals[0].Amplitude, 0);
    EXPECT_EQ(msgs.LogLines().front(), "2 Signals updated: RF= 120");

    // Declining changes nothing; a file without news says so.
    msgs.scriptedAnswers.push_back(DialogAnswer::No);
    // The scripted No returns 0 and keeps RF at 120. Loading the first file again finds nothing
    // new, since every amplitude now matches, and a single message says so.
    const auto other = WriteFile("w.txt", "Signal values:\r\n RF = 1\r\n");
    EXPECT_EQ(LoadSignalValues(sim, other), 0);
    EXPECT_EQ(sim.Signals[1].Amplitude, 120);
    msgs.shown.clear();
    EXPECT_EQ(LoadSignalValues(sim, path), 0);
    ASSERT_EQ(msgs.shown.size(), 1u);
    EXPECT_EQ(msgs.shown[0].text.rfind("No Matching or Different Signals found.", 0), 0u);
}
