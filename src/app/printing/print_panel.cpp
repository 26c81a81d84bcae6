/*
 * Builds a small dialog whose buttons pass clicks on to three actions supplied by the caller. The
 * tool buttons adopt an action outright, while the push buttons are merely connected to its
 * trigger. The dialog keeps no state of its own, and Cancel is the one button connected to the
 * dialog itself.
 */
#include "app/printing/print_panel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>


namespace {

// As its default action, the action supplies the button's icon, hint and enabled state and is
// triggered by a click. The button belongs to the parent, the action does not.
QToolButton* ToolButton(const char* name, QAction* action, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setDefaultAction(action);
    b->setAutoRaise(true);
    return b;
}

}  // namespace

TPrintPanelDialog::TPrintPanelDialog(QWidget* owner, QAction* print, QAction* printSetup,
                                     QAction* printPreview)
    : QDialog(owner) {
    setObjectName(QStringLiteral("PrintPanelDialog"));
    setWindowTitle(QStringLiteral("Print Panel"));

    auto* bar = new QHBoxLayout;
    bar->setSpacing(2);
    FilePrintButton = ToolButton("FilePrintButton", print, this);
    // The setup button runs Print Setup, as its picture and hint say.
    FilePrintSetupButton = ToolButton("FilePrintSetupButton", printSetup, this);
    FilePrintPreviewButton = ToolButton("FilePrintPreviewButton", printPreview, this);
    for (QToolButton* b : {FilePrintButton, FilePrintSetupButton, FilePrintPreviewButton})
        bar->addWidget(b);
    // The stretch takes up the spare width and keeps the tool buttons together at the left.
    bar->addStretch(1);

    auto* buttons = new QHBoxLayout;
    PrintButton = new QPushButton(QStringLiteral("Print"), this);
    PrintSetupButton = new QPushButton(QStringLiteral("Print Setup"), this);
    PrintPreviewButton = new QPushButton(QStringLiteral("Print Preview"), this);
    PrintPanelCancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    PrintButton->setObjectName(QStringLiteral("PrintButton"));
    PrintSetupButton->setObjectName(QStringLiteral("PrintSetupButton"));
    PrintPreviewButton->setObjectName(QStringLiteral("PrintPreviewButton"));
    PrintPanelCancelButton->setObjectName(QStringLiteral("PrintPanelCancelButton"));
    for (QPushButton* b : {PrintButton, PrintSetupButton, PrintPreviewButton, PrintPanelCancelButton})
        buttons->addWidget(b);

    // The actions are used as receivers and must not be null. These push buttons keep their own
    // texts and do not follow changes to the actions.
    connect(PrintButton, &QPushButton::clicked, print, &QAction::trigger);
    connect(PrintSetupButton, &QPushButton::clicked, printSetup, &QAction::trigger);
    connect(PrintPreviewButton, &QPushButton::clicked, printPreview, &QAction::trigger);
    connect(PrintPanelCancelButton, &QPushButton::clicked, this,
            &TPrintPanelDialog::PrintPanelCancelButtonClick);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addLayout(buttons);
}

// Closes the dialog with the Rejected result.
void TPrintPanelDialog::PrintPanelCancelButtonClick() {
    reject();
}
