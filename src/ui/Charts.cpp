/*
 * Builds and exports the window's QCustomPlot charts: NewChart puts a title text element in a new
 * top layout row, and SetChartTitle and ChartTitle find it again at layout cell (0,0). The
 * remaining helpers switch the left axis scale, copy a chart to the clipboard, and save text or a
 * combined chart-and-colour-bar picture, reporting failures through Messages.
 */
#include "ui/Charts.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QSaveFile>
#include <qcustomplot.h>

#include "core/Messages.h"
#include "core/text/SafeFile.h"

namespace morvik::ui {

QCustomPlot* NewChart(QWidget* parent, const char* name, const QString& title) {
    auto* chart = new QCustomPlot(parent);
    chart->setObjectName(name);
    chart->setMinimumSize(300, 180);
    chart->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // The new row 0 pushes the axis rect down, so cell (0,0) holds the title that the title
    // helpers look up.
    chart->plotLayout()->insertRow(0);
    chart->plotLayout()->addElement(0, 0, new QCPTextElement(chart, title, QFont("Arial", 9)));
    return chart;
}

void SetChartTitle(QCustomPlot* chart, const QString& title) {
    // If cell (0,0) is not a text element, for example after the layout was rebuilt, nothing
    // changes.
    if (auto* t = qobject_cast<QCPTextElement*>(chart->plotLayout()->element(0, 0)))
        t->setText(title);
}

QString ChartTitle(QCustomPlot* chart) {
    auto* t = qobject_cast<QCPTextElement*>(chart->plotLayout()->element(0, 0));
    return t ? t->text() : QString();
}

void SetLogarithmic(QCustomPlot* chart, bool on) {
    chart->yAxis->setScaleType(on ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
    // The ticker is swapped along with the scale type, so tick labels fall on decades in log mode
    // and on even steps in linear mode.
    if (on)
        chart->yAxis->setTicker(QSharedPointer<QCPAxisTickerLog>::create());
    else
        chart->yAxis->setTicker(QSharedPointer<QCPAxisTicker>::create());
    // A queued replot merges with any other replots requested in the same event loop pass.
    chart->replot(QCustomPlot::rpQueuedReplot);
}

void CopyChart(QCustomPlot* chart) {
    QApplication::clipboard()->setPixmap(chart->toPixmap());
}

bool SaveText(Messages& messages, const QString& path, const TextWriter& text) {
    return SaveText(messages, path, std::string_view(text.Text()));
}

bool SaveText(Messages& messages, const QString& path, std::string_view text) {
    std::string error;
    // WriteFileAtomically fills error on failure, and that text follows the file name in the
    // message.
    if (WriteFileAtomically(path.toStdString(), text, error)) return true;
    messages.ShowError("Unable to write " + path.toStdString() + "\r\n" + error);
    return false;
}

bool SaveChartWithScale(QCustomPlot* chart, const QLabel* colourBar, const QString& path,
                        Messages& messages) {
    const QPixmap plot = chart->toPixmap();
    const QPixmap scale = colourBar ? colourBar->pixmap(Qt::ReturnByValue) : QPixmap();
    // The canvas is as wide as both pictures and as tall as the taller one. For example, a 600x400
    // plot with a 60x300 bar gives a 660x400 picture, with white below the bar.
    QPixmap both(plot.width() + scale.width(), std::max(plot.height(), scale.height()));
    both.fill(Qt::white);
    QPainter p(&both);
    p.drawPixmap(0, 0, plot);
    if (!scale.isNull()) p.drawPixmap(plot.width(), 0, scale);
    p.end();
    // Written beside the target and renamed over it, so a failed save keeps the old picture.
    QSaveFile out(path);
    // Any suffix other than "bmp", in any letter case, including no suffix at all, is written as
    // PNG.
    const char* format =
        QFileInfo(path).suffix().compare("bmp", Qt::CaseInsensitive) == 0 ? "BMP" : "PNG";
    if (!out.open(QIODevice::WriteOnly) || !both.save(&out, format) || !out.commit()) {
        messages.ShowError("Unable to write " + path.toStdString());
        return false;
    }
    messages.ShowInfo("Picture saved to: " + path.toStdString());
    return true;
}

} // namespace morvik::ui
