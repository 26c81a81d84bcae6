#pragma once
// Base of the survey's MDI children (display window, result grid).

#include <QWidget>
#include <functional>

class QPainter;
class QRect;
class QCloseEvent;

class TVelarnForm : public QWidget {
    Q_OBJECT
public:
    explicit TVelarnForm(QWidget* parent = nullptr);
    virtual void PrintWindow() {}  // printing comes later
    virtual void RenderPage(QPainter&, const QRect&) {}
    // Asked when the user closes the window; return true to let it close.
    // Installed by the main window (save question, closing flag); default: allow.
    std::function<bool()> onCloseRequest;

protected:
    void closeEvent(QCloseEvent* e) override;  // calls onCloseRequest
};
