#include "ui/Charts.h"

#include <qcustomplot.h>

namespace morvik::ui {

QCustomPlot* NewChart(QWidget* parent, const char* name, const QString& title) {
    auto* chart = new QCustomPlot(parent);
    chart->setObjectName(name);
    chart->setMinimumSize(300, 180);
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    chart->plotLayout()->insertRow(0);
    chart->plotLayout()->addElement(0, 0, new QCPTextElement(chart, title, QFont("Arial", 9)));
    return chart;
}

void SetChartTitle(QCustomPlot* chart, const QString& title) {
    if (auto* t = qobject_cast<QCPTextElement*>(chart->plotLayout()->element(0, 0)))
        t->setText(title);
}

QString ChartTitle(QCustomPlot* chart) {
    auto* t = qobject_cast<QCPTextElement*>(chart->plotLayout()->element(0, 0));
    return t ? t->text() : QString();
}

void SetLogarithmic(QCustomPlot* chart, bool on) {
    chart->yAxis->setScaleType(on ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    if (on)
        chart->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    else
        chart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    chart->replot(QCustomPlot::rpQueuedReplot);
}

} // namespace morvik::ui
