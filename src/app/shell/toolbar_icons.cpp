/*
 * Paints icons as vector shapes on a 32 by 32 unit canvas and collects them in a QIcon at several
 * pixel sizes. Both public functions go through Render, which prepares a scaled painter on a
 * transparent pixmap and hands it to a drawing callback; for the tool bar that callback is Draw,
 * which picks the shapes by ToolIcon. Nothing here saves or restores painter state, so pens,
 * brushes and transforms carry over from one step to the next. Later shapes cover earlier ones,
 * which makes the drawing order part of each picture.
 */
#include "app/shell/toolbar_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <functional>

namespace {

const QColor kInk(0x30, 0x38, 0x40);
const QColor kPaper(0xFF, 0xFF, 0xFF);
const QColor kBlue(0x2A, 0x6F, 0xB8);
const QColor kFolder(0xE8, 0xB9, 0x4A);
const QColor kGreen(0x2E, 0x8B, 0x57);

// The outline cuts off the top right corner by the fold, and two lines then draw the turned
// corner. For QRectF(7, 3, 18, 26) the cut runs from (18, 3) to (25, 10). The fill is opaque and
// hides what lies beneath, and the ink pen and paper brush stay set for the caller.
void Page(QPainter& p, const QRectF& r) {
    const double fold = 7;
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setBrush(kPaper);
    p.setPen(QPen(kInk, 1.6));
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// The first line sits 10 units below the top, clear of the 7 unit fold, and the rest follow 4
// apart. Nothing is clipped at the bottom, so the caller picks a count that fits: three lines on a
// page from y 9 to 29 land at 19, 23 and 27.
void TextLines(QPainter& p, const QRectF& r, int lines) {
    p.setPen(QPen(QColor(0x90, 0x98, 0xA0), 1.4));
    for (int i = 0; i < lines; ++i) {
        const double y = r.top() + 10 + i * 4;
        p.drawLine(QPointF(r.left() + 4, y), QPointF(r.right() - 4, y));
    }
}

void Printer(QPainter& p) {
    p.setPen(QPen(kInk, 1.6));
    p.setBrush(kPaper);
    p.drawRect(QRectF(9, 3, 14, 10));  // paper in
    p.setBrush(QColor(0xB8, 0xC0, 0xC8));
    // The body starts at y 12 and covers the lower edge of the sheet above, which ends at 13, so
    // that sheet seems to go in. The sheet drawn next lies over the body and seems to come out.
    p.drawRoundedRect(QRectF(3, 12, 26, 12), 2, 2);
    p.setBrush(kPaper);
    p.drawRect(QRectF(9, 20, 14, 9));  // paper out
    p.setPen(QPen(kGreen, 2));
    p.drawPoint(QPointF(25, 16));
}

void Arrow(QPainter& p, bool forward) {
    if (!forward) {
        // Together these two calls map x to 32 - x, so the arrow tip at 27 lands at 5. In the
        // opposite order the shape would fall outside the canvas. The mirroring stays on the
        // painter, so whatever is drawn after Arrow is mirrored too.
        p.translate(32, 0);
        p.scale(-1, 1);
    }
    QPainterPath arc;
    arc.moveTo(7, 24);
    arc.cubicTo(5, 12, 14, 8, 23, 12);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kBlue, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(arc);
    QPolygonF head;
    head << QPointF(27, 14) << QPointF(18, 5) << QPointF(17, 17);
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    p.drawPolygon(head);
}

void Draw(QPainter& p, ToolIcon icon) {
    switch (icon) {
        // Draws nothing, so the icon gets fully transparent pictures rather than being a null
        // QIcon.
        case ToolIcon::None:
            break;
        case ToolIcon::New: {
            const QRectF r(7, 3, 18, 26);
            Page(p, r);
            p.setPen(QPen(QColor(0xE0, 0xA0, 0x00), 2));
            p.drawLine(QPointF(22, 21), QPointF(22, 29));
            p.drawLine(QPointF(18, 25), QPointF(26, 25));
            break;
        }
        case ToolIcon::Open: {
            p.setPen(QPen(kInk, 1.6));
            p.setBrush(kFolder.darker(115));
            QPainterPath back;
            back.moveTo(3, 8);
            back.lineTo(11, 8);
            back.lineTo(13, 11);
            back.lineTo(26, 11);
            back.lineTo(26, 26);
            back.lineTo(3, 26);
            back.closeSubpath();
            p.drawPath(back);
            // The lighter front panel leans over the darker back, leaving the tab and a strip of
            // the back visible.
            p.setBrush(kFolder);
            QPolygonF front;
            front << QPointF(3, 26) << QPointF(8, 15) << QPointF(30, 15) << QPointF(26, 26);
            p.drawPolygon(front);
            break;
        }
        case ToolIcon::Save: {
            p.setPen(QPen(kInk, 1.6));
            p.setBrush(kBlue);
            p.drawRoundedRect(QRectF(4, 4, 24, 24), 2, 2);
            p.setBrush(kPaper);
            p.drawRect(QRectF(9, 4, 14, 9));
            p.setBrush(QColor(0xD0, 0xD8, 0xE0));
            p.drawRect(QRectF(8, 18, 16, 10));
            p.setPen(Qt::NoPen);
            p.setBrush(kInk);
            p.drawRect(QRectF(18, 6, 3, 5));
            break;
        }
        case ToolIcon::Print:
            Printer(p);
            break;
        case ToolIcon::PrintSetup: {
            Printer(p);
            p.setPen(QPen(kInk, 1.4));
            p.setBrush(QColor(0xF0, 0xC0, 0x40));
            p.drawEllipse(QPointF(24, 24), 6, 6);
            // The hub is painted in paper colour; it is not a transparent hole.
            p.setBrush(kPaper);
            p.drawEllipse(QPointF(24, 24), 2.2, 2.2);
            break;
        }
        case ToolIcon::PrintPreview: {
            const QRectF r(4, 3, 18, 25);
            Page(p, r);
            TextLines(p, r, 3);
            p.setPen(QPen(kInk, 2));
            // The alpha of 200 out of 255 lets the page and its text lines show faintly through
            // the lens.
            p.setBrush(QColor(0xD8, 0xEC, 0xFF, 200));
            p.drawEllipse(QPointF(19, 18), 6.5, 6.5);
            p.setPen(QPen(kInk, 3.5, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(24, 23), QPointF(29, 28));
            break;
        }
        case ToolIcon::Cut: {
            p.setPen(QPen(kInk, 2, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(10, 3), QPointF(20, 20));
            p.drawLine(QPointF(22, 3), QPointF(12, 20));
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2.4));
            p.drawEllipse(QPointF(9, 24), 4.5, 4.5);
            p.drawEllipse(QPointF(23, 24), 4.5, 4.5);
            break;
        }
        case ToolIcon::Copy: {
            const QRectF back(4, 3, 15, 20);
            Page(p, back);
            // The front page overlaps the back one from (13, 9) to (19, 23) and has to be drawn
            // second to hide that part.
            const QRectF front(13, 9, 15, 20);
            Page(p, front);
            TextLines(p, front, 3);
            break;
        }
        case ToolIcon::Paste: {
            p.setPen(QPen(kInk, 1.6));
            p.setBrush(QColor(0xB0, 0x80, 0x50));
            p.drawRoundedRect(QRectF(4, 5, 20, 24), 2, 2);
            p.setBrush(QColor(0xC8, 0xC8, 0xC8));
            p.drawRoundedRect(QRectF(9, 2, 10, 6), 1.5, 1.5);
            const QRectF page(14, 11, 15, 19);
            Page(p, page);
            TextLines(p, page, 3);
            break;
        }
        case ToolIcon::Undo:
            Arrow(p, false);
            break;
        case ToolIcon::Redo:
            Arrow(p, true);
            break;
    }
}

QPixmap Render(int size, const std::function<void(QPainter&)>& draw) {
    QPixmap pixmap(size, size);
    // A new QPixmap has undefined contents, so it must be cleared before anything is painted on
    // it.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // From here on callbacks work in canvas units whatever the pixel size. Pen widths scale as
    // well: a 1.6 unit line is 0.8 pixels wide at size 16 and 2.4 at size 48.
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    return pixmap;
}

}  // namespace

QIcon MakeToolIcon(ToolIcon icon) {
    QIcon result;
    for (int size : {16, 20, 24, 32, 40, 48})
        result.addPixmap(Render(size, [icon](QPainter& p) { Draw(p, icon); }));
    // A disabled command shows a faded picture.
    return result;
}

QIcon VelarnAppIcon() {
    QIcon result;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        result.addPixmap(Render(size, [](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x00, 0x80, 0x80));
            p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
            p.setPen(QPen(QColor(0xE0, 0xF0, 0xF0), 1.2));
            p.drawLine(QPointF(4, 9), QPointF(28, 9));  // the surface
            QPainterPath hole;
            hole.moveTo(9, 9);
            hole.cubicTo(10, 18, 15, 24, 26, 27);
            p.setPen(QPen(QColor(0xFF, 0xD0, 0x40), 2.6, Qt::SolidLine, Qt::RoundCap));
            // The teal brush of the tile is still set, and Qt fills an open path as if it were
            // closed, so filling has to be off before the curve is drawn.
            p.setBrush(Qt::NoBrush);
            p.drawPath(hole);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xFF, 0x40, 0x30));
            // The dots are fixed points close to the curve, not computed from it. Halfway along,
            // the curve passes (13.75, 20.25) and the dot sits at (12.5, 20), so a change to the
            // curve means placing them again.
            for (const QPointF& shot : {QPointF(9.6, 14), QPointF(12.5, 20), QPointF(18.5, 25)})
                p.drawEllipse(shot, 1.8, 1.8);
        }));
    }
    return result;
}
