/*
 * Creates the main window's commands and places them in its menus, tool bars and status bar. Each
 * command is a single QAction owned by the window and shared between menu and tool bar, so
 * enabling or disabling it once changes both places. CreateActions() must run first, with the MDI
 * area already made, because the other builders only insert what it created. The hint text given
 * to a command ends up in its tool tip and, through the window's event(), in the first status
 * panel. Terminal entries are built along with the rest but stay hidden.
 */
#include "app/shell/main_form.h"

#include <QAction>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/velarn_form.h"
#include "app/dialogs/about_form.h"
#include "app/dialogs/export_dialog.h"
#include "app/dialogs/help_form.h"
#include "app/dialogs/import_dialog.h"
#include "app/dialogs/setup_dialog.h"
#include "app/printing/preview_form.h"
#include "app/shell/toolbar_icons.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/survey_document.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
#include "app/tools/terminal_form.h"
#include "core/common/messages.h"
#include "core/settings/machine_store.h"
#include "core/settings/recent_files.h"

using velarn::Message;
namespace {

// "Short|Long": the tool tip and the status-bar text.
void SetHint(QAction* action, const QString& hint) {
    // Only the first bar splits the text. "Open|Open Existing File" has it at index 4, giving the
    // tip "Open" and the status text "Open Existing File". Without a bar, as in "Print Preview",
    // the index is -1 and both get the whole hint.
    const int bar = hint.indexOf('|');
    action->setToolTip(bar < 0 ? hint : hint.left(bar));
    action->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

}  // namespace

// The main window's actions, menus, tool bars and status bar.

void TMainForm::CreateActions() {
    // Makes one command with the window as its parent, which therefore deletes it. An empty key
    // sequence leaves the command without a shortcut, and an ampersand in the caption marks the
    // menu's access key.
    auto make = [this](const char* caption, const QKeySequence& shortcut, const char* hint,
                       ToolIcon icon = ToolIcon::None) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        SetHint(action, QString::fromUtf8(hint));
        // The commands given an icon are the same ones that CreateToolBars() puts on the File and
        // Edit bars; a command added there needs an icon here as well.
        if (icon != ToolIcon::None) action->setIcon(MakeToolIcon(icon));
        return action;
    };
    ActionNew = make("&New", QKeySequence(), "New|Create a new file", ToolIcon::New);
    ActionOpen = make("&Open", QKeySequence(Qt::CTRL | Qt::Key_O), "Open|Open Existing File",
                      ToolIcon::Open);
    ActionClose = make("&Close", QKeySequence(Qt::CTRL | Qt::Key_W), "Close|Close current file");
    ActionSave =
        make("&Save", QKeySequence(Qt::CTRL | Qt::Key_S), "Save|Save results", ToolIcon::Save);
    ActionSaveAs = make("Save &As...", QKeySequence(),
                        "Save As|Save results under a new name, directory or format");
    ActionPrint = make("&Print", QKeySequence(Qt::CTRL | Qt::Key_P), "Print|Print active window",
                       ToolIcon::Print);
    ActionPrintPreview =
        make("Print Pre&view", QKeySequence(), "Print Preview", ToolIcon::PrintPreview);
    ActionPrintSetup = make("P&rint Setup", QKeySequence(), "Print Setup", ToolIcon::PrintSetup);
    ActionExit = make("E&xit", QKeySequence(), "Exit|Quit the program");
    ActionImport = make("&Import...", QKeySequence(),
                        "Import|Open a table of depth, inclination or dip, and azimuth as a survey");
    ActionCompare = make("Co&mpare With...", QKeySequence(),
                         "Compare With|Draw a second survey over this one and list their separation");
    ActionExport = make("&Export...", QKeySequence(),
                        "Export|Write collar and survey tables for modelling packages");
    ActionEditUndo =
        make("&Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "Undo|Undo last command", ToolIcon::Undo);
    ActionEditRedo =
        make("&Redo", QKeySequence(Qt::CTRL | Qt::Key_Y), "Redo|Redo last undo", ToolIcon::Redo);
    ActionEditCut = make("Cu&t", QKeySequence(Qt::CTRL | Qt::Key_X),
                         "Cut|Cut the selection to the clipboard", ToolIcon::Cut);
    ActionEditCopy = make("&Copy", QKeySequence(Qt::CTRL | Qt::Key_C),
                          "Copy|Copy the selection to the clipboard", ToolIcon::Copy);
    ActionEditPaste = make("&Paste", QKeySequence(Qt::CTRL | Qt::Key_V),
                           "Paste|Insert the clipboard contents", ToolIcon::Paste);
    ActionEditSelectAll = make("Select &All", QKeySequence(Qt::CTRL | Qt::Key_A),
                               "Select All|Select the whole contents");
    ActionToolsSetup =
        make("&Setup", QKeySequence(), "Setup|Units, conventions, tolerances and data directories");
    ActionToolsMerge = make("&File Merge", QKeySequence(),
                            "File merge|Merge several output files to create a single meta-file");
    ActionToolsQuality =
        make("Survey &Quality", QKeySequence(),
             "Survey quality|Total field, magnetic dip and gravity against depth, with the "
             "tolerance bands");
    // The caption starts as the "show" message, matching TerminalOpen being false, and is set
    // again whenever the window is shown. make() copies it into a QString, so the pointer from
    // c_str() is not kept.
    ToolsTerminalVisible = make(Message(velarn::kMsgShowTerminal).c_str(), QKeySequence(),
                                "Terminal|Toggle terminal window");
    ToolsTerminalClear = make("&Clear", QKeySequence(), "Clear|Clear the terminal");
    ActionWindowTile = make("&Tile", QKeySequence(), "Tile|Arrange the windows side by side");
    ActionWindowCascade =
        make("&Cascade", QKeySequence(), "Cascade|Arrange the windows overlapped");
    ActionWindowArrangeAll =
        make("&Arrange All", QKeySequence(), "Arrange All|Arrange the icons of minimised windows");
    ActionHelpHowToUse =
        make("&How to Use Help", QKeySequence(), "Help|Open the Velarn user guide");
    ActionHelpAbout = make("&About...", QKeySequence(), "About|About the VELARN program");

    // Never available here.
    ActionNew->setEnabled(false);
    ToolsTerminalClear->setEnabled(false);

    connect(ActionOpen, &QAction::triggered, this, &TMainForm::ActionOpenExecute);
    connect(ActionClose, &QAction::triggered, this, &TMainForm::ActionCloseExecute);
    connect(ActionSave, &QAction::triggered, this, &TMainForm::ActionSaveExecute);
    connect(ActionSaveAs, &QAction::triggered, this, &TMainForm::ActionSaveAsExecute);
    // Exit goes through close(), so it passes closeEvent() just as the window's own close button
    // does.
    connect(ActionExit, &QAction::triggered, this, &TMainForm::close);
    connect(ActionImport, &QAction::triggered, this, &TMainForm::ActionImportExecute);
    connect(ActionCompare, &QAction::triggered, this, &TMainForm::ActionCompareExecute);
    connect(ActionExport, &QAction::triggered, this, &TMainForm::ActionExportExecute);
    connect(ActionPrint, &QAction::triggered, this, &TMainForm::ActionPrintExecute);
    connect(ActionPrintSetup, &QAction::triggered, this, &TMainForm::ActionPrintSetupExecute);
    connect(ActionPrintPreview, &QAction::triggered, this, &TMainForm::ActionPrintPreviewExecute);
    // The window that becomes active turns the printer its way.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* sub) {
        // Null arrives when no child is active any more. The constructor connected its own handler
        // to this signal earlier, and Qt calls handlers in connection order, so the child's close
        // shortcut is dropped before FormActivate() runs.
        if (sub == nullptr) return;
        if (auto* child = qobject_cast<TVelarnForm*>(sub->widget())) child->FormActivate();
    });
    connect(ActionEditUndo, &QAction::triggered, this, &TMainForm::ActionEditUndoExecute);
    connect(ActionEditRedo, &QAction::triggered, this, &TMainForm::ActionEditRedoExecute);
    // The numbers 0 to 3 must agree with the switches in ApplyEditCommand() and EditCommand():
    // cut, copy, paste, select all.
    connect(ActionEditCut, &QAction::triggered, this, [this] { EditCommand(0); });
    connect(ActionEditCopy, &QAction::triggered, this, [this] { EditCommand(1); });
    connect(ActionEditPaste, &QAction::triggered, this, [this] { EditCommand(2); });
    connect(ActionEditSelectAll, &QAction::triggered, this, [this] { EditCommand(3); });
    connect(ActionToolsMerge, &QAction::triggered, this, &TMainForm::ToolsMergeClick);
    connect(ActionToolsSetup, &QAction::triggered, this, &TMainForm::ToolsSetupClick);
    connect(ActionToolsQuality, &QAction::triggered, this, &TMainForm::ToolsQualityClick);
    connect(ToolsTerminalVisible, &QAction::triggered, this, &TMainForm::ToolsTerminalVisibleClick);
    connect(ToolsTerminalClear, &QAction::triggered, this, &TMainForm::ToolsTerminalClearClick);
    connect(ActionHelpHowToUse, &QAction::triggered, this, &TMainForm::HelpHowtoUseClick);
    connect(ActionHelpAbout, &QAction::triggered, this, &TMainForm::HelpAboutClick);
    // Tile and Cascade are ready-made slots of QMdiArea. It has none for lining up minimised
    // windows, hence the handler that follows.
    connect(ActionWindowTile, &QAction::triggered, MdiArea, &QMdiArea::tileSubWindows);
    connect(ActionWindowCascade, &QAction::triggered, MdiArea, &QMdiArea::cascadeSubWindows);
    connect(ActionWindowArrangeAll, &QAction::triggered, this, [this] {
        // Minimised children line up again along the bottom edge.
        for (QMdiSubWindow* sub : MdiArea->subWindowList())
            if (sub->isMinimized()) {
                // A window that is already minimised has to leave that state first, or minimising
                // it again would change nothing.
                sub->showNormal();
                sub->showMinimized();
            }
    });
}

// Inserting an action into a menu does not hand over ownership; the window stays the parent of the
// shared commands. The plain entries made from a caption here belong to their menu instead.
void TMainForm::CreateMenus() {
    // These entries have no handler and cannot be seen, so they take no room in the menu.
    auto hiddenEntry = [this](QMenu* menu, const char* caption) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setEnabled(false);
        action->setVisible(false);
        return action;
    };
    // Unlike the hidden entries, these stay visible in grey. They too have no handler.
    auto disabledEntry = [](QMenu* menu, const char* caption) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setEnabled(false);
        return action;
    };

    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(ActionNew);
    file->addAction(ActionOpen);
    file->addAction(ActionClose);
    file->addAction(ActionSave);
    file->addAction(ActionSaveAs);
    file->addSeparator();
    file->addAction(ActionImport);
    file->addAction(ActionCompare);
    file->addAction(ActionExport);
    file->addSeparator();
    file->addAction(ActionPrint);
    file->addAction(ActionPrintPreview);
    file->addAction(ActionPrintSetup);
    file->addSeparator();
    // A fixed set of empty, hidden slots is made once and reused as the list changes. Each handler
    // captures its own i by value, so slot 0 calls OpenRecentFile(0), the newest survey, whatever
    // caption the slot carries at the time.
    for (int i = 0; i < velarn::kMaxRecentFiles; ++i) {
        QAction* entry = file->addAction(QString());
        entry->setVisible(false);
        connect(entry, &QAction::triggered, this, [this, i] { OpenRecentFile(i); });
        recentActions_.append(entry);
    }
    // Kept in a member and hidden at first, like the entries it closes off, because it is wanted
    // only when there are entries above it.
    recentSeparator_ = file->addSeparator();
    recentSeparator_->setVisible(false);
    file->addAction(ActionExit);
    // The entries follow Open: no survey may be open when one is chosen.
    connect(file, &QMenu::aboutToShow, this, &TMainForm::UpdateRecentMenu);

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    edit->addAction(ActionEditUndo);
    edit->addAction(ActionEditRedo);
    edit->addSeparator();
    edit->addAction(ActionEditCut);
    edit->addAction(ActionEditCopy);
    edit->addAction(ActionEditPaste);
    edit->addAction(ActionEditSelectAll);
    hiddenEntry(edit, "&Find...");
    hiddenEntry(edit, "R&eplace...");
    hiddenEntry(edit, "&Go To...");
    hiddenEntry(edit, "Lin&ks...");
    hiddenEntry(edit, "&Object");

    QMenu* tools = menuBar()->addMenu(tr("Tools"));
    tools->addAction(ActionToolsSetup);
    tools->addAction(ActionToolsMerge);
    tools->addAction(ActionToolsQuality);
    hiddenEntry(tools, "&Batch Plot");
    // No command opens the port, so the terminal stays out of reach.
    ToolsTerminal = tools->addMenu(tr("Terminal"));
    ToolsTerminal->addAction(ToolsTerminalVisible);
    ToolsTerminal->addAction(ToolsTerminalClear);
    // A submenu's entry in its parent menu is controlled through menuAction(); the visibility of
    // the QMenu itself concerns only the popup.
    ToolsTerminal->menuAction()->setVisible(false);
    ToolsTerminal->menuAction()->setEnabled(false);

    QMenu* window = menuBar()->addMenu(tr("&Window"));
    window->addAction(ActionWindowTile);
    window->addAction(ActionWindowCascade);
    window->addAction(ActionWindowArrangeAll);

    QMenu* help = menuBar()->addMenu(tr("&Help"));
    disabledEntry(help, "&Contents");
    disabledEntry(help, "&Search for Help On...");
    help->addAction(ActionHelpHowToUse);
    help->addSeparator();
    help->addAction(ActionHelpAbout);
}

// The File and Edit bars hold the same actions as the menus, so their buttons need no handlers or
// state code of their own. Both are fixed in place, while the Tools bar holds a separate button
// widget and is kept out of sight.
void TMainForm::CreateToolBars() {
    QToolBar* fileBar = addToolBar(tr("File"));
    // The object names identify the bars independently of their translated titles, for lookups
    // with findChild() and for Qt's saving of window state.
    fileBar->setObjectName(QStringLiteral("FileToolBar"));
    fileBar->setIconSize(QSize(20, 20));
    fileBar->setMovable(false);
    fileBar->addAction(ActionNew);
    fileBar->addAction(ActionOpen);
    fileBar->addAction(ActionSave);
    fileBar->addSeparator();
    fileBar->addAction(ActionPrint);
    fileBar->addAction(ActionPrintSetup);
    fileBar->addAction(ActionPrintPreview);

    QToolBar* editBar = addToolBar(tr("Edit"));
    editBar->setObjectName(QStringLiteral("EditToolBar"));
    editBar->setIconSize(QSize(20, 20));
    editBar->setMovable(false);
    editBar->addAction(ActionEditCut);
    editBar->addAction(ActionEditCopy);
    editBar->addAction(ActionEditPaste);
    editBar->addSeparator();
    editBar->addAction(ActionEditUndo);
    editBar->addAction(ActionEditRedo);

    ToolToolBar = addToolBar(tr("Tools"));
    ToolToolBar->setObjectName(QStringLiteral("ToolToolBar"));
    // A widget and not an action, because its checked look has to be corrected by hand on each
    // click. SetHint() takes only actions, so the tool tip and status text are set separately
    // below.
    ToolsTerminalButton = new QToolButton(ToolToolBar);
    ToolsTerminalButton->setObjectName(QStringLiteral("ToolsTerminalButton"));
    ToolsTerminalButton->setText(tr("&Terminal"));
    ToolsTerminalButton->setToolTip(tr("Terminal"));
    ToolsTerminalButton->setStatusTip(tr("Toggle terminal window"));
    ToolsTerminalButton->setCheckable(true);
    ToolsTerminalButton->setEnabled(false);
    // Its pressed state follows the terminal, not the click.
    connect(ToolsTerminalButton, &QToolButton::clicked, this, [this] {
        // A checkable button flips itself before clicked is emitted. With the terminal closed, a
        // click checks it, this line unchecks it again because TerminalOpen is false, and only
        // then does the handler run.
        ToolsTerminalButton->setChecked(TerminalOpen);
        ToolsTerminalVisibleClick();
    });
    ToolToolBar->addWidget(ToolsTerminalButton);
    ToolToolBar->setVisible(false);
    // QMainWindow lists each bar's toggle action in its context menu. Hiding that action too keeps
    // the user from bringing the bar back from there.
    ToolToolBar->toggleViewAction()->setVisible(false);
}

// Fills statusPanels_ from left to right. The index matters: event() writes status tips to panel
// 0.
void TMainForm::CreateStatusBar() {
    // Widths in pixels. For the first panel the number is only a minimum; the other two are fixed
    // at theirs.
    const int widths[3] = {200, 200, 50};
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = new QLabel(this);
        statusPanels_[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        statusPanels_[i]->setMinimumWidth(widths[i]);
        // The first panel takes what is left, so a long hint is not cut short.
        statusBar()->addWidget(statusPanels_[i], i == 0 ? 1 : 0);
        // With a status bar 800 pixels wide, the fixed panels take 200 + 50 = 250 and the first
        // gets about 550, less margins and spacing.
        if (i > 0) statusPanels_[i]->setFixedWidth(widths[i]);
    }
    statusPanels_[0]->setObjectName(QStringLiteral("HintPanel"));
    // Screen readers name the panels; the two small ones carry no text of
    // their own yet.
    statusBar()->setAccessibleName(QStringLiteral("Status bar"));
    // A label is otherwise announced by its text, which would leave an empty panel without a name.
    statusPanels_[0]->setAccessibleName(QStringLiteral("Hint"));
    statusPanels_[1]->setAccessibleName(QStringLiteral("Status"));
    statusPanels_[2]->setAccessibleName(QStringLiteral("Indicator"));
}
