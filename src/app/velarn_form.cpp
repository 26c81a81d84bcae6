/*
 * Lets an installed callback veto closing; without one, every close is accepted.
 */
#include "velarn_form.h"

#include <QCloseEvent>

TVelarnForm::TVelarnForm(QWidget* parent) : QWidget(parent) {}

void TVelarnForm::closeEvent(QCloseEvent* e) {
    if (onCloseRequest && !onCloseRequest()) {
        e->ignore();
        return;
    }
    e->accept();
}
