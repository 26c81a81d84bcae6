#pragma once
// The display window's printout: one page with the title line, the header
// panel and the four views where the user arranged them, scaled to the page.

#include <QString>
#include <functional>

class HeaderPanel;
class QFrame;
class QPainter;
class QWidget;
class View3D;

// What the page shows of the display window, where the user arranged it.
struct DisplayPageSource {
    QWidget& form;  // its font, and a repaint after printing
    HeaderPanel& header;
    QFrame* nsPanel;
    QFrame* wePanel;
    QFrame* planPanel;
    QFrame* threeDPanel;
    View3D& threeDChart;
};

// Draws the page into 0,0 - width,height of the canvas (device pixels). With
// `printColour` off the reference lines and paths print black; the shot
// markers keep their colours. `warn` shows a message (a chart that cannot be
// printed).
void RenderDisplayPage(const DisplayPageSource& form, bool printColour, QPainter& canvas, int width,
                       int height, const std::function<void(const QString&)>& warn);
