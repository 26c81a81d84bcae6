#pragma once
// "Print Panel": the print commands of the main window gathered in a small
// dialog, opened by a view's own "Print" button. It has no logic of its own.

#include <QDialog>

class QAction;
class QPushButton;
class QToolButton;

class TPrintPanelDialog : public QDialog {
    Q_OBJECT
public:
    // The main window's ActionPrint, ActionPrintSetup and ActionPrintPreview.
    TPrintPanelDialog(QWidget* owner, QAction* print, QAction* printSetup, QAction* printPreview);

    QPushButton* PrintButton = nullptr;
    QPushButton* PrintSetupButton = nullptr;
    QPushButton* PrintPreviewButton = nullptr;
    QPushButton* PrintPanelCancelButton = nullptr;
    QToolButton* FilePrintButton = nullptr;
    QToolButton* FilePrintSetupButton = nullptr;
    QToolButton* FilePrintPreviewButton = nullptr;

    void PrintPanelCancelButtonClick();
};
