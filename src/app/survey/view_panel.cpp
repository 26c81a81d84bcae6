/*
 * Builds the bordered panel around a view with its row of buttons, and does the arithmetic for
 * resizing such a panel with the mouse. PanelZoneAt turns a position into a zone, PanelZoneCursor
 * gives that zone's cursor, and ResizePanelStep turns a zone and a mouse movement into a new
 * rectangle. These functions keep no state and touch no widget: the caller applies the returned
 * rectangle and carries dragStart from one step to the next.
 */
#include "app/survey/view_panel.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Room around the view where the panel itself takes the mouse.
constexpr int kBorder = 6;

QPushButton* MakeButton(const QString& prefix, const char* role, const QString& text,
                        const QString& tip, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(prefix + QLatin1String(role));
    button->setToolTip(tip);
    button->setAccessibleDescription(tip);
    button->setAutoDefault(false);
    // Dragged with the mouse; only Marks does something from the keyboard.
    button->setFocusPolicy(Qt::NoFocus);
    const int textWidth = button->fontMetrics().horizontalAdvance(text);
    // 16 pixels of room around the text, but at least 52 in all: a text 30 wide gives 52 and not
    // 46, one 60 wide gives 76.
    button->setFixedWidth(std::max(textWidth + 16, 52));
    return button;
}

}  // namespace

ViewPanel::ViewPanel(const QString& prefix, QWidget* view, bool rotateAndZoom, QWidget* parent)
    : QFrame(parent), view_(view) {
    setObjectName(prefix + QStringLiteral("Panel"));
    setFrameShape(QFrame::Box);
    setFrameShadow(QFrame::Plain);
    setLineWidth(1);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, QColor(0x90, 0x90, 0x90));
    setPalette(pal);
    // The edge zones show their sizing cursors before a button goes down.
    setMouseTracking(true);

    auto* layout = new QVBoxLayout(this);
    // The view and the buttons stay clear of the margin, so the mouse reaches the panel itself
    // there and a resize can begin.
    layout->setContentsMargins(kBorder, kBorder, kBorder, kBorder - 2);
    layout->setSpacing(2);
    view->setParent(this);
    layout->addWidget(view, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    bar->setContentsMargins(0, 0, 0, 0);
    ButtonMove = MakeButton(prefix, "ButtonMove", QStringLiteral("Move"),
                            QStringLiteral("Drag to move this view"), this);
    ButtonMove->setCursor(Qt::SizeAllCursor);
    bar->addWidget(ButtonMove);
    // Without rotateAndZoom both pointers stay null, so code that uses them must check first.
    if (rotateAndZoom) {
        ButtonRotate =
            MakeButton(prefix, "ButtonRotate", QStringLiteral("Rotate"),
                       QStringLiteral("Drag sideways to turn, up or down to tilt the view"), this);
        ButtonZoom =
            MakeButton(prefix, "ButtonZoom", QStringLiteral("Zoom"),
                       QStringLiteral("Drag up to enlarge, down to shrink the view"), this);
        bar->addWidget(ButtonRotate);
        bar->addWidget(ButtonZoom);
    }
    ButtonMarks = MakeButton(prefix, "ButtonMarks", QStringLiteral("Marks"),
                             QStringLiteral("Show or hide the shot markers"), this);
    // Takes back the NoFocus that MakeButton set, so Tab reaches this button.
    ButtonMarks->setFocusPolicy(Qt::TabFocus);
    bar->addWidget(ButtonMarks);
    bar->addStretch(1);
    layout->addLayout(bar);
}

// Both comparisons are strict: in a panel 200 wide, x = 19 is left, 20 to 180 is neither, 181 is
// right. Left is tested before right and top before bottom, which settles the overlap in a panel
// narrower or lower than two zones.
PanelZone PanelZoneAt(int x, int y, int w, int h) {
    const bool left = x<kPanelEdgeZone, right = x> w - kPanelEdgeZone;
    const bool top = y<kPanelEdgeZone, bottom = y> h - kPanelEdgeZone;
    if (left) return top ? PanelZone::TopLeft : bottom ? PanelZone::BottomLeft : PanelZone::Left;
    if (right)
        return top ? PanelZone::TopRight : bottom ? PanelZone::BottomRight : PanelZone::Right;
    if (top) return PanelZone::Top;
    if (bottom) return PanelZone::Bottom;
    return PanelZone::Inside;
}

Qt::CursorShape PanelZoneCursor(PanelZone zone) {
    switch (zone) {
        case PanelZone::TopLeft:
        case PanelZone::BottomRight:
            return Qt::SizeFDiagCursor;
        case PanelZone::BottomLeft:
        case PanelZone::TopRight:
            return Qt::SizeBDiagCursor;
        case PanelZone::Left:
        case PanelZone::Right:
            return Qt::SizeHorCursor;
        case PanelZone::Top:
        case PanelZone::Bottom:
            return Qt::SizeVerCursor;
        case PanelZone::Inside:
            break;
    }
    return Qt::ArrowCursor;
}

namespace {

// A corner counts for both of its edges, so one drag there changes width and height together.
bool MovesLeft(PanelZone z) {
    return z == PanelZone::TopLeft || z == PanelZone::BottomLeft || z == PanelZone::Left;
}
bool MovesRight(PanelZone z) {
    return z == PanelZone::TopRight || z == PanelZone::BottomRight || z == PanelZone::Right;
}
bool MovesTop(PanelZone z) {
    return z == PanelZone::TopLeft || z == PanelZone::TopRight || z == PanelZone::Top;
}
bool MovesBottom(PanelZone z) {
    return z == PanelZone::BottomLeft || z == PanelZone::BottomRight || z == PanelZone::Bottom;
}

// A near edge (left or top) moved by `delta`, the far edge staying put.
void MoveNearEdge(int& pos, int& size, int delta, int limit) {
    const int far = pos + size;
    // The inner min keeps kPanelSmallest: with pos 50, size 200 and delta 180 the edge stops at
    // 210, leaving 40. The outer max keeps the edge from passing `limit`, but a panel that already
    // lies beyond it is not pulled back.
    const int moved = std::max(std::min(pos + delta, far - kPanelSmallest), std::min(limit, pos));
    size = far - moved;
    pos = moved;
}

// A far edge (right or bottom) moved by `delta`; the mouse's start follows it.
void MoveFarEdge(int& size, int delta, int& start) {
    // A size already under kPanelSmallest is its own lower bound, so a step never enlarges it by
    // surprise. From 120 with delta -100 the result is 40, and `start` moves by the -80 really
    // applied, not by the -100 asked for.
    const int grown = std::max(size + delta, std::min(kPanelSmallest, size));
    start += grown - size;
    size = grown;
}

}  // namespace

QRect ResizePanelStep(const QRect& geometry, PanelZone zone, int dx, int dy, QPoint& dragStart,
                      const QRect& bounds) {
    int left = geometry.x(), top = geometry.y();
    int width = geometry.width(), height = geometry.height();
    // Judged on the size before the step: a panel at 100 or less ignores inward movement, while
    // one at 120 may still drop below 100 in a single step.
    const bool wide = width > kPanelShrinkLimit, high = height > kPanelShrinkLimit;
    if (MovesLeft(zone) && (wide || dx < 0)) MoveNearEdge(left, width, dx, bounds.left());
    if (MovesRight(zone) && (wide || dx > 0)) MoveFarEdge(width, dx, dragStart.rx());
    if (MovesTop(zone) && (high || dy < 0)) MoveNearEdge(top, height, dy, bounds.top());
    if (MovesBottom(zone) && (high || dy > 0)) MoveFarEdge(height, dy, dragStart.ry());
    return {left, top, width, height};
}
