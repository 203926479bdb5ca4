#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <string_view>

class QCustomPlot;
class QLabel;
class QWidget;

namespace morvik {
class Messages;
class TextWriter;
} // namespace morvik

namespace morvik::ui {

// A chart of the window: a title row above the plot, drag and wheel zoom, Arial 9 text.
QCustomPlot* NewChart(QWidget* parent, const char* name, const QString& title = {});
void SetChartTitle(QCustomPlot* chart, const QString& title);
QString ChartTitle(QCustomPlot* chart);
// The left axis on a logarithmic or a linear scale.
void SetLogarithmic(QCustomPlot* chart, bool on);

// Puts the chart on the clipboard as a picture.
void CopyChart(QCustomPlot* chart);
// Writes a page's text export safely; false, with an error naming the file, when it cannot.
bool SaveText(Messages& messages, const QString& path, const TextWriter& text);
bool SaveText(Messages& messages, const QString& path, std::string_view text);
// The chart with its colour bar beside it as one picture (PNG or BMP by the file name), written
// safely; says "Picture saved to: " and the name.
bool SaveChartWithScale(QCustomPlot* chart, const QLabel* colourBar, const QString& path,
                        Messages& messages);

// A model colour (0x00BBGGRR) as a QColor.
inline QColor ModelColour(std::int32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace morvik::ui
