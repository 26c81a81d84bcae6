#pragma once
// A panel of the display window: one view over a bar of small buttons, white
// with a single border. The user moves it by its Move button and resizes it
// by its edges; the 3-D view's panel also turns and zooms its view.

#include <QFrame>
#include <QRect>

class QPushButton;

class ViewPanel : public QFrame {
    Q_OBJECT
public:
    // The panel is named `prefix` + "Panel" and its buttons `prefix` +
    // "ButtonMove" and so on; the 3-D view's panel gets Rotate and Zoom.
    ViewPanel(const QString& prefix, QWidget* view, bool rotateAndZoom, QWidget* parent);

    QWidget* View() const { return view_; }
    QPushButton* ButtonMove = nullptr;
    QPushButton* ButtonRotate = nullptr;  // the 3-D view's only
    QPushButton* ButtonZoom = nullptr;    // the 3-D view's only
    QPushButton* ButtonMarks = nullptr;

private:
    QWidget* view_;
};

// The edge zones of a panel, 20 pixels deep, that resize it from their edges.
enum class PanelZone {
    Inside,
    TopLeft,
    BottomLeft,
    Left,
    TopRight,
    BottomRight,
    Right,
    Top,
    Bottom
};

inline constexpr int kPanelEdgeZone = 20;
// Below this width or height a panel only grows.
inline constexpr int kPanelShrinkLimit = 100;
// No step makes a panel smaller than this: both of its edge zones stay
// there to grow it back.
inline constexpr int kPanelSmallest = 2 * kPanelEdgeZone;

// The zone of the point (x, y) of a panel w wide and h high.
PanelZone PanelZoneAt(int x, int y, int w, int h);
Qt::CursorShape PanelZoneCursor(PanelZone zone);

// One step of a resize by `zone`'s edges, the mouse having moved dx, dy since
// the drag's start: a panel always grows and shrinks only while it is larger
// than kPanelShrinkLimit in that direction, never below kPanelSmallest, and
// its left and top edges stay within `bounds`' left and top. `dragStart` moves
// with a right or bottom edge, whose mouse position moves with the panel.
QRect ResizePanelStep(const QRect& geometry, PanelZone zone, int dx, int dy, QPoint& dragStart,
                      const QRect& bounds);
