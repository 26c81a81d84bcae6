#include "app/printing/print_support.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QRect>
#include <algorithm>

namespace {

QPrinter* printer = nullptr;

void DropPrinter() {
    delete printer;
    printer = nullptr;
}

}  // namespace

QPrinter& CurrentPrinter() {
    if (printer == nullptr) {
        printer = new QPrinter(QPrinter::HighResolution);
        // Gone with the application, while the print system is still there.
        qAddPostRoutine(DropPrinter);
    }
    return *printer;
}

PrinterMetrics ReadPrinterMetrics(const QPrinter& p) {
    // The page layout tells the printable area without starting a job.
    const int resolution = p.resolution();
    const QRect paint = p.pageLayout().paintRectPixels(resolution);
    return {resolution, resolution, paint.width(), paint.height()};
}

QString PrinterFailureText(const QPrinter& p) {
    const QString where = p.outputFileName().isEmpty()
                              ? p.printerName()
                              : QDir::toNativeSeparators(p.outputFileName());
    return QStringLiteral("Could not print to ") + where + QStringLiteral(".");
}

QString PrintedAtText() {
    return QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
}

void DrawPrintFrame(QPainter& canvas, const QRect& rect, int width) {
    canvas.save();
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(Qt::black);
    const int w = std::max(1, std::min({width, rect.width() / 2, rect.height() / 2}));
    const int l = rect.left(), t = rect.top(), r = rect.left() + rect.width(),
              b = rect.top() + rect.height();
    // Four bands rather than a stroked outline: exactly `width` pixels on
    // any device, with no half pixels outside the rectangle.
    canvas.drawRect(QRect(l, t, r - l, w));
    canvas.drawRect(QRect(l, b - w, r - l, w));
    canvas.drawRect(QRect(l, t + w, w, b - t - 2 * w));
    canvas.drawRect(QRect(r - w, t + w, w, b - t - 2 * w));
    canvas.restore();
}
