#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace morvik {

class Messages;

// The text every chart of the window exports ("Series Data from Chart:", its title, the axis
// titles, then one " x y" line per visible point of one series), CR LF line ends.
std::string ChartSeriesText(std::string_view title, std::string_view bottomTitle,
                            std::string_view leftTitle, std::span<const double> x,
                            std::span<const double> y);

// Writes that text to `path` safely; false, with an error message, when it cannot be written.
bool SaveChartSeries(const std::filesystem::path& path, std::string_view title,
                     std::string_view bottomTitle, std::string_view leftTitle,
                     std::span<const double> x, std::span<const double> y, Messages& messages);

} // namespace morvik
