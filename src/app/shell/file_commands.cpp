/*
 * Carries a survey from opening to closing in the main window. The dialog, the recent list and a
 * drop all lead to OpenSurvey, which builds a display and a grid window over one set of shots. An
 * enabled ActionSave doubles as the mark of unsaved results, and the ways of closing a survey ask
 * about it first. closingSurvey then stays true while the windows go down, so that their own close
 * requests pass without a second question.
 */
#include "app/shell/main_form.h"

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMimeData>
#include <QPageSetupDialog>
#include <QPointer>
#include <QPrintDialog>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/qt_prompts.h"
#include "app/common/qt_text.h"
#include "app/common/velarn_form.h"
#include "app/dialogs/help_form.h"
#include "app/dialogs/setup_dialog.h"
#include "app/printing/preview_form.h"
#include "app/printing/print_support.h"
#include "app/shell/file_dialogs.h"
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
#include "core/common/program_paths.h"
#include "core/magnetics/site_location.h"
#include "core/probe/probe_file.h"
#include "core/results/save_survey.h"
#include "core/settings/machine_store.h"
#include "core/settings/recent_files.h"

using velarn::Message;
// The File menu: open, save, print, recent files, close.

void TMainForm::SetDataDirectory(const std::string& directory, bool toMachineStore) {
    workspace_.settings.DataDirectory = directory;
    settings_->WriteSetting("data", "DataDirectory", directory);
    // The result is dropped on purpose: a failed machine-wide write does not undo the change
    // already made in the workspace and the settings.
    if (toMachineStore) (void)velarn::WriteMachineValue(velarn::kDatapathValue, directory);
}

void TMainForm::ActionOpenExecute() {
    // The dialog object is reused between openings, so everything is set again before it is shown.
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
    // Done before the file is read, so the folder is remembered even when the survey then fails to
    // open.
    if (directory != workspace_.settings.DataDirectory) SetDataDirectory(directory, true);

    const bool opened = velarn::OpenSurveyFile(
        path.toStdString(), workspace_, *prompts_,
        [this](std::vector<velarn::ShotRecord>&& shots) { ShowSurvey(std::move(shots)); });
    // A failed open leaves the undo history, the commands and the recent list as they were.
    if (!opened) return false;
    workspace_.undo.Clear();
    SetSurveyCommands(true);
    // The previous close left this true. Without the reset, the new windows would close without
    // asking about unsaved results.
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
    // The preview gets page setup as a callback, so it can run the same dialog on the same printer
    // as the menu command.
    TPreviewForm preview(this, [this] { return RunPrintSetup(); });
    preview.SourceWindow = child;
    preview.exec();
}

QList<QAction*> TMainForm::RecentFileActions() const {
    return recentActions_;
}

void TMainForm::RememberRecentFile(const QString& path) {
    // Stored as an absolute path, so the entry still works when the program is later started from
    // another folder.
    recentFiles_ =
        velarn::WithRecentFile(recentFiles_, QFileInfo(path).absoluteFilePath().toStdString());
    velarn::SaveRecentFiles(*settings_, recentFiles_);
    UpdateRecentMenu();
}

// Fills a fixed set of menu entries from the list. With three files, entries 0 to 2 are shown and
// the rest hidden.
void TMainForm::UpdateRecentMenu() {
    const QString home = QDir::homePath();
    for (int i = 0; i < recentActions_.size(); ++i) {
        QAction* entry = recentActions_[i];
        const bool used = static_cast<std::size_t>(i) < recentFiles_.size();
        entry->setVisible(used);
        if (!used) continue;
        const QString path = Q(recentFiles_[static_cast<std::size_t>(i)]);
        QString shown = path;
        // With home /home/u, /home/u/d/x.raw is shown as ~/d/x.raw. The slash in the test keeps
        // /home/user2 from matching.
        if (!home.isEmpty() && home != QStringLiteral("/") &&
            shown.startsWith(home + QLatin1Char('/')))
            shown = QStringLiteral("~") + shown.mid(home.size());
        // Shortened before the ampersands are doubled, so the cut cannot split a pair.
        shown =
            fontMetrics().elidedText(shown, Qt::ElideMiddle, fontMetrics().averageCharWidth() * 60);
        // "&&" keeps an ampersand in a file name from becoming a mnemonic.
        entry->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(
            shown.replace(QLatin1Char('&'), QStringLiteral("&&"))));
        // The status tip keeps the full path, which the entry's text may have lost.
        entry->setStatusTip(path);
        // Copies the state ActionOpen has at this moment; OpenRecentFile checks it again when an
        // entry is chosen.
        entry->setEnabled(ActionOpen->isEnabled());
    }
    recentSeparator_->setVisible(!recentFiles_.empty());
}

void TMainForm::OpenRecentFile(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= recentFiles_.size() ||
        !ActionOpen->isEnabled())
        return;
    // A copy, not a reference: the list is reassigned below while the path is still needed for the
    // warning.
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

// Returns the path only for a single local .raw or .edt file while opening is allowed, and an
// empty string otherwise. Both drag handlers rely on it, so what is accepted on entry is judged by
// the same rule on the drop.
QString TMainForm::DroppedSurvey(const QMimeData* data) const {
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !ActionOpen->isEnabled())
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix was lowered above, so RUN.RAW passes too.
    return suffix == QStringLiteral("raw") || suffix == QStringLiteral("edt") ? path : QString();
}

void TMainForm::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedSurvey(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TMainForm::dropEvent(QDropEvent* event) {
    // The path is taken out now and captured by value, because the event and its data do not
    // outlive this call.
    const QString path = DroppedSurvey(event->mimeData());
    if (path.isEmpty()) return;
    event->acceptProposedAction();
    // Opening asks questions; let the drag finish first.
    QTimer::singleShot(0, this, [this, path] { OpenSurvey(path); });
}

// Takes over the shots and builds both windows. The callbacks and signals are connected before the
// first computation, and the results are computed before the windows are laid out and shown.
void TMainForm::ShowSurvey(std::vector<velarn::ShotRecord>&& shots) {
    auto* display = new TDisplayForm(workspace_, std::move(shots));
    // The grid works on the display's survey, so the display must be built first and outlive it.
    auto* grid = new TGridForm(workspace_, *display);
    display->DisplayPopup->SetServices(settings_.get(), prompts_);
    display->headerPanel()->siteLocation = [this] { return velarn::LoadSiteLocation(*settings_); };
    display_ = display;
    grid_ = grid;
    // Each window passes itself along, so SurveyWindowClosing can tell which of the two is already
    // on its way out.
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
        // Closing destroys the window rather than hiding it, which is why SurveyClosed clears the
        // pointers to both.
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

// Returns true when the survey may go: nothing is unsaved, the save succeeded, or the user chose
// No. Callers must stop closing on false.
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

// Returns true only when the results were written. Disabling ActionSave then marks them as saved;
// after any other status it stays enabled and closing still asks.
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
    // Suffix and name must follow PrepareFileDialog, which clears both. With format 'W' and result
    // name HOLE1 the dialog proposes HOLE1.wks, with another format HOLE1.out.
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
    // Set before SurveyClosed, whose close calls come back through SurveyWindowClosing and would
    // otherwise ask again.
    closingSurvey = true;
    SurveyClosed();
}

// Runs when the user closes one of the two windows, since neither stays open without the other.
// The first call asks and takes the other window down; the call that this causes for the other
// window returns at the first test.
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

// Takes the survey down without asking, so callers must have settled unsaved results and set
// closingSurvey beforehand.
void TMainForm::SurveyClosed() {
    CloseComparison();
    workspace_.undo.Clear();
    // Local copies, because the members are cleared before the windows close; code that runs
    // during the closing then finds no survey. A QPointer also turns null if its window is deleted
    // meanwhile.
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
    // The grid goes before the display whose survey it uses.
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
    // The question has been settled above, so the windows may now close silently.
    closingSurvey = true;
    if (display_) SurveyClosed();
    StorePlacement();
    event->accept();
}
