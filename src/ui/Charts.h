#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

class QCustomPlot;
class QWidget;

namespace morvik::ui {

// A chart of the window: a title row above the plot, drag and wheel zoom, Arial 9 text.
QCustomPlot* NewChart(QWidget* parent, const char* name, const QString& title = {});
void SetChartTitle(QCustomPlot* chart, const QString& title);
QString ChartTitle(QCustomPlot* chart);
// The left axis on a logarithmic or a linear scale.
void SetLogarithmic(QCustomPlot* chart, bool on);

// A model colour (0x00BBGGRR) as a QColor.
inline QColor ModelColour(std::int32_t c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

} // namespace morvik::ui
