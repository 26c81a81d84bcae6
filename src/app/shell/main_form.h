#pragma once
// The program's main window: the MDI frame, its commands and their states,
// and the file commands over the survey core.

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/prompts.h"
#include "core/exchange/survey_table.h"
#include "core/settings/settings_store.h"
#include "core/survey/workspace.h"
#include "serial/advanced_com.h"

class QAction;
class QFileDialog;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QToolButton;
class QTimer;
class QToolBar;
class TDisplayForm;
class TGridForm;
class TQualityForm;
class TTerminalForm;
class THelpForm;
class TVelarnForm;

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    // `settingsPath` is the settings file (velarn.ini); `prompts` answers the
    // core's questions (nullptr: message boxes owned by the window).
    TMainForm(velarn::Workspace& workspace, const std::string& settingsPath,
              velarn::Prompts* prompts = nullptr, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Commands.
    QAction* ActionNew = nullptr;
    QAction* ActionOpen = nullptr;
    QAction* ActionClose = nullptr;
    QAction* ActionSave = nullptr;
    QAction* ActionSaveAs = nullptr;
    QAction* ActionPrint = nullptr;
    QAction* ActionPrintPreview = nullptr;
    QAction* ActionPrintSetup = nullptr;
    QAction* ActionExit = nullptr;
    QAction* ActionImport = nullptr;   // File > Import...: a station table as the survey
    QAction* ActionCompare = nullptr;  // File > Compare With...: a second survey over it
    QAction* ActionExport = nullptr;   // File > Export...: collar and survey tables
    QAction* ActionEditUndo = nullptr;
    QAction* ActionEditRedo = nullptr;
    QAction* ActionEditCut = nullptr;
    QAction* ActionEditCopy = nullptr;
    QAction* ActionEditPaste = nullptr;
    QAction* ActionEditSelectAll = nullptr;
    QAction* ActionToolsSetup = nullptr;
    QAction* ActionToolsMerge = nullptr;
    QAction* ActionToolsQuality = nullptr;
    QAction* ActionWindowTile = nullptr;
    QAction* ActionWindowCascade = nullptr;
    QAction* ActionWindowArrangeAll = nullptr;
    QAction* ActionHelpHowToUse = nullptr;
    QAction* ActionHelpAbout = nullptr;

    QFileDialog* OpenDialog = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QTimer* MainTimer = nullptr;
    QMdiArea* MdiArea = nullptr;

    // Probe serial link. The port is set up at start-up and never opened;
    // the Terminal submenu and the tool bar stay hidden.
    TAdvancedCom SerialComm;
    QPlainTextEdit* MainMemo = nullptr;  // the receive log, invisible
    QMenu* ToolsTerminal = nullptr;
    QAction* ToolsTerminalVisible = nullptr;
    QAction* ToolsTerminalClear = nullptr;
    QToolBar* ToolToolBar = nullptr;
    QToolButton* ToolsTerminalButton = nullptr;
    bool TerminalOpen = false;

    // Set while the survey windows are being closed, so that their own close
    // handlers do not ask again; cleared by a successful Open.
    bool closingSurvey = false;

    // File commands.
    void ActionOpenExecute();
    void ActionSaveExecute();
    void ActionSaveAsExecute();
    void ActionCloseExecute();
    // File > Import...: the file dialog, then the import dialog.
    void ActionImportExecute();
    // The import dialog for `path` and the survey it reads; true when the
    // survey is open. A file that cannot be read is reported and changes nothing.
    bool ImportSurvey(const QString& path);
    // File > Compare With...: a .raw, .edt or table drawn over the open
    // survey, with the separation table.
    void ActionCompareExecute();
    bool CompareWithFile(const QString& path);
    QWidget* compareForm() const;
    // File > Export...: the export dialog, then the two tables.
    void ActionExportExecute();
    // A survey file as one hole of the exported tables (display unit); the
    // import dialog for a table, over `parent`.
    std::optional<velarn::DesurveyHole> ExportHoleOf(const QString& path, QWidget* parent);
    // The save question; true when the caller may go on closing.
    bool ConfirmSaveResults();
    // Open without the dialog (velarn FILE): the directory update and the
    // read; true when the survey is open.
    bool OpenSurvey(const QString& path);

    // Print commands over the active survey window and the program's printer.
    void ActionPrintExecute();
    void ActionPrintSetupExecute();
    void ActionPrintPreviewExecute();
    // The page setup dialog for the program's printer; true when confirmed.
    bool RunPrintSetup();

    // File menu's recent surveys, newest first; an entry opens as Open would.
    const std::vector<std::string>& recentFiles() const { return recentFiles_; }
    QList<QAction*> RecentFileActions() const;
    void OpenRecentFile(int index);

    // Edit > Undo and Redo: one step through the undo stack, then the
    // survey is recomputed and shown.
    void ActionEditUndoExecute();
    void ActionEditRedoExecute();

    // Tools > File Merge.
    void ToolsMergeClick();
    // Tools > Setup: the setup dialog; a confirmed change recomputes the survey.
    void ToolsSetupClick();
    // Tools > Survey Quality: the quality window of the open survey (one;
    // brought to the front when it is already open).
    void ToolsQualityClick();
    TQualityForm* qualityForm() const;
    // Help > How to Use Help: the user guide in the help window.
    void HelpHowtoUseClick();
    // Help > About...
    void HelpAboutClick();
    QWidget* helpWindow() const;

    // The enabled state of the edit and print commands; runs after every
    // burst of events.
    void UpdateCommands();

    // Processes events until `ms` milliseconds have passed.
    void WaitMilliseconds(int ms);

    TDisplayForm* displayForm() const;
    TGridForm* gridForm() const;
    TVelarnForm* activeChild() const;
    velarn::Workspace& workspace() { return workspace_; }
    velarn::SettingsStore& settingsStore() { return *settings_; }
    velarn::Prompts& prompts() { return *prompts_; }

    // Marks the open survey's results as not saved (enables Save).
    void MarkUnsaved();

    // Terminal commands and the log of what the port receives.
    void SerialCommPacketReceived(QObject* Sender, const std::string& Buffer);
    void ToolsTerminalVisibleClick();
    void ToolsTerminalClearClick();
    TTerminalForm* terminalForm() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    // A .raw or .edt dropped on the window opens as File > Open would.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateActions();
    void CreateMenus();
    void CreateToolBars();
    void CreateStatusBar();
    void RestorePlacement();
    void StorePlacement();
    void ShowSurvey(std::vector<velarn::ShotRecord>&& shots);
    void LayoutSurveyWindows();
    void MdiAreaResized();
    bool SurveyWindowClosing(TVelarnForm* closing);
    void SurveyClosed();
    void SetSurveyCommands(bool open);
    bool RunSave();
    void SetDataDirectory(const std::string& directory, bool toMachineStore);
    void EditCommand(int which);
    void RememberRecentFile(const QString& path);
    void UpdateRecentMenu();
    QString DroppedSurvey(const QMimeData* data) const;

    velarn::Workspace& workspace_;
    std::unique_ptr<velarn::SettingsStore> settings_;
    std::unique_ptr<velarn::Prompts> ownPrompts_;
    velarn::Prompts* prompts_ = nullptr;
    QPointer<TDisplayForm> display_;
    QPointer<TGridForm> grid_;
    QPointer<THelpForm> help_;
    QPointer<QMdiSubWindow> displayWindow_;
    QPointer<QMdiSubWindow> gridWindow_;
    QPointer<TQualityForm> quality_;
    QPointer<QMdiSubWindow> qualityWindow_;
    QPointer<QMdiSubWindow> compareWindow_;
    // The area and the survey windows' places when the program last laid
    // them out; empty once the user has placed them.
    struct SurveyLayout {
        QSize area;
        QRect display;
        QRect grid;
    } surveyLayout_;
    int gridHeightBeforeCompare_ = 0;  // the grid's height the separation table took a part of
    void CloseComparison();
    // The grid's column split: the grid above, the separation table below.
    void SplitGridColumn();
    QLabel* statusPanels_[3] = {};
    QPointer<TTerminalForm> terminal_;
    bool logEndsInCr_ = false;
    std::vector<std::string> recentFiles_;
    QList<QAction*> recentActions_;
    QAction* recentSeparator_ = nullptr;
    bool timerFired_ = false;
    QSize restoredOuter_;  // the stored outer size, until the frame is known
};
