/*
 * Builds the plain-text export of one chart series and writes it to a file. The text has a header
 * with the title's first line and the axis titles between rule lines, then one x y pair per line.
 * The file is written atomically, and a failure is reported as a message.
 */
#include "analysis/ChartExport.h"

#include <algorithm>

#include "core/Messages.h"
#include "core/text/NumberText.h"
#include "core/text/SafeFile.h"

namespace morvik {

namespace {

constexpr std::string_view kRule = "-----------------------------------------------";

// The first line of a title: a chart title may run over several.
std::string_view FirstLine(std::string_view text) {
    // find_first_of returns npos when there is no line break, and taking the min with size then
    // keeps the whole text.
    return text.substr(0, std::min(text.find_first_of("\r\n"), text.size()));
}

} // namespace

std::string ChartSeriesText(std::string_view title, std::string_view bottomTitle,
                            std::string_view leftTitle, std::span<const double> x,
                            std::span<const double> y) {
    TextWriter out;
    out.Line("Series Data from Chart:");
    out.Line(FirstLine(title));
    out.Line(kRule);
    out.Line("-- " + std::string(bottomTitle) + " ------- " + std::string(leftTitle) + " --");
    out.Line(kRule);
    // Only the common length of the two spans is written, so extra points in the longer span are
    // dropped.
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i)
        out.Line(" " + FormatGeneral(x[i]) + " " + FormatGeneral(y[i]));
    return out.Text();
}

bool SaveChartSeries(const std::filesystem::path& path, std::string_view title,
                     std::string_view bottomTitle, std::string_view leftTitle,
                     std::span<const double> x, std::span<const double> y, Messages& messages) {
    const std::string text = ChartSeriesText(title, bottomTitle, leftTitle, x, y);
    std::string error;
    // On failure the error text from the write is appended to the message, and false is returned.
    if (WriteFileAtomically(path, text, error)) return true;
    messages.ShowError("Unable to write " + path.string() + "\r\n" + error);
    return false;
}

} // namespace morvik
