/*
 * Brings station tables and other surveys into the main window and writes the open survey out as
 * tables. Import replaces the workspace's header, calibration and result name and shows the
 * stations as shots. Comparison and export read a second survey into a copy of the workspace, or
 * through the import dialog, so the open survey stays untouched. Lengths are the thing to watch:
 * import and comparison work in metres, while export works in the display unit. An import needs
 * that no survey is shown, the other commands that one is.
 */
#include "app/shell/main_form.h"

#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/qt_prompts.h"
#include "app/common/qt_text.h"
#include "app/dialogs/export_dialog.h"
#include "app/dialogs/import_dialog.h"
#include "app/printing/print_support.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/mdi_children.h"
#include "app/shell/toolbar_icons.h"
#include "app/survey/display_form.h"
#include "app/survey/display_popup.h"
#include "app/survey/grid_form.h"
#include "app/survey/survey_document.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
#include "core/common/messages.h"
#include "core/common/program_paths.h"
#include "core/exchange/survey_overlay.h"
#include "core/exchange/survey_table.h"
#include "core/probe/probe_file.h"
#include "core/results/file_replace.h"
#include "core/results/save_survey.h"
#include "core/settings/machine_store.h"

using velarn::Message;
// Station tables: import, compare with, export.

namespace {

// Metres in one foot, the same scale as LengthFactor, which holds metres per display unit.
constexpr double kFootMetres = 0.3048;
const char* const kTableFilter =
    "Survey tables (*.csv, *.txt)|*.csv;*.txt|All files (*.*)|*";
const char* const kCompareFilter =
    "Surveys and tables (*.raw, *.edt, *.csv, *.txt)|*.raw;*.edt;*.csv;*.txt|Raw data files "
    "(*.raw)|*.raw|Edited data files (*.edt)|*.edt|Survey tables (*.csv, *.txt)|*.csv;*.txt|All "
    "files (*.*)|*";

// Compares with a small tolerance because LengthFactor is a floating-point value: 0.3048 gives
// true, 1.0 gives false.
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
        // rfind with position 0 tests whether the text begins with the message, so a note with a
        // name added after it is dropped too.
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
        // The first call accepts the suggested name and later ones add a number: H1, then H1-1,
        // then H1-2. The counter runs for the object's whole life, so each read gets an object of
        // its own.
        const int attempt = attempts_++;
        // Ends a reader that keeps rejecting names; no value is the answer of a cancelled prompt.
        if (attempt > 10000) return std::nullopt;
        return attempt == 0 ? initial : initial + "-" + std::to_string(attempt);
    }
    void ShowInformation(const std::string& caption, const std::string& text) override {
        user_.ShowInformation(caption, text);
    }

private:
    // Held by reference, so the user's prompts must outlive this object.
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

// Returns false with the workspace unchanged when a survey is already shown, the file cannot be
// loaded, the dialog is cancelled or its table cannot be read. Past the dialog there is no further
// way to fail.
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
    // The separator is added before the comparison, so that the two directories are compared in
    // the same form.
    const std::string directory = velarn::WithTrailingSeparator(info.absolutePath().toStdString());
    if (directory != workspace_.settings.DataDirectory) SetDataDirectory(directory, true);
    // The survey starts with a header of its own: nothing of the last one
    // (its declination least of all) belongs to it.
    velarn::SurveyHeader header;
    // The time of the import stands in as the survey's time.
    header.time = static_cast<uint32_t>(std::time(nullptr));
    header.holeId = dialog.HoleId();
    header.comment = "Imported from " + info.fileName().toStdString();
    const velarn::Collar collar = dialog.CollarMetres();
    header.collarEast = collar.easting;
    header.collarNorth = collar.northing;
    header.collarElevation = collar.elevation;
    workspace_.header = header;
    workspace_.calibration = velarn::ToolCalibration{};
    // Everything before the last dot: hole.7.csv becomes hole.7.
    workspace_.resultName = info.completeBaseName().toStdString();
    // The workspace must hold the new header, calibration and name by now, since the survey is
    // shown from here on. The depths go in with their factor to metres.
    ShowSurvey(velarn::ShotsFromStations(dialog.table().stations, dialog.LengthToMetres(),
                                         workspace_.settings));
    // Undo steps from an earlier survey must not be applied to the imported one.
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

// Reads the other survey completely before touching the current comparison, so a cancelled dialog
// or an unreadable file leaves the present one in place.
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
        // The header keeps its collar in metres, as import stores it, so the defaults are in
        // metres whatever the display unit is.
        defaults.collar = {h.collarEast, h.collarNorth, h.collarElevation};
        defaults.holeId = info.completeBaseName();
        TImportDialog dialog(path, std::move(text), defaults, this);
        dialog.setWindowTitle(tr("Compare With Table - %1").arg(info.fileName()));
        if (dialog.exec() != QDialog::Accepted || !dialog.Reads()) return false;
        other.stations = dialog.table().stations;
        // Depths go to metres, matching the collar below: 100 in a table in feet becomes 30.48.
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
        // The name is left empty here because both branches get the file's name below.
        other = velarn::ComparedFromShots("", shots, second.header);
    }
    other.name = info.fileName().toStdString();
    // The dialogs and prompts above run their own event loop, in which the display may have been
    // closed, so it is tested again before use.
    if (!display_) return false;

    // This has to come first. It clears the document's comparison, which would otherwise wipe the
    // new one, and deleting the old window gives the grid its full height back before that height
    // is recorded below.
    CloseComparison();
    SurveyDocument& document = display_->document();
    document.SetComparison(std::move(other));
    auto* form = new TCompareForm(document, Q(workspace_.settings.LengthUnit));
    compareWindow_ = MdiArea->addSubWindow(form);
    // Closing the window deletes it, and that sends the destroyed signal which the grid's
    // restoring below relies on.
    compareWindow_->setAttribute(Qt::WA_DeleteOnClose);
    compareWindow_->setWindowIcon(VelarnAppIcon());
    DropChildCloseShortcut(compareWindow_);
    // Under the grid, which gives up the lower part of its column for it:
    // both tables list depths, and the views keep their place at the left.
    // The grid gets its height back when the comparison ends.
    if (gridWindow_ && !gridWindow_->isMaximized() && !gridWindow_->isMinimized()) {
        // Recorded before the column is split, as afterwards the full height would be lost.
        gridHeightBeforeCompare_ = gridWindow_->geometry().height();
        SplitGridColumn();
        // With the main form as context object, the connection ends when the form does. The grid
        // may have been closed, maximized or minimized in the meantime, and then it is left as it
        // is.
        connect(compareWindow_, &QObject::destroyed, this, [this] {
            if (gridWindow_ && gridHeightBeforeCompare_ > 0 && !gridWindow_->isMaximized() &&
                !gridWindow_->isMinimized()) {
                const QRect grid = gridWindow_->geometry();
                // Tested before the grid is resized. If the grid still stands where the layout put
                // it, the layout's record moves along with it; if the user has moved it, the
                // record stays.
                const bool asPut = surveyLayout_.area.isValid() && grid == surveyLayout_.grid;
                gridWindow_->setGeometry(grid.left(), grid.top(), grid.width(),
                                         gridHeightBeforeCompare_);
                if (asPut) surveyLayout_.grid = gridWindow_->geometry();
            }
            gridHeightBeforeCompare_ = 0;
        });
    } else {
        // With no grid to share a column with, the window goes to the upper right, a third of the
        // area wide and half as high: an area of 1200 by 800 gives 400 by 400.
        const QRect area = MdiArea->viewport()->rect();
        compareWindow_->setGeometry(area.right() - area.width() / 3, area.top(), area.width() / 3,
                                    area.height() / 2);
    }
    compareWindow_->show();
    MdiArea->setActiveSubWindow(compareWindow_);
    return true;
}

// The form inside the MDI window, or null when no comparison is open.
QWidget* TMainForm::compareForm() const {
    return compareWindow_ ? compareWindow_->widget() : nullptr;
}

// Can be called with nothing open, since deleting null does nothing. The deletion happens at once,
// so the grid is restored before this returns.
void TMainForm::CloseComparison() {
    if (display_) display_->document().ClearComparison();
    delete compareWindow_.data();
}

// Reads one more hole for the export tables and returns it in the display unit. No value means
// that the file could not be read, has no shots or was cancelled. The parent is the export dialog,
// so that the import dialog opens above it.
std::optional<velarn::DesurveyHole> TMainForm::ExportHoleOf(const QString& path, QWidget* parent) {
    const QFileInfo info(path);
    // Named as velarn-cli export names it: its hole id, else the file's name.
    const std::string fileName = info.fileName().toStdString();
    // Used as a divisor below, so a factor of zero or less is replaced by 1, which leaves lengths
    // in metres.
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
        // The full file name with its extension, unlike the comparison, which suggests the name
        // without it.
        defaults.holeId = info.fileName();
        TImportDialog dialog(path, std::move(text), defaults, parent);
        dialog.setWindowTitle(tr("Export Table - %1").arg(info.fileName()));
        if (dialog.exec() != QDialog::Accepted || !dialog.Reads()) return std::nullopt;
        // In the display unit, as the open survey's rows are.
        std::vector<velarn::Station> stations = dialog.table().stations;
        // From the table's unit to metres and on to the display unit. A table in feet shown in
        // metres gets 0.3048, so 100 becomes 30.48; a table in metres shown in feet gets about
        // 3.281.
        const double toDisplay = dialog.LengthToMetres() / lf;
        for (velarn::Station& s : stations) s.depth *= toDisplay;
        const velarn::Collar m = dialog.CollarMetres();
        // The collar arrives in metres and is divided by the same factor, so that it and the
        // depths share one unit when the stations are placed.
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
    // The loader refers to the dialog on this stack frame and must not be called after this
    // function returns.
    dialog.SetLoader([this, &dialog](const QString& path) { return ExportHoleOf(path, &dialog); });
    if (dialog.exec() != QDialog::Accepted) return;

    // The open survey comes first, under the hole id typed in the dialog, and the added holes
    // follow in the dialog's order.
    std::vector<velarn::DesurveyHole> holes{velarn::DesurveyHoleFromShots(
        dialog.HoleId->text().trimmed().toStdString(), display_->survey().Shots, h,
        workspace_.settings)};
    holes.insert(holes.end(), dialog.Others().begin(), dialog.Others().end());
    // Both tables are built in memory before a file is touched. Their order, collar then survey,
    // must match the paths below, since the writing loop pairs them by index.
    const std::string tables[2] = {velarn::CollarTable(holes),
                                   velarn::SurveyTable(holes, dialog.IntervalValue())};
    const QString paths[2] = {dialog.CollarFile->text().trimmed(),
                              dialog.SurveyFile->text().trimmed()};
    // Both questions are asked before anything is written, so a No to the second file leaves the
    // first one alone as well.
    for (const QString& path : paths) {
        if (QFileInfo::exists(path) &&
            !prompts_->AskYesNo(Message(velarn::kMsgOverwrite) + path.toStdString()))
            return;
    }
    // The two files are replaced one after the other, not as a pair. If the second fails, the new
    // collar table stays on disk and the warning says so.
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
