/*
 * Takes the close shortcut off a child window's system menu but leaves the menu entry itself in
 * place.
 */
#include "app/shell/mdi_children.h"

#include <QAction>
#include <QKeySequence>
#include <QMdiSubWindow>
#include <QMenu>

void DropChildCloseShortcut(QMdiSubWindow* sub) {
    if (QMenu* menu = sub->systemMenu()) {
        const QList<QKeySequence> close = QKeySequence::keyBindings(QKeySequence::Close);
        for (QAction* action : menu->actions()) {
            for (const QKeySequence& key : action->shortcuts()) {
                // Ctrl+W is tested separately because the platform's Close bindings need not
                // include it.
                if (close.contains(key) || key == QKeySequence(Qt::CTRL | Qt::Key_W)) {
                    action->setShortcuts({});
                    break;
                }
            }
        }
    }
}
