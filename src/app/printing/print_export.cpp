/*
 * Turns the display window and the result grid into PDF files and an annotated picture without
 * going through a printer. The PDF writers share one path: a temporary file is opened, a writer
 * and painter are set up on it, the caller's lambda draws the pages, and the temporary file
 * replaces the target after both have finished. The drawing itself is left to the forms'
 * RenderPage, which gets the size of the current page in device pixels. The picture starts as the
 * form's own plot image; text fields are attached to it, and a title block and colour legend are
 * then painted where the header panel stands.
 */
#include "app/printing/print_export.h"

#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <functional>

#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "core/survey/header_edit.h"

namespace {

// Dots per inch, so a millimetre is about 23.6 device pixels; the 6.35 mm edge below comes to 150.
constexpr int kPdfResolution = 600;
// A printer's usual unprintable edge; the printouts' own margins come on top.
constexpr double kPdfEdgeMm = 6.35;

// Called once before the painter begins and again between pages. The margins are taken off the
// writer's width() and height(), so callers must read those after this call: A4 landscape leaves
// 284.3 mm, about 6715 pixels across.
void SetPage(QPdfWriter& writer, QPageLayout::Orientation orientation) {
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation,
                                     QMarginsF(kPdfEdgeMm, kPdfEdgeMm, kPdfEdgeMm, kPdfEdgeMm),
                                     QPageLayout::Millimeter));
}

// Draws the pages with `draw` into a PDF at `path`, replacing it only once
// everything was written.
bool WritePdf(const QString& path, const QString& title, QPageLayout::Orientation first,
              const std::function<void(QPdfWriter&, QPainter&)>& draw) {
    // QSaveFile writes beside the target and renames on commit, so each early return below leaves
    // an existing file at the path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    {
        // The inner block makes the painter and then the writer go away before commit(), because
        // the writer still refers to the file.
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
        // Ending the painter is what completes the PDF, so its result is checked before the file
        // may replace the old one.
        if (!canvas.end()) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

// One entry of the colour legend: its sample drawn at `at`, then its text;
// returns the x where the next entry starts.
int LegendEntry(QPainter& p, QPoint at, int height, const QString& text,
                const std::function<void(QPainter&, QRect)>& sample) {
    // The sample is a 12 pixel square centred in the line: a line height of 22 puts it 5 pixels
    // down.
    const QRect box(at.x(), at.y() + (height - 12) / 2, 12, 12);
    sample(p, box);
    const int textX = box.right() + 6;
    // The samples may leave a coloured pen behind, so black is set again before the text.
    p.setPen(Qt::black);
    p.drawText(QRect(textX, at.y(), 1000, height), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The text rectangle is deliberately much wider than needed, so the next start comes from the
    // measured text. With x = 100 the box ends at 111, the text starts at 117, and a text 40
    // pixels wide gives 175.
    return textX + p.fontMetrics().horizontalAdvance(text) + 18;
}

QString FromStd(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

QImage RenderPlotImage(TDisplayForm& display, const velarn::Workspace& workspace, QSize size) {
    QImage image = display.RenderPlot(size);
    // A null image can carry neither text fields nor a painter, so it goes back to the caller
    // unchanged.
    if (image.isNull()) return image;
    const velarn::SurveyHeader& h = workspace.header;
    const velarn::SurveySettings& s = workspace.settings;
    const QString angleUnit = FromStd(s.AngleUnit);
    const QString lengthUnit = FromStd(s.LengthUnit);
    const QString title = QStringLiteral("Hole %1").arg(FromStd(h.holeId));
    QStringList facts;
    facts << QStringLiteral("Client: %1").arg(FromStd(h.client))
          << QStringLiteral("Site: %1").arg(FromStd(h.site))
          << QStringLiteral("Date: %1").arg(FromStd(h.date));
    QStringList units;
    // The stored declination is divided by AngleFactor to reach the display unit, then shown with
    // one decimal.
    units << QStringLiteral("Declination: %1%2")
                 .arg(FromStd(velarn::FormatFixed(h.declination / s.AngleFactor, 1)), angleUnit)
          << QStringLiteral("Lengths in %1, angles in %2").arg(lengthUnit, angleUnit);
    // The text fields are set before the size test below, so a picture that gets no title block
    // still carries them.
    image.setText(QStringLiteral("Title"), title);
    image.setText(QStringLiteral("Description"),
                  (QStringList{title} + facts + units).join(QStringLiteral("; ")));

    // The header panel's place, the scroll offset taken into account.
    const HeaderPanel* header = display.headerPanel();
    const QRect box(header->mapTo(&display, QPoint(0, 0)), header->size());
    // The panel's rectangle is in the form's coordinates and fits the picture only when both have
    // the same size. Under 40 pixels of height the title block is left out.
    if (image.size() != display.size() || box.height() < 40) return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(box, Qt::white);
    const QRect inner = box.adjusted(10, 6, -10, -6);
    // A quarter of the inner height, but at least 18 pixels. A panel 100 high leaves 88 inside and
    // gives lines of 22: title and facts at 0, units at 22, legend at 44.
    const int line = std::max(18, inner.height() / 4);
    QFont big = p.font();
    big.setPointSizeF(12);
    big.setBold(true);
    QFont normal = p.font();
    normal.setPointSizeF(9);
    p.setPen(Qt::black);
    p.setFont(big);
    p.drawText(QRect(inner.left(), inner.top(), inner.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               title);
    const int titleWidth = QFontMetrics(big).horizontalAdvance(title);
    p.setFont(normal);
    p.drawText(QRect(inner.left() + titleWidth + 24, inner.top(), inner.width(), line),
               Qt::AlignLeft | Qt::AlignVCenter, facts.join(QStringLiteral("     ")));
    p.drawText(QRect(inner.left(), inner.top() + line, inner.width(), line),
               Qt::AlignLeft | Qt::AlignVCenter, units.join(QStringLiteral("     ")));

    // What the colours of the views mean.
    QPoint at(inner.left(), inner.top() + 2 * line);
    at.setX(LegendEntry(p, at, line, QStringLiteral("Shot"), [](QPainter& q, QRect r) {
        q.fillRect(r.adjusted(3, 3, -3, -3), plot_colours::kShot);
    }));
    at.setX(LegendEntry(p, at, line, QStringLiteral("Shot outside the magnetic tolerance"),
                        [](QPainter& q, QRect r) {
                            // The outline is a filled 8 pixel square with a 6 pixel one on top,
                            // which leaves a border one pixel wide. The plain shot sample has the
                            // same 6 pixel core.
                            q.fillRect(r.adjusted(2, 2, -2, -2), plot_colours::kFlaggedOutline);
                            q.fillRect(r.adjusted(3, 3, -3, -3),
                                       plot_colours::kShotOutOfTolerance);
                        }));
    at.setX(LegendEntry(p, at, line, QStringLiteral("Smoothed path"), [](QPainter& q, QRect r) {
        q.setPen(QPen(plot_colours::kSmooth, 2));
        q.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
    }));
    LegendEntry(p, at, line, QStringLiteral("Collar reference line"), [](QPainter& q, QRect r) {
        q.setPen(QPen(plot_colours::kAxis, 2));
        q.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
    });
    return image;
}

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
                        // The landscape page must be drawn before the layout changes, and the page
                        // break must come before the grid draws. The width and height passed to
                        // the grid are read afterwards and so are the portrait ones.
                        writer.newPage();
                        grid.RenderPage(canvas, writer.width(), writer.height(), true);
                    });
}
