#include "app/printing/print_display.h"

#include <algorithm>

#include <QAbstractSeries>
#include <QChart>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPaintDevice>
#include <QPainter>
#include <QScatterSeries>
#include <QTextDocumentFragment>
#include <QXYSeries>
#include <vector>

#include "app/printing/print_support.h"
#include "app/survey/header_panel.h"
#include "app/survey/profile_chart.h"
#include "app/survey/view_3d.h"
#include "core/common/messages.h"
#include "core/geometry/print_layout.h"

namespace {

constexpr int kMaxPrintedSeries = 4;
constexpr int kValueTextDrop = 4;  // a value's text sits this far below its field's top

QRect ToQRect(const velarn::PageRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}

// Page rectangle of a widget inside the window's layout.
QRect PageRectOf(const velarn::DisplayPageLayout& layout, const QWidget* widget,
                 const QWidget* desk) {
    const QPoint at = widget->mapTo(desk, QPoint(0, 0));
    return ToQRect(layout.Map(at.x(), at.y(), widget->width(), widget->height()));
}

// What a series looked like on screen, given back after printing.
struct SeriesLook {
    QXYSeries* series;
    QPen pen;
    QBrush brush;
    qreal markerSize;
};

// One 2-D view into its rectangle of the page, as vectors: the chart's scene
// drawn into the rectangle keeps text and lines as text and lines.
void DrawChartScaled(QPainter& canvas, ProfileChart& view, const QRect& target, bool printColour,
                     const std::function<void(const QString&)>& warn) {
    QChart* chart = view.chart();
    const QList<QAbstractSeries*> all = chart->series();
    // The flagged shots' squares are the shot series drawn again on top:
    // markers, not series of their own.
    auto isFlagged = [](const QAbstractSeries* s) {
        return s->objectName().contains(QLatin1String("Flagged"));
    };
    if (all.size() - std::count_if(all.begin(), all.end(), isFlagged) > kMaxPrintedSeries) {
        warn(QString::fromStdString(velarn::Message(velarn::kMsgInternalError)));
        return;
    }
    std::vector<SeriesLook> looks;
    for (QAbstractSeries* s : all) {
        auto* xy = qobject_cast<QXYSeries*>(s);
        if (xy == nullptr) continue;
        looks.push_back({xy, xy->pen(), xy->brush(), xy->markerSize()});
        QPen pen = xy->pen();
        // The reference line and the path print black; the shots
        // ("...Series", and the flagged ones over them) keep their red and
        // yellow.
        if (!printColour && !s->objectName().contains(QLatin1String("Series")) && !isFlagged(s)) {
            pen.setColor(Qt::black);
            if (xy->brush().style() != Qt::NoBrush) xy->setBrush(QBrush(Qt::black));
        }
        if (pen.style() != Qt::NoPen) pen.setWidthF(1);
        xy->setPen(pen);
    }
    const QBrush titleBrush = chart->titleBrush();
    if (!printColour) chart->setTitleBrush(QBrush(Qt::black));

    canvas.save();
    canvas.setClipRect(target);
    view.scene()->render(&canvas, QRectF(target), chart->sceneBoundingRect(),
                         Qt::IgnoreAspectRatio);
    canvas.restore();

    for (const SeriesLook& look : looks) {
        look.series->setPen(look.pen);
        look.series->setBrush(look.brush);
        look.series->setMarkerSize(look.markerSize);
    }
    chart->setTitleBrush(titleBrush);
}

// The 3-D view into its rectangle: its own drawing, scaled.
void Draw3DScaled(QPainter& canvas, const View3D& view, const QRect& target, bool printColour) {
    if (view.width() <= 0 || view.height() <= 0) return;
    canvas.save();
    canvas.setClipRect(target);
    canvas.translate(target.topLeft());
    canvas.scale(static_cast<double>(target.width()) / view.width(),
                 static_cast<double>(target.height()) / view.height());
    View3D::Style style;
    style.printing = true;
    style.colour = printColour;
    view.Paint(canvas, style);
    canvas.restore();
}

}  // namespace

void RenderDisplayPage(const DisplayPageSource& form, bool printColour, QPainter& canvas, int width,
                       int height, const std::function<void(const QString&)>& warn) {
    const QPaintDevice* device = canvas.device();
    const int dpiX = device->logicalDpiX();
    const int dpiY = device->logicalDpiY();
    HeaderPanel* header = &form.header;
    const QWidget* desk = header->parentWidget();
    const std::vector<QFrame*> views = {form.nsPanel, form.wePanel, form.planPanel,
                                        form.threeDPanel};

    // The layout's extent, from the header panel's corner.
    int extentX = header->geometry().right() + 1;
    int extentY = header->geometry().bottom() + 1;
    for (const QFrame* panel : views) {
        extentX = std::max(extentX, panel->geometry().right() + 1);
        extentY = std::max(extentY, panel->geometry().bottom() + 1);
    }
    const velarn::DisplayPageLayout layout =
        velarn::ComputeDisplayPageLayout(width, height, dpiX, dpiY, extentX, extentY);
    if (layout.sx <= 0 || layout.sy <= 0) return;
    const int frameWidth = velarn::PrintFrameWidth(dpiX);

    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setRenderHint(QPainter::TextAntialiasing, true);
    const QRect headerRect = PageRectOf(layout, header, desk);
    DrawPrintFrame(canvas, headerRect, frameWidth);

    // The text keeps its share of the header panel's height.
    QFont font = form.form.font();
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    const int fontPixels = QFontMetrics(form.form.font()).height();
    font.setPointSize(velarn::DisplayTextPointSize(fontPixels, header->height(),
                                                   headerRect.height(), dpiY));
    canvas.setFont(font);
    canvas.setPen(Qt::black);
    canvas.setBackground(Qt::white);
    canvas.setBackgroundMode(Qt::TransparentMode);
    const int textHeight = QFontMetrics(font, canvas.device()).height();

    const QString title = QString::fromStdString(velarn::Message(velarn::kMsgProductLine)) +
                          QStringLiteral(" (printed at ") + PrintedAtText() + QStringLiteral(").");
    canvas.drawText(QRect(headerRect.left(), headerRect.top() - textHeight * 3 / 2,
                          std::max(width - headerRect.left(), 1), textHeight),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);

    // Captions at their corners, values a little below their fields' tops,
    // each in its control's style (the captions bold).
    // The declination edit sits in a cell with its button, hence the whole tree.
    for (QWidget* child : header->findChildren<QWidget*>()) {
        if (!child->isVisibleTo(header)) continue;
        QString text;
        int drop = 0;
        const auto* label = qobject_cast<QLabel*>(child);
        if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            text = edit->text();
            drop = kValueTextDrop;
        } else if (label == header->ModelValues) {
            // The model line prints as its plain text, like a value.
            text = QTextDocumentFragment::fromHtml(label->text()).toPlainText();
            label = nullptr;
        } else if (label != nullptr) {
            text = label->text();
            if (label == header->HoleIDValue) drop = kValueTextDrop;
        } else {
            continue;
        }
        QFont styled = font;
        styled.setBold(child->font().bold());
        styled.setItalic(child->font().italic());
        styled.setUnderline(child->font().underline());
        styled.setStrikeOut(child->font().strikeOut());
        canvas.setFont(styled);
        const QRect field = PageRectOf(layout, child, desk);
        const int top = layout.Y(child->mapTo(desk, QPoint(0, drop)).y());
        canvas.save();
        if (label != nullptr && label != header->HoleIDValue) {
            // The captions stand right-aligned before their values; a caption
            // a little wider on paper grows to the left, not into its value.
            const QRect box(headerRect.left(), top, field.right() + 1 - headerRect.left(),
                            textHeight);
            canvas.drawText(box, Qt::AlignRight | Qt::AlignTop | Qt::TextSingleLine, text);
        } else {
            const QRect box(field.left(), top, field.width(), textHeight);
            canvas.setClipRect(box.intersected(headerRect));
            canvas.drawText(box, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
        }
        canvas.restore();
    }
    canvas.setFont(font);

    // The views, each framed.
    for (QFrame* panel : views) {
        const QRect target = PageRectOf(layout, panel, desk);
        if (panel == form.threeDPanel) {
            Draw3DScaled(canvas, form.threeDChart, PageRectOf(layout, &form.threeDChart, desk),
                         printColour);
        } else {
            for (ProfileChart* chart : panel->findChildren<ProfileChart*>())
                DrawChartScaled(canvas, *chart, PageRectOf(layout, chart, desk), printColour,
                                warn);
        }
        DrawPrintFrame(canvas, target, frameWidth);
    }
    canvas.restore();
    form.form.update();
}
