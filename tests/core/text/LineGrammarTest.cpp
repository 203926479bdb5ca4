/*
 * Tests the helpers for line-oriented model files. They split "key [unit] = value ; comment"
 * lines, recognise the end keyword, read numbers with either a point or a decimal comma, and read
 * integers and flags. They also split tokens and lines and read whole files under a size limit.
 * Failed parses leave the target unchanged, and failed file reads leave the output text unchanged.
 */
#include "core/text/LineGrammar.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace morvik {
namespace {

TEST(LineGrammar, SplitLineFollowsTheBlockGrammar) {
    struct Case {
        std::string line, key, value;
    };
    // The key stops at a blank, '[' or '.', and a line without '=' yields only a key. The value
    // runs from the first '=' to the first ';' and is trimmed. A ';' before any '=' empties both
    // parts.
    const std::vector<Case> cases = {
        {"Period    [us]   = 2 ; comment", "Period", "2"},
        {"   Amplitude [Volt] = 5", "Amplitude", "5"},
        {"Offset    [Volt] = ", "Offset", ""},
        {"X.Y = 1", "X", "1"},
        {"; only a comment = 3", "", ""},
        {"", "", ""},
        {"   end   ", "end", ""},
        {"Settings", "Settings", ""},
        {"WorkBench = My bench ; the whole model", "WorkBench", "My bench"},
        {"Name = a = b", "Name", "a = b"},
        {"Key=va;lue", "Key", "va"},
        {"\tKey\t=\tvalue with blanks  \r", "Key", "value with blanks"},
        {"= 5", "", "5"},
    };
    for (const auto& c : cases) {
        const KeyValueLine parsed = SplitLine(c.line);
        EXPECT_EQ(parsed.key, c.key) << '"' << c.line << '"';
        EXPECT_EQ(parsed.value, c.value) << '"' << c.line << '"';
    }
}

// The text must be exactly three letters, with no trimming: " end" is refused, so callers pass an
// already trimmed key.
TEST(LineGrammar, EndMatchesInAnyLetterCaseOnly) {
    for (const char* key : {"end", "END", "End", "eNd"})
        EXPECT_TRUE(IsEnd(key)) << key;
    for (const char* key : {"", "en", "ends", "endx", " end", "Ende"})
        EXPECT_FALSE(IsEnd(key)) << key;
}

TEST(LineGrammar, NumbersReadWithPointOrFirstComma) {
    struct Case {
        std::string text;
        double value;
    };
    // A comma works as the decimal point, blanks and tabs around the number are allowed, and the
    // denormal 4.9e-324 is accepted.
    const std::vector<Case> cases = {
        {"1,5", 1.5},       {" 2.5e3 ", 2500.0}, {"-.5", -0.5},
        {"+3", 3.0},        {"1E-5", 1e-5},      {"7.", 7.0},
        {"-0,25E2", -25.0}, {"\t12\t", 12.0},    {"4.9e-324", 4.9e-324},
    };
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_TRUE(TryParseDouble(c.text, value)) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        EXPECT_EQ(ParseDouble(c.text, 99.0), c.value) << '"' << c.text << '"';
    }
}

TEST(LineGrammar, UnparsableNumbersKeepTheTargetOrGiveTheFallback) {
    // Refused inputs include a comma together with a point, a second comma, inf, nan, hex, and the
    // out-of-range 1e400.
    for (const char* text : {"", "   ", "abc", "12abc", "1 2", "1,000.5", "1,5,0", "inf", "nan",
                             "0x10", "1e400", "+-1", "--1", "1e", ",", "."}) {
        double value = 42.0;
        EXPECT_FALSE(TryParseDouble(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 42.0) << '"' << text << '"';
        EXPECT_EQ(ParseDouble(text), 0.0) << '"' << text << '"';
        EXPECT_EQ(ParseDouble(text, -3.0), -3.0) << '"' << text << '"';
    }
}

TEST(LineGrammar, IntegersAcceptIntegralNumberTexts) {
    struct Case {
        std::string text;
        int value;
    };
    // Any number text with an integral value inside int is accepted, so "1e3" gives 1000 and "2,0"
    // gives 2. "3.5", 2147483648 and 1e10 are refused.
    const std::vector<Case> accepted = {
        {"42", 42},
        {" -7 ", -7},
        {"+3", 3},
        {"3.0", 3},
        {"1e3", 1000},
        {"2,0", 2},
        {"-2147483648", INT_MIN},
        {"2147483647", INT_MAX},
    };
    for (const auto& c : accepted) {
        int value = -1;
        EXPECT_TRUE(TryParseInt(c.text, value)) << '"' << c.text << '"';
        EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
    for (const char* text : {"3.5", "2147483648", "-2147483649", "1e10", "x", "", "+-2", "7 8"}) {
        int value = 5;
        EXPECT_FALSE(TryParseInt(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 5) << '"' << text << '"';
        EXPECT_EQ(ParseInt(text), 0) << '"' << text << '"';
    }
}

TEST(LineGrammar, FlagsAreTrueOnlyForLeadingTOrOne) {
    struct Case {
        std::string text;
        bool value;
    };
    // Only the first non-blank character decides: T, t or 1 gives true. So "10" is true and "-1"
    // is false.
    const std::vector<Case> cases = {
        {"T", true},        {"true", true},   {"1", true},   {" t", true},
        {"TRUE ; x", true}, {"F", false},     {"0", false},  {"yes", false},
        {"", false},        {"false", false}, {"-1", false}, {"10", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseFlag(c.text), c.value) << '"' << c.text << '"';
}

TEST(LineGrammar, TokensSplitAtBlanksCommasTabsAndEquals) {
    using Tokens = std::vector<std::string>;
    // Blanks, commas, tabs, '=' and '\r' all separate tokens. A run of them counts as one
    // separator, and no empty tokens appear.
    EXPECT_EQ(SplitTokens("1, 2  3\t4=5"), (Tokens{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(SplitTokens(",,a,,b  "), (Tokens{"a", "b"}));
    EXPECT_EQ(SplitTokens("  100 2 150\r"), (Tokens{"100", "2", "150"}));
    EXPECT_EQ(SplitTokens(" , \t = "), Tokens{});
    EXPECT_EQ(SplitTokens(""), Tokens{});
}

TEST(LineGrammar, LinesSplitAtAnyLineEnd) {
    using Lines = std::vector<std::string_view>;
    // "\r\n", "\n" and "\r" each end a line. A final terminator adds no empty line, but "\n\r"
    // counts as two ends with an empty line between.
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
    EXPECT_EQ(SplitLines("a\r\n"), (Lines{"a"}));
    EXPECT_EQ(SplitLines("a\r"), (Lines{"a"}));
    EXPECT_EQ(SplitLines("a\n\nb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(SplitLines("a\n\rb"), (Lines{"a", "", "b"}));
    EXPECT_EQ(SplitLines("\r\n\r\n"), (Lines{"", ""}));
    EXPECT_EQ(SplitLines(""), Lines{});
}

// Each test gets its own folder named from the random seed and the test name, removed in TearDown.
// Write stores the content in binary mode, so "\r\n" reaches the file unchanged.
class LineGrammarFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("morvik_linegrammar_" +
                   std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::filesystem::path Write(const std::string& name, const std::string& content) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::filesystem::path folder_;
};

TEST_F(LineGrammarFile, ReadsWholeFileUpToTheLimit) {
    const auto path = Write("model.wb8", "Version x\r\nEND\r\n");
    std::string text = "old", error;
    // The content is exactly 16 bytes, so a limit equal to the size is accepted and "old" is
    // replaced.
    ASSERT_TRUE(ReadTextFile(path, text, error, 16));
    EXPECT_EQ(text, "Version x\r\nEND\r\n");
}

TEST_F(LineGrammarFile, RefusesLargeMissingAndFolderPathsLeavingOutputAlone) {
    const auto path = Write("big.wb8", std::string(100, 'x'));
    struct Case {
        std::filesystem::path path;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        {path, "limit of 99 bytes"},
        {folder_ / "missing.wb8", "not found"},
        {folder_, "not a regular file"},
    };
    for (const auto& c : cases) {
        std::string text = "old", error;
        EXPECT_FALSE(ReadTextFile(c.path, text, error, 99)) << c.path;
        EXPECT_EQ(text, "old");
        EXPECT_NE(error.find(c.fragment), std::string::npos) << error;
    }
}

} // namespace
} // namespace morvik
