#pragma once
// Rules for the main window's MDI children.

class QMdiSubWindow;

// A child window's own Close entry also claims Ctrl+W; two owners of one
// shortcut make Qt run neither. The File command keeps it.
void DropChildCloseShortcut(QMdiSubWindow* sub);
