#pragma once
// Base of the survey's MDI children (display window, result grid).

#include <QWidget>
#include <functional>

class QPainter;
class QPrinter;
class QCloseEvent;

class TVelarnForm : public QWidget {
    Q_OBJECT
public:
    explicit TVelarnForm(QWidget* parent = nullptr);

    // Prints the window on the program's printer (CurrentPrinter()); false
    // when the printer would not start.
    bool PrintWindow();
    // Prints the window on `printer` as one document. The base class prints nothing.
    virtual bool PrintOn(QPrinter& printer);
    // Draws the printout into 0,0 - width,height (device pixels) of the
    // canvas. A printout of several pages starts new pages on the canvas's
    // device only when `newPagesAllowed`; otherwise it stops after the first.
    // The base class draws nothing.
    virtual void RenderPage(QPainter& canvas, int width, int height, bool newPagesAllowed);
    // The window became the active one: it sets the printer's orientation.
    virtual void FormActivate() {}

    // Asked when the user closes the window; return true to let it close.
    // Installed by the main window (save question, closing flag); default: allow.
    std::function<bool()> onCloseRequest;

protected:
    void closeEvent(QCloseEvent* e) override;  // calls onCloseRequest
    // Document title = caption; RenderPage over the printer's printable area
    // with new pages allowed. False when the printer could not start.
    bool PrintDocument(QPrinter& printer);
};
