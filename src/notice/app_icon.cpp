#include "notice/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace notice {

// A cut through the ground: sky, three strata, a small rig at the collar and a bent borehole
// with its survey stations, drawn on a 64-unit grid and scaled to the requested size.
QPixmap DrawAppIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);

    const QRectF body(2, 2, 60, 60);
    QPainterPath clip;
    clip.addRoundedRect(body, 8, 8);
    p.setClipPath(clip);

    QLinearGradient sky(0, 2, 0, 18);
    sky.setColorAt(0, QColor(150, 200, 240));
    sky.setColorAt(1, QColor(215, 235, 250));
    p.fillRect(QRectF(2, 2, 60, 16), sky);
    p.fillRect(QRectF(2, 18, 60, 14), QColor(196, 160, 104));
    p.fillRect(QRectF(2, 32, 60, 15), QColor(160, 112, 64));
    p.fillRect(QRectF(2, 47, 60, 15), QColor(110, 98, 90));
    p.setClipping(false);

    // Rig over the collar.
    p.setPen(QPen(QColor(60, 60, 70), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(12, 18), QPointF(18, 5));
    p.drawLine(QPointF(24, 18), QPointF(18, 5));
    p.drawLine(QPointF(14, 13), QPointF(22, 13));

    // The hole, bending away from the vertical as it deepens.
    QPainterPath hole(QPointF(18, 18));
    hole.cubicTo(QPointF(18, 36), QPointF(28, 50), QPointF(50, 56));
    p.setPen(QPen(QColor(20, 30, 60), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(hole);
    p.setPen(QPen(QColor(250, 250, 250), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(hole);

    // Survey stations along the hole.
    p.setPen(QPen(QColor(20, 30, 60), 1.2));
    p.setBrush(QColor(255, 170, 30));
    for (const qreal t : {0.3, 0.62, 1.0}) {
        p.drawEllipse(hole.pointAtPercent(t), 3.6, 3.6);
    }

    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.drawRoundedRect(body, 8, 8);
    return pixmap;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128}) icon.addPixmap(DrawAppIcon(size));
    return icon;
}

}  // namespace notice
