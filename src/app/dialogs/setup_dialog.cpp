/*
 * Fills the setup dialog from the workspace settings, the hole header and the settings store,
 * checks entries as the user leaves them, and writes the result back on OK. Controls hold what is
 * shown as text, while Work holds numbers independent of the chosen display units, so that a unit
 * change can refill edits without parsing them again. Leaving an edit goes through eventFilter to
 * a deferred check, which updates Work or puts the focus back. ModifiedFlag decides whether OK
 * stores anything, and loading_ keeps the initial filling from counting as a change. SetupOKClick
 * first settles the edit last left, then validates the entries and the site, and only then stores
 * them.
 */
#include "app/dialogs/setup_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

#include "app/common/qt_text.h"
#include "app/dialogs/format_dialog.h"
#include "app/dialogs/setup_controls.h"
#include "core/common/messages.h"
#include "core/magnetics/geomag.h"
#include "core/survey/header_edit.h"

using namespace setup_controls;

namespace {

using velarn::SetupField;

// Degrees as the site's edits show them: enough digits for a metre.
QString DegreesText(double degrees) {
    // Rounds to a millionth of a degree, about 0.11 m along a meridian: 51.12345678 becomes
    // 51.123457.
    return Q(velarn::ShownNumber(std::round(degrees * 1e6) / 1e6));
}

}  // namespace

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------

TSetupDialog::TSetupDialog(velarn::Workspace& workspace, velarn::SettingsStore& store,
                           velarn::Prompts& prompts, QWidget* parent)
    : QDialog(parent), workspace_(workspace), store_(store), prompts_(prompts) {
    setWindowTitle(tr("Setup Velarn"));
    setModal(true);
    // The controls must exist before FormCreate, which sets their values through the member
    // pointers.
    CreateControls();
    FormCreate();
}

// Loads the controls and Work from the same settings and header, so both start in agreement. Units
// come first because the labels and the site height depend on them.
void TSetupDialog::FormCreate() {
    loading_ = true;
    const velarn::SurveySettings& s = workspace_.settings;
    const velarn::SetupEntries e = velarn::LoadSetupEntries(s, workspace_.header);
    Work = velarn::LoadWorkingCopies(s, workspace_.header);

    MiningFlag = s.MiningMode;
    UnitsTabLength->setCurrentIndex(e.lengthUnitIndex);
    UnitsTabAngle->setCurrentIndex(e.angleUnitIndex);
    // Taken from the combo boxes after their indexes are set, so the unit labels show the same
    // wording as the chosen items.
    const QString angleUnit = UnitsTabAngle->currentText();
    const QString lengthUnit = UnitsTabLength->currentText();

    HoleHeaderTabClient->setText(Q(e.client));
    HoleHeaderTabSite->setText(Q(e.site));
    HoleHeaderTabDate->setText(Q(e.date));
    HoleHeaderTabOperator->setText(Q(e.operator_));
    HoleHeaderTabComment->setText(Q(e.comment));

    SurveyParamTabDip->setText(Q(e.plannedDip));
    SurveyParamTabAzimuth->setText(Q(e.plannedAzimuth));
    SurveyParamTabDeclination->setText(Q(e.declination));
    for (QLabel* unit : {SurveyParamTabDipUnit, SurveyParamTabAzimuthUnit,
                         SurveyParamTabDeclinationUnit, MagneticTabDipUnit, MagneticTabDipDevUnit})
        unit->setText(angleUnit);

    DepthTimeTabDepth->setText(Q(e.depthInterval));
    DepthTimeTabDepthUnit->setText(lengthUnit);
    // The remainder brings a whole day or more back into the range of a clock time: 86400 shows as
    // 00:00:00 and 90000 as 01:00:00.
    DepthTimeTabTime->setTime(QTime(0, 0).addSecs(e.timeSeconds % 86400));

    MagneticTabCheckField->setChecked(e.checkField);
    MagneticTabField->setText(Q(e.magField));
    MagneticTabFieldDev->setText(Q(e.magFieldDev));
    // Set explicitly here and for the other dependent edits, because setChecked emits no signal
    // when the box already has that state.
    MagneticTabField->setEnabled(e.checkField);
    MagneticTabFieldDev->setEnabled(e.checkField);
    MagneticTabCheckDip->setChecked(e.checkDip);
    MagneticTabDip->setText(Q(e.magDip));
    MagneticTabDipDev->setText(Q(e.magDipDev));
    MagneticTabDip->setEnabled(e.checkDip);
    MagneticTabDipDev->setEnabled(e.checkDip);

    DisplayTabPrintColour->setChecked(e.printColour);
    DisplayTabEqualScales->setChecked(e.equalScales);
    DisplayTabWantUserIncrement->setChecked(e.wantsUserIncrement);
    DisplayTabUserIncrement->setText(Q(e.userIncrement));
    DisplayTabUserIncrement->setEnabled(e.wantsUserIncrement);
    DisplayTabLengthUnit->setText(lengthUnit);

    CommTabCommPort->setCurrentIndex(e.portIndex);
    CommTabDumpSpeed->setCurrentIndex(e.dumpSpeedIndex);

    DataTabDataDirectory->setText(Q(e.dataDirectory));
    DataTabSyncDirectory->setText(Q(e.syncDirectory));
    DataTabDataFormatASCII->setChecked(e.ascii);
    DataTabDataFormatWKS->setChecked(!e.ascii);
    DataTabDataFormat->setEnabled(e.ascii);
    DataTabDataFormat->setText(Q(e.dataFormat));

    DataTabThreshold->setText(Q(velarn::ShownNumber(s.Threshold)));
    DataTabHighRes->setChecked(e.highRes);
    DataTabProcLinkade->setChecked(e.linkadeProc);
    ConventionTabZeroHorizontal->setChecked(e.zeroHorizontal);

    // In these groups item 0 stands for true and item 1 for false. CollectEntries and
    // ApplyDefaults use the same order, so the items can't be swapped in one place alone.
    ConventionTabZeroAngleGroup->SetItemIndex(e.zeroAngleDown ? 0 : 1);
    // The zero angle group and the dip angle group are enabled in turn: zeroHorizontal selects the
    // dip group, otherwise the zero angle group applies.
    ConventionTabZeroAngleGroup->setEnabled(!e.zeroHorizontal);
    ConventionTabDipAngleGroup->SetItemIndex(e.dipPosDown ? 0 : 1);
    ConventionTabDipAngleGroup->setEnabled(e.zeroHorizontal);
    ConventionTabElevationGroup->SetItemIndex(e.elevationPositiveUp ? 0 : 1);

    // The site is read from the store, not from the setup entries. With no stored site the edits
    // stay empty and the zone goes to its first item.
    const std::optional<velarn::SiteLocation> site = velarn::LoadSiteLocation(store_);
    SiteLatitude->setText(site ? DegreesText(site->latitude) : QString());
    SiteLongitude->setText(site ? DegreesText(site->longitude) : QString());
    // Dividing by the length factor turns the stored height into the display unit, rounded to
    // three decimals. With a factor of 0.3048, a height of 100 shows as 328.084.
    SiteHeight->setText(site ? Q(velarn::ShownNumber(std::round(site->height / Work.lengthFactor *
                                                                  1000) /
                                                       1000))
                             : QString());
    SiteHeightUnit->setText(lengthUnit);
    // The zone number serves directly as the item index, which leaves index 0 for no zone. The
    // hemisphere below is index 1 only for a zone that is not north.
    SiteUtmZone->setCurrentIndex(site && site->utmZone ? site->utmZone->zone : 0);
    SiteHemisphere->setCurrentIndex(site && site->utmZone && !site->utmZone->north ? 1 : 0);
    SiteNorthGroup->SetItemIndex(s.GridNorth ? 1 : 0);
    SiteChanged();

    // Cleared last, since several handlers set ModifiedFlag directly without asking loading_.
    ModifiedFlag = false;
    loading_ = false;
}

// Goes back to the data page at each show event, whichever page was used before.
void TSetupDialog::showEvent(QShowEvent* event) {
    PageControl->setCurrentWidget(DataTab);
    QDialog::showEvent(event);
}

bool TSetupDialog::event(QEvent* event) {
    // The long hints go to the owner's status bar, as the main window's do.
    if (event->type() == QEvent::StatusTip && parentWidget() != nullptr) {
        // Sends the parent a new event with the same text and reports the original as handled.
        // Without a parent the event takes the normal QDialog path.
        QStatusTipEvent tip(static_cast<QStatusTipEvent*>(event)->tip());
        QCoreApplication::sendEvent(parentWidget(), &tip);
        return true;
    }
    return QDialog::event(event);
}

// Watches edits losing the focus and never swallows the event: the base class still gets it, so
// normal focus handling goes on.
bool TSetupDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        auto* edit = qobject_cast<QLineEdit*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Only moves within the application's windows count. Switching to another program or
        // opening a popup menu also takes the focus, but with other reasons, and must not bring up
        // a warning.
        const bool moved = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                           reason == Qt::MouseFocusReason || reason == Qt::ShortcutFocusReason ||
                           reason == Qt::OtherFocusReason;
        // Cancel throws everything away, so it needs no check; OK checks
        // every field itself.
        QWidget* next = QApplication::focusWidget();
        // A click on OK takes the focus before OK runs: OK checks this edit.
        if (edit != nullptr && next == SetupOK) leftForOk_ = edit;
        if (edit != nullptr && moved && next != SetupCancel && next != SetupOK) {
            // Checked once the click or key that moved the focus is done, so
            // a message box never cuts into a button press.
            QPointer<QLineEdit> target = edit;
            // By the time this runs the edit may be deleted, focused again or in a closed dialog,
            // and then there is nothing to check. QPointer covers the deletion, and passing this
            // as context drops the call if the dialog itself is gone.
            QTimer::singleShot(0, this, [this, target] {
                if (!target || target->hasFocus() || !isVisible()) return;
                if (target == DataTabDataDirectory || target == DataTabSyncDirectory)
                    DirectoryExit(target);
                else
                    NumericFieldExit(target);
            });
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Changes made while FormCreate fills the controls are ignored; otherwise a dialog just opened
// would already count as changed.
void TSetupDialog::Modified() {
    if (!loading_) ModifiedFlag = true;
}

// The one mapping between fields and edits. NumericFieldExit searches it backwards to find the
// field of an edit, and SetupOKClick uses it to focus the entry at fault. A new SetupField needs a
// case here and a place in the list in NumericFieldExit, because FocusField uses the pointer
// without a null check.
QLineEdit* TSetupDialog::EditOf(SetupField field) const {
    switch (field) {
        case SetupField::PlannedDip:
            return SurveyParamTabDip;
        case SetupField::PlannedAzimuth:
            return SurveyParamTabAzimuth;
        case SetupField::Declination:
            return SurveyParamTabDeclination;
        case SetupField::DepthInterval:
            return DepthTimeTabDepth;
        case SetupField::MagField:
            return MagneticTabField;
        case SetupField::MagFieldDev:
            return MagneticTabFieldDev;
        case SetupField::MagDip:
            return MagneticTabDip;
        case SetupField::MagDipDev:
            return MagneticTabDipDev;
        case SetupField::Threshold:
            return DataTabThreshold;
        case SetupField::UserIncrement:
            return DisplayTabUserIncrement;
    }
    return nullptr;
}

void TSetupDialog::FocusField(QLineEdit* edit) {
    // The user may have gone to another page meanwhile.
    for (int i = 0; i < PageControl->count(); ++i)
        if (PageControl->widget(i)->isAncestorOf(edit) && PageControl->isTabVisible(i))
            PageControl->setCurrentIndex(i);
    // The page is switched first so that the edit is visible when it gets the focus. Selecting the
    // text lets the next key replace the rejected entry.
    edit->setFocus(Qt::OtherFocusReason);
    edit->selectAll();
}

// Checks one numeric edit against Work and returns false only if the entry was refused, after
// warning and moving the focus back to it. The caller must then stop, as SetupOKClick does.
bool TSetupDialog::NumericFieldExit(QLineEdit* edit) {
    std::optional<SetupField> field;
    for (SetupField f : {SetupField::PlannedDip, SetupField::PlannedAzimuth,
                         SetupField::Declination, SetupField::DepthInterval, SetupField::MagField,
                         SetupField::MagFieldDev, SetupField::MagDip, SetupField::MagDipDev,
                         SetupField::Threshold, SetupField::UserIncrement})
        if (EditOf(f) == edit) field = f;
    // Edits without a SetupField, such as the client name or the site latitude, pass here
    // unchecked.
    if (!field) return true;

    // isModified tells typing apart from text set by the program, since setText clears that mark.
    const velarn::FieldExit exit =
        velarn::LeaveSetupField(*field, edit->text().toStdString(), edit->isModified(), Work);
    if (exit.outcome != velarn::FieldExit::Accepted) {
        prompts_.ShowWarning(exit.outcome == velarn::FieldExit::InvalidNumber
                                 ? velarn::Message(velarn::kMsgInvalidNumber)
                                 : velarn::kMsgDepthIntervalPositive);
        FocusField(edit);
        return false;
    }
    if (exit.refill) edit->setText(Q(*exit.refill));  // also clears the edit's modified mark
    // Needed when there was no refill: without it, leaving the field again untouched would look
    // like a new entry.
    edit->setModified(false);
    // The flag is only raised here; an unchanged field must not cancel an earlier change
    // elsewhere.
    if (exit.modified) ModifiedFlag = true;
    return true;
}

// Recomputes the angle edits from Work rather than from their text, so switching units back and
// forth adds no rounding error. With a factor of 0.9, a value of 45 shows as 50.
void TSetupDialog::RefillAngleEdits() {
    const double f = Work.angleFactor;
    MagneticTabDip->setText(Q(velarn::ShownNumber(Work.magDip / f)));
    MagneticTabDipDev->setText(Q(velarn::ShownNumber(Work.magDipDev / f)));
    SurveyParamTabDip->setText(Q(velarn::ShownNumber(Work.plannedDip / f)));
    SurveyParamTabAzimuth->setText(Q(velarn::ShownNumber(Work.plannedAzimuth / f)));
    SurveyParamTabDeclination->setText(Q(velarn::ShownNumber(Work.declination / f)));
}

// The new factor must be in Work before the refill, which divides by it. The values in Work stay
// as they are; only their display changes.
void TSetupDialog::UnitsTabAngleExit() {
    Work.angleFactor = velarn::AngleFactorOfItem(UnitsTabAngle->currentText().toStdString());
    RefillAngleEdits();
    for (QLabel* unit : {SurveyParamTabDipUnit, SurveyParamTabAzimuthUnit,
                         SurveyParamTabDeclinationUnit, MagneticTabDipUnit, MagneticTabDipDevUnit})
        unit->setText(UnitsTabAngle->currentText());
    SiteChanged();
}

void TSetupDialog::UnitsTabLengthExit() {
    // The old factor is kept because the site height has no working copy and must be converted
    // from its displayed text.
    const double before = Work.lengthFactor;
    Work.lengthFactor = velarn::LengthFactorOfItem(UnitsTabLength->currentText().toStdString());
    // Goes from the old unit to the new one through the two factors. From factor 1 to 0.3048, 100
    // becomes 328.084, and the way back rounds to 100 again. Text that does not read as a number
    // is left alone.
    if (const auto height = velarn::EnteredNumber(SiteHeight->text().toStdString()))
        SiteHeight->setText(
            Q(velarn::ShownNumber(std::round(*height * before / Work.lengthFactor * 1000) / 1000)));
    SiteHeightUnit->setText(UnitsTabLength->currentText());
    // The depth interval has a working copy, so it is shown from Work and not converted from the
    // text.
    DepthTimeTabDepth->setText(Q(velarn::ShownNumber(Work.depthInterval / Work.lengthFactor)));
    DepthTimeTabDepthUnit->setText(UnitsTabLength->currentText());
}

// Checks a directory edit and returns false, with the focus put back, when the entry is refused.
bool TSetupDialog::DirectoryExit(QLineEdit* edit) {
    std::string text = edit->text().toStdString();
    const bool accepted = velarn::CheckDirectoryEntry(text, prompts_);
    // The check may alter the text, and the altered text is shown even if the entry was refused.
    // Comparing first avoids resetting the cursor for nothing.
    if (Q(text) != edit->text()) edit->setText(Q(text));
    if (!accepted) {
        FocusField(edit);
        return false;
    }
    return true;
}

void TSetupDialog::BrowseDirectory(QLineEdit* edit) {
    QFileDialog chooser(this, tr("Select directory"), edit->text());
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.resize(720, 480);
    // A start that is not a directory opens where the chooser would anyway.
    if (!QFileInfo(edit->text()).isDir()) chooser.setDirectory(QString());
    // A cancelled chooser leaves the edit as it was, but the check below still runs on its text.
    if (chooser.exec() == QDialog::Accepted && !chooser.selectedFiles().isEmpty())
        edit->setText(chooser.selectedFiles().constFirst());
    DirectoryExit(edit);
}

// Switching the check off sets the deviation to 0 but keeps the field value, so it is still there
// when the check is switched on again.
void TSetupDialog::MagneticTabCheckFieldClick() {
    const bool on = MagneticTabCheckField->isChecked();
    MagneticTabField->setEnabled(on);
    MagneticTabFieldDev->setEnabled(on);
    if (!on) MagneticTabFieldDev->setText(QStringLiteral("0"));
    ModifiedFlag = true;
}

void TSetupDialog::MagneticTabCheckDipClick() {
    const bool on = MagneticTabCheckDip->isChecked();
    MagneticTabDip->setEnabled(on);
    MagneticTabDipDev->setEnabled(on);
    if (!on) {
        MagneticTabDipDev->setText(QStringLiteral("0"));
        // The working copy has to be cleared too. RefillAngleEdits writes this edit from Work, so
        // a later change of angle unit would otherwise bring the old deviation back.
        Work.magDipDev = 0;
    }
    ModifiedFlag = true;
}

void TSetupDialog::DataTabDataFormatASCIIClick() {
    // The format text belongs to ASCII data only. The handler for the WKS button below keeps the
    // same rule by testing the opposite state.
    DataTabDataFormat->setEnabled(DataTabDataFormatASCII->isChecked());
    ModifiedFlag = true;
}

void TSetupDialog::DataTabDataFormatWKSClick() {
    DataTabDataFormat->setEnabled(!DataTabDataFormatWKS->isChecked());
    ModifiedFlag = true;
}

void TSetupDialog::ConventionTabZeroHorizontalClick() {
    const bool horizontal = ConventionTabZeroHorizontal->isChecked();
    ConventionTabZeroAngleGroup->setEnabled(!horizontal);
    ConventionTabDipAngleGroup->setEnabled(horizontal);
    ModifiedFlag = true;
}

void TSetupDialog::DisplayTabWantUserIncrementClick() {
    DisplayTabUserIncrement->setEnabled(DisplayTabWantUserIncrement->isChecked());
    ModifiedFlag = true;
}

// Puts a set of defaults into the controls and MiningFlag only. The workspace keeps its settings
// until OK collects and stores them, so Cancel still undoes this.
void TSetupDialog::ApplyDefaults(const velarn::DefaultSet& set) {
    ConventionTabZeroAngleGroup->SetItemIndex(set.zeroAngleDown ? 0 : 1);
    ConventionTabDipAngleGroup->SetItemIndex(set.dipPosDown ? 0 : 1);
    ConventionTabElevationGroup->SetItemIndex(set.elevationPositiveUp ? 0 : 1);
    ConventionTabZeroHorizontal->setChecked(set.zeroHorizontal);
    MiningFlag = set.miningFlag;
    DataTabDataFormat->setText(QString::fromLatin1(set.dataFormat));
    // setChecked emits no clicked signal, so the handler is called directly to enable the right
    // angle group and mark the setup modified.
    ConventionTabZeroHorizontalClick();
}

void TSetupDialog::ConventionSetMiningButtonClick() {
    ApplyDefaults(velarn::MiningDefaults());
}

void TSetupDialog::ConventionSetOilGasButtonClick() {
    ApplyDefaults(velarn::OilGasDefaults());
}

void TSetupDialog::FormatWizardButtonClick() {
    // The wizard works on the format edit itself and reports changes through the callback. Since
    // exec blocks until it closes, the local object outlives its use.
    TFormatDialog wizard(*this, *DataTabDataFormat, workspace_.settings.MiningMode,
                         [this] { Modified(); });
    wizard.exec();
}

// Gathers the controls into the same structure FormCreate fills them from. Numbers stay as typed
// text in the display units; CheckSetupEntries judges them afterwards.
velarn::SetupEntries TSetupDialog::CollectEntries() const {
    velarn::SetupEntries e;
    auto text = [](const QLineEdit* edit) { return edit->text().toStdString(); };
    e.lengthUnitIndex = UnitsTabLength->currentIndex();
    e.angleUnitIndex = UnitsTabAngle->currentIndex();
    e.client = text(HoleHeaderTabClient);
    e.site = text(HoleHeaderTabSite);
    e.date = text(HoleHeaderTabDate);
    e.operator_ = text(HoleHeaderTabOperator);
    e.comment = text(HoleHeaderTabComment);
    e.plannedDip = text(SurveyParamTabDip);
    e.plannedAzimuth = text(SurveyParamTabAzimuth);
    e.declination = text(SurveyParamTabDeclination);
    e.checkField = MagneticTabCheckField->isChecked();
    e.checkDip = MagneticTabCheckDip->isChecked();
    e.magField = text(MagneticTabField);
    e.magFieldDev = text(MagneticTabFieldDev);
    e.magDip = text(MagneticTabDip);
    e.magDipDev = text(MagneticTabDipDev);
    e.dumpSpeedIndex = CommTabDumpSpeed->currentIndex();
    e.portIndex = CommTabCommPort->currentIndex();
    e.dataDirectory = text(DataTabDataDirectory);
    e.syncDirectory = text(DataTabSyncDirectory);
    e.ascii = DataTabDataFormatASCII->isChecked();
    e.dataFormat = text(DataTabDataFormat);
    e.highRes = DataTabHighRes->isChecked();
    e.linkadeProc = DataTabProcLinkade->isChecked();
    e.miningFlag = MiningFlag;
    e.zeroHorizontal = ConventionTabZeroHorizontal->isChecked();
    // The reverse of the mapping in FormCreate: item 0 reads back as true.
    e.zeroAngleDown = ConventionTabZeroAngleGroup->ItemIndex() == 0;
    e.dipPosDown = ConventionTabDipAngleGroup->ItemIndex() == 0;
    e.elevationPositiveUp = ConventionTabElevationGroup->ItemIndex() == 0;
    e.depthInterval = text(DepthTimeTabDepth);
    e.timeSeconds = velarn::SecondsOfTimeOfDay(DepthTimeTabTime->time().msecsSinceStartOfDay());
    e.printColour = DisplayTabPrintColour->isChecked();
    e.equalScales = DisplayTabEqualScales->isChecked();
    e.wantsUserIncrement = DisplayTabWantUserIncrement->isChecked();
    e.userIncrement = text(DisplayTabUserIncrement);
    return e;
}

bool TSetupDialog::LeaveFocusedField() {
    // Enter takes OK without leaving the field; a click on OK has left it
    // unchecked. Either way its check runs now.
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    // If the focus is not on an edit of this dialog, the edit that eventFilter saw losing it to OK
    // is used instead.
    if (edit == nullptr || !isAncestorOf(edit)) edit = leftForOk_;
    // Forgotten at once, so that a later OK does not check an edit left long before.
    leftForOk_ = nullptr;
    if (edit == nullptr || !isAncestorOf(edit)) return true;
    if (edit == DataTabDataDirectory || edit == DataTabSyncDirectory) return DirectoryExit(edit);
    return NumericFieldExit(edit);
}

// Each failed check returns without accept, which leaves the dialog open with the focus on the
// entry concerned. The order matters: the last edit is settled first, because that can raise
// ModifiedFlag and change Work.
void TSetupDialog::SetupOKClick() {
    if (!LeaveFocusedField()) return;
    // With nothing changed the dialog closes without writing to the workspace or the store, and
    // onStored is not called.
    if (!ModifiedFlag) {
        accept();
        return;
    }
    const velarn::SetupEntries entries = CollectEntries();
    if (const auto problem = velarn::CheckSetupEntries(entries)) {
        prompts_.ShowWarning(problem->message);
        FocusField(EditOf(problem->field));
        return;
    }
    // The site is checked before anything is written, like the numbers.
    const velarn::SiteEntriesResult site =
        velarn::ReadSiteEntries(CollectSiteEntries(), Work.lengthFactor);
    if (!site.problem.empty()) {
        prompts_.ShowWarning(site.problem);
        // The problem's field number selects the edit: 0 for latitude, 1 for longitude, otherwise
        // the height.
        FocusField(site.field == 0 ? SiteLatitude : site.field == 1 ? SiteLongitude : SiteHeight);
        return;
    }
    velarn::StoreSetupEntries(entries, workspace_.settings, workspace_.header, store_);
    velarn::SaveSiteLocation(store_, site.site);
    // Item 1 means grid north, as in FormCreate. The choice goes into the settings before
    // ApplySiteConvergence is called with them.
    workspace_.settings.GridNorth = SiteNorthGroup->ItemIndex() == 1;
    velarn::SaveNorthReference(store_, workspace_.settings.GridNorth);
    velarn::ApplySiteConvergence(site.site, workspace_.settings);
    // The optional callback runs after all the stores above, so its owner finds the new settings
    // in place, and before the dialog closes.
    if (onStored) onStored();
    accept();
}

void TSetupDialog::SetupHelpClick() {
    prompts_.ShowInformation("Help not available", "Help not yet implemented here");
}
