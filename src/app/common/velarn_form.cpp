/*
 * Handles closing and printing for the survey's child windows: PrintWindow calls the virtual
 * PrintOn, and PrintDocument draws one print job through the virtual RenderPage.
 */
#include "app/common/velarn_form.h"

#include <QCloseEvent>
#include <QPainter>
#include <QPrinter>

#include "app/printing/print_support.h"

TVelarnForm::TVelarnForm(QWidget* parent) : QWidget(parent) {}

void TVelarnForm::closeEvent(QCloseEvent* e) {
    if (onCloseRequest && !onCloseRequest()) {
        e->ignore();
        return;
    }
    e->accept();
}

bool TVelarnForm::PrintWindow() {
    return PrintOn(CurrentPrinter());
}

bool TVelarnForm::PrintOn(QPrinter&) {
    return true;
}

void TVelarnForm::RenderPage(QPainter&, int, int, bool) {}

bool TVelarnForm::PrintDocument(QPrinter& printer) {
    // The name must be set before begin, which starts the print job.
    printer.setDocName(windowTitle());
    QPainter canvas;
    if (!canvas.begin(&printer)) return false;
    RenderPage(canvas, printer.width(), printer.height(), true);
    return canvas.end();
}
