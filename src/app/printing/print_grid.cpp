/*
 * Prints the result grid by scaling its screen measurements to the resolution of the canvas's
 * device. Row heights, line height and page height go into a metrics record, PaginateGrid turns
 * that into a list of page positions, and the drawing loop follows the list without working out
 * breaks itself. Cell text comes from the cell model, while widths and the font come from the
 * table view. Row and column 0 of the model are special: row 0 holds the column titles and column
 * 0 is not printed.
 */
#include "app/printing/print_grid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTableView>

#include "app/printing/print_support.h"
#include "app/survey/grid_cells.h"
#include "core/common/messages.h"
#include "core/geometry/print_layout.h"

namespace {

// Used for the page heading and the table cells alike; just the bold setting differs between them.
constexpr int kHeaderPointSize = 8;

// Device pixels per screen pixel in each direction, with the device's resolution and left margin.
// A 600 dpi device and a 96 dpi screen give a factor of 6.25.
struct Scale {
    double sx = 1;
    double sy = 1;
    int leftMargin = 0;
    int dpiX = 0;
    int dpiY = 0;
};

// The column-title row or a data row of the table, from the left margin.
void DrawRow(QPainter& canvas, const GridPrintSource& source, const Scale& s, int row, int y,
             int height, int frameWidth, QPoint textOffset) {
    const int columns = source.cells->GridColumnCount();
    int x = s.leftMargin;
    // The model counts its printed columns from 1 and the view counts from 0, hence columnWidth(c
    // - 1).
    for (int c = 1; c < columns; ++c) {
        // The right edge is cut to a whole pixel and becomes the next cell's left edge, so
        // neighbours meet without gap or overlap. At 6.25, a column of 83 starting at 100 ends at
        // 618.
        const int right = static_cast<int>(source.grid->columnWidth(c - 1) * s.sx + x);
        const QRect cell(x, y, right - x, height);
        canvas.fillRect(cell, Qt::white);
        canvas.save();
        // Text too long for its column is cut at the cell's edge instead of running into the next
        // one. The clip is lifted again before the frame is drawn over the text.
        canvas.setClipRect(cell);
        canvas.drawText(cell.adjusted(textOffset.x(), textOffset.y(), 0, 0),
                        Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                        source.cells->CellText(c, row));
        canvas.restore();
        DrawPrintFrame(canvas, cell, frameWidth);
        x = right;
    }
}

}  // namespace

int RenderGridPages(const GridPrintSource& source, QPainter& canvas, int, int height,
                    bool newPagesAllowed) {
    if (source.cells == nullptr || source.grid == nullptr) return 0;
    QPaintDevice* device = canvas.device();
    Scale s;
    s.dpiX = device->logicalDpiX();
    s.dpiY = device->logicalDpiY();
    s.sx = static_cast<double>(s.dpiX) / source.grid->logicalDpiX();
    s.sy = static_cast<double>(s.dpiY) / source.grid->logicalDpiY();
    s.leftMargin = velarn::GridLeftMargin(s.dpiX);

    QFont font = source.grid->font();
    font.setPointSize(kHeaderPointSize);
    font.setBold(false);
    QFont bold = font;
    bold.setBold(true);

    velarn::GridPrintMetrics m;
    m.pageHeight = height;
    m.dpiX = s.dpiX;
    m.dpiY = s.dpiY;
    m.rowHeight = static_cast<int>(source.grid->verticalHeader()->defaultSectionSize() * s.sy);
    m.titleRowHeight = static_cast<int>(source.grid->horizontalHeader()->height() * s.sy);
    // Measured for the device, not the screen, so the line spacing is already in printer pixels
    // and must not be scaled again.
    m.lineHeight = QFontMetrics(font, device).height();
    // The model's title row is not counted; PaginateGrid numbers the data rows from 0.
    const int rows = source.cells->GridRowCount() - 1;
    const std::vector<velarn::GridPage> pages = velarn::PaginateGrid(m, rows, newPagesAllowed);

    const QString product = QString::fromStdString(velarn::Message(velarn::kMsgProductLine));
    const QString printedAt = PrintedAtText();
    const int headerFrame = velarn::PrintFrameWidth(s.dpiX);
    const QPoint titleOffset(static_cast<int>(2 * s.sx), static_cast<int>(2 * s.sy));
    const QPoint cellOffset(static_cast<int>(2 * s.sx), static_cast<int>(4 * s.sy));
    // Null when the device has no pages of its own, such as an image; the loop then ends after
    // page 1.
    auto* paged = dynamic_cast<QPagedPaintDevice*>(device);

    canvas.save();
    canvas.setPen(Qt::black);
    canvas.setBackgroundMode(Qt::TransparentMode);
    int drawn = 0;
    for (const velarn::GridPage& page : pages) {
        // Page 1 goes on the canvas's current page, so a caller with something there already must
        // start a new one first. If a further page cannot be started, the count returned covers
        // the pages drawn so far.
        if (page.number > 1) {
            if (paged == nullptr || !paged->newPage()) break;
        }
        ++drawn;
        const int x = s.leftMargin;
        const int lineWidth = std::max(1, s.dpiX * 10);  // a line's text is never wrapped
        auto line = [&](const QFont& f, int y, int left, const QString& text) {
            canvas.setFont(f);
            canvas.drawText(QRect(left, y, lineWidth, m.lineHeight),
                            Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        };
        line(bold, page.titleY, x,
             source.caption + QStringLiteral(" (printed at ") + printedAt +
                 QStringLiteral("). Page ") + QString::number(page.number));
        line(font, page.productY, x, product);
        if (page.number == 1) {
            for (size_t k = 0; k < source.header.size(); ++k) {
                // The first header pair stands one line below headerY, and its value two inches to
                // the right of its caption.
                const int y = page.headerY + static_cast<int>(k + 1) * m.lineHeight;
                line(bold, y, x, source.header[k].first);
                line(bold, y, x + 2 * s.dpiX, source.header[k].second);
            }
        }
        canvas.setFont(font);
        DrawRow(canvas, source, s, 0, page.tableTop, m.titleRowHeight, headerFrame, titleOffset);
        int y = page.firstRowY;
        for (int r = page.firstRow; r < page.firstRow + page.rowCount; ++r) {
            // The page's row numbers count data rows from 0, so one is added to step over the
            // title row.
            DrawRow(canvas, source, s, r + 1, y, m.rowHeight, 1, cellOffset);
            y += m.rowHeight;
        }
    }
    canvas.restore();
    return drawn;
}
