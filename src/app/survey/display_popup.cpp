/*
 * Builds the popup menu and carries out its commands against the survey document. The view that
 * opens the menu leaves its state in SelectedIndex and LastClickInChart, and the handlers read it
 * when an entry is triggered. Edit and the two increment commands change the document or its
 * settings and then call Recompute; Edit and Delete finish by bringing the window of the last
 * click forward. Messages and questions go through prompts_, which SetServices can replace.
 */
#include "app/survey/display_popup.h"

#include <QMdiArea>
#include <QMdiSubWindow>

#include "app/common/qt_prompts.h"
#include "app/survey/edit_point_form.h"
#include "app/survey/survey_document.h"
#include "core/common/messages.h"
#include "core/survey/point_edit.h"

// A form inside an MDI area is wrapped in a QMdiSubWindow, so its parent is what has to be
// activated; a top-level form is raised directly. A null form, or a plain child widget, is left
// alone.
void BringFormToFront(QWidget* form) {
    if (form == nullptr) return;
    if (auto* sub = qobject_cast<QMdiSubWindow*>(form->parentWidget())) {
        if (QMdiArea* area = sub->mdiArea(); area && area->activeSubWindow() != sub)
            area->setActiveSubWindow(sub);
    } else if (form->isWindow()) {
        form->raise();
        form->activateWindow();
    }
}

TDisplayPopup::TDisplayPopup(SurveyDocument& document, QWidget* parent)
    : QMenu(parent), document_(document) {
    setObjectName(QStringLiteral("DisplayPopup"));
    // Made before anything can ask through prompts_, and kept as the fallback for SetServices, so
    // the pointer is not null while the menu lives.
    ownPrompts_ = std::make_unique<TQtPrompts>(parent);
    prompts_ = ownPrompts_.get();

    DisplayPopupEdit = addAction(QStringLiteral("Edit"));
    DisplayPopupDelete = addAction(QStringLiteral("Delete"));
    DepthIncrementSubmenu = addMenu(QStringLiteral("Depth Increment"));
    UseMyIncrement = DepthIncrementSubmenu->addAction(QStringLiteral("Use My Increment"));
    UseMyIncrement->setCheckable(true);
    UseMyIncrement->setChecked(document_.workspace().settings.WantsUserIncrement);
    SpecifyIncrement = DepthIncrementSubmenu->addAction(QStringLiteral("Specify Increment"));
    DisplayPopupCancel = addAction(QStringLiteral("Cancel"));
    DisplayPopupEdit->setEnabled(false);
    DisplayPopupDelete->setEnabled(false);

    // Queued: the menu has closed before a dialog or question comes up.
    connect(DisplayPopupEdit, &QAction::triggered, this, &TDisplayPopup::DisplayPopupEditClick,
            Qt::QueuedConnection);
    connect(DisplayPopupDelete, &QAction::triggered, this, &TDisplayPopup::DisplayPopupDeleteClick,
            Qt::QueuedConnection);
    // Connected directly, unlike the others, because this handler itself opens no dialog.
    connect(UseMyIncrement, &QAction::triggered, this, &TDisplayPopup::UseMyIncrementClick);
    connect(SpecifyIncrement, &QAction::triggered, this, &TDisplayPopup::SpecifyIncrementClick,
            Qt::QueuedConnection);
}

TDisplayPopup::~TDisplayPopup() = default;

void TDisplayPopup::SetServices(velarn::SettingsStore* store, velarn::Prompts* prompts) {
    store_ = store;
    prompts_ = prompts != nullptr ? prompts : ownPrompts_.get();
}

void TDisplayPopup::SetWindows(QWidget* display, QWidget* grid) {
    display_ = display;
    grid_ = grid;
}

void TDisplayPopup::SetPointing(bool onShot) {
    DisplayPopupEdit->setEnabled(onShot);
    DisplayPopupDelete->setEnabled(onShot);
}

// The callback, when set, replaces the document's own recompute instead of adding to it.
void TDisplayPopup::Recompute() {
    if (recomputeAndPlot)
        recomputeAndPlot();
    else
        document_.Recompute();
}

void TDisplayPopup::BringResultWindowToFront() {
    // Both windows are held by QPointer: one that has been destroyed reads as null, and
    // BringFormToFront then does nothing.
    BringFormToFront(LastClickInChart ? display_.data() : grid_.data());
}

void TDisplayPopup::DisplayPopupEditClick() {
    velarn::Survey& survey = document_.survey();
    // Copied because exec() runs its own event loop, in which SelectedIndex could change; the edit
    // must reach the shot the dialog was filled with.
    const int index = SelectedIndex;
    if (index < 0 || index >= survey.ShotCount()) return;
    TEditPointForm dialog(*prompts_, display_ ? display_->window() : parentWidget());
    dialog.SetShot(index, survey.Shots[static_cast<std::size_t>(index)],
                   document_.workspace().settings);
    if (dialog.exec() != QDialog::Accepted) return;
    const velarn::PointEditResult result = document_.ApplyPointEdit(
        index, dialog.DepthText().toStdString(), dialog.AzimuthText().toStdString());
    if (result == velarn::PointEditResult::InvalidNumber) {
        prompts_->ShowWarning(velarn::Message(velarn::kMsgInvalidNumber));
        return;
    }
    // Past this point the shot has really changed; other results need neither a recompute nor a
    // window switch.
    if (result != velarn::PointEditResult::Changed) return;
    Recompute();
    // Comes after Recompute, since the recompute callback brings the display window forward and a
    // click in the grid should end with the grid in front.
    BringResultWindowToFront();
}

void TDisplayPopup::DisplayPopupDeleteClick() {
    const int index = SelectedIndex;
    if (prompts_->AskYesNo(velarn::Message(velarn::kMsgDeleteRecord))) {
        if (document_.DeleteShot(index)) {
            // The indexes now name other shots.
            HoverIndex = SelectedIndex = -1;
            SetPointing(false);
        }
    }
    // Runs after a "no" as well, so the user returns to the window the command came from.
    BringResultWindowToFront();
}

void TDisplayPopup::UseMyIncrementClick() {
    velarn::SurveySettings& settings = document_.workspace().settings;
    // The stored setting is flipped and the check mark then set from it, so the two agree whatever
    // Qt did to the mark on the click. setChecked emits toggled, not triggered, so this handler is
    // not entered again.
    settings.WantsUserIncrement = !settings.WantsUserIncrement;
    if (store_)
        store_->WriteSetting("display", "WantsUserIncrement",
                             settings.WantsUserIncrement ? "y" : "n");
    UseMyIncrement->setChecked(settings.WantsUserIncrement);
    Recompute();
}

void TDisplayPopup::SpecifyIncrementClick() {
    const std::optional<double> increment = velarn::AskDepthIncrement(*prompts_);
    // No value means nothing is stored or recomputed. A value given here does not switch
    // WantsUserIncrement on.
    if (!increment) return;
    velarn::SurveySettings& settings = document_.workspace().settings;
    settings.UserDepthIncrement = *increment;
    if (store_)
        store_->WriteSetting("display", "UserDepthIncrement",
                             velarn::FormatSettingNumber(*increment));
    Recompute();
}
