#include "app/shell/main_form.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProxyStyle>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/qt_prompts.h"
#include "app/common/qt_text.h"
#include "app/common/velarn_form.h"
#include "app/dialogs/about_form.h"
#include "app/dialogs/export_dialog.h"
#include "app/dialogs/help_form.h"
#include "app/dialogs/import_dialog.h"
#include "app/dialogs/setup_dialog.h"
#include "app/printing/preview_form.h"
#include "app/printing/print_support.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/toolbar_icons.h"
#include "app/shell/window_placement.h"
#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/grid_form.h"
#include "app/survey/header_panel.h"
#include "app/survey/survey_document.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
#include "app/tools/terminal_form.h"
#include "core/common/messages.h"
#include "core/exchange/survey_overlay.h"
#include "core/exchange/survey_table.h"
#include "core/magnetics/site_location.h"
#include "core/probe/probe_file.h"
#include "core/probe/reduction.h"
#include "core/results/file_merge.h"
#include "core/results/file_replace.h"
#include "core/results/save_survey.h"
#include "core/settings/machine_store.h"
#include "core/settings/recent_files.h"
#include "core/settings/settings.h"

namespace {

using velarn::Message;

const char* const kMainCaption = "Velarn - RX07 Inclinometer Processing Software";
// Where the window opens when no placement is stored yet: most of the
// screen, up to a size at which the views and the grid have room.
QSize DesignSize(const QRect& available) {
    return QSize(std::min(available.width() * 94 / 100, 1500),
                 std::min(available.height() * 94 / 100, 960));
}

// Tool tips show after 50 ms, on a yellow ground.
class THintStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == QStyle::SH_ToolTip_WakeUpDelay) return 50;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

// The MDI client: the program's name in teal on the empty background.
class TMdiClient : public QMdiArea {
public:
    using QMdiArea::QMdiArea;

protected:
    void paintEvent(QPaintEvent* event) override {
        QMdiArea::paintEvent(event);
        for (QMdiSubWindow* sub : subWindowList())
            if (sub->isVisible() && !sub->isMinimized()) return;
        QPainter p(viewport());
        QFont font = p.font();
        font.setPixelSize(32);
        font.setBold(true);
        p.setFont(font);
        p.setPen(QColor(0x00, 0x80, 0x80));
        p.drawText(viewport()->rect().adjusted(24, 24, -24, -24),
                   Qt::AlignCenter | Qt::TextWordWrap, QString::fromLatin1(kMainCaption));
    }
};

void DropChildCloseShortcut(QMdiSubWindow* sub) {
    if (QMenu* menu = sub->systemMenu()) {
        const QList<QKeySequence> close = QKeySequence::keyBindings(QKeySequence::Close);
        for (QAction* action : menu->actions()) {
            for (const QKeySequence& key : action->shortcuts()) {
                if (close.contains(key) || key == QKeySequence(Qt::CTRL | Qt::Key_W)) {
                    action->setShortcuts({});
                    break;
                }
            }
        }
    }
}

// "Short|Long": the tool tip and the status-bar text.
void SetHint(QAction* action, const QString& hint) {
    const int bar = hint.indexOf('|');
    action->setToolTip(bar < 0 ? hint : hint.left(bar));
    action->setStatusTip(bar < 0 ? hint : hint.mid(bar + 1));
}

}  // namespace

TMainForm::TMainForm(velarn::Workspace& workspace, const std::string& settingsPath,
                     velarn::Prompts* prompts, QWidget* parent)
    : QMainWindow(parent), workspace_(workspace) {
    setWindowTitle(QString::fromLatin1(kMainCaption));
    setWindowIcon(VelarnAppIcon());
    if (prompts == nullptr) {
        ownPrompts_ = std::make_unique<TQtPrompts>(this);
        prompts = ownPrompts_.get();
    }
    prompts_ = prompts;

    // Hints: yellow, quick.
    if (dynamic_cast<THintStyle*>(QApplication::style()) == nullptr)
        QApplication::setStyle(new THintStyle);
    QPalette tips = QToolTip::palette();
    tips.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0x00));
    tips.setColor(QPalette::ToolTipText, Qt::black);
    QToolTip::setPalette(tips);

    MdiArea = new TMdiClient(this);
    MdiArea->setBackground(QColor(0xD8, 0xDC, 0xE0));
    // A main window made smaller than its survey windows scrolls to them.
    MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(MdiArea);
    MdiArea->viewport()->installEventFilter(this);
    // A child window's own Close entry also claims Ctrl+W; two owners of one
    // shortcut make Qt run neither. The File command keeps it.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* sub) {
        if (sub != nullptr) DropChildCloseShortcut(sub);
    });

    MainTimer = new QTimer(this);
    MainTimer->setSingleShot(false);
    connect(MainTimer, &QTimer::timeout, this, [this] { timerFired_ = true; });

    OpenDialog = new QFileDialog(this);
    SaveDialog = new QFileDialog(this);
    for (QFileDialog* dialog : {OpenDialog, SaveDialog}) {
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setModal(true);
        dialog->resize(820, 520);
        // Room for the places and for the size and date columns.
        if (auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
            tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
            for (int column = 1; column < 4; ++column)
                tree->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
        if (auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter")))
            splitter->setSizes({150, 650});
    }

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
    SerialComm.SetPort(static_cast<uint32_t>(port + 1));
    // Where this machine's port is, when it is not the usual serial device.
    const std::string device = settings_->ReadSetting("comm", "Device", "");
    if (!device.empty()) SerialComm.MapPort(SerialComm.Port(), device);
    SerialComm.OnPacketReceived = [this](QObject* sender, const std::string& buffer) {
        SerialCommPacketReceived(sender, buffer);
    };

    MainMemo = new QPlainTextEdit(this);
    MainMemo->setObjectName(QStringLiteral("MainMemo"));
    MainMemo->setReadOnly(true);
    MainMemo->setPlainText(QStringLiteral("This\nis three lines\nof text!"));
    MainMemo->hide();

    RestorePlacement();
    SetSurveyCommands(false);
    UpdateCommands();
}

TMainForm::~TMainForm() {
    // The survey windows hold references into the workspace; they go first,
    // the grid (which reads the display window) before the display window.
    closingSurvey = true;
    delete qualityWindow_.data();
    delete compareWindow_.data();
    delete gridWindow_.data();
    delete displayWindow_.data();
}

void TMainForm::CreateActions() {
    auto make = [this](const char* caption, const QKeySequence& shortcut, const char* hint,
                       ToolIcon icon = ToolIcon::None) {
        auto* action = new QAction(QString::fromUtf8(caption), this);
        if (!shortcut.isEmpty()) action->setShortcut(shortcut);
        SetHint(action, QString::fromUtf8(hint));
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
    connect(ActionExit, &QAction::triggered, this, &TMainForm::close);
    connect(ActionImport, &QAction::triggered, this, &TMainForm::ActionImportExecute);
    connect(ActionCompare, &QAction::triggered, this, &TMainForm::ActionCompareExecute);
    connect(ActionExport, &QAction::triggered, this, &TMainForm::ActionExportExecute);
    connect(ActionPrint, &QAction::triggered, this, &TMainForm::ActionPrintExecute);
    connect(ActionPrintSetup, &QAction::triggered, this, &TMainForm::ActionPrintSetupExecute);
    connect(ActionPrintPreview, &QAction::triggered, this, &TMainForm::ActionPrintPreviewExecute);
    // The window that becomes active turns the printer its way.
    connect(MdiArea, &QMdiArea::subWindowActivated, this, [](QMdiSubWindow* sub) {
        if (sub == nullptr) return;
        if (auto* child = qobject_cast<TVelarnForm*>(sub->widget())) child->FormActivate();
    });
    connect(ActionEditUndo, &QAction::triggered, this, &TMainForm::ActionEditUndoExecute);
    connect(ActionEditRedo, &QAction::triggered, this, &TMainForm::ActionEditRedoExecute);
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
    connect(ActionWindowTile, &QAction::triggered, MdiArea, &QMdiArea::tileSubWindows);
    connect(ActionWindowCascade, &QAction::triggered, MdiArea, &QMdiArea::cascadeSubWindows);
    connect(ActionWindowArrangeAll, &QAction::triggered, this, [this] {
        // Minimised children line up again along the bottom edge.
        for (QMdiSubWindow* sub : MdiArea->subWindowList())
            if (sub->isMinimized()) {
                sub->showNormal();
                sub->showMinimized();
            }
    });
}

void TMainForm::CreateMenus() {
    auto hiddenEntry = [this](QMenu* menu, const char* caption) {
        QAction* action = menu->addAction(QString::fromLatin1(caption));
        action->setEnabled(false);
        action->setVisible(false);
        return action;
    };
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
    for (int i = 0; i < velarn::kMaxRecentFiles; ++i) {
        QAction* entry = file->addAction(QString());
        entry->setVisible(false);
        connect(entry, &QAction::triggered, this, [this, i] { OpenRecentFile(i); });
        recentActions_.append(entry);
    }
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

void TMainForm::CreateToolBars() {
    QToolBar* fileBar = addToolBar(tr("File"));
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
    ToolsTerminalButton = new QToolButton(ToolToolBar);
    ToolsTerminalButton->setObjectName(QStringLiteral("ToolsTerminalButton"));
    ToolsTerminalButton->setText(tr("&Terminal"));
    ToolsTerminalButton->setToolTip(tr("Terminal"));
    ToolsTerminalButton->setStatusTip(tr("Toggle terminal window"));
    ToolsTerminalButton->setCheckable(true);
    ToolsTerminalButton->setEnabled(false);
    // Its pressed state follows the terminal, not the click.
    connect(ToolsTerminalButton, &QToolButton::clicked, this, [this] {
        ToolsTerminalButton->setChecked(TerminalOpen);
        ToolsTerminalVisibleClick();
    });
    ToolToolBar->addWidget(ToolsTerminalButton);
    ToolToolBar->setVisible(false);
    ToolToolBar->toggleViewAction()->setVisible(false);
}

void TMainForm::CreateStatusBar() {
    const int widths[3] = {200, 200, 50};
    for (int i = 0; i < 3; ++i) {
        statusPanels_[i] = new QLabel(this);
        statusPanels_[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        statusPanels_[i]->setMinimumWidth(widths[i]);
        // The first panel takes what is left, so a long hint is not cut short.
        statusBar()->addWidget(statusPanels_[i], i == 0 ? 1 : 0);
        if (i > 0) statusPanels_[i]->setFixedWidth(widths[i]);
    }
    statusPanels_[0]->setObjectName(QStringLiteral("HintPanel"));
    // Screen readers name the panels; the two small ones carry no text of
    // their own yet.
    statusBar()->setAccessibleName(QStringLiteral("Status bar"));
    statusPanels_[0]->setAccessibleName(QStringLiteral("Hint"));
    statusPanels_[1]->setAccessibleName(QStringLiteral("Status"));
    statusPanels_[2]->setAccessibleName(QStringLiteral("Indicator"));
}

bool TMainForm::event(QEvent* event) {
    if (event->type() == QEvent::Show)
        ToolsTerminalVisible->setText(QString::fromStdString(
            Message(TerminalOpen ? velarn::kMsgHideTerminal : velarn::kMsgShowTerminal)));
    if (event->type() == QEvent::StatusTip) {
        statusPanels_[0]->setText(static_cast<QStatusTipEvent*>(event)->tip());
        return true;
    }
    return QMainWindow::event(event);
}

// ---------------------------------------------------------------------------
// Placement

void TMainForm::RestorePlacement() {
    const std::string stored = settings_->ReadSetting("window", "Position", kDefaultPosition);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);

    // A first start (no key yet) is placed from the default text.
    std::optional<WindowPlacement> placement = ParsePosition(stored);
    if (placement) {
        const QRect wanted(placement->left, placement->top, placement->width, placement->height);
        if (wanted.width() > 0 && wanted.height() > 0 && available.intersects(wanted)) {
            // The numbers are the outer window, frame included; the frame is
            // known once the window is shown (showEvent takes it off).
            move(wanted.topLeft());
            resize(wanted.size());
            restoredOuter_ = wanted.size();
        } else {
            placement.reset();
        }
    }
    if (!placement) {
        const QSize size = DesignSize(available);
        resize(size);
        move(available.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    if (placement && placement->maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TMainForm::StorePlacement() {
    const std::string stored = settings_->ReadSetting("window", "Position", kDefaultPosition);
    const bool maximized = isMaximized();
    const QRect frame = frameGeometry();
    settings_->WriteSetting(
        "window", "Position",
        PositionToStore(stored, maximized, frame.y(), frame.height(), frame.x(), frame.width()));
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == MdiArea->viewport() && event->type() == QEvent::Resize) MdiAreaResized();
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only a size still as restored (nobody resized the window before showing it).
    if (restoredOuter_.isValid() && !isMaximized() && size() == restoredOuter_) {
        const QSize frame = frameGeometry().size() - geometry().size();
        if (!frame.isEmpty()) resize(restoredOuter_ - frame);
    }
    restoredOuter_ = QSize();
}

// ---------------------------------------------------------------------------
// Command states

TDisplayForm* TMainForm::displayForm() const {
    return display_;
}
TGridForm* TMainForm::gridForm() const {
    return grid_;
}

TVelarnForm* TMainForm::activeChild() const {
    QMdiSubWindow* sub = MdiArea->activeSubWindow();
    return sub ? qobject_cast<TVelarnForm*>(sub->widget()) : nullptr;
}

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
    ActionPrintPreview->setEnabled(qobject_cast<TTerminalForm*>(child) == nullptr);

    QWidget* focus = child->focusWidget();
    const bool clipboardText = QGuiApplication::clipboard()->mimeData() != nullptr &&
                               QGuiApplication::clipboard()->mimeData()->hasText();
    // An open cell editor keeps the states it had.
    // (An editor is the one focusable thing inside a view besides the view.)
    if (focus != nullptr)
        for (QWidget* w = focus->parentWidget(); w != nullptr && w != child; w = w->parentWidget())
            if (qobject_cast<QAbstractItemView*>(w) != nullptr) return;
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
        ActionEditCut->setEnabled(edit->hasSelectedText() && !edit->isReadOnly());
        ActionEditCopy->setEnabled(edit->hasSelectedText());
        ActionEditPaste->setEnabled(clipboardText && !edit->isReadOnly());
        ActionEditSelectAll->setEnabled(!edit->text().isEmpty());
        return;
    }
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

void TMainForm::ActionEditUndoExecute() {
    // The survey recomputes itself; the display window comes to the front.
    if (display_ && display_->document().Undo()) BringFormToFront(display_);
}

void TMainForm::ActionEditRedoExecute() {
    if (display_ && display_->document().Redo()) BringFormToFront(display_);
}

void TMainForm::WaitMilliseconds(int ms) {
    MainTimer->stop();
    MainTimer->setInterval(ms);
    timerFired_ = false;
    MainTimer->start();
    while (!timerFired_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    MainTimer->setInterval(0);
    MainTimer->stop();
}

// ---------------------------------------------------------------------------
// File commands

void TMainForm::SetDataDirectory(const std::string& directory, bool toMachineStore) {
    workspace_.settings.DataDirectory = directory;
    settings_->WriteSetting("data", "DataDirectory", directory);
    if (toMachineStore) (void)velarn::WriteMachineValue(velarn::kDatapathValue, directory);
}

void TMainForm::ActionOpenExecute() {
    PrepareFileDialog(*OpenDialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFile,
                      Q(Message(velarn::kMsgSelectFileToOpen)),
                      Q(workspace_.settings.DataDirectory), Message(velarn::kMsgOpenFilter));
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
    OpenSurvey(OpenDialog->selectedFiles().constFirst());
}

bool TMainForm::OpenSurvey(const QString& path) {
    if (display_) return false;  // one survey at a time
    const std::string directory =
        velarn::WithTrailingSeparator(QFileInfo(path).absolutePath().toStdString());
    if (directory != workspace_.settings.DataDirectory) SetDataDirectory(directory, true);

    const bool opened = velarn::OpenSurveyFile(
        path.toStdString(), workspace_, *prompts_,
        [this](std::vector<velarn::ShotRecord>&& shots) { ShowSurvey(std::move(shots)); });
    if (!opened) return false;
    workspace_.undo.Clear();
    SetSurveyCommands(true);
    closingSurvey = false;
    RememberRecentFile(path);
    return true;
}

void TMainForm::ActionPrintExecute() {
    TVelarnForm* child = activeChild();
    if (child == nullptr) return;
    QPrintDialog dialog(&CurrentPrinter(), this);
    if (dialog.exec() != QDialog::Accepted) return;
    setCursor(Qt::WaitCursor);
    const bool printed = child->PrintWindow();
    unsetCursor();
    // Qt reports a printer that would not start only to the log.
    if (!printed) prompts_->ShowWarning(PrinterFailureText(CurrentPrinter()).toStdString());
}

bool TMainForm::RunPrintSetup() {
    QPageSetupDialog dialog(&CurrentPrinter(), this);
    return dialog.exec() == QDialog::Accepted;
}

void TMainForm::ActionPrintSetupExecute() {
    RunPrintSetup();
}

void TMainForm::ActionPrintPreviewExecute() {
    TVelarnForm* child = activeChild();
    if (child == nullptr) return;
    TPreviewForm preview(this, [this] { return RunPrintSetup(); });
    preview.SourceWindow = child;
    preview.exec();
}

QList<QAction*> TMainForm::RecentFileActions() const {
    return recentActions_;
}

void TMainForm::RememberRecentFile(const QString& path) {
    recentFiles_ =
        velarn::WithRecentFile(recentFiles_, QFileInfo(path).absoluteFilePath().toStdString());
    velarn::SaveRecentFiles(*settings_, recentFiles_);
    UpdateRecentMenu();
}

void TMainForm::UpdateRecentMenu() {
    const QString home = QDir::homePath();
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* entry = recentActions_[i];
        const bool used = static_cast<std::size_t>(i) < recentFiles_.size();
        entry->setVisible(used);
        if (!used) continue;
        const QString path = Q(recentFiles_[static_cast<std::size_t>(i)]);
        QString shown = path;
        if (!home.isEmpty() && home != QStringLiteral("/") &&
            shown.startsWith(home + QLatin1Char('/')))
            shown = QStringLiteral("~") + shown.mid(home.size());
        shown =
            fontMetrics().elidedText(shown, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 60);
        // "&&" keeps an ampersand in a file name from becoming a mnemonic.
        entry->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"))));
        entry->setStatusTip(path);
        entry->setEnabled(ActionOpen->isEnabled());
    }
    recentSeparator_->setVisible(!recentFiles_.empty());
}

void TMainForm::OpenRecentFile(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= recentFiles_.size() ||
        !ActionOpen->isEnabled())
        return;
    const std::string path = recentFiles_[static_cast<std::size_t>(index)];
    if (!QFileInfo::exists(Q(path))) {
        recentFiles_ = velarn::WithoutRecentFile(recentFiles_, path);
        velarn::SaveRecentFiles(*settings_, recentFiles_);
        UpdateRecentMenu();
        prompts_->ShowWarning(
            path +
            "\nThis file is no longer there; it has been taken off the list of recent files.");
        return;
    }
    OpenSurvey(Q(path));
}

QString TMainForm::DroppedSurvey(const QMimeData* data) const {
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !ActionOpen->isEnabled())
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QStringLiteral("raw") || suffix == QStringLiteral("edt") ? path : QString();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedSurvey(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    const QString path = DroppedSurvey(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // Opening asks questions; let the drag finish first.
    QTimer::singleShot(0, this, [this, path] { OpenSurvey(path); });
}

void TMainForm::ShowSurvey(std::vector<velarn::ShotRecord>&& shots) {
    auto* display = new TDisplayForm(workspace_, std::move(shots));
    auto* grid = new TGridForm(workspace_, *display);
    display->DisplayPopup->SetServices(settings_.get(), prompts_);
    display->headerPanel()->siteLocation = [this] { return velarn::LoadSiteLocation(*settings_); };
    display_ = display;
    grid_ = grid;
    display->onCloseRequest = [this, display] { return SurveyWindowClosing(display); };
    grid->onCloseRequest = [this, grid] { return SurveyWindowClosing(grid); };
    connect(display, &TDisplayForm::surveyChanged, this, &TMainForm::MarkUnsaved);
    display->PrintAction = ActionPrint;
    display->PrintSetupAction = ActionPrintSetup;
    display->PrintPreviewAction = ActionPrintPreview;
    // Edits, deletions, undo and redo all change the results.
    connect(&display->document(), &SurveyDocument::resultsChanged, this, &TMainForm::MarkUnsaved);

    displayWindow_ = MdiArea->addSubWindow(display);
    gridWindow_ = MdiArea->addSubWindow(grid);
    for (QMdiSubWindow* sub : {displayWindow_.data(), gridWindow_.data()}) {
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->setWindowIcon(VelarnAppIcon());
        DropChildCloseShortcut(sub);
    }
    display->RecomputeAndPlot();
    LayoutSurveyWindows();
    gridWindow_->show();
    displayWindow_->show();
    MdiArea->setActiveSubWindow(displayWindow_);
}

void TMainForm::LayoutSurveyWindows() {
    // Both windows side by side inside the area they get, however small the
    // main window is: each scrolls its own contents, so nothing lies beyond
    // the visible area. The grid opens wide enough for all its columns (the
    // magnetic ones at the right explain a flagged row) and no wider, up to
    // half the area; the plot takes the rest at the left.
    if (!displayWindow_ || !gridWindow_) return;
    const QSize area = MdiArea->viewport()->size();
    const int frame = 2 * gridWindow_->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    const int gridWidth =
        std::clamp(grid_->sizeHint().width() + frame, area.width() / 4, area.width() / 2);
    const int plotWidth = area.width() - gridWidth;
    displayWindow_->setGeometry(0, 0, plotWidth, area.height());
    gridWindow_->setGeometry(plotWidth, 0, area.width() - plotWidth, area.height());
    surveyLayout_ = {area, displayWindow_->geometry(), gridWindow_->geometry()};
    if (compareWindow_ && gridHeightBeforeCompare_ > 0) {
        gridHeightBeforeCompare_ = area.height();
        SplitGridColumn();
    }
}

void TMainForm::SplitGridColumn() {
    if (!gridWindow_ || !compareWindow_ || gridHeightBeforeCompare_ <= 0) return;
    const QRect grid = gridWindow_->geometry();
    const bool asPut = surveyLayout_.area.isValid() && grid == surveyLayout_.grid;
    const int full = gridHeightBeforeCompare_;
    const int top = full * 55 / 100;
    gridWindow_->setGeometry(grid.left(), grid.top(), grid.width(), top);
    compareWindow_->setGeometry(grid.left(), grid.top() + top, grid.width(), full - top);
    if (asPut) surveyLayout_.grid = gridWindow_->geometry();
}

void TMainForm::MdiAreaResized() {
    // Windows still where they were put follow the area (a survey opened in
    // a small first-start window grows with it); once the user has moved,
    // resized, maximised or arranged one, they stay.
    if (!displayWindow_ || !gridWindow_ || !surveyLayout_.area.isValid()) return;
    if (MdiArea->viewport()->size() == surveyLayout_.area) return;
    auto normal = [](const QMdiSubWindow* sub) {
        return !sub->isMaximized() && !sub->isMinimized() && !sub->isFullScreen();
    };
    const bool asPut = normal(displayWindow_) && normal(gridWindow_) &&
                       displayWindow_->geometry() == surveyLayout_.display &&
                       gridWindow_->geometry() == surveyLayout_.grid;
    if (asPut)
        LayoutSurveyWindows();
    else
        surveyLayout_ = {};
}

bool TMainForm::ConfirmSaveResults() {
    if (!ActionSave->isEnabled()) return true;
    switch (prompts_->AskYesNoCancel(Message(velarn::kMsgSaveResults))) {
        case velarn::Answer::Yes:
            // Yes, then a save that was abandoned or failed, keeps the
            // survey (and the main window) open: closing now would throw
            // the results away.
            return RunSave();
        case velarn::Answer::No:
            return true;
        default:
            return false;
    }
}

bool TMainForm::RunSave() {
    if (!display_) return false;
    velarn::Survey& survey = display_->survey();
    const velarn::SaveStatus status =
        velarn::SaveSurvey(survey.Shots.data(), survey.ShotCount(), workspace_, *prompts_);
    if (status != velarn::SaveStatus::Saved) return false;
    ActionSave->setEnabled(false);
    return true;
}

void TMainForm::ActionSaveExecute() {
    RunSave();
}

void TMainForm::ActionSaveAsExecute() {
    if (!display_) return;
    const bool worksheet = workspace_.settings.FileFormat == 'W';
    const QString extension = worksheet ? QStringLiteral("wks") : QStringLiteral("out");
    PrepareFileDialog(*SaveDialog, QFileDialog::AcceptSave, QFileDialog::AnyFile, tr("Save As"),
                      Q(workspace_.settings.DataDirectory), Message(velarn::kMsgSaveFilter));
    SaveDialog->setDefaultSuffix(extension);
    SaveDialog->selectFile(Q(workspace_.resultName) + "." + extension);
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return;

    velarn::Survey& survey = display_->survey();
    const velarn::SaveStatus status =
        velarn::SaveSurveyAs(survey.Shots.data(), survey.ShotCount(), workspace_, *settings_,
                             *prompts_, SaveDialog->selectedFiles().constFirst().toStdString());
    if (status == velarn::SaveStatus::Saved) ActionSave->setEnabled(false);
}

void TMainForm::ActionCloseExecute() {
    if (!display_) return;
    if (!closingSurvey && !ConfirmSaveResults()) return;
    closingSurvey = true;
    SurveyClosed();
}

bool TMainForm::SurveyWindowClosing(TVelarnForm* closing) {
    if (closingSurvey) return true;
    if (!ConfirmSaveResults()) return false;
    closingSurvey = true;
    // The window being closed finishes on its own; SurveyClosed closes the other.
    if (closing == display_) displayWindow_ = nullptr;
    if (closing == grid_) gridWindow_ = nullptr;
    SurveyClosed();
    return true;
}

void TMainForm::SurveyClosed() {
    CloseComparison();
    workspace_.undo.Clear();
    QPointer<QMdiSubWindow> displayWindow = displayWindow_;
    QPointer<QMdiSubWindow> gridWindow = gridWindow_;
    // The quality window shows the survey the display window owns: it goes first.
    if (qualityWindow_) qualityWindow_->close();
    quality_ = nullptr;
    qualityWindow_ = nullptr;
    display_ = nullptr;
    grid_ = nullptr;
    displayWindow_ = nullptr;
    gridWindow_ = nullptr;
    surveyLayout_ = {};
    if (gridWindow) gridWindow->close();
    if (displayWindow) displayWindow->close();
    SetSurveyCommands(false);
    MdiArea->viewport()->update();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    if (ActionSave->isEnabled() && display_) {
        if (!ConfirmSaveResults()) {
            // Cancel, or Yes with a save that was abandoned or failed, keeps
            // the program and its unsaved results.
            event->ignore();
            return;
        }
    }
    closingSurvey = true;
    if (display_) SurveyClosed();
    StorePlacement();
    event->accept();
}

// ---------------------------------------------------------------------------
// Tools > File Merge

void TMainForm::ToolsMergeClick() {
    const std::string filter = "Output data files (*.out)|*.out";
    const QString directory = Q(workspace_.settings.DataDirectory);
    PrepareFileDialog(*SaveDialog, QFileDialog::AcceptSave, QFileDialog::AnyFile,
                      tr("Select name of merged output file"), directory, filter);
    SaveDialog->setDefaultSuffix(QStringLiteral("out"));
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return;
    const QString merged = SaveDialog->selectedFiles().constFirst();

    PrepareFileDialog(*OpenDialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles,
                      tr("Select files to merge"), directory, filter);
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;

    std::vector<std::string> inputs;
    for (const QString& file : OpenDialog->selectedFiles()) inputs.push_back(file.toStdString());
    // The merge moves DataDirectory to the inputs' directory itself.
    velarn::MergeFiles(merged.toStdString(), inputs, workspace_.settings, *settings_, *prompts_);
}

// ---------------------------------------------------------------------------
// Tools > Setup

void TMainForm::ToolsSetupClick() {
    TSetupDialog dialog(workspace_, *settings_, *prompts_, this);
    const double northReference =
        velarn::AzimuthReferenceAngle(workspace_.header.declination, workspace_.settings);
    dialog.onStored = [this, northReference] {
        if (!display_) return;
        // Another north reference (grid north, a new site) turns every
        // azimuth, as a new declination does.
        if (velarn::AzimuthReferenceAngle(workspace_.header.declination, workspace_.settings) !=
            northReference) {
            for (velarn::ShotRecord& shot : display_->survey().Shots)
                velarn::ReduceShot(shot, workspace_.calibration, workspace_.header.declination,
                                   workspace_.settings);
            MarkUnsaved();
        }
        display_->RecomputeAndPlot();
    };
    dialog.exec();
}

// ---------------------------------------------------------------------------
// Tools > Survey Quality

void TMainForm::ToolsQualityClick() {
    if (!display_) return;
    if (qualityWindow_) {
        qualityWindow_->showNormal();
        MdiArea->setActiveSubWindow(qualityWindow_);
        return;
    }
    auto* quality = new TQualityForm(workspace_, display_->document());
    quality_ = quality;
    qualityWindow_ = MdiArea->addSubWindow(quality);
    qualityWindow_->setAttribute(Qt::WA_DeleteOnClose);
    qualityWindow_->setWindowIcon(VelarnAppIcon());
    DropChildCloseShortcut(qualityWindow_);
    const QSize area = MdiArea->viewport()->size();
    qualityWindow_->resize(quality->sizeHint().boundedTo(area.expandedTo(QSize(480, 400))));
    qualityWindow_->show();
    MdiArea->setActiveSubWindow(qualityWindow_);
}

TQualityForm* TMainForm::qualityForm() const {
    return quality_;
}

// ---------------------------------------------------------------------------
// Probe terminal

namespace {
constexpr int kLogCap = 8192;
}

void TMainForm::SerialCommPacketReceived(QObject* Sender, const std::string& Buffer) {
    (void)Sender;
    AppendCapped(*MainMemo, LogText(Buffer, logEndsInCr_), kLogCap);
    if (!TerminalOpen || !terminal_) return;
    QTextEdit* memo = terminal_->TerminalMemo;
    memo->setPlainText(MainMemo->toPlainText());
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
    const QTextDocument* log = MainMemo->document();
    terminal_->TerminalStatus->SetSimpleText(QStringLiteral("Lines: %1, Text: %2")
                                                 .arg(log->blockCount())
                                                 .arg(log->characterCount() - 1));
}

void TMainForm::ToolsTerminalVisibleClick() {
    if (TerminalOpen) {
        if (terminal_) {
            if (auto* sub = qobject_cast<QMdiSubWindow*>(terminal_->parentWidget()))
                sub->close();
            else
                terminal_->close();
        }
        return;
    }
    auto* terminal = new TTerminalForm(TTerminalHost{
        *MainMemo, TerminalOpen, *ToolsTerminalVisible, *ToolsTerminalClear, *ToolsTerminalButton,
        SerialComm, prompts(), [this](int ms) { WaitMilliseconds(ms); }});
    terminal_ = terminal;
    QMdiSubWindow* sub = MdiArea->addSubWindow(terminal);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->setWindowIcon(VelarnAppIcon());
    sub->resize(544, 375);
    sub->show();
    MdiArea->setActiveSubWindow(sub);
}

void TMainForm::ToolsTerminalClearClick() {
    if (TerminalOpen && terminal_) terminal_->TerminalClearClick();
}

TTerminalForm* TMainForm::terminalForm() const {
    return terminal_;
}

// ---------------------------------------------------------------------------
// Help

void TMainForm::HelpHowtoUseClick() {
    if (!help_) {
        help_ = new THelpForm(this);
        help_->resize(help_->sizeHint());
    }
    help_->Browser->home();
    help_->show();
    help_->raise();
    help_->activateWindow();
}

QWidget* TMainForm::helpWindow() const {
    return help_;
}

void TMainForm::HelpAboutClick() {
    TAboutForm about(this);
    about.exec();
}

// ---------------------------------------------------------------------------
// Station tables: import, compare, export

namespace {

constexpr double kFootMetres = 0.3048;
const char* const kTableFilter =
    "Survey tables (*.csv, *.txt)|*.csv;*.txt|All files (*.*)|*";
const char* const kCompareFilter =
    "Surveys and tables (*.raw, *.edt, *.csv, *.txt)|*.raw;*.edt;*.csv;*.txt|Raw data files "
    "(*.raw)|*.raw|Edited data files (*.edt)|*.edt|Survey tables (*.csv, *.txt)|*.csv;*.txt|All "
    "files (*.*)|*";

bool DisplayInFeet(const velarn::SurveySettings& settings) {
    return std::abs(settings.LengthFactor - kFootMetres) < 1e-6;
}

// Prompts for a survey read only to be drawn or exported: nothing of it is
// saved, so the result name the reader asks for (when its .edt is there) is
// not asked but made up as the command line makes it up, and its "name
// taken" notes are not shown; everything else goes to the user as usual.
class ReadOnlyPrompts : public velarn::Prompts {
public:
    // `subject`: the file, named above each warning.
    ReadOnlyPrompts(velarn::Prompts& user, std::string subject)
        : user_(user), subject_(std::move(subject)) {}
    void ShowWarning(const std::string& text) override {
        if (text.rfind(Message(velarn::kMsgNameExists), 0) != 0)
            user_.ShowWarning(subject_ + "\n" + text);
    }
    bool AskYesNo(const std::string& text) override { return user_.AskYesNo(text); }
    velarn::Answer AskYesNoHelp(const std::string& text) override { return user_.AskYesNoHelp(text); }
    velarn::Answer AskYesNoCancel(const std::string& text) override {
        return user_.AskYesNoCancel(text);
    }
    std::optional<std::string> InputText(const std::string&, const std::string&,
                                         const std::string& initial) override {
        const int attempt = attempts_++;
        if (attempt > 10000) return std::nullopt;
        return attempt == 0 ? initial : initial + "-" + std::to_string(attempt);
    }
    void ShowInformation(const std::string& caption, const std::string& text) override {
        user_.ShowInformation(caption, text);
    }

private:
    velarn::Prompts& user_;
    std::string subject_;
    int attempts_ = 0;
};

}  // namespace

void TMainForm::ActionImportExecute() {
    PrepareFileDialog(*OpenDialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFile,
                      tr("Select a survey table to import"), Q(workspace_.settings.DataDirectory),
                      kTableFilter);
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
    ImportSurvey(OpenDialog->selectedFiles().constFirst());
}

bool TMainForm::ImportSurvey(const QString& path) {
    if (display_) return false;  // one survey at a time
    std::string text;
    QString error;
    if (!TImportDialog::LoadText(path, text, error)) {
        prompts_->ShowWarning(error.toStdString());
        return false;
    }
    TImportDialog::Defaults defaults;
    defaults.feet = DisplayInFeet(workspace_.settings);
    TImportDialog dialog(path, std::move(text), defaults, this);
    if (dialog.exec() != QDialog::Accepted || !dialog.Reads()) return false;

    const QFileInfo info(path);
    const std::string directory = velarn::WithTrailingSeparator(info.absolutePath().toStdString());
    if (directory != workspace_.settings.DataDirectory) SetDataDirectory(directory, true);
    // The survey starts with a header of its own: nothing of the last one
    // (its declination least of all) belongs to it.
    velarn::SurveyHeader header;
    header.time = static_cast<uint32_t>(std::time(nullptr));
    header.holeId = dialog.HoleId();
    header.comment = "Imported from " + info.fileName().toStdString();
    const velarn::Collar collar = dialog.CollarMetres();
    header.collarEast = collar.easting;
    header.collarNorth = collar.northing;
    header.collarElevation = collar.elevation;
    workspace_.header = header;
    workspace_.calibration = velarn::ToolCalibration{};
    workspace_.resultName = info.completeBaseName().toStdString();
    ShowSurvey(velarn::ShotsFromStations(dialog.table().stations, dialog.LengthToMetres(),
                                         workspace_.settings));
    workspace_.undo.Clear();
    SetSurveyCommands(true);
    closingSurvey = false;
    return true;
}

void TMainForm::ActionCompareExecute() {
    if (!display_) return;
    PrepareFileDialog(*OpenDialog, QFileDialog::AcceptOpen, QFileDialog::ExistingFile,
                      tr("Select a survey to compare with"), Q(workspace_.settings.DataDirectory),
                      kCompareFilter);
    if (OpenDialog->exec() != QDialog::Accepted || OpenDialog->selectedFiles().isEmpty()) return;
    CompareWithFile(OpenDialog->selectedFiles().constFirst());
}

bool TMainForm::CompareWithFile(const QString& path) {
    if (!display_) return false;
    const QFileInfo info(path);
    velarn::ComparedSurvey other;
    if (velarn::IsTableFileName(path.toStdString())) {
        std::string text;
        QString error;
        if (!TImportDialog::LoadText(path, text, error)) {
            prompts_->ShowWarning(error.toStdString());
            return false;
        }
        // A plan or a gyro run of the same hole: it starts at the open
        // survey's collar unless told otherwise.
        const velarn::SurveyHeader& h = workspace_.header;
        TImportDialog::Defaults defaults;
        defaults.feet = DisplayInFeet(workspace_.settings);
        defaults.collar = {h.collarEast, h.collarNorth, h.collarElevation};
        defaults.holeId = info.completeBaseName();
        TImportDialog dialog(path, std::move(text), defaults, this);
        dialog.setWindowTitle(tr("Compare With Table - %1").arg(info.fileName()));
        if (dialog.exec() != QDialog::Accepted || !dialog.Reads()) return false;
        other.stations = dialog.table().stations;
        for (velarn::Station& s : other.stations) s.depth *= dialog.LengthToMetres();
        other.collar = dialog.CollarMetres();
    } else {
        // Read as Open reads, into a workspace of its own: the open survey's
        // header, calibration and result name stay as they are.
        velarn::Workspace second = workspace_;
        std::vector<velarn::ShotRecord> shots;
        ReadOnlyPrompts prompts(*prompts_, path.toStdString());
        if (!velarn::ReadSurveyFile(path.toStdString(), second, prompts, shots)) return false;
        if (shots.empty()) {
            prompts_->ShowWarning(path.toStdString() + "\nThis survey has no shots to compare.");
            return false;
        }
        other = velarn::ComparedFromShots("", shots, second.header);
    }
    other.name = info.fileName().toStdString();
    if (!display_) return false;

    CloseComparison();
    SurveyDocument& document = display_->document();
    document.SetComparison(std::move(other));
    auto* form = new TCompareForm(document, Q(workspace_.settings.LengthUnit));
    compareWindow_ = MdiArea->addSubWindow(form);
    compareWindow_->setAttribute(Qt::WA_DeleteOnClose);
    compareWindow_->setWindowIcon(VelarnAppIcon());
    DropChildCloseShortcut(compareWindow_);
    // Under the grid, which gives up the lower part of its column for it:
    // both tables list depths, and the views keep their place at the left.
    // The grid gets its height back when the comparison ends.
    if (gridWindow_ && !gridWindow_->isMaximized() && !gridWindow_->isMinimized()) {
        gridHeightBeforeCompare_ = gridWindow_->geometry().height();
        SplitGridColumn();
        connect(compareWindow_, &QObject::destroyed, this, [this] {
            if (gridWindow_ && gridHeightBeforeCompare_ > 0 && !gridWindow_->isMaximized() &&
                !gridWindow_->isMinimized()) {
                const QRect grid = gridWindow_->geometry();
                const bool asPut = surveyLayout_.area.isValid() && grid == surveyLayout_.grid;
                gridWindow_->setGeometry(grid.left(), grid.top(), grid.width(),
                                         gridHeightBeforeCompare_);
                if (asPut) surveyLayout_.grid = gridWindow_->geometry();
            }
            gridHeightBeforeCompare_ = 0;
        });
    } else {
        const QRect area = MdiArea->viewport()->rect();
        compareWindow_->setGeometry(area.right() - area.width() / 3, area.top(), area.width() / 3,
                                    area.height() / 2);
    }
    compareWindow_->show();
    MdiArea->setActiveSubWindow(compareWindow_);
    return true;
}

QWidget* TMainForm::compareForm() const {
    return compareWindow_ ? compareWindow_->widget() : nullptr;
}

void TMainForm::CloseComparison() {
    if (display_) display_->document().ClearComparison();
    delete compareWindow_.data();
}

std::optional<velarn::DesurveyHole> TMainForm::ExportHoleOf(const QString& path, QWidget* parent) {
    const QFileInfo info(path);
    // Named as velarn-cli export names it: its hole id, else the file's name.
    const std::string fileName = info.fileName().toStdString();
    const double lf = workspace_.settings.LengthFactor > 0 ? workspace_.settings.LengthFactor : 1.0;
    if (velarn::IsTableFileName(path.toStdString())) {
        std::string text;
        QString error;
        if (!TImportDialog::LoadText(path, text, error)) {
            prompts_->ShowWarning(error.toStdString());
            return std::nullopt;
        }
        TImportDialog::Defaults defaults;
        defaults.feet = DisplayInFeet(workspace_.settings);
        defaults.holeId = info.fileName();
        TImportDialog dialog(path, std::move(text), defaults, parent);
        dialog.setWindowTitle(tr("Export Table - %1").arg(info.fileName()));
        if (dialog.exec() != QDialog::Accepted || !dialog.Reads()) return std::nullopt;
        // In the display unit, as the open survey's rows are.
        std::vector<velarn::Station> stations = dialog.table().stations;
        const double toDisplay = dialog.LengthToMetres() / lf;
        for (velarn::Station& s : stations) s.depth *= toDisplay;
        const velarn::Collar m = dialog.CollarMetres();
        const velarn::Collar collar{m.easting / lf, m.northing / lf, m.elevation / lf};
        return velarn::DesurveyHole{dialog.HoleId(), collar,
                                    velarn::PlaceStations(stations, collar,
                                                          DisplayInFeet(workspace_.settings) ? 100 : 30)};
    }
    // Read as Open reads, into a workspace of its own.
    velarn::Workspace other = workspace_;
    std::vector<velarn::ShotRecord> shots;
    ReadOnlyPrompts prompts(*prompts_, path.toStdString());
    if (!velarn::ReadSurveyFile(path.toStdString(), other, prompts, shots)) return std::nullopt;
    if (shots.empty()) {
        prompts_->ShowWarning(path.toStdString() + "\nThis survey has no shots to export.");
        return std::nullopt;
    }
    return velarn::DesurveyHoleFromShots(other.header.holeId.empty() ? fileName : other.header.holeId,
                                         shots, other.header, other.settings);
}

void TMainForm::ActionExportExecute() {
    if (!display_) return;
    const velarn::SurveyHeader& h = workspace_.header;
    const QString holeId = Q(h.holeId.empty() ? workspace_.resultName : h.holeId);
    TExportDialog dialog(Q(workspace_.settings.DataDirectory), Q(workspace_.resultName), holeId,
                         Q(workspace_.settings.LengthUnit), this);
    dialog.SetLoader([this, &dialog](const QString& path) { return ExportHoleOf(path, &dialog); });
    if (dialog.exec() != QDialog::Accepted) return;

    std::vector<velarn::DesurveyHole> holes{velarn::DesurveyHoleFromShots(
        dialog.HoleId->text().trimmed().toStdString(), display_->survey().Shots, h,
        workspace_.settings)};
    holes.insert(holes.end(), dialog.Others().begin(), dialog.Others().end());
    const std::string tables[2] = {velarn::CollarTable(holes),
                                   velarn::SurveyTable(holes, dialog.IntervalValue())};
    const QString paths[2] = {dialog.CollarFile->text().trimmed(),
                              dialog.SurveyFile->text().trimmed()};
    for (const QString& path : paths) {
        if (QFileInfo::exists(path) &&
            !prompts_->AskYesNo(Message(velarn::kMsgOverwrite) + path.toStdString()))
            return;
    }
    for (int i = 0; i < 2; ++i) {
        if (!velarn::ReplaceFileContents(paths[i].toStdString(), tables[i])) {
            prompts_->ShowWarning(paths[i].toStdString() + "\nThis file could not be written." +
                                  (i == 1 ? " The collar table was written." : ""));
            return;
        }
    }
    prompts_->ShowInformation("Export", "Collar table: " + paths[0].toStdString() +
                                            "\nSurvey table: " + paths[1].toStdString());
}
