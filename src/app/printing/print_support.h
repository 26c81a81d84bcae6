#pragma once
// The program's printer and what the printouts share: its metrics, the
// printed time stamp and the black frames.

#include <QString>

class QPainter;
class QPrinter;
class QRect;

// The printer that Print, Print Setup and the preview use. Made on first use
// (high resolution) and kept until the application ends.
QPrinter& CurrentPrinter();

// Resolution and printable area of a printer, in its device pixels.
struct PrinterMetrics {
    int dpiX = 0;
    int dpiY = 0;
    int pageWidth = 0;
    int pageHeight = 0;
};
PrinterMetrics ReadPrinterMetrics(const QPrinter& printer);

// The message for a printer that would not start a document.
QString PrinterFailureText(const QPrinter& printer);

// The current date and time in the user's short format.
QString PrintedAtText();

// Frames `rect` with a solid black pen of `width` device pixels drawn inside
// it; the canvas's pen and brush are kept.
void DrawPrintFrame(QPainter& canvas, const QRect& rect, int width);
