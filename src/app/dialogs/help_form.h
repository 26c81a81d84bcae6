#pragma once
// The help window: the user guide (built into the program from docs/) in a
// browser with Contents, Back and Forward.

#include <QWidget>

class QAction;
class QTextBrowser;

class THelpForm : public QWidget {
    Q_OBJECT
public:
    // The guide's first page.
    static const char* const kContentsUrl;

    explicit THelpForm(QWidget* parent = nullptr);

    QTextBrowser* Browser = nullptr;
    QAction* ContentsAction = nullptr;
    QAction* BackAction = nullptr;
    QAction* ForwardAction = nullptr;

    QSize sizeHint() const override { return {760, 640}; }
};
