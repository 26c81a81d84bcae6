/*
 * Shows the built-in guide in a text browser with a small toolbar. The browser keeps the history
 * itself, and its signals switch Back and Forward on and off. Loading the first page is the last
 * step, after everything is connected.
 */
#include "app/dialogs/help_form.h"

#include <QAction>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

const char* const THelpForm::kContentsUrl = "qrc:/help/index.md";

THelpForm::THelpForm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setWindowTitle(tr("Velarn Help"));
    // Closing the window deletes it, so it must be created with new, and a plain pointer to it
    // dangles afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* bar = new QToolBar(this);
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    layout->addWidget(bar);
    Browser = new QTextBrowser(this);
    Browser->setObjectName(QStringLiteral("HelpBrowser"));
    // Pages link to each other; addresses outside the guide open outside.
    Browser->setOpenLinks(true);
    Browser->setOpenExternalLinks(true);
    Browser->document()->setDocumentMargin(16);
    layout->addWidget(Browser);

    ContentsAction = bar->addAction(tr("&Contents"));
    BackAction = bar->addAction(tr("&Back"));
    ForwardAction = bar->addAction(tr("&Forward"));
    BackAction->setShortcut(QKeySequence::Back);
    ForwardAction->setShortcut(QKeySequence::Forward);
    BackAction->setEnabled(false);
    ForwardAction->setEnabled(false);
    // home() returns to the first page in the history, which is the one loaded at the end of this
    // constructor.
    connect(ContentsAction, &QAction::triggered, Browser, &QTextBrowser::home);
    connect(BackAction, &QAction::triggered, Browser, &QTextBrowser::backward);
    connect(ForwardAction, &QAction::triggered, Browser, &QTextBrowser::forward);
    connect(Browser, &QTextBrowser::backwardAvailable, BackAction, &QAction::setEnabled);
    connect(Browser, &QTextBrowser::forwardAvailable, ForwardAction, &QAction::setEnabled);
    auto* close = new QAction(this);
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);
    // A shortcut works only once its action belongs to a widget; this one has no button.
    addAction(close);

    Browser->setSource(QUrl(QString::fromLatin1(kContentsUrl)), QTextDocument::MarkdownResource);
}
