// The setup dialog and its Format Wizard, driven through their controls
// offscreen, over a scratch settings file and machine store.

#include "setup_dialog.h"

#include <gtest/gtest.h>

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

#include "core/machine_store.h"
#include "core/messages.h"
#include "core/settings.h"
#include "format_dialog.h"
#include "main_form.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;

namespace {

// Each test loads settings from a scratch file, works the dialog's controls, and then looks at
// three results: the workspace in memory, the file on disk and the number of onStored calls.
// Settings must be called before Dialog, since it replaces the store that the dialog has been
// given. Without such a call Dialog loads the defaults. The prompts are scripted, so every
// question or warning is recorded in prompts.asked instead of waiting for a user.
class SetupDialogTest : public ::testing::Test {
protected:
    Scratch scratch;
    ScriptedPrompts prompts;
    velarn::Workspace workspace;
    std::unique_ptr<velarn::SettingsStore> store;
    int recomputed = 0;

    // Loads the settings from `ini` as the main window does.
    void Settings(const std::string& ini) {
        // An empty string writes no file at all. Tests that start this way can take a missing
        // velarn.ini as proof that nothing was stored.
        if (!ini.empty()) scratch.WriteFile("velarn.ini", QByteArray::fromStdString(ini));
        store = std::make_unique<velarn::SettingsStore>(scratch.SettingsPath());
        velarn::LoadSettings(*store, workspace.settings, workspace.header);
    }
    std::unique_ptr<TSetupDialog> Dialog() {
        if (!store) Settings("");
        auto dialog = std::make_unique<TSetupDialog>(workspace, *store, prompts);
        // Counts how often the dialog reports stored settings, which is where the surveys would be
        // recomputed.
        dialog->onStored = [this] { ++recomputed; };
        return dialog;
    }
    std::string Stored(const char* section, const char* key) {
        // Opens a second store on the file, so the answer comes from disk and not from the store
        // the dialog is using. The fallback text tells a key that is absent from one that is
        // stored empty.
        velarn::SettingsStore fresh(scratch.SettingsPath());
        return fresh.ReadSetting(section, key, "<missing>");
    }
    // Types into an edit as a user does (which marks it as changed).
    static void Type(QLineEdit* edit, const QString& text) {
        // Setting the text from code would clear the edit's modified flag; key clicks set it, as
        // real typing does.
        edit->clear();
        QTest::keyClicks(edit, text);
    }
};

TEST_F(SetupDialogTest, FiveOfNineTabsShownWithTheDataTabInFront) {
    auto dialog = Dialog();
    EXPECT_EQ(dialog->windowTitle(), "Setup Velarn");
    ASSERT_EQ(dialog->PageControl->count(), 9);
    // All nine pages exist in the control, but four are hidden. Collecting only the visible titles
    // checks both the choice and the order.
    QStringList shown;
    for (int i = 0; i < 9; ++i)
        if (dialog->PageControl->isTabVisible(i)) shown << dialog->PageControl->tabText(i);
    EXPECT_EQ(shown,
              (QStringList{"Data", "Conventions", "Units", "Display/Printing", "Magnetic QA"}));
    // Another page is brought to the front first, so the check after show proves that showing the
    // dialog returns it to the data page.
    dialog->PageControl->setCurrentWidget(dialog->UnitsTab);
    dialog->show();
    EXPECT_EQ(dialog->PageControl->currentWidget(), dialog->DataTab);
    EXPECT_FALSE(dialog->ModifiedFlag);
    // A double ampersand is Qt's way to show one in a button text; a single one would mark a
    // shortcut key.
    EXPECT_EQ(dialog->DataSetOilGasButton->text(), "Set Oil && Gas Defaults");
}

TEST_F(SetupDialogTest, AngleUnitChangeAndBackDoesNotDrift) {
    Settings("[operation]\nMagDipNormal=72\nMagDipSpread=1.8\n");
    auto dialog = Dialog();
    ASSERT_EQ(dialog->MagneticTabDip->text(), "72");
    // Index 1 is gradians, 400 to the circle instead of 360: 72 degrees times 10/9 is 80, and the
    // deviation of 1.8 becomes 2.
    dialog->UnitsTabAngle->setCurrentIndex(1);
    EXPECT_EQ(dialog->MagneticTabDip->text(), "80");
    EXPECT_EQ(dialog->MagneticTabDipDev->text(), "2");
    EXPECT_EQ(dialog->MagneticTabDipUnit->text(), "Gradians/Gons");
    dialog->UnitsTabAngle->setCurrentIndex(0);
    // The way back must give exactly the first texts, with no trailing digits left over from
    // converting twice.
    EXPECT_EQ(dialog->MagneticTabDip->text(), "72");
    EXPECT_EQ(dialog->MagneticTabDipDev->text(), "1.8");
    EXPECT_EQ(dialog->SurveyParamTabDipUnit->text(), "Degrees");
}

TEST_F(SetupDialogTest, GradsOnOkAreStoredInDegrees) {
    Settings("[operation]\nMagDipNormal=72\nMagDipSpread=1.8\n");
    auto dialog = Dialog();
    // The edit now shows 80, but the value is stored in degrees whatever the display unit is. Only
    // the unit key records that the user chose gradians.
    dialog->UnitsTabAngle->setCurrentIndex(1);
    dialog->SetupOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_DOUBLE_EQ(workspace.settings.MagDipNormal, 72);
    EXPECT_EQ(Stored("operation", "MagDipNormal"), "72");
    EXPECT_EQ(Stored("units", "AngleUnit"), "g");
}

TEST_F(SetupDialogTest, DeclinationIsWrappedOnLeavingAndStored) {
    auto dialog = Dialog();
    Type(dialog->SurveyParamTabDeclination, "-12.5");
    // The check is called directly because the dialog is not shown here, so there is no focus to
    // leave. Declination is kept within one positive turn: -12.5 plus 360 is 347.5.
    EXPECT_TRUE(dialog->NumericFieldExit(dialog->SurveyParamTabDeclination));
    EXPECT_EQ(dialog->SurveyParamTabDeclination->text(), "347.5");
    EXPECT_TRUE(dialog->ModifiedFlag);
    dialog->SetupOK->click();
    EXPECT_EQ(workspace.header.declination, 347.5);
    EXPECT_EQ(Stored("header", "Declination"), "347.5");
    // One OK reports one change, however many values it wrote.
    EXPECT_EQ(recomputed, 1);
}

TEST_F(SetupDialogTest, EnterInAFieldRunsItsCheckBeforeStoring) {
    auto dialog = Dialog();
    dialog->show();
    // Focus and the default button only work in an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    // The page is one of the hidden ones, and an edit on a hidden page cannot take the focus.
    dialog->PageControl->setTabVisible(dialog->PageControl->indexOf(dialog->SurveyParamTab), true);
    dialog->PageControl->setCurrentWidget(dialog->SurveyParamTab);
    dialog->SurveyParamTabDeclination->setFocus();
    Type(dialog->SurveyParamTabDeclination, "-5");
    // Enter presses OK while the focus is still in the edit, so the usual check on leaving has not
    // run yet. The stored 355, from -5 plus 360, shows that it ran before the write.
    QTest::keyClick(dialog->SurveyParamTabDeclination, Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(Stored("header", "Declination"), "355");
}

TEST_F(SetupDialogTest, InvalidNumberOnLeavingGivesTheErrorAndKeepsTheCopy) {
    Settings("[hole]\nDepthInterval=10\n");
    auto dialog = Dialog();
    dialog->DepthTimeTabDepth->setEnabled(true);  // disabled on its hidden page
    Type(dialog->DepthTimeTabDepth, "ten");
    EXPECT_FALSE(dialog->NumericFieldExit(dialog->DepthTimeTabDepth));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, velarn::Message(velarn::kMsgInvalidNumber));
    // The dialog edits a working copy. A text that cannot be read as a number leaves the copy at
    // its last good value of 10.
    EXPECT_EQ(dialog->Work.depthInterval, 10);
    // Zero is a valid number, so it passes the first check and is refused by the rule that an
    // interval must be positive, with a message of its own.
    Type(dialog->DepthTimeTabDepth, "0");
    EXPECT_FALSE(dialog->NumericFieldExit(dialog->DepthTimeTabDepth));
    EXPECT_EQ(prompts.asked.back().text, velarn::kMsgDepthIntervalPositive);
}

TEST_F(SetupDialogTest, OkWithATextThatIsNotANumberIsRefusedBeforeAnyWrite) {
    auto dialog = Dialog();
    dialog->MagneticTabCheckField->click();
    Type(dialog->MagneticTabField, "lots");
    // The field check was not run on leaving here, so OK itself has to find the bad text.
    dialog->SetupOK->click();
    EXPECT_NE(dialog->result(), QDialog::Accepted);
    ASSERT_EQ(prompts.Count("warning"), 1);
    EXPECT_EQ(prompts.asked.back().text, velarn::Message(velarn::kMsgInvalidNumber));
    // No settings were written at the start, so the file would exist if OK had stored even one
    // value before finding the bad number.
    EXPECT_FALSE(QFile::exists(scratch.Path("velarn.ini")));
    EXPECT_EQ(recomputed, 0);
}

TEST_F(SetupDialogTest, DipCheckOffSetsTheDeviationToZeroAndStaysOff) {
    Settings("[operation]\nMagDipNormal=70\nMagDipSpread=2\n");
    auto dialog = Dialog();
    ASSERT_TRUE(dialog->MagneticTabCheckDip->isChecked());
    dialog->MagneticTabCheckDip->click();
    // A deviation of zero goes with a check that is off, and the zero is what gets written to
    // MagDipSpread.
    EXPECT_EQ(dialog->MagneticTabDipDev->text(), "0");
    EXPECT_FALSE(dialog->MagneticTabDip->isEnabled());
    dialog->SetupOK->click();
    EXPECT_FALSE(workspace.settings.CheckDip);
    EXPECT_EQ(Stored("operation", "MagDipSpread"), "0");
    // A second workspace loaded from the file stands for the next program start; the check must
    // not come back on by itself.
    velarn::Workspace restarted;
    velarn::LoadSettings(velarn::SettingsStore(scratch.SettingsPath()), restarted.settings,
                         restarted.header);
    EXPECT_FALSE(restarted.settings.CheckDip);
}

TEST_F(SetupDialogTest, DirectoryTypedWithoutSeparatorGetsIt) {
    auto dialog = Dialog();
    const QString dir = scratch.Path("");
    // Takes off the trailing separators that the scratch path may have, so the test starts from a
    // bare name.
    QString bare = dir;
    while (bare.endsWith('/')) bare.chop(1);
    Type(dialog->DataTabDataDirectory, bare);
    EXPECT_TRUE(dialog->DirectoryExit(dialog->DataTabDataDirectory));
    EXPECT_EQ(dialog->DataTabDataDirectory->text(), bare + "/");
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("data", "DataDirectory"), (bare + "/").toStdString());
    std::string machine;
    // The data directory is kept in two places, the settings file and the machine store, and both
    // must hold the form with the separator.
    ASSERT_EQ(velarn::ReadMachineValue(velarn::kDatapathValue, machine),
              velarn::MachineStoreStatus::Ok);
    EXPECT_EQ(machine, (bare + "/").toStdString());
}

TEST_F(SetupDialogTest, MissingDirectoryRefusedKeepsTheFocusInTheEdit) {
    auto dialog = Dialog();
    dialog->show();
    // hasFocus is true only in an active window, so the focus check below depends on this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    Type(dialog->DataTabSyncDirectory, scratch.Path("not/there"));
    // Answers the question whether to create the directory. A refusal must leave the disk alone,
    // even for the first missing part of the path, and keep the user in the edit.
    prompts.answers = {velarn::Answer::No};
    EXPECT_FALSE(dialog->DirectoryExit(dialog->DataTabSyncDirectory));
    EXPECT_EQ(prompts.asked.back().text, velarn::kMsgCreateDirectory);
    EXPECT_TRUE(dialog->DataTabSyncDirectory->hasFocus());
    EXPECT_FALSE(QDir(scratch.Path("not")).exists());
}

TEST_F(SetupDialogTest, Com2WritesPortOneAndInterruptThree) {
    auto dialog = Dialog();
    // The list index is stored as it is, so COM2 is port 1. The interrupt of 3 is not entered by
    // the user but follows from the port.
    dialog->CommTabCommPort->setCurrentIndex(1);
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("comm", "Port"), "1");
    EXPECT_EQ(Stored("comm", "Interrupt"), "3");
}

TEST_F(SetupDialogTest, ThirtySecondsOnThePickerAreWrittenAsATime) {
    auto dialog = Dialog();
    dialog->DepthTimeTabTime->setTime(QTime(0, 0, 30));
    dialog->SetupOK->click();
    // In memory the interval is a number of seconds; in the file it is written as hours, minutes
    // and seconds.
    EXPECT_EQ(workspace.settings.TimeInterval, 30);
    EXPECT_EQ(Stored("operation", "TimeInterval"), "00:00:30");
}

TEST_F(SetupDialogTest, OilAndGasDefaultsAreWrittenOnOk) {
    auto dialog = Dialog();
    dialog->DataSetOilGasButton->click();
    // Switching off the zero-horizontal convention swaps the two groups: the zero angle can now be
    // chosen and the dip angle is fixed at its second entry. At this point only controls have
    // changed; the settings follow on OK.
    EXPECT_FALSE(dialog->ConventionTabZeroHorizontal->isChecked());
    EXPECT_TRUE(dialog->ConventionTabZeroAngleGroup->isEnabled());
    EXPECT_FALSE(dialog->ConventionTabDipAngleGroup->isEnabled());
    EXPECT_EQ(dialog->ConventionTabDipAngleGroup->ItemIndex(), 1);
    dialog->SetupOK->click();
    EXPECT_EQ(Stored("operation", "MiningMode"), "n");
    EXPECT_EQ(Stored("data", "DataFormat"), "!2 !6 !7 !5 !4 !3 !21 !22 !23");
    EXPECT_EQ(Stored("operation", "ZeroHorizontal"), "n");
    EXPECT_FALSE(workspace.settings.MiningMode);
}

TEST_F(SetupDialogTest, OkWithoutAChangeWritesNothing) {
    // A non-default unit and factor are used, so a needless conversion or rewrite would show up as
    // a changed byte.
    Settings("[units]\nLengthUnit=ft\nLengthFactor=0.3048\n");
    const QByteArray before = scratch.ReadFile("velarn.ini");
    auto dialog = Dialog();
    // Looking at other pages and units changes nothing by itself.
    dialog->PageControl->setCurrentWidget(dialog->MagneticTab);
    // OK still closes the dialog as accepted, but without a change it skips both the write and the
    // recompute.
    dialog->SetupOK->click();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(scratch.ReadFile("velarn.ini"), before);
    EXPECT_EQ(recomputed, 0);
}

TEST_F(SetupDialogTest, CancelStoresNothing) {
    auto dialog = Dialog();
    dialog->DataSetOilGasButton->click();
    dialog->SetupCancel->click();
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    // The button had switched the controls to oil and gas, so mining mode surviving here shows
    // that the workspace is not touched before OK.
    EXPECT_TRUE(workspace.settings.MiningMode);
    EXPECT_FALSE(QFile::exists(scratch.Path("velarn.ini")));
}

TEST_F(SetupDialogTest, WksDisablesTheFieldCodes) {
    auto dialog = Dialog();
    ASSERT_TRUE(dialog->DataTabDataFormat->isEnabled());
    dialog->DataTabDataFormatWKS->click();
    // The field codes describe only the text format, so their edit goes off when the worksheet
    // format is chosen.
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

TEST_F(SetupDialogTest, ToolsSetupOpensTheDialogOverTheMainWindow) {
    TMainForm form(workspace, scratch.SettingsPath(), &prompts);
    ASSERT_TRUE(form.ActionToolsSetup->isEnabled());
    // Must exist before the action is triggered. The dialog is modal, so trigger does not return
    // until something inside has closed it.
    ModalAnswerer answer([](QWidget* modal) {
        auto* dialog = qobject_cast<TSetupDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        dialog->DataSetOilGasButton->click();
        dialog->SetupOK->click();
    });
    form.ActionToolsSetup->trigger();
    // Shows that the dialog really appeared; otherwise the lambda and its checks would never have
    // run.
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_FALSE(workspace.settings.MiningMode);
    EXPECT_EQ(Stored("operation", "MiningMode"), "n");
}

// ---------------------------------------------------------------------------
// The Format Wizard

class FormatDialogTest : public SetupDialogTest {
protected:
    // The wizard works on this dialog by reference. As a fixture member it outlives the wizard,
    // which each test holds in a local variable.
    std::unique_ptr<TSetupDialog> setup;
    std::unique_ptr<TFormatDialog> Wizard(const char* codes, bool mining = true) {
        if (!setup) setup = Dialog();
        // The codes are set before the wizard is built, so that it opens with them.
        setup->DataTabDataFormat->setText(QString::fromLatin1(codes));
        return std::make_unique<TFormatDialog>(*setup, mining);
    }
    static QStringList Texts(QListWidget* list) {
        QStringList texts;
        for (int i = 0; i < list->count(); ++i)
            texts << list->item(i)->text() + (list->item(i)->isSelected() ? "*" : "");
        return texts;
    }
    // Clicks items of a list as a user does with Ctrl held.
    static void Pick(QListWidget* list, std::initializer_list<int> rows) {
        for (int row : rows) {
            const QRect rect = list->visualItemRect(list->item(row));
            // Ctrl adds each row to the selection, but a row that is already selected would be
            // switched off. The last row clicked becomes the current one, which decides whether
            // the move buttons are enabled.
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
    // The nine selected fields are taken out of the available list, which leaves 17 of 26.
    ASSERT_EQ(wizard->AvailableListBox->count(), 17);
    EXPECT_EQ(wizard->AvailableListBox->item(0)->text(), "Tool-G");
    EXPECT_EQ(wizard->AvailableListBox->item(16)->text(), "Mag-Z");
    EXPECT_TRUE(wizard->SpaceRadio->isChecked());
    // Nothing is picked in either list yet, so none of the four buttons has anything to act on.
    for (QPushButton* b :
         {wizard->AddButton, wizard->RemoveButton, wizard->MoveUpButton, wizard->MoveDownButton})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
}

TEST_F(FormatDialogTest, CommaPairOpensCommaDelimitedAndWritesItBack) {
    auto wizard = Wizard("!3,!2");
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"Easting", "Depth"}));
    EXPECT_TRUE(wizard->CommaRadio->isChecked());
    // Cleared here so that a set flag afterwards can only come from the wizard's OK.
    setup->ModifiedFlag = false;
    wizard->OKButton->click();
    // The order of the codes is kept, but the separator is written in its standard form, a comma
    // and a space.
    EXPECT_EQ(setup->DataTabDataFormat->text(), "!3, !2");
    EXPECT_TRUE(setup->ModifiedFlag);
}

TEST_F(FormatDialogTest, SingleCodeOpensCommaDelimited) {
    // One code has no separator to judge by, and the wizard then opens on comma. With mining off,
    // code 5 is named TVD instead of Elevat.
    auto wizard = Wizard("!5", false);
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"TVD"}));
    EXPECT_TRUE(wizard->CommaRadio->isChecked());
}

TEST_F(FormatDialogTest, RemovedFieldGoesAfterMagZ) {
    auto wizard = Wizard("!1 !2 !3");
    Pick(wizard->SelectedListBox, {1});
    EXPECT_TRUE(wizard->RemoveButton->isEnabled());
    EXPECT_FALSE(wizard->AddButton->isEnabled());
    wizard->RemoveButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"HoleID", "Easting"}));
    // A removed field is appended to the available list and does not return to its old place among
    // the codes.
    EXPECT_EQ(wizard->AvailableListBox->item(wizard->AvailableListBox->count() - 1)->text(),
              "Depth");
    EXPECT_FALSE(wizard->RemoveButton->isEnabled());
}

TEST_F(FormatDialogTest, AddAppendsThePickedFieldsInListOrder) {
    auto wizard = Wizard("!2");
    // The rows are clicked in reverse to show that click order does not matter: HoleID stands
    // above Azim. in the list, so it is added first.
    Pick(wizard->AvailableListBox, {5, 0});  // Azim., then HoleID
    EXPECT_TRUE(wizard->AddButton->isEnabled());
    wizard->AddButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox), (QStringList{"Depth", "HoleID", "Azim."}));
    EXPECT_FALSE(wizard->AddButton->isEnabled());
}

TEST_F(FormatDialogTest, MoveDownTakesTheTopBlockAlong) {
    auto wizard = Wizard("!1 !2 !3 !4");
    Pick(wizard->SelectedListBox, {0, 1});
    // Both picked fields pass Easting together and keep their own order and selection, so a second
    // click would move the same block again.
    wizard->MoveDownButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox),
              (QStringList{"Easting", "HoleID*", "Depth*", "Northing"}));
    EXPECT_TRUE(wizard->MoveUpButton->isEnabled());
}

TEST_F(FormatDialogTest, MoveUpAtTheTopExchangesTheFirstTwo) {
    auto wizard = Wizard("!1 !2 !3 !4");
    Pick(wizard->SelectedListBox, {0, 1});
    ASSERT_TRUE(wizard->MoveUpButton->isEnabled());  // the current item is the second
    // HoleID is already at the top and cannot rise, but Depth below it still moves up one place.
    // That swaps the two and leaves the rest alone.
    wizard->MoveUpButton->click();
    EXPECT_EQ(Texts(wizard->SelectedListBox),
              (QStringList{"Depth*", "HoleID*", "Easting", "Northing"}));
    // The current item is now at the top: nothing more to move up.
    EXPECT_FALSE(wizard->MoveUpButton->isEnabled());
}

TEST_F(FormatDialogTest, OkWithAnEmptyListWritesAnEmptyString) {
    auto wizard = Wizard("!1 !2");
    wizard->SelectedListBox->selectAll();
    wizard->RemoveButton->click();
    wizard->OKButton->click();
    // An empty selection is accepted and gives an empty text, with no separator left behind.
    EXPECT_EQ(setup->DataTabDataFormat->text(), "");
}

TEST_F(FormatDialogTest, CancelLeavesTheCodesAlone) {
    auto wizard = Wizard("!1 !2");
    wizard->SelectedListBox->selectAll();
    wizard->RemoveButton->click();
    wizard->CancelButton->click();
    // The wizard changes only its own lists until OK, so the setup dialog still has the original
    // codes.
    EXPECT_EQ(setup->DataTabDataFormat->text(), "!1 !2");
}

TEST_F(FormatDialogTest, WizardButtonOpensItOverTheSetupDialog) {
    setup = Dialog();
    setup->DataTabDataFormat->setText("!7,!6");
    ModalAnswerer answer([](QWidget* modal) {
        auto* wizard = qobject_cast<TFormatDialog*>(modal);
        ASSERT_NE(wizard, nullptr);
        wizard->SpaceRadio->click();
        wizard->OKButton->click();
    });
    // The answerer above has to be in place first, since the click returns only after the modal
    // wizard is closed.
    setup->FormatWizardButton->click();
    EXPECT_EQ(answer.answered(), 1);
    // Only the separator changes; the codes keep the order they had, 7 before 6.
    EXPECT_EQ(setup->DataTabDataFormat->text(), "!7 !6");
}

}  // namespace
