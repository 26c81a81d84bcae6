// The setup dialog and its Format Wizard, driven through their controls
// offscreen, over a scratch settings file and machine store.

#include "app/dialogs/setup_dialog.h"

#include <gtest/gtest.h>

#include <cmath>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QtTest/QTest>

#include "app/dialogs/format_dialog.h"
#include "app/shell/main_form.h"
#include "app/survey/display_form.h"
#include "core/common/messages.h"
#include "core/magnetics/geomag.h"
#include "core/settings/machine_store.h"
#include "core/settings/settings.h"
#include "core/survey/header_edit.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;

namespace {

// Runs the dialog over a settings file of its own. A test usually calls Settings to write and load
// an ini text, Dialog to open the dialog on the result, and Stored to see what OK left in the
// file.
class SetupDialogTest : public ::testing::Test {
protected:
    Scratch scratch;
    ScriptedPrompts prompts;
    velarn::Workspace workspace;
    std::unique_ptr<velarn::SettingsStore> store;
    // Counts the calls of the dialog's onStored, so a test can tell an OK that stored from one
    // that found nothing to do.
    int recomputed = 0;

    // Loads the settings from `ini` as the main window does.
    void Settings(const std::string& ini) {
        // An empty text creates no file. Tests that later check that velarn.ini does not exist
        // depend on this.
        if (!ini.empty()) scratch.WriteFile("velarn.ini", QByteArray::fromStdString(ini));
        store = std::make_unique<velarn::SettingsStore>(scratch.SettingsPath());
        velarn::LoadSettings(*store, workspace.settings, workspace.header);
    }
    std::unique_ptr<TSetupDialog> Dialog() {
        // Loads the defaults when the test did not call Settings itself. A second call of Dialog
        // keeps the same store and workspace.
        if (!store) Settings("");
        auto dialog = std::make_unique<TSetupDialog>(workspace, *store, prompts);
        dialog->onStored = [this] { ++recomputed; };
        return dialog;
    }
    // Opens a new store each time, so the value comes from the file and not from what the dialog's
    // store holds in memory. \"<missing>\" tells an absent key from one stored empty.
    std::string Stored(const char* section, const char* key) {
        velarn::SettingsStore fresh(scratch.SettingsPath());
        return fresh.ReadSetting(section, key, "<missing>");
    }
    // Types into an edit as a user does (which marks it as changed).
    static void Type(QLineEdit* edit, const QString& text) {
        // clear() and setText() do not emit textEdited; the key clicks do, as real typing would.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

// All nine pages exist, though only five have a visible tab, so the hidden ones can still be
// reached by the other tests.
TEST_F(SetupDialogTest, FiveOfNineTabsShownWithTheDataTabInFront) {
    auto dialog = Dialog();
    EXPECT_EQ(dialog->windowTitle(), "Setup Velarn");
    ASSERT_EQ(dialog->PageControl->count(), 9);
    QStringList shown;
    for (int i = 0; i < 9; ++i)
        if (dialog->PageControl->isTabVisible(i)) shown << dialog->PageControl->tabText(i);
    EXPECT_EQ(shown,
              (QStringList{"Data", "Conventions", "Units", "Display/Printing", "Magnetic QA"}));
    // Another page is chosen before the dialog is shown, so the check proves that showing brings
    // the Data tab to the front.
    dialog->PageControl->setCurrentWidget(dialog->UnitsTab);
    dialog->show();
    EXPECT_EQ(dialog->PageControl->currentWidget(), dialog->DataTab);
    EXPECT_FALSE(dialog->ModifiedFlag);
    // The doubled ampersand is how Qt writes a plain one in a button text; a single one would mark
    // a shortcut key.
    EXPECT_EQ(dialog->DataSetOilGasButton->text(), "Set Oil && Gas Defaults");
}

// A gradian is 0.9 degrees: 72 / 0.9 gives 80 and 1.8 / 0.9 gives 2. Switching back must give
// exactly the first texts, without rounding left over.
TEST_F(SetupDialogTest, AngleUnitChangeAndBackDoesNotDrift) {
    Settings("[operation]\nMagDipNormal=72\nMagDipSpread=1.8\n");
    auto dialog = Dialog();
    ASSERT_EQ(dialog->MagneticTabDip->text(), "72");
    dialog->UnitsTabAngle->setCurrentIndex(1);
    EXPECT_EQ(dialog->MagneticTabDip->text(), "80");
    EXPECT_EQ(dialog->MagneticTabDipDev->text(), "2");
    EXPECT_EQ(dialog->MagneticTabDipUnit->text(), "Gradians/Gons");
    dialog->UnitsTabAngle->setCurrentIndex(0);
    EXPECT_EQ(dialog->MagneticTabDip->text(), "72");
    EXPECT_EQ(dialog->MagneticTabDipDev->text(), "1.8");
    EXPECT_EQ(dialog->SurveyParamTabDipUnit->text(), "Degrees");
}

// The dip is shown as 80 gradians when OK is pressed, but workspace and file must both hold 72
// degrees; the chosen unit is stored beside it as \"g\".
TEST_F(SetupDialogTest, GradsOnOkAreStoredInDegrees) {
    Settings("[operation]\nMagDipNormal=72\nMagDipSpread=1.8\n");
    auto dialog = Dialog();
    dialog->UnitsTabAngle->setCurrentIndex(1);
    dialog->SetupOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(workspace.settings.MagDipNormal, 72);
    EXPECT_EQ(Stored("operation", "MagDipNormal"), "72");
    EXPECT_EQ(Stored("units", "AngleUnit"), "g");
}

// -12.5 lies outside a full circle counted from 0, so 360 is added and 347.5 is both shown and
// stored. NumericFieldExit is called directly, in place of moving the focus.
TEST_F(SetupDialogTest, DeclinationIsWrappedOnLeavingAndStored) {
    auto dialog = Dialog();
    Type(dialog->SurveyParamTabDeclination, "-12.5");
    EXPECT_TRUE(dialog->NumericFieldExit(dialog->SurveyParamTabDeclination));
    EXPECT_EQ(dialog->SurveyParamTabDeclination->text(), "347.5");
    EXPECT_TRUE(dialog->ModifiedFlag);
    dialog->SetupOK->click();
    EXPECT_EQ(workspace.header.declination, 347.5);
    EXPECT_EQ(Stored("header", "Declination"), "347.5");
    EXPECT_EQ(recomputed, 1);
}

// Return confirms the dialog while the focus is still in the edit. The stored 355, which is -5 +
// 360, shows that the field was checked before its value was stored.
TEST_F(SetupDialogTest, EnterInAFieldRunsItsCheckBeforeStoring) {
    auto dialog = Dialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // The page is normally hidden, and an edit on a hidden page cannot take the focus.
    dialog->PageControl->setTabVisible(dialog->PageControl->indexOf(dialog->SurveyParamTab), true);
    dialog->PageControl->setCurrentWidget(dialog->SurveyParamTab);
    dialog->SurveyParamTabDeclination->setFocus();
    Type(dialog->SurveyParamTabDeclination, "-5");
    QTest::keyClick(dialog->SurveyParamTabDeclination, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Stored("header", "Declination"), "355");
}

// Two refusals with different messages: \"ten\" is no number at all, while \"0\" is a number that
// an interval may not have. After the first, the working copy must still hold the 10 from the
// file.
TEST_F(SetupDialogTest, InvalidNumberOnLeavingGivesTheErrorAndKeepsTheCopy) {
    Settings("[hole]\nDepthInterval=10\n");
    auto dialog = Dialog();
    dialog->DepthTimeTabDepth->setEnabled(true);  // disabled on its hidden page
    Type(dialog->DepthTimeTabDepth, "ten");
    EXPECT_FALSE(dialog->NumericFieldExit(dialog->DepthTimeTabDepth));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, velarn::Message(velarn::kMsgInvalidNumber));
    EXPECT_EQ(dialog->Work.depthInterval, 10);
    Type(dialog->DepthTimeTabDepth, "0");
    EXPECT_FALSE(dialog->NumericFieldExit(dialog->DepthTimeTabDepth));
    EXPECT_EQ(prompts.asked.back().text, velarn::kMsgDepthIntervalPositive);
}

// The refusal has to come before anything is stored. No ini file was written for this test, so its
// absence afterwards proves it.
TEST_F(SetupDialogTest, OkWithATextThatIsNotANumberIsRefusedBeforeAnyWrite) {
    auto dialog = Dialog();
    // Turns the field check on first, so that its edit can be typed into.
    dialog->MagneticTabCheckField->click();
    Type(dialog->MagneticTabField, "lots");
    dialog->SetupOK->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.asked.back().text, velarn::Message(velarn::kMsgInvalidNumber));
    EXPECT_FALSE(QFile::exists(scratch.Path("velarn.ini")));
    EXPECT_EQ(recomputed, 0);
}

// Turning the check off is stored as a deviation of 0. The value of 2 is lost by this, and both
// edits' page must show the new state at once.
TEST_F(SetupDialogTest, DipCheckOffSetsTheDeviationToZeroAndStaysOff) {
    Settings("[operation]\nMagDipNormal=70\nMagDipSpread=2\n");
    auto dialog = Dialog();
    ASSERT_TRUE(dialog->MagneticTabCheckDip->isChecked());
    dialog->MagneticTabCheckDip->click();
    EXPECT_EQ(dialog->MagneticTabDipDev->text(), "0");
    EXPECT_FALSE(dialog->MagneticTabDip->isEnabled());
    dialog->SetupOK->click();
    EXPECT_FALSE(workspace.settings.CheckDip);
    EXPECT_EQ(Stored("operation", "MagDipSpread"), "0");
    // A second workspace loads the same file, as a restart would, and the check must come back
    // off.
    velarn::Workspace restarted;
    velarn::LoadSettings(velarn::SettingsStore(scratch.SettingsPath()), restarted.settings,
                         restarted.header);
    EXPECT_FALSE(restarted.settings.CheckDip);
}

TEST_F(SetupDialogTest, DirectoryTypedWithoutSeparatorGetsIt) {
    auto dialog = Dialog();
    const QString dir = scratch.Path("");
    // Strips the trailing separators of the scratch path, so that the edit starts without one and
    // the single slash at the end comes from DirectoryExit.
    QString bare = dir;
    while (bare.endsWith('/')) bare.chop(1);
    Type(dialog->DataTabDataDirectory, bare);
    EXPECT_TRUE(dialog->DirectoryExit(dialog->DataTabDataDirectory));
    EXPECT_EQ(dialog->DataTabDataDirectory->text(), bare + "/");
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("data", "DataDirectory"), (bare + "/").toStdString());
    // The data directory is kept in two places, the settings file and the machine store, and OK
    // must write the same text with its separator to both.
    std::string machine;
    ASSERT_EQ(velarn::ReadMachineValue(velarn::kDatapathValue, machine),
              velarn::MachineStoreStatus::Ok);
    EXPECT_EQ(machine, (bare + "/").toStdString());
}

// The user is asked whether to create the directory and answers No. The edit then keeps the focus,
// and not even the parent directory \"not\" may have been created.
TEST_F(SetupDialogTest, MissingDirectoryRefusedKeepsTheFocusInTheEdit) {
    auto dialog = Dialog();
    dialog->show();
    // hasFocus() is true only in the active window, so the test waits for that before it types.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    Type(dialog->DataTabSyncDirectory, scratch.Path("not/there"));
    prompts.answers = {velarn::Answer::No};
    EXPECT_FALSE(dialog->DirectoryExit(dialog->DataTabSyncDirectory));
    EXPECT_EQ(prompts.asked.back().text, velarn::kMsgCreateDirectory);
    EXPECT_TRUE(dialog->DataTabSyncDirectory->hasFocus());
    EXPECT_FALSE(QDir(scratch.Path("not")).exists());
}

// The list counts from 0, so COM2 is entry 1 and that index is what is stored as the port. The
// interrupt is derived from it and follows the PC convention of 3 for COM2.
TEST_F(SetupDialogTest, Com2WritesPortOneAndInterruptThree) {
    auto dialog = Dialog();
    dialog->CommTabCommPort->setCurrentIndex(1);
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("comm", "Port"), "1");
    EXPECT_EQ(Stored("comm", "Interrupt"), "3");
}

// The same interval has two forms: a count of 30 seconds in the workspace and the text 00:00:30 in
// the file.
TEST_F(SetupDialogTest, ThirtySecondsOnThePickerAreWrittenAsATime) {
    auto dialog = Dialog();
    dialog->DepthTimeTabTime->setTime(QTime(0, 0, 30));
    dialog->SetupOK->click();
    EXPECT_EQ(workspace.settings.TimeInterval, 30);
    EXPECT_EQ(Stored("operation", "TimeInterval"), "00:00:30");
}

// The button only changes the controls; the file is written by OK. CancelStoresNothing checks the
// other way out after the same button.
TEST_F(SetupDialogTest, OilAndGasDefaultsAreWrittenOnOk) {
    auto dialog = Dialog();
    dialog->DataSetOilGasButton->click();
    EXPECT_FALSE(dialog->ConventionTabZeroHorizontal->isChecked());
    EXPECT_TRUE(dialog->ConventionTabZeroAngleGroup->isEnabled());
    EXPECT_FALSE(dialog->ConventionTabDipAngleGroup->isEnabled());
    EXPECT_EQ(dialog->ConventionTabDipAngleGroup->ItemIndex(), 1);
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("operation", "MiningMode"), "n");
    // The order of the codes is the order of the output columns, so the string is compared as a
    // whole.
    EXPECT_EQ(Stored("data", "DataFormat"), "!2 !6 !7 !5 !4 !3 !21 !22 !23");
    EXPECT_EQ(Stored("operation", "ZeroHorizontal"), "n");
    EXPECT_FALSE(workspace.settings.MiningMode);
}

// Compares the file byte for byte, so even a rewrite with equal values in another layout would
// fail. onStored must not run either, since it stands for recomputing the results.
TEST_F(SetupDialogTest, OkWithoutAChangeWritesNothing) {
    Settings("[units]\nLengthUnit=ft\nLengthFactor=0.3048\n");
    const QByteArray before = scratch.ReadFile("velarn.ini");
    auto dialog = Dialog();
    // Looking at other pages and units changes nothing by itself.
    dialog->PageControl->setCurrentWidget(dialog->MagneticTab);
    dialog->SetupOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(scratch.ReadFile("velarn.ini"), before);
    EXPECT_EQ(recomputed, 0);
}

// MiningMode starts as true, and the button would turn it off on OK. After Cancel the workspace
// must still have it, and no file may have appeared.
TEST_F(SetupDialogTest, CancelStoresNothing) {
    auto dialog = Dialog();
    dialog->DataSetOilGasButton->click();
    dialog->SetupCancel->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_TRUE(workspace.settings.MiningMode);
    EXPECT_FALSE(QFile::exists(scratch.Path("velarn.ini")));
}

// Field codes do not apply to the WKS format, so their edit closes as soon as that format is
// picked, before OK.
TEST_F(SetupDialogTest, WksDisablesTheFieldCodes) {
    auto dialog = Dialog();
    ASSERT_TRUE(dialog->DataTabDataFormat->isEnabled());
    dialog->DataTabDataFormatWKS->click();
    EXPECT_FALSE(dialog->DataTabDataFormat->isEnabled());
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("data", "FileFormat"), "W");
}

TEST_F(SetupDialogTest, HelpSaysItIsNotAvailable) {
    auto dialog = Dialog();
    dialog->SetupHelp->click();
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "Help not available|Help not yet implemented here");
}

// Goes the whole way from the menu action to the file. The answerer must be in place before the
// trigger, which does not return until the modal dialog is closed.
TEST_F(SetupDialogTest, ToolsSetupOpensTheDialogOverTheMainWindow) {
    TMainForm form(workspace, scratch.SettingsPath(), &prompts);
    ASSERT_TRUE(form.ActionToolsSetup->isEnabled());
    ModalAnswerer answer([](QWidget* modal) {
        auto* dialog = qobject_cast<TSetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->DataSetOilGasButton->click();
        dialog->SetupOK->click();
    });
    form.ActionToolsSetup->trigger();
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_FALSE(workspace.settings.MiningMode);
    // Read through a store of the test's own, so it also shows that the main window wrote to the
    // scratch file it was given.
    EXPECT_EQ(Stored("operation", "MiningMode"), "n");
}

// ---------------------------------------------------------------------------
// The Site group and "From model"

TEST_F(SetupDialogTest, SiteGroupShowsTheStoredSiteAndStoresItsChanges) {
    // The stored zone \"50S\" is split over two controls, the number and the hemisphere, and must
    // be joined again on OK. Southern latitudes are negative.
    Settings("[site]\nLatitude=-31.95\nLongitude=115.86\nHeight=20\nUtmZone=50S\n");
    auto dialog = Dialog();
    EXPECT_EQ(dialog->SiteGroup->parentWidget(), dialog->MagneticTab);
    EXPECT_EQ(dialog->SiteLatitude->text(), "-31.95");
    EXPECT_EQ(dialog->SiteLongitude->text(), "115.86");
    EXPECT_EQ(dialog->SiteHeight->text(), "20");
    EXPECT_EQ(dialog->SiteUtmZone->currentText(), "50");
    EXPECT_EQ(dialog->SiteHemisphere->currentText(), "South");
    EXPECT_EQ(dialog->SiteNorthGroup->ItemIndex(), 0);  // true north unless chosen
    // The expected value is computed here from the same site; the `false` in the zone stands for
    // the southern hemisphere.
    const auto convergence = velarn::GridConvergence(-31.95, 115.86, {50, false});
    ASSERT_TRUE(convergence);
    EXPECT_EQ(dialog->SiteConvergence->text(),
              QString::fromStdString(velarn::FormatFixed(*convergence, 3)) + " Degrees");
    EXPECT_FALSE(dialog->ModifiedFlag);

    // UTM zone 50 has its central meridian at 50 x 6 - 183 = 117 degrees. The site moves from 1.14
    // degrees west of it to 0.5 east, so the convergence changes sign and an old value could not
    // pass.
    Type(dialog->SiteLongitude, "117.5");
    dialog->SiteNorthGroup->Item(1)->click();
    dialog->SetupOK->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Stored("site", "Longitude"), "117.5");
    EXPECT_EQ(Stored("site", "UtmZone"), "50S");
    EXPECT_EQ(Stored("site", "GridNorth"), "y");
    EXPECT_TRUE(workspace.settings.GridNorth);
    EXPECT_DOUBLE_EQ(workspace.settings.GridConvergence,
                     *velarn::GridConvergence(-31.95, 117.5, {50, false}));

    // Without a zone there is no grid to refer to.
    auto again = Dialog();
    // The first entry of the list means no zone. The choice between true and grid north must then
    // close, and the convergence gives way to a text.
    again->SiteUtmZone->setCurrentIndex(0);
    EXPECT_FALSE(again->SiteNorthGroup->isEnabled());
    EXPECT_EQ(again->SiteConvergence->text(), "none (no UTM zone)");
}

// The file holds metres whatever unit is shown. 30.48 / 0.3048 gives 100 feet on opening, and the
// typed 200 feet are stored as 200 x 0.3048 = 60.96.
TEST_F(SetupDialogTest, SiteHeightIsInTheDisplayLengthUnit) {
    Settings("[units]\nLengthUnit=ft\nLengthFactor=0.3048\n[site]\nLatitude=45\nLongitude=7\n"
             "Height=30.48\n");
    auto dialog = Dialog();
    EXPECT_EQ(dialog->SiteHeight->text(), "100");
    EXPECT_EQ(dialog->SiteHeightUnit->text(), "Feet");
    dialog->UnitsTabLength->setCurrentIndex(0);
    EXPECT_EQ(dialog->SiteHeight->text(), "30.48");
    EXPECT_EQ(dialog->SiteHeightUnit->text(), "Metres");
    dialog->UnitsTabLength->setCurrentIndex(1);
    Type(dialog->SiteHeight, "200");
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("site", "Height"), "60.96");
}

// Two attempts on one dialog: first a latitude out of range, then no site at all. The refused
// attempt must leave the dialog usable for the second.
TEST_F(SetupDialogTest, ClearedSiteIsRemovedAndABadOneRefusedBeforeAnyWrite) {
    Settings("[site]\nLatitude=45\nLongitude=7\n");
    auto dialog = Dialog();
    Type(dialog->SiteLatitude, "95");
    // A second, valid change made along with the bad latitude. That its key is still missing after
    // the refused OK shows that nothing was stored in part.
    dialog->MagneticTabCheckField->click();
    dialog->SetupOK->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.asked.back().text, "The latitude must be a number of degrees from -90 to 90.");
    EXPECT_EQ(Stored("site", "Latitude"), "45");
    EXPECT_EQ(Stored("operation", "MagFieldSpread"), "<missing>");

    dialog->SiteLatitude->clear();
    dialog->SiteLongitude->clear();
    dialog->SetupOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // The count is still the one from the first attempt: an empty site is valid and gives no
    // warning.
    EXPECT_EQ(prompts.Count("warning"), 1);
    // The key stays in the file with an empty value, as Stored would otherwise return
    // \"<missing>\". Loading the site from such a file gives none.
    EXPECT_EQ(Stored("site", "Latitude"), "");
    EXPECT_FALSE(velarn::LoadSiteLocation(velarn::SettingsStore(scratch.SettingsPath())));
}

// The normals the model gives, in the units and dip sign the dialog shows.
struct FromModelCase {
    // Becomes the suffix of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    int angleUnitIndex;  // 0 degrees, 1 gradians
    // True shows the model's dip with its own sign, false shows it negated.
    bool dipPosDown;
};

class SetupFromModelTest : public SetupDialogTest,
                           public ::testing::WithParamInterface<FromModelCase> {};

// The buttons fill the edits from the geomagnetic model at the site and the header's date. The
// test computes the same field itself and compares it first with the edits, then with what OK
// stored.
TEST_P(SetupFromModelTest, FillsTheNormalsAndOkStoresThem) {
    const FromModelCase& c = GetParam();
    Settings("[site]\nLatitude=-31.95\nLongitude=115.86\nHeight=20\n");
    // Set after Settings, which loads the header and would overwrite it, and before the dialog is
    // opened.
    workspace.header.date = "2026-06-01";
    auto dialog = Dialog();
    dialog->UnitsTabAngle->setCurrentIndex(c.angleUnitIndex);
    dialog->ConventionTabDipAngleGroup->SetItemIndex(c.dipPosDown ? 0 : 1);
    // Degrees per unit shown. A shown dip is the model's degrees divided by this, so 63 degrees
    // would appear as 70 gradians.
    const double factor = c.angleUnitIndex == 1 ? 0.9 : 1.0;

    const auto model = velarn::ExpectedField(-31.95, 115.86, 20,
                                             velarn::DecimalYear(velarn::CalendarDate{2026, 6, 1}));
    ASSERT_TRUE(model);
    dialog->MagneticTabFieldFromModel->click();
    dialog->MagneticTabDipFromModel->click();
    EXPECT_EQ(prompts.Count("warning"), 0);
    // The field strength is filled in rounded to a whole number, so the model value is rounded
    // before the two are compared.
    EXPECT_EQ(dialog->MagneticTabField->text().toDouble(), std::round(model->totalField));
    const double shownDip = (c.dipPosDown ? model->dip : -model->dip) / factor;
    // Half a unit of the second decimal, for a dip shown with two decimals; the extra 1e-9 absorbs
    // floating-point noise.
    EXPECT_NEAR(dialog->MagneticTabDip->text().toDouble(), shownDip, 0.005 + 1e-9);
    EXPECT_TRUE(dialog->MagneticTabModelNote->text().contains("2026-06-01"));
    EXPECT_TRUE(dialog->ModifiedFlag);

    // Both checks are switched on and given deviations, so that the normals are stored as part of
    // active checks.
    dialog->MagneticTabCheckField->click();
    dialog->MagneticTabCheckDip->click();
    Type(dialog->MagneticTabFieldDev, "1");
    Type(dialog->MagneticTabDipDev, "1");
    dialog->SetupOK->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(workspace.settings.MagFieldNormal, std::round(model->totalField));
    // Always in degrees here. The rounding of the shown text costs at most 0.005 degrees, or 0.005
    // x 0.9 = 0.0045 in gradians, which 0.006 covers.
    EXPECT_NEAR(workspace.settings.MagDipNormal, c.dipPosDown ? model->dip : -model->dip, 0.006);
    EXPECT_NEAR(std::stod(Stored("operation", "MagDipNormal")), workspace.settings.MagDipNormal,
                1e-9);
}

// Two cases are enough to meet both units and both signs, each once.
const FromModelCase kFromModelCases[] = {
    {"DegreesPositiveUp", 0, false},
    {"GradiansPositiveDown", 1, true},
};
INSTANTIATE_TEST_SUITE_P(Units, SetupFromModelTest, ::testing::ValuesIn(kFromModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The site is asked for before the date: with both unusable, the first warning names only the
// site.
TEST_F(SetupDialogTest, FromModelExplainsAMissingSiteOrDateAndChangesNothing) {
    Settings("[operation]\nMagFieldNormal=50000\nMagDipNormal=-60\n");
    workspace.header.date = "last Tuesday";
    auto dialog = Dialog();
    dialog->MagneticTabFieldFromModel->click();
    ASSERT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.asked.back().text,
              "No site location is set: enter the latitude and longitude of the site in the Site "
              "group first.");
    // The site is typed but not confirmed, and the button must already use it: the second warning
    // is about the date and no longer about the site.
    Type(dialog->SiteLatitude, "45");
    Type(dialog->SiteLongitude, "7");
    dialog->MagneticTabDipFromModel->click();
    ASSERT_EQ(prompts.Count("warning"), 2);
    EXPECT_NE(prompts.asked.back().text.find("\"last Tuesday\" is not a date"), std::string::npos);
    // Neither refused press may touch the normals, which still show the values from the file.
    EXPECT_EQ(dialog->MagneticTabField->text(), "50000");
    EXPECT_EQ(dialog->MagneticTabDip->text(), "-60");
    EXPECT_TRUE(dialog->MagneticTabModelNote->text().isEmpty());
}

// Switching to grid north must recompute a survey that is already open, not just store the
// setting. The azimuths are noted before the change and compared shot by shot afterwards.
TEST_F(SetupDialogTest, GridNorthChosenInSetupTurnsTheOpenSurveysAzimuths) {
    scratch.WriteFile("velarn.ini",
                      QByteArray::fromStdString("[data]\nDataDirectory=" + scratch.DirWithSlash() +
                                                "\n[site]\nLatitude=-31.95\nLongitude=118.9\n"
                                                "UtmZone=50S\n"));
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    TMainForm form(workspace, scratch.SettingsPath(), &prompts);
    ASSERT_TRUE(form.OpenSurvey(scratch.Path("h.raw")));
    // Disabled by hand, so that finding it enabled at the end shows that the recomputation marked
    // the results as changed.
    form.ActionSave->setEnabled(false);
    // The azimuths are copied out, because the survey's own shots are what the change will alter.
    std::vector<double> before;
    for (const velarn::ShotRecord& shot : form.displayForm()->survey().Shots)
        before.push_back(shot.azimuth);
    ModalAnswerer answer([](QWidget* modal) {
        auto* dialog = qobject_cast<TSetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(dialog->SiteNorthGroup->isEnabled());
        dialog->SiteNorthGroup->Item(1)->click();
        dialog->SetupOK->click();
    });
    form.ActionToolsSetup->trigger();
    ASSERT_EQ(answer.answered(), 1);
    const auto convergence = velarn::GridConvergence(-31.95, 118.9, {50, false});
    ASSERT_TRUE(convergence);
    // The site lies 1.9 degrees east of the zone's central meridian at 117, for a convergence of
    // about one degree. The check makes sure that the turn is large enough for the comparison
    // below to mean something.
    EXPECT_GT(std::fabs(*convergence), 0.5);
    const auto& shots = form.displayForm()->survey().Shots;
    ASSERT_EQ(shots.size(), before.size());
    // A grid azimuth is the true one minus the convergence: with -1, 100 becomes 101.
    // std::remainder removes full turns, so a step from 359.5 to 0.5 counts as 1 and not as -359.
    for (std::size_t i = 0; i < shots.size(); ++i)
        EXPECT_NEAR(std::remainder(shots[i].azimuth - before[i] + *convergence, 360.0), 0, 1e-9)
            << i;
    EXPECT_TRUE(form.ActionSave->isEnabled());  // the results changed
    form.ActionSave->setEnabled(false);
}

// ---------------------------------------------------------------------------
// The Format Wizard

class FormatDialogTest : public SetupDialogTest {
protected:
    // Kept in the fixture because each wizard works on an edit of this dialog; it therefore
    // outlives the wizards, which are local to the tests.
    std::unique_ptr<TSetupDialog> setup;
    // Puts `codes` into the setup dialog's edit and opens a wizard on that edit. The callback
    // marks the setup dialog as modified, which lets a test see whether the wizard reported a
    // change.
    std::unique_ptr<TFormatDialog> Wizard(const char* codes, bool mining = true) {
        if (!setup) setup = Dialog();
        setup->DataTabDataFormat->setText(QString::fromLatin1(codes));
        TSetupDialog* owner = setup.get();
        return std::make_unique<TFormatDialog>(*owner, *owner->DataTabDataFormat, mining,
                                               [owner] { owner->Modified(); });
    }
    // Adds \"*\" to a selected item, so one comparison covers both order and selection:
    // \"HoleID*\" is HoleID, selected.
    static QStringList Texts(QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text() + (list->item(i)->isSelected() ? "*" : "");
        return texts;
    }
    // Clicks items of a list as a user does with Ctrl held.
    static void Pick(QListWidget* list, std::initializer_list<int> rows) {
        // Ctrl makes each click add to the selection instead of replacing it, and the row clicked
        // last becomes the current item. A row given twice would be deselected again.
        for (int row : rows) {
            const QRect rect = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
        }
    }
};

TEST_F(FormatDialogTest, MiningDefaultOpensWithItsNineFields) {
    auto wizard = Wizard("!1 !2 !3 !4 !5 !6 !7 !11 !12");
    EXPECT_EQ(wizard->windowTitle(), "Select desired result fields");
    EXPECT_EQ(Texts(wizard->SelectedListBox),
              (QStringList{"HoleID", "Depth", "Easting", "Northing", "Elevat.", "Dip", "Azim.",
                           "MagnMag", "DipMag"}));
    // The nine selected fields and these 17 make 26 in all; a field stands in one list or the
    // other.
    ASSERT_EQ(wizard->AvailableListBox->count(), 17);
    EXPECT_EQ(wizard->AvailableListBox->item(0)->text(), "Tool-G");
    EXPECT_EQ(wizard->AvailableListBox->item(16)->text(), "Mag-Z");
    // The separator is taken from the codes themselves, here blanks. With nothing picked in either
    // list, none of the four buttons has anything to work on.
    EXPECT_TRUE(wizard->SpaceRadio->isChecked());
    for (QPushButton* b :
         {wizard->AddButton, wizard->RemoveButton, wizard->MoveUpButton, wizard->MoveDownButton})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
}

// The order of the codes is kept as written, not sorted. Writing back puts a blank after the
// comma, so \"!3,!2\" returns as \"!3, !2\".
TEST_F(FormatDialogTest, CommaPairOpensCommaDelimitedAndWritesItBack) {
    auto wizard = Wizard("!3,!2");
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"Easting", "Depth"}));
    EXPECT_TRUE(wizard->CommaRadio->isChecked());
    // Setting the text may have left the flag on, so it is cleared to show that OK itself sets it.
    setup->ModifiedFlag = false;
    wizard->OKButton->click();
    EXPECT_EQ(setup->DataTabDataFormat->text(), "!3, !2");
    EXPECT_TRUE(setup->ModifiedFlag);
}

// One code contains no separator to tell the format by, and comma is the result. With mining off,
// !5 is called TVD, where the mining list above has Elevat.
TEST_F(FormatDialogTest, SingleCodeOpensCommaDelimited) {
    auto wizard = Wizard("!5", false);
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"TVD"}));
    EXPECT_TRUE(wizard->CommaRadio->isChecked());
}

// A removed field is appended to the available list rather than put back by its code, so Depth
// comes last. Removing also ends the selection, which closes the button again.
TEST_F(FormatDialogTest, RemovedFieldGoesAfterMagZ) {
    auto wizard = Wizard("!1 !2 !3");
    Pick(wizard->SelectedListBox, {1});
    EXPECT_TRUE(wizard->RemoveButton->isEnabled());
    EXPECT_FALSE(wizard->AddButton->isEnabled());
    wizard->RemoveButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"HoleID", "Easting"}));
    EXPECT_EQ(wizard->AvailableListBox->item(wizard->AvailableListBox->count() - 1)->text(),
              "Depth");
    EXPECT_FALSE(wizard->RemoveButton->isEnabled());
}

// Picked as Azim. first and HoleID second, but added as HoleID, Azim.: the position in the list
// counts, not the order of the clicks.
TEST_F(FormatDialogTest, AddAppendsThePickedFieldsInListOrder) {
    auto wizard = Wizard("!2");
    Pick(wizard->AvailableListBox, {5, 0});  // Azim., then HoleID
    EXPECT_TRUE(wizard->AddButton->isEnabled());
    wizard->AddButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"Depth", "HoleID", "Azim."}));
    EXPECT_FALSE(wizard->AddButton->isEnabled());
}

// The two picked rows change places with the row below them as one block, keep their own order and
// stay selected, so the button can be pressed again.
TEST_F(FormatDialogTest, MoveDownTakesTheTopBlockAlong) {
    auto wizard = Wizard("!1 !2 !3 !4");
    Pick(wizard->SelectedListBox, {0, 1});
    wizard->MoveDownButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox),
              (QStringList{"Easting", "HoleID*", "Depth*", "Northing"}));
    EXPECT_TRUE(wizard->MoveUpButton->isEnabled());
}

// Row 0 cannot move up, but row 1, clicked last and so current, can: Depth passes HoleID even
// though both are picked.
TEST_F(FormatDialogTest, MoveUpAtTheTopExchangesTheFirstTwo) {
    auto wizard = Wizard("!1 !2 !3 !4");
    Pick(wizard->SelectedListBox, {0, 1});
    ASSERT_TRUE(wizard->MoveUpButton->isEnabled());  // the current item is the second
    wizard->MoveUpButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox),
              (QStringList{"Depth*", "HoleID*", "Easting", "Northing"}));
    // The current item is now at the top: nothing more to move up.
    EXPECT_FALSE(wizard->MoveUpButton->isEnabled());
}

// An empty selection is accepted and clears the codes, with no warning and no return to a default.
TEST_F(FormatDialogTest, OkWithAnEmptyListWritesAnEmptyString) {
    auto wizard = Wizard("!1 !2");
    wizard->SelectedListBox->selectAll();
    wizard->RemoveButton->click();
    wizard->OKButton->click();
    EXPECT_EQ(setup->DataTabDataFormat->text(), "");
}

// The lists are a working copy; the setup dialog's edit changes only on OK.
TEST_F(FormatDialogTest, CancelLeavesTheCodesAlone) {
    auto wizard = Wizard("!1 !2");
    wizard->SelectedListBox->selectAll();
    wizard->RemoveButton->click();
    wizard->CancelButton->click();
    EXPECT_EQ(setup->DataTabDataFormat->text(), "!1 !2");
}

// Opens the wizard through the button and changes only the separator. The codes must come back in
// the same order, with a blank in place of the comma.
TEST_F(FormatDialogTest, WizardButtonOpensItOverTheSetupDialog) {
    setup = Dialog();
    setup->DataTabDataFormat->setText("!7,!6");
    ModalAnswerer answer([](QWidget* modal) {
        auto* wizard = qobject_cast<TFormatDialog*>(modal);
        ASSERT_NE(wizard, nullptr);
        wizard->SpaceRadio->click();
        wizard->OKButton->click();
    });
    setup->FormatWizardButton->click();
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(setup->DataTabDataFormat->text(), "!7 !6");
}

}  // namespace

namespace {

// OK takes every field as it stands, checked, however it is reached: a
// mouse click on OK moves the focus off the edit before OK runs.
struct TypedThenOkCase {
    const char* name;
    // Pointers to members, here and in `setting`, name an edit and the setting it feeds, so one
    // test body serves every case.
    QLineEdit* TSetupDialog::*edit;
    const char* typed;
    double velarn::SurveySettings::*setting;
    double stored;
};

class TypedThenOkTest : public SetupDialogTest,
                        public ::testing::WithParamInterface<TypedThenOkCase> {};

// The edit is left by the mouse click itself, with no exit check called by hand, so leaving the
// field and OK follow each other as they do for a user.
TEST_P(TypedThenOkTest, AValueTypedAndConfirmedByAMouseClickIsStored) {
    const TypedThenOkCase& c = GetParam();
    Settings("");
    // Set between loading and opening: Settings would overwrite it, and the dialog reads it when
    // it is created.
    workspace.settings.CheckField = true;  // the edits are open to typing
    workspace.settings.CheckDip = true;
    auto dialog = Dialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->PageControl->setCurrentWidget(dialog->MagneticTab);
    QLineEdit* edit = (*dialog).*(c.edit);
    edit->setFocus(Qt::MouseFocusReason);
    Type(edit, QString::fromLatin1(c.typed));
    QTest::mouseClick(dialog->SetupOK, Qt::LeftButton);
    // Lets events posted by the click run before the result is looked at.
    QApplication::processEvents();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(workspace.settings.*(c.setting), c.stored);
}

INSTANTIATE_TEST_SUITE_P(
    MagneticFields, TypedThenOkTest,
    ::testing::Values(
        TypedThenOkCase{"FieldStrength", &TSetupDialog::MagneticTabField, "51234",
                        &velarn::SurveySettings::MagFieldNormal, 51234},
        TypedThenOkCase{"FieldDeviation", &TSetupDialog::MagneticTabFieldDev, "321",
                        &velarn::SurveySettings::MagFieldSpread, 321},
        TypedThenOkCase{"Dip", &TSetupDialog::MagneticTabDip, "66.5",
                        &velarn::SurveySettings::MagDipNormal, 66.5},
        TypedThenOkCase{"DipDeviation", &TSetupDialog::MagneticTabDipDev, "2.5",
                        &velarn::SurveySettings::MagDipSpread, 2.5}),
    [](const auto& info) { return std::string(info.param.name); });

// The path does not exist yet, so confirming has to pass through the question whether to create
// it. With Yes, the directory is made, OK goes on, and the setting gets its trailing slash.
TEST_F(SetupDialogTest, ADirectoryTypedAndConfirmedByAMouseClickIsCheckedAndStored) {
    auto dialog = Dialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->DataTabDataDirectory->setFocus(Qt::MouseFocusReason);
    const QString fresh = scratch.Path("fresh");
    Type(dialog->DataTabDataDirectory, fresh);
    prompts.answers = {velarn::Answer::Yes};  // "Create it?"
    QTest::mouseClick(dialog->SetupOK, Qt::LeftButton);
    QApplication::processEvents();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(QDir(fresh).exists());
    EXPECT_EQ(workspace.settings.DataDirectory, fresh.toStdString() + "/");
}

// A setting the user did not change compares equal: its 15-digit text in
// gradians read back must not move it (12.5 degrees came back as
// 12.50000000000001, and every OK re-reduced the survey).
TEST_F(SetupDialogTest, OkInGradiansKeepsEveryAngleNotTyped) {
    // The file holds degrees while the dialog shows gradians: 12.5 / 0.9 is shown as
    // 13.8888888888889, and that text times 0.9 is no longer exactly 12.5.
    Settings(
        "[units]\nAngleUnit=g\nAngleFactor=0.9\n[header]\nDeclination=12.5\nPlannedDip=-61.3\n"
        "PlannedAzimuth=47.1\n[operation]\nMagDipNormal=71.3\nMagDipSpread=1.7\n"
        "[hole]\nDepthInterval=3.7\n");
    // Copies taken before the dialog opens, to compare with after OK.
    const velarn::SurveyHeader header = workspace.header;
    const velarn::SurveySettings settings = workspace.settings;
    auto dialog = Dialog();
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    // Something else changes, so OK stores.
    QTest::mouseClick(dialog->MagneticTabCheckField, Qt::LeftButton);
    QTest::mouseClick(dialog->SetupOK, Qt::LeftButton);
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    // Compared with EXPECT_EQ on purpose: EXPECT_DOUBLE_EQ would accept a difference in the last
    // digits, and such a difference already counts as a change.
    EXPECT_EQ(workspace.header.declination, header.declination);
    EXPECT_EQ(workspace.header.plannedDip, header.plannedDip);
    EXPECT_EQ(workspace.header.plannedAzimuth, header.plannedAzimuth);
    EXPECT_EQ(workspace.settings.MagDipNormal, settings.MagDipNormal);
    EXPECT_EQ(workspace.settings.MagDipSpread, settings.MagDipSpread);
    EXPECT_EQ(workspace.settings.DepthInterval, settings.DepthInterval);
    // Shows that OK did store something; otherwise the equal values above would prove nothing.
    EXPECT_NE(workspace.settings.CheckField, settings.CheckField);
}

}  // namespace
