/*
 * Turns the windows' own page drawing into PDF files. Both public functions go through WritePdf,
 * which owns the file, writer and painter and calls back a function that draws the pages. Page
 * content and order thus stay with the caller, while setup, failure and commit are handled in one
 * place.
 */
#include "print_export.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <functional>

#include "display_form.h"
#include "grid_form.h"

namespace {

constexpr int kPdfResolution = 600;
// A printer's usual unprintable edge; the printouts' own margins come on top.
constexpr double kPdfEdgeMm = 6.35;

// At 600 dots per inch a portrait page leaves about 197.3 mm, or roughly 4660 pixels, between the
// side edges.
void SetPage(QPdfWriter& writer, QPageLayout::Orientation orientation) {
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation,
                                     QMarginsF(kPdfEdgeMm, kPdfEdgeMm, kPdfEdgeMm, kPdfEdgeMm),
                                     QPageLayout::Millimeter));
}

// Draws the pages with `draw` into a PDF at `path`, replacing it only once
// everything was written.
bool WritePdf(const QString& path, const QString& title, QPageLayout::Orientation first,
              const std::function<void(QPdfWriter&, QPainter&)>& draw) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    {
        // The writer and painter live in this block so that both are gone, and the PDF is
        // complete, before the commit; the painter, declared later, goes first.
        QPdfWriter writer(&file);
        writer.setResolution(kPdfResolution);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Velarn"));
        SetPage(writer, first);
        QPainter canvas;
        if (!canvas.begin(&writer)) {
            file.cancelWriting();
            return false;
        }
        draw(writer, canvas);
        if (!canvas.end()) {
            file.cancelWriting();
            return false;
        }
    }
    // Puts the finished file at the path; false when that or an earlier write failed.
    return file.commit();
}

}  // namespace

bool WriteDisplayPdf(TDisplayForm& display, const QString& path) {
    return WritePdf(path, display.windowTitle(), QPageLayout::Landscape,
                    [&display](QPdfWriter& writer, QPainter& canvas) {
                        display.RenderPage(canvas, writer.width(), writer.height(), true);
                    });
}

bool WriteReportPdf(TDisplayForm& display, TGridForm& grid, const QString& path) {
    return WritePdf(path, display.windowTitle(), QPageLayout::Landscape,
                    [&display, &grid](QPdfWriter& writer, QPainter& canvas) {
                        display.RenderPage(canvas, writer.width(), writer.height(), true);
                        // The new layout takes effect from the next page on.
                        SetPage(writer, QPageLayout::Portrait);
                        // The painter stays active across the page change; the size is read again
                        // because portrait swaps width and height.
                        writer.newPage();
                        grid.RenderPage(canvas, writer.width(), writer.height(), true);
                    });
}
