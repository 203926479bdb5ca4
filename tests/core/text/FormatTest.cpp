/*
 * Tests FormatText, a printf-style formatter that takes a format and a list of arguments and
 * returns the finished string. Its conventions differ from printf: %e gives 14 decimals and a
 * three-digit exponent, a bare %f gives two decimals, %g writes E with an unpadded exponent, and
 * %x is uppercase. Any conversion it cannot satisfy becomes a single '?' while the rest of the
 * text still comes out.
 */
#include "core/text/Format.h"

#include <gtest/gtest.h>

#include <string>

namespace morvik {
namespace {

TEST(Format, ConversionsWidthsAndPrecisions) {
    EXPECT_EQ(FormatText("%e", 100.0), "1.00000000000000E+002");
    EXPECT_EQ(FormatText("%e", 1e-300), "1.00000000000000E-300");
    EXPECT_EQ(FormatText("%e", -1.5e200), "-1.50000000000000E+200");
    EXPECT_EQ(FormatText("%E", 100), "1.00000000000000E+002");
    // The precision of %e counts significant digits: 6 gives 1.23457, which is already 12
    // characters, so no padding is added. 8 gives 1.2345679, and width 15 adds one blank.
    EXPECT_EQ(FormatText("%12.6E|", 1234.5678), "1.23457E+003|");
    EXPECT_EQ(FormatText("[%14.8e]", 0.000123456789), "[1.2345679E-004]");
    EXPECT_EQ(FormatText("[%15.8e]", 1.0), "[ 1.0000000E+000]");

    EXPECT_EQ(FormatText("%f", 3.14159), "3.14");
    EXPECT_EQ(FormatText("[%8.3f]", 3.14159), "[   3.142]");
    EXPECT_EQ(FormatText("[%10.3f]", -2.0), "[    -2.000]");
    // %6f with no precision still gives two decimals, padded to six characters.
    EXPECT_EQ(FormatText("[%6f]", 1.0), "[  1.00]");
    EXPECT_EQ(FormatText("[%08.2f]", -3.5), "[-0003.50]");
    EXPECT_EQ(FormatText("%6.0f", 1234.4), "  1234");

    EXPECT_EQ(FormatText("%g", 0.1), "0.1");
    EXPECT_EQ(FormatText("%g", 1e-5), "1E-5");
    EXPECT_EQ(FormatText("%.3g", 1234.5), "1.23E3");

    EXPECT_EQ(FormatText("%d", 42), "42");
    EXPECT_EQ(FormatText("%D signals", -7), "-7 signals");
    EXPECT_EQ(FormatText("[%5d]", 42), "[   42]");
    EXPECT_EQ(FormatText("[%-5d]", 42), "[42   ]");
    EXPECT_EQ(FormatText("%.3d", 7), "007");
    EXPECT_EQ(FormatText("%05d", -42), "-0042");
    EXPECT_EQ(FormatText("%x", 255), "FF");
    EXPECT_EQ(FormatText("%d", 12345678901LL), "12345678901");

    EXPECT_EQ(FormatText("%s", "abc"), "abc");
    EXPECT_EQ(FormatText("[%-8s]", std::string("abc")), "[abc     ]");
    EXPECT_EQ(FormatText("[%8s]", std::string_view("abc")), "[     abc]");
    EXPECT_EQ(FormatText("%.2s", "abcdef"), "ab");

    EXPECT_EQ(FormatText("100%% done"), "100% done");
    EXPECT_EQ(FormatText("no conversions"), "no conversions");
}

TEST(Format, MessagesWithSeveralArguments) {
    EXPECT_EQ(FormatText("%d: %s = %e [V]", 3, "U1", 1.5), "3: U1 = 1.50000000000000E+000 [V]");
    EXPECT_EQ(FormatText("%5.1f%s @%dions", 12.34, "us", 100), " 12.3us @100ions");
    EXPECT_EQ(FormatText("STOP in routine %s", "Load_Ions"), "STOP in routine Load_Ions");
    EXPECT_EQ(FormatText("%d of %d Ions", {5, 8}), "5 of 8 Ions");
}

// Missing arguments become '?' and extra ones are dropped. An unknown conversion like %q consumes
// no argument, while a refused width like %99999d consumes its argument, so the next %d gets 2.
TEST(Format, BadConversionsBecomeQuestionMarks) {
    EXPECT_EQ(FormatText("%d", 1.5), "?");
    EXPECT_EQ(FormatText("%x", "text"), "?");
    EXPECT_EQ(FormatText("%f|%s", "text", 5), "?|?");
    EXPECT_EQ(FormatText("%d %d", 1), "1 ?");
    EXPECT_EQ(FormatText("%q %d", 1), "? 1");
    EXPECT_EQ(FormatText("abc%"), "abc?");
    EXPECT_EQ(FormatText("abc%5"), "abc?");
    EXPECT_EQ(FormatText("[%99999d] %d", 1, 2), "[?] 2");
    EXPECT_EQ(FormatText("%d", 1, 2, 3), "1");
}

} // namespace
} // namespace morvik
