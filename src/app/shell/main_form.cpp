/*
 * Builds the main window and keeps its commands matched to what the user can do. The constructor
 * creates the MDI area, dialogs, commands and settings in an order where each step finds what it
 * needs. Later, UpdateCommands() runs each time the event loop is about to sleep and derives the
 * edit and print states from the active child, its focus widget, the clipboard and the undo stack.
 * EditCommand() looks up the focus in the same way when a command is triggered. The guarded
 * pointer display_ doubles as the sign that a survey is open: it turns null by itself when that
 * window is destroyed.
 */
#include "app/shell/main_form.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMimeData>
#include <QMdiSubWindow>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProxyStyle>
#include <QSplitter>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/qt_prompts.h"
#include "app/common/velarn_form.h"
#include "app/dialogs/about_form.h"
#include "app/dialogs/export_dialog.h"
#include "app/dialogs/help_form.h"
#include "app/dialogs/import_dialog.h"
#include "app/dialogs/setup_dialog.h"
#include "app/printing/preview_form.h"
#include "app/printing/print_support.h"
#include "app/shell/mdi_children.h"
#include "app/shell/toolbar_icons.h"
#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/survey_document.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
#include "app/tools/terminal_form.h"
#include "core/common/messages.h"
#include "core/settings/machine_store.h"
#include "core/settings/recent_files.h"
#include "core/settings/settings.h"

namespace {

using velarn::Message;

// Serves both as the window title and as the text painted on the empty MDI area. It is decoded as
// Latin-1, so it must stay within that character set.
const char* const kMainCaption = "Velarn - RX07 Inclinometer Processing Software";
// Tool tips show after 50 ms, on a yellow ground.
class THintStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        // Only this one hint is answered here. The rest must reach the base style, or widgets
        // would lose its spacing, timing and behaviour settings.
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) return 50;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// The MDI client: the program's name in teal on the empty background.
class TMdiClient : public QMdiArea {
public:
    using QMdiArea::QMdiArea;

protected:
    // The caption appears only while no child window is both visible and unminimised, so minimised
    // children leave it showing. The base class paints first because its background would
    // otherwise cover the text.
    void paintEvent(QPaintEvent* event) override {
        QMdiArea::paintEvent(event);
        for (QMdiSubWindow* sub : subWindowList())
            if (sub->isVisible() && !sub->isMinimized()) return;
        // QMdiArea is a scroll area, so its paint events belong to the viewport and the painter
        // has to be opened there.
        QPainter p(viewport());
        QFont font = p.font();
        font.setPixelSize(32);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0x00, 0x80, 0x80));
        // The text keeps 24 pixels clear on every side: an 800 x 600 viewport leaves 752 x 552 for
        // it, and longer text wraps inside that.
        p.drawText(viewport()->rect().adjusted(24, 24, -24, -24),
                   Qt::AlignCenter | Qt::TextWordWrap, QString::fromLatin1(kMainCaption));
    }
};

}  // namespace

// The workspace is kept by reference, so it must outlive the window.
TMainForm::TMainForm(velarn::Workspace& workspace, const std::string& settingsPath,
                     velarn::Prompts* prompts, QWidget* parent)
    : QMainWindow(parent), workspace_(workspace) {
    setWindowTitle(QString::fromLatin1(kMainCaption));
    setWindowIcon(VelarnAppIcon());
    // Without a caller's prompts the window makes and owns its own. Prompts passed in are kept
    // only as a raw pointer, so the caller must keep them alive as long as the window.
    if (prompts == nullptr) {
        ownPrompts_ = std::make_unique<TQtPrompts>(this);
        prompts = ownPrompts_.get();
    }
    prompts_ = prompts;

    // Hints: yellow, quick.
    if (dynamic_cast<THintStyle*>(QApplication::style()) == nullptr)
        QApplication::setStyle(new THintStyle);
    // Starting from the current palette leaves its other colour roles as they were.
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0x00));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);

    // Has to exist before CreateActions(), which connects signals and commands directly to it.
    MdiArea = new TMdiClient(this);
    MdiArea->setBackground(QColor(0xD8, 0xDC, 0xE0));
    // A main window made smaller than its survey windows scrolls to them.
    MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(MdiArea);
    // Lets eventFilter() see the viewport's events before the viewport handles them.
    MdiArea->viewport()->installEventFilter(this);
    // A child window's own Close entry also claims Ctrl+W; two owners of one
    // shortcut make Qt run neither. The File command keeps it.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* sub) {
        // The signal carries null when no child is left active.
        if (sub != nullptr) DropChildCloseShortcut(sub);
    });

    MainTimer = new QTimer(this);
    MainTimer->setSingleShot(false);
    // The timeout only raises a flag; WaitMilliseconds() clears it and waits for it.
    connect(MainTimer, &QTimer::timeout, this, [this] { timerFired_ = true; });

    OpenDialog = new QFileDialog(this);
    SaveDialog = new QFileDialog(this);
    for (QFileDialog* dialog : {OpenDialog, SaveDialog}) {
        // The tree view and splitter looked up below are parts of Qt's own dialog; a native dialog
        // would not offer them for adjustment.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setModal(true);
        dialog->resize(820, 520);
        // Room for the places and for the size and date columns.
        if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            // The name column takes the spare width while columns 1 to 3 shrink to their contents.
            tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < 4; ++column)
                tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
        if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter")))
            splitter->setSizes({150, 650});
    }

    // Actions come first because the menus and tool bars are filled with them. CreateMenus() also
    // makes the recent-file entries that UpdateRecentMenu() needs further down.
    CreateActions();
    CreateMenus();
    CreateToolBars();
    CreateStatusBar();

    // The command update after every burst of events.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &TMainForm::UpdateCommands);

    settings_ = std::make_unique<velarn::SettingsStore>(settingsPath);
    velarn::LoadSettings(*settings_, workspace_.settings, workspace_.header);
    recentFiles_ = velarn::LoadRecentFiles(*settings_);
    UpdateRecentMenu();
    setAcceptDrops(true);

    // The serial link is never opened; its port setting is kept as the
    // terminal would keep it.
    int32_t port = 1;
    settings_->ReadIntSetting("comm", "Port", port, 1);
    workspace_.settings.Port = port;
    settings_->WriteSetting("comm", "Port", std::to_string(port));
    SerialComm.SetBaud(9600);
    // The stored number is one below the port number given to SerialComm: the default 1 selects
    // port 2.
    SerialComm.SetPort(static_cast<uint32_t>(port + 1));
    // Where this machine's port is, when it is not the usual serial device.
    const std::string device = settings_->ReadSetting("comm", "Device", "");
    // The mapping is keyed by the port just selected, so it has to follow SetPort().
    if (!device.empty()) SerialComm.MapPort(SerialComm.Port(), device);
    SerialComm.OnPacketReceived = [this](QObject* sender, const std::string& buffer) {
        SerialCommPacketReceived(sender, buffer);
    };

    // A child of the window but in no layout, so it can hold text without taking up space.
    MainMemo = new QPlainTextEdit(this);
    MainMemo->setObjectName(QStringLiteral("MainMemo"));
    MainMemo->setReadOnly(true);
    MainMemo->setPlainText(QStringLiteral("This\nis three lines\nof text!"));
    MainMemo->hide();

    RestorePlacement();
    // Sets the survey commands for the state with nothing open; UpdateCommands() then settles the
    // edit and print commands, which this call leaves alone.
    SetSurveyCommands(false);
    UpdateCommands();
}

TMainForm::~TMainForm() {
    // The survey windows hold references into the workspace; they go first,
    // the grid (which reads the display window) before the display window.
    closingSurvey = true;
    // Done here and not left to the base class, which would delete the children only after this
    // window's own members were gone. A window already closed gives a null pointer, and deleting
    // null does nothing.
    delete qualityWindow_.data();
    delete compareWindow_.data();
    delete gridWindow_.data();
    delete displayWindow_.data();
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == QEvent::Show)
        ToolsTerminalVisible->setText(QString::fromStdString(
            Message(TerminalOpen ? velarn::kMsgHideTerminal : velarn::kMsgShowTerminal)));
    if (event->type() == QEvent::StatusTip) {
        // Status tips go to the first panel. Returning true keeps them from QMainWindow, whose
        // temporary status message would hide the panels while it is shown.
        statusPanels_[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------------------
// Command states

TDisplayForm* TMainForm::displayForm() const {
    return display_;
}
TGridForm* TMainForm::gridForm() const {
    return grid_;
}

// Null both when no child is active and when the active one holds something other than a
// TVelarnForm.
TVelarnForm* TMainForm::activeChild() const {
    QMdiSubWindow* sub = MdiArea->activeSubWindow();
    return sub ? qobject_cast<TVelarnForm*>(sub->widget()) : nullptr;
}

// Import and Open are the inverse of the others, so a second survey cannot be opened by these
// commands until the first is closed.
void TMainForm::SetSurveyCommands(bool open) {
    ActionImport->setEnabled(!open);
    ActionCompare->setEnabled(open);
    ActionExport->setEnabled(open);
    ActionOpen->setEnabled(!open);
    ActionClose->setEnabled(open);
    ActionSaveAs->setEnabled(open);
    ActionSave->setEnabled(open);
    ActionToolsQuality->setEnabled(open);
}

void TMainForm::MarkUnsaved() {
    if (display_) ActionSave->setEnabled(true);
}

// Each kind of focus widget sets all four clipboard commands and returns, so the order of the
// tests decides which rule applies.
void TMainForm::UpdateCommands() {
    const bool open = !display_.isNull();
    ActionEditUndo->setEnabled(open && workspace_.undo.CanUndo());
    ActionEditRedo->setEnabled(open && workspace_.undo.CanRedo());

    TVelarnForm* child = activeChild();
    if (child == nullptr) {
        for (QAction* a : {ActionPrint, ActionPrintPreview, ActionEditCut, ActionEditCopy,
                           ActionEditPaste, ActionEditSelectAll})
            a->setEnabled(false);
        return;
    }
    ActionPrint->setEnabled(true);
    // The terminal can be printed but has no preview.
    ActionPrintPreview->setEnabled(qobject_cast<TTerminalForm*>(child) == nullptr);

    // This is the child's own last focused widget, so it stays known while a menu or tool bar is
    // in use.
    QWidget* focus = child->focusWidget();
    const bool clipboardText = QGuiApplication::clipboard()->mimeData() != nullptr &&
                               QGuiApplication::clipboard()->mimeData()->hasText();
    // An open cell editor keeps the states it had.
    // (An editor is the one focusable thing inside a view besides the view.)
    if (focus != nullptr)
        for (QWidget* w = focus->parentWidget(); w != nullptr && w != child; w = w->parentWidget())
            if (qobject_cast<QAbstractItemView*>(w) != nullptr) return;
    // Read-only text can be copied but not changed: with part of such a field selected, Copy and
    // Select All are on while Cut and Paste are off.
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        ActionEditCut->setEnabled(edit->hasSelectedText() && !edit->isReadOnly());
        ActionEditCopy->setEnabled(edit->hasSelectedText());
        ActionEditPaste->setEnabled(clipboardText && !edit->isReadOnly());
        ActionEditSelectAll->setEnabled(!edit->text().isEmpty());
        return;
    }
    // Generic because QPlainTextEdit and QTextEdit share these method names but no base class that
    // declares them.
    auto textBox = [&](auto* edit) {
        const bool selection = edit->textCursor().hasSelection();
        ActionEditCut->setEnabled(selection && !edit->isReadOnly());
        ActionEditCopy->setEnabled(selection);
        ActionEditPaste->setEnabled(clipboardText && !edit->isReadOnly());
        ActionEditSelectAll->setEnabled(!edit->document()->isEmpty());
    };
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus)) {
        textBox(edit);
        return;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(focus)) {
        textBox(edit);
        return;
    }
    // The table view itself gets this far, since the walk above starts at the focus widget's
    // parent. Copy and Select All are enabled without looking at the selection.
    auto* grid = qobject_cast<TGridForm*>(child);
    if (grid != nullptr && focus != nullptr && grid->isAncestorOf(focus)) {
        ActionEditCut->setEnabled(false);
        ActionEditPaste->setEnabled(false);
        ActionEditCopy->setEnabled(true);
        ActionEditSelectAll->setEnabled(true);
        return;
    }
    for (QAction* a : {ActionEditCut, ActionEditCopy, ActionEditPaste, ActionEditSelectAll})
        a->setEnabled(false);
}

namespace {

// Cut, copy, paste or select all (0 to 3) on a text edit of either kind.
template <typename Edit>
void ApplyEditCommand(Edit* edit, int which) {
    // Numbers other than 0 to 2 select all, which alters neither the text nor the clipboard.
    switch (which) {
        case 0:
            edit->cut();
            break;
        case 1:
            edit->copy();
            break;
        case 2:
            edit->paste();
            break;
        default:
            edit->selectAll();
            break;
    }
}

}  // namespace

// Text widgets are tried before the grid, so with a cell editor open the command acts on the text
// being typed and not on the cells. A null focus fails the three casts and falls through to the
// grid test.
void TMainForm::EditCommand(int which) {
    TVelarnForm* child = activeChild();
    if (child == nullptr) return;
    QWidget* focus = child->focusWidget();
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        ApplyEditCommand(edit, which);
        return;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(focus)) {
        ApplyEditCommand(edit, which);
        return;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(focus)) {
        ApplyEditCommand(edit, which);
        return;
    }
    if (auto* grid = qobject_cast<TGridForm*>(child)) {
        switch (which) {
            case 0:
                grid->EditCut();
                break;
            case 1:
                grid->EditCopy();
                break;
            case 2:
                grid->EditPaste();
                break;
            default:
                grid->EditSelectAll();
                break;
        }
    }
}

// The window is raised only when Undo() returns true; with no survey open nothing happens.
void TMainForm::ActionEditUndoExecute() {
    // The survey recomputes itself; the display window comes to the front.
    if (display_ && display_->document().Undo()) BringFormToFront(display_);
}

void TMainForm::ActionEditRedoExecute() {
    if (display_ && display_->document().Redo()) BringFormToFront(display_);
}

// Events, user input included, are handled during the wait, so callers must expect windows and
// survey state to have changed on return. There is one timer and one flag, so waits must not be
// nested.
void TMainForm::WaitMilliseconds(int ms) {
    MainTimer->stop();
    MainTimer->setInterval(ms);
    // Cleared before the start, or a flag left from an earlier wait would end this one at once.
    timerFired_ = false;
    MainTimer->start();
    while (!timerFired_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    MainTimer->setInterval(0);
    // The timer repeats, so it runs until it is stopped here.
    MainTimer->stop();
}
