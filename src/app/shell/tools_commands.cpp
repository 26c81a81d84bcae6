/*
 * Carries out the main window's Tools commands and logs what arrives from the serial port. Merging
 * and setup run modal dialogs, while survey quality and the terminal open as MDI children that are
 * deleted when closed, so their pointers are tested before use. Serial text goes into MainMemo
 * whether or not the terminal is open; an open terminal is refilled from that log with each
 * packet.
 */
#include "app/shell/main_form.h"

#include <QAction>
#include <QDialog>
#include <QFileDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <ctime>

#include "app/common/qt_text.h"
#include "app/dialogs/help_form.h"
#include "app/dialogs/setup_dialog.h"
#include "app/printing/preview_form.h"
#include "app/shell/file_dialogs.h"
#include "app/shell/mdi_children.h"
#include "app/shell/toolbar_icons.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/survey_document.h"
#include "app/tools/compare_form.h"
#include "app/tools/quality_form.h"
#include "app/tools/terminal_form.h"
#include "core/magnetics/site_location.h"
#include "core/probe/reduction.h"
#include "core/results/file_merge.h"
#include "core/results/save_survey.h"
// The Tools menu: file merge, setup, survey quality, the probe terminal.

void TMainForm::ToolsMergeClick() {
    const std::string filter = "Output data files (*.out)|*.out";
    const QString directory = Q(workspace_.settings.DataDirectory);
    PrepareFileDialog(*SaveDialog, QFileDialog::AcceptSave, QFileDialog::AnyFile,
                      tr("Select name of merged output file"), directory, filter);
    // A name typed without an extension gets this one, so "north" comes back as "north.out".
    SaveDialog->setDefaultSuffix(QStringLiteral("out"));
    // Cancelling this dialog or the next one returns before MergeFiles is called, so nothing is
    // merged.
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
    // Taken before the dialog runs and captured by value, so that onStored can compare the angle
    // at opening with the one the stored settings give.
    const double northReference =
        velarn::AzimuthReferenceAngle(workspace_.header.declination, workspace_.settings);
    dialog.onStored = [this, northReference] {
        if (!display_) return;
        // Another north reference (grid north, a new site) turns every
        // azimuth, as a new declination does.
        if (velarn::AzimuthReferenceAngle(workspace_.header.declination, workspace_.settings) !=
            northReference) {
            // The shots are reduced again before the recompute below, and the survey counts as
            // unsaved only in this case. With an unchanged angle the shots stay as they are and
            // only the recompute and plot run.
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
    // The form is built on the open survey's document, so without a survey there is nothing to
    // show.
    if (!display_) return;
    // Only one quality window is kept: a second click restores and activates the existing one
    // instead of building another.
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
    // The preferred size is limited to the MDI area, but the limit itself does not drop below 480
    // by 400. A hint of 900 by 600 is kept in an area of 1200 by 800 and becomes 480 by 400 in one
    // of 400 by 300.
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
// Limit passed to AppendCapped for MainMemo. The terminal shows a copy of MainMemo, so it applies
// there too.
constexpr int kLogCap = 8192;
}

void TMainForm::SerialCommPacketReceived(QObject* Sender, const std::string& Buffer) {
    (void)Sender;
    AppendCapped(*MainMemo, LogText(Buffer, logEndsInCr_), kLogCap);
    if (!TerminalOpen || !terminal_) return;
    QTextEdit* memo = terminal_->TerminalMemo;
    memo->setPlainText(MainMemo->toPlainText());
    // Replacing the whole text puts the cursor back at the start; moving it to the end keeps the
    // newest text in view.
    memo->moveCursor(QTextCursor::End);
    memo->ensureCursorVisible();
    const QTextDocument* log = MainMemo->document();
    // characterCount includes the final paragraph separator that even an empty document has, hence
    // the minus one. An empty log gives "Lines: 1, Text: 0", and "ab" and "cd" on two lines give
    // "Lines: 2, Text: 5".
    terminal_->TerminalStatus->SetSimpleText(QStringLiteral("Lines: %1, Text: %2")
                                                 .arg(log->blockCount())
                                                 .arg(log->characterCount() - 1));
}

void TMainForm::ToolsTerminalVisibleClick() {
    if (TerminalOpen) {
        if (terminal_) {
            // The form sits inside a QMdiSubWindow, and that wrapper carries WA_DeleteOnClose, so
            // the wrapper is what gets closed. The form's own close serves only when it has no
            // such parent.
            if (auto* sub = qobject_cast<QMdiSubWindow*>(terminal_->parentWidget()))
                sub->close();
            else
                terminal_->close();
        }
        return;
    }
    // TerminalOpen is not set in this function but handed to the form with the menu actions. The
    // wait callback captures this, so it must not be called once the main form is gone.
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
    // With the terminal closed this does nothing, and the log in MainMemo stays.
    if (TerminalOpen && terminal_) terminal_->TerminalClearClick();
}

TTerminalForm* TMainForm::terminalForm() const {
    return terminal_;
}
