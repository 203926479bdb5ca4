/*
 * Checks the text ChartSeriesText builds for one chart series: a fixed header, only the first line
 * of the title, a rule, both axis titles between dashes, then one space-led "x y" line per point,
 * each line ending in CRLF.
 */
#include <gtest/gtest.h>

#include <vector>

#include "analysis/ChartExport.h"

using namespace morvik;

TEST(ChartExport, HeaderAxisTitlesAndPointsWithCrLf) {
    const std::vector<double> x{0, 0.5, 1e-7}, y{1, -2.25, 3e12};
    const std::string text =
        ChartSeriesText("Phase space\nsecond line", "X, [mm]", "Vx, [km/s]", x, y);
    const std::string rule = "-----------------------------------------------";
    EXPECT_EQ(text, "Series Data from Chart:\r\nPhase space\r\n" + rule +
                        "\r\n-- X, [mm] ------- Vx, [km/s] --\r\n" + rule +
                        "\r\n 0 1\r\n 0.5 -2.25\r\n 1E-7 3000000000000\r\n");
}
