// The main window over real files: the Open flow and its questions, the file
// commands' states, the save question, placement and the command update.

#include "app/shell/main_form.h"

#include <gtest/gtest.h>

#include <functional>

#include <QAction>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QStatusTipEvent>
#include <QTableView>
#include <QToolBar>
#include <QUrl>
#include <QtTest/QTest>

#include "app/shell/window_placement.h"
#include "app/survey/display_form.h"
#include "app/survey/grid_form.h"
#include "app/survey/profile_chart.h"
#include "core/common/messages.h"
#include "core/settings/machine_store.h"
#include "core/settings/recent_files.h"
#include "core/settings/settings_store.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;
using velarn::Answer;
using velarn::Message;

namespace {

// Open, Close, Save As, Save.
struct States {
    // Enabled flags in the order Commands() fills them, so the constants below can be written as
    // plain lists: {true, false, false, false} means that only Open is enabled.
    bool open, close, saveAs, save;
    bool operator==(const States&) const = default;
};
// GoogleTest picks this operator up and prints the four flags by name when a comparison of States
// fails; without it the failure would show raw bytes.
std::ostream& operator<<(std::ostream& os, const States& s) {
    return os << "{open " << s.open << ", close " << s.close << ", saveAs " << s.saveAs << ", save "
              << s.save << "}";
}
constexpr States kNoSurvey{true, false, false, false};

// Types `name` into a file dialog's name field and accepts it, as a user
// does. (selectFile leaves the field alone while it has the focus.)
void AcceptFileDialog(QWidget* modal, const QString& name) {
    // The ASSERTs return from this helper only, not from the test that called it, so callers must
    // still check the outcome themselves.
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(field, nullptr);
    field->setText(name);
    // QFileDialog makes accept() protected, while QDialog has it public. The call is virtual, so
    // going through the base still runs the file dialog's own handling of the typed name.
    static_cast<QDialog*>(dialog)->accept();
}
// A survey is open, so Open is off until it is closed. Opening alone gives this state, with no
// edit made, because the result files have not been written yet.
constexpr States kUnsaved{false, true, true, true};
constexpr States kSaved{false, true, true, false};

// Gives each test its own scratch directory, workspace, scripted prompts and a main window made on
// demand. A test first writes the settings and sample files, then calls Form(), because the window
// takes its settings path at construction. Prompts are answered from the script and recorded in
// prompts.asked, while file dialogs really open and are answered by a ModalAnswerer.
class MainFormTest : public ::testing::Test {
protected:
    // A settings file whose DataDirectory is the scratch directory.
    void WriteSettings(const std::string& extra = "") {
        // The extra text is appended after the [data] section, so it can add keys there or begin a
        // section of its own, as the placement tests do with [window].
        scratch.WriteFile("velarn.ini",
                          QByteArray::fromStdString(
                              "[data]\nDataDirectory=" + scratch.DirWithSlash() + "\n" + extra));
    }
    TMainForm& Form() {
        // Built at the first call and reused after that. form.reset() followed by Form() stands
        // for a restart: the new window gets the same settings file, and also the same workspace
        // and prompts.
        if (!form) form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        return *form;
    }
    std::string StoredSetting(const char* section, const char* key) {
        // A store opened for this one read looks at the settings file and not at the workspace in
        // memory. The default "<missing>" tells an absent key from one stored empty.
        velarn::SettingsStore store(scratch.SettingsPath());
        return store.ReadSetting(section, key, "<missing>");
    }
    // Lets closed windows go.
    static void Settle() {
        // Outside a running event loop processEvents() leaves deferred deletes pending, so they
        // are sent explicitly. It goes first because the events it handles may themselves schedule
        // deletions.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    States Commands() {
        return {Form().ActionOpen->isEnabled(), Form().ActionClose->isEnabled(),
                Form().ActionSaveAs->isEnabled(), Form().ActionSave->isEnabled()};
    }
    // An open survey has two child windows, the display and the grid, so the tests expect 2 or 0
    // here and never 1.
    int SurveyWindows() { return Form().MdiArea->subWindowList().size(); }
    bool Exists(const char* name) { return QFile::exists(scratch.Path(name)); }

    // The order of these members matters. They are destroyed from last to first, so the form goes
    // while the prompts, workspace and scratch directory it was given still exist.
    Scratch scratch;
    velarn::Workspace workspace;
    ScriptedPrompts prompts;
    std::unique_ptr<TMainForm> form;
};

// ---------------------------------------------------------------------------
// Open with both files of a hole present

struct PairCase {
    // The file handed to OpenSurvey. Both h.raw and h.edt exist in every case, so this decides
    // which question is asked, not which file is finally read.
    const char* picked;
    Answer answer;
    int question;
    int expectedShots;  // 100 from the .raw, 5 from the .edt
    // "h" when the .raw is opened, since the name follows the picked file; "h2" when the .edt is
    // opened, since a new name is then asked for and the script answers h2.
    const char* resultName;
};

class OpenPairTest : public MainFormTest, public ::testing::WithParamInterface<PairCase> {};

// Supplies the suffixes of the parameterized test names, which must be unique within a suite and
// made of letters, digits and underscores.
std::string AnswerName(Answer answer) {
    switch (answer) {
        case Answer::Yes: return "Yes";
        case Answer::No: return "No";
        case Answer::Cancel: return "Cancel";
        case Answer::Help: return "Help";
    }
    // Reached only by a value outside the four enumerators; the switch has no default.
    return "Other";
}

// Yes means the .raw and No the .edt, whichever of the two was picked. Picking h.edt and answering
// Yes asks kMsgEdtOverRaw, reads 100 shots and keeps the name h; answering No reads 5 shots and
// asks for a new name.
TEST_P(OpenPairTest, AnswerChoosesTheFileAndTheResultName) {
    const PairCase& c = GetParam();
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    // Cutting the .edt to five records makes the shot count show which of the two files was read.
    scratch.CopySampleRecords("curved_mining_hole.raw", "h.edt", 5);
    prompts.answers = {c.answer};
    // Scripted for every case, but used only when the .edt is opened; the Yes cases check that no
    // input prompt appeared.
    prompts.inputs = {"h2"};

    ASSERT_TRUE(Form().OpenSurvey(scratch.Path(c.picked)));

    // The element is read right below, so an empty list has to stop the test here.
    ASSERT_GE(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, "yesnohelp");
    EXPECT_EQ(prompts.asked[0].text, Message(c.question));
    ASSERT_NE(Form().displayForm(), nullptr);
    EXPECT_EQ(Form().displayForm()->survey().ShotCount(), c.expectedShots);
    EXPECT_EQ(workspace.resultName, c.resultName);
    // Five expected shots identify the .edt, the one file whose opening asks for a result name.
    const bool askedName = c.expectedShots == 5;
    EXPECT_EQ(prompts.Count("input"), askedName ? 1 : 0);
    if (askedName) {
        // A recorded input prompt is its text, a bar and the proposed value. The proposal is the
        // picked file's base name, h.
        EXPECT_EQ(prompts.asked[1].text, Message(velarn::kMsgEnterNewName) + "|h");
    }
    EXPECT_EQ(Commands(), kUnsaved);
    EXPECT_EQ(SurveyWindows(), 2);
    EXPECT_FALSE(Form().closingSurvey);
}

INSTANTIATE_TEST_SUITE_P(
    BothFiles, OpenPairTest,
    ::testing::Values(PairCase{"h.raw", Answer::Yes, velarn::kMsgRawOverEdt, 100, "h"},
                      PairCase{"h.raw", Answer::No, velarn::kMsgRawOverEdt, 5, "h2"},
                      PairCase{"h.edt", Answer::Yes, velarn::kMsgEdtOverRaw, 100, "h"},
                      PairCase{"h.edt", Answer::No, velarn::kMsgEdtOverRaw, 5, "h2"}),
    [](const auto& info) {
        // Builds names such as RawYes or EdtNo. Each pairing of file and answer occurs once in the
        // list, so the names stay unique.
        const std::string picked = info.param.picked;
        return (picked.ends_with(".raw") ? "Raw" : "Edt") + AnswerName(info.param.answer);
    });

// Help is no answer: it did open the .raw, and a later save replaced the
// .edt that held the user's corrections.
TEST_F(MainFormTest, HelpAtTheRawOrEditedQuestionAsksAgain) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    scratch.CopySampleRecords("curved_mining_hole.raw", "h.edt", 5);
    // Help must lead back to the same question, so the script needs a second answer to end it. The
    // five shots and the name h2 below show that the No was the answer that counted.
    prompts.answers = {Answer::Help, Answer::No};
    prompts.inputs = {"h2"};
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));
    EXPECT_EQ(prompts.Count("yesnohelp"), 2);
    EXPECT_EQ(Form().displayForm()->survey().ShotCount(), 5);
    EXPECT_EQ(workspace.resultName, "h2");
}

TEST_F(MainFormTest, NewNameLoopRefusesATakenNameAndProposesThePickedBaseAgain) {
    WriteSettings();
    scratch.CopySampleRecords("curved_mining_hole.raw", "h.edt", 5);
    scratch.WriteFile("taken.edt", "x\n");
    // Three rounds of the name prompt: an empty name is asked again without a warning, "taken" is
    // refused with one because taken.edt exists, and "fresh" is accepted.
    prompts.inputs = {"", "taken", "fresh"};

    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.edt")));

    EXPECT_EQ(workspace.resultName, "fresh");
    EXPECT_EQ(prompts.Count("input"), 3);
    ASSERT_EQ(prompts.Count("warning"), 1);
    // All three input prompts must propose h. A refused name is not carried over as the next
    // proposal.
    for (const auto& a : prompts.asked) {
        if (a.kind == "input") {
            EXPECT_EQ(a.text, Message(velarn::kMsgEnterNewName) + "|h");
        } else if (a.kind == "warning") {
            // The warning names the file in the way, with its full path and the .edt extension
            // that the user did not type.
            EXPECT_EQ(a.text,
                      Message(velarn::kMsgNameExists) + scratch.DirWithSlash() + "taken.edt");
        }
    }
}

TEST_F(MainFormTest, CancelledNameOrUnreadableFileLeavesTheProgramAsItWas) {
    WriteSettings();
    scratch.CopySampleRecords("curved_mining_hole.raw", "h.edt", 5);
    // No value stands for cancelling the prompt. An empty string is a different answer: it makes
    // the name loop ask again.
    prompts.inputs = {std::nullopt};
    EXPECT_FALSE(Form().OpenSurvey(scratch.Path("h.edt")));
    EXPECT_EQ(Commands(), kNoSurvey);
    EXPECT_EQ(SurveyWindows(), 0);

    // The file exists and has a header line but no shots, so opening gets as far as reading it and
    // must then back out without leaving windows or enabled commands behind.
    scratch.WriteFile("empty.raw", "* Hole ID    : X\n");
    EXPECT_FALSE(Form().OpenSurvey(scratch.Path("empty.raw")));
    EXPECT_EQ(prompts.asked.back().text, Message(velarn::kMsgDataFileEmpty));
    EXPECT_EQ(Commands(), kNoSurvey);
    EXPECT_EQ(SurveyWindows(), 0);
}

// The data directory is kept in three places: the workspace, the settings file and the machine
// store. The first half checks that opening from another directory updates all three, the second
// that opening from the same directory again writes neither store.
TEST_F(MainFormTest, OpenDialogMovesTheDataDirectoryOnlyWhenItChanges) {
    WriteSettings();
    QDir(scratch.Path("")).mkdir("elsewhere");
    scratch.CopySample("curved_mining_hole.raw", "elsewhere/a.raw");
    scratch.CopySample("curved_mining_hole.raw", "elsewhere/b.raw");
    const std::string elsewhere = scratch.DirWithSlash() + "elsewhere/";

    // Filled in while the dialog is up and compared after trigger() has returned, when the dialog
    // has been answered.
    QString title, firstFilter, startDirectory;
    // Has to exist before the command is triggered, since trigger() does not return until the
    // modal dialog has been answered.
    ModalAnswerer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        title = dialog->windowTitle();
        firstFilter = dialog->selectedNameFilter();
        // absolutePath() has no trailing slash, while the stored directories do; adding one makes
        // the two comparable.
        startDirectory = dialog->directory().absolutePath() + "/";
        AcceptFileDialog(modal, scratch.Path("elsewhere/a.raw"));
    });
    Form().ActionOpen->trigger();

    EXPECT_EQ(title.toStdString(), Message(velarn::kMsgSelectFileToOpen));
    EXPECT_EQ(firstFilter, "All data files (*.raw *.edt)");
    EXPECT_EQ(startDirectory.toStdString(), scratch.DirWithSlash());
    EXPECT_EQ(workspace.settings.DataDirectory, elsewhere);
    EXPECT_EQ(StoredSetting("data", "DataDirectory"), elsewhere);
    std::string datapath;
    ASSERT_EQ(velarn::ReadMachineValue(velarn::kDatapathValue, datapath),
              velarn::MachineStoreStatus::Ok);
    EXPECT_EQ(datapath, elsewhere);
    EXPECT_EQ(Commands(), kUnsaved);

    // A second file from the same directory writes neither.
    prompts.answers = {Answer::No};
    // The save question comes up here although nothing was edited, because a freshly opened survey
    // counts as unsaved. The No queued above lets the close go through.
    Form().ActionCloseExecute();
    Settle();
    ASSERT_EQ(Commands(), kNoSurvey);
    // The workspace still holds the elsewhere directory, so b.raw brings no change. Overwriting
    // both stores behind its back makes a needless write visible: the marker would be replaced by
    // the real path.
    velarn::SettingsStore(scratch.SettingsPath()).WriteSetting("data", "DataDirectory", "sentinel");
    ASSERT_EQ(velarn::WriteMachineValue(velarn::kDatapathValue, "sentinel"),
              velarn::MachineStoreStatus::Ok);
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("elsewhere/b.raw")));
    EXPECT_EQ(StoredSetting("data", "DataDirectory"), "sentinel");
    ASSERT_EQ(velarn::ReadMachineValue(velarn::kDatapathValue, datapath),
              velarn::MachineStoreStatus::Ok);
    EXPECT_EQ(datapath, "sentinel");
}

TEST_F(MainFormTest, CancelledOpenDialogChangesNothing) {
    WriteSettings();
    ModalAnswerer answer([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    Form().ActionOpen->trigger();
    // Shows that the dialog did come up. Without this the unchanged states below would also hold
    // if the command had done nothing at all.
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(Commands(), kNoSurvey);
    EXPECT_TRUE(prompts.asked.empty());
}

// ---------------------------------------------------------------------------
// Command states through open, save and close

TEST_F(MainFormTest, SaveWithoutEditsThenCloseAsksNothing) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    EXPECT_EQ(Commands(), kNoSurvey);

    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));
    EXPECT_EQ(Commands(), kUnsaved);

    // Save is available without any edit, because opening alone has written no result files.
    Form().ActionSave->trigger();
    EXPECT_EQ(Commands(), kSaved);
    EXPECT_TRUE(Exists("h.edt"));
    EXPECT_TRUE(Exists("h.prn"));
    EXPECT_TRUE(Exists("h.out"));
    ASSERT_EQ(prompts.Count("info"), 1);
    // The summary is the title, a bar, then the result name before each kind of file written, and
    // last the directory. With this format three files are listed: .edt, .prn and .out.
    EXPECT_EQ(prompts.asked.back().text,
              Message(velarn::kMsgOutputFileInformation) + "|" + Message(velarn::kMsgDataSaved) +
                  "h" + Message(velarn::kMsgSavedEdt) + "h" + Message(velarn::kMsgSavedPrn) + "h" +
                  Message(velarn::kMsgSavedOut) + Message(velarn::kMsgFilesLocated) +
                  scratch.DirWithSlash());

    // Compared after the close, so a prompt of any kind would be noticed, not only the save
    // question.
    const std::size_t before = prompts.asked.size();
    Form().ActionClose->trigger();
    Settle();
    EXPECT_EQ(prompts.asked.size(), before);  // nothing unsaved: no question
    EXPECT_EQ(Commands(), kNoSurvey);
    EXPECT_EQ(SurveyWindows(), 0);
    EXPECT_EQ(Form().displayForm(), nullptr);
    EXPECT_EQ(Form().gridForm(), nullptr);
}

struct CloseCase {
    // The answer given to the save question; the two flags that follow state what it must lead to.
    // No case saves without also closing.
    Answer answer;
    bool closes;
    bool saves;
};

class CloseQuestionTest : public MainFormTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    void OpenFresh() {
        WriteSettings();
        scratch.CopySample("curved_mining_hole.raw", "h.raw");
        ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));
        prompts.answers = {GetParam().answer};
        // Forgets what was asked while opening, so that asked[0] in ExpectOutcome is the first
        // prompt caused by closing.
        prompts.asked.clear();
    }
    // Shared by the three ways of closing, which must not differ in outcome. Call it after
    // Settle(), since closed windows are counted only once they have really gone.
    void ExpectOutcome() {
        const CloseCase& c = GetParam();
        ASSERT_GE(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].kind, "yesnocancel");
        EXPECT_EQ(prompts.asked[0].text, Message(velarn::kMsgSaveResults));
        EXPECT_EQ(Commands(), c.closes ? kNoSurvey : kUnsaved);
        EXPECT_EQ(SurveyWindows(), c.closes ? 0 : 2);
        // Only the .raw was copied in, so an .edt or .out can be there only if the close saved it.
        EXPECT_EQ(Exists("h.edt"), c.saves);
        EXPECT_EQ(Exists("h.out"), c.saves);
    }
};

TEST_P(CloseQuestionTest, CloseCommand) {
    OpenFresh();
    Form().ActionClose->trigger();
    Settle();
    ExpectOutcome();
}

// Both windows belong to one survey, so closing either has to ask once and then take the other
// along, or leave both open on Cancel.
TEST_P(CloseQuestionTest, ClosingTheGridWindowClosesBoth) {
    OpenFresh();
    Form().gridForm()->parentWidget()->close();  // the MDI frame, as its close button does
    Settle();
    ExpectOutcome();
    EXPECT_EQ(prompts.Count("yesnocancel"), 1);  // the other window did not ask again
}

TEST_P(CloseQuestionTest, ClosingTheDisplayWindowClosesBoth) {
    OpenFresh();
    // The form sits inside a QMdiSubWindow; closing that parent takes the same path as the user's
    // click on the frame.
    Form().displayForm()->parentWidget()->close();
    Settle();
    ExpectOutcome();
    EXPECT_EQ(prompts.Count("yesnocancel"), 1);
}

// Help is treated like Cancel here: the survey stays open and nothing is written. This differs
// from the question at opening, where Help asks again.
INSTANTIATE_TEST_SUITE_P(EachAnswer, CloseQuestionTest,
                         ::testing::Values(CloseCase{Answer::Yes, true, true},
                                           CloseCase{Answer::No, true, false},
                                           CloseCase{Answer::Cancel, false, false},
                                           CloseCase{Answer::Help, false, false}),
                         [](const auto& info) { return AnswerName(info.param.answer); });

TEST_F(MainFormTest, ClosingTheMainWindowAsksAndCancelKeepsItOpen) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));
    Form().show();

    prompts.answers = {Answer::Cancel};
    // close() returns false when the window refuses its close event, which is how a Cancel shows
    // from outside.
    EXPECT_FALSE(Form().close());
    EXPECT_EQ(Commands(), kUnsaved);

    prompts.answers = {Answer::No};
    EXPECT_TRUE(Form().close());
    // The count runs over both attempts, one question each. The cancelled close must not count as
    // having settled the matter.
    EXPECT_EQ(prompts.Count("yesnocancel"), 2);
    EXPECT_FALSE(Exists("h.edt"));
}

TEST_F(MainFormTest, SaveAsWorksheetMovesDirectoryFormatAndName) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    QDir(scratch.Path("")).mkdir("out");
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));

    QString proposed;
    ModalAnswerer answer([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        ASSERT_NE(dialog, nullptr);
        proposed = dialog->selectedFiles().value(0);
        // The extension typed here chooses the format, whatever its case: .WKS turns into format W
        // and a file ending in .wks. The directory and base name of the typed path become the new
        // data directory and result name.
        AcceptFileDialog(modal, scratch.Path("out/renamed.WKS"));
    });
    Form().ActionSaveAs->trigger();

    // The proposal is built from the result name h with the extension of the text results, not
    // from the .raw that was opened.
    EXPECT_TRUE(proposed.endsWith("/h.out")) << proposed.toStdString();
    EXPECT_EQ(workspace.resultName, "renamed");
    EXPECT_EQ(workspace.settings.FileFormat, 'W');
    EXPECT_EQ(StoredSetting("data", "FileFormat"), "W");
    EXPECT_EQ(StoredSetting("data", "DataDirectory"), scratch.DirWithSlash() + "out/");
    EXPECT_TRUE(Exists("out/renamed.edt"));
    EXPECT_TRUE(Exists("out/renamed.wks"));
    EXPECT_EQ(Commands(), kSaved);

    // Save again after an edit: the summary lists the .edt and the .wks it
    // wrote, and no text result files.
    Form().MarkUnsaved();
    prompts.answers = {Answer::Yes};  // overwrite renamed.wks
    Form().ActionSave->trigger();
    // The Yes queued above is needed because renamed.wks is already there from Save As.
    EXPECT_EQ(Commands(), kSaved);
    // The worksheet format chosen in Save As stays in force for a plain Save, so no text result
    // appears beside the .wks.
    EXPECT_FALSE(Exists("out/renamed.prn"));
    EXPECT_EQ(prompts.asked.back().text,
              Message(velarn::kMsgOutputFileInformation) + "|" + Message(velarn::kMsgDataSaved) +
                  "renamed" + Message(velarn::kMsgSavedEdt) + "renamed" +
                  Message(velarn::kMsgSavedWks) + Message(velarn::kMsgFilesLocated) +
                  scratch.DirWithSlash() + "out/");
}

// ---------------------------------------------------------------------------
// Placement

TEST_F(MainFormTest, RecentFilesReopenAndForgetMissingOnes) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "a.raw");
    // The ampersand is deliberate: in a menu text a single one marks the shortcut letter, so the
    // name has to be shown with it doubled.
    scratch.CopySample("curved_mining_hole.raw", "b & c.raw");
    const std::string a = scratch.Path("a.raw").toStdString();
    const std::string b = scratch.Path("b & c.raw").toStdString();

    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("a.raw")));
    // Open is unavailable while a survey is open, so the second file is opened in a new window.
    // That also shows the first entry being read back from the settings.
    form.reset();
    Settle();
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("b & c.raw")));
    // Newest first: b was opened after a and takes the first place.
    EXPECT_EQ(Form().recentFiles(), (std::vector<std::string>{b, a}));
    QList<QAction*> entries = Form().RecentFileActions();
    EXPECT_TRUE(entries[0]->isVisible());
    // Entries are numbered from 1, with the digit as the menu's shortcut key.
    EXPECT_TRUE(entries[0]->text().startsWith(QStringLiteral("&1 ")));
    EXPECT_TRUE(entries[0]->text().endsWith(QStringLiteral("b && c.raw")))
        << entries[0]->text().toStdString();
    // Two files have been opened, so the third action has nothing to show and stays hidden.
    EXPECT_FALSE(entries[2]->isVisible());
    EXPECT_FALSE(entries[1]->isEnabled());  // a survey is open, as for Open
    form.reset();
    Settle();

    // The list outlives the program; a file gone since is dropped with a word.
    QFile::remove(scratch.Path("a.raw"));
    EXPECT_EQ(Form().recentFiles(), (std::vector<std::string>{b, a}));
    // Index 1 is a.raw, the file just removed. Choosing it must open nothing, warn and shorten the
    // list.
    Form().RecentFileActions()[1]->trigger();
    EXPECT_EQ(Form().displayForm(), nullptr);
    ASSERT_EQ(prompts.Count("warning"), 1);
    // Finding the text at position 0 is a test for its beginning: the warning starts with the full
    // path and a line break.
    EXPECT_EQ(prompts.asked.back().text.rfind(a + "\n", 0), 0u);
    EXPECT_EQ(Form().recentFiles(), (std::vector<std::string>{b}));
    // The freed slot is overwritten with an empty value. Left alone, File2 would bring the missing
    // file back at the next start.
    EXPECT_EQ(StoredSetting("recent", "File2"), "");

    Form().RecentFileActions()[0]->trigger();
    ASSERT_NE(Form().displayForm(), nullptr);
    EXPECT_EQ(Commands(), kUnsaved);
}

TEST_F(MainFormTest, DroppedSurveyFileOpensAsOpenWould) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    scratch.WriteFile("notes.txt", "x\n");
    // Acts out a drag as the window system would: the drop follows only if the enter event was
    // accepted. The result tells whether the window took the file, not whether it could be read.
    auto drag = [this](const QString& name) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(scratch.Path(name))});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton,
                              Qt::NoModifier);
        // Starts from a refusal, so isAccepted() can become true only through the window's own
        // handling.
        enter.ignore();
        QCoreApplication::sendEvent(&Form(), &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&Form(), &drop);
        // Lets anything the drop handler posted run before the caller looks at the survey.
        QCoreApplication::processEvents();
        return true;
    };
    EXPECT_FALSE(drag(QStringLiteral("notes.txt")));
    EXPECT_EQ(Form().displayForm(), nullptr);
    EXPECT_TRUE(drag(QStringLiteral("h.raw")));
    ASSERT_NE(Form().displayForm(), nullptr);
    EXPECT_EQ(Form().displayForm()->survey().ShotCount(), 100);
    // One survey at a time: a second drop is refused while it is open.
    EXPECT_FALSE(drag(QStringLiteral("h.raw")));
}

// The five numbers are top, height, left, width and a maximized flag, in that unusual order. Fewer
// than five, or text that is no number, gives no placement at all instead of a partly filled one.
TEST(WindowPlacementText, ParsesFiveIntegersOrNothing) {
    auto p = ParsePosition("10 400 20 600 1");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->top, 10);
    EXPECT_EQ(p->height, 400);
    EXPECT_EQ(p->left, 20);
    EXPECT_EQ(p->width, 600);
    EXPECT_TRUE(p->maximized);
    EXPECT_FALSE(ParsePosition("10 400 20 600")) << "four numbers are not a placement";
    EXPECT_FALSE(ParsePosition("abc"));
    EXPECT_FALSE(ParsePosition(""));
    // Leading blanks are skipped, and negative positions are valid: a window can lie partly off
    // the screen or on a monitor to the left.
    EXPECT_TRUE(ParsePosition("  -5 300 -7 500 0"));
}

// Three rules are covered. Unreadable stored text is replaced by the default; a maximized window
// keeps the stored four numbers and sets the flag to 1, so its normal size is not lost; any other
// window stores where it is now, with flag 0.
TEST(WindowPlacementText, WhatClosingWritesBack) {
    struct Case {
        const char* stored;
        bool maximized;
        const char* written;
    } cases[] = {
        {"10 400 20 600 1", true, "10 400 20 600 1"},  // restored placement kept
        {"10 400 20 600 0", true, "10 400 20 600 1"},
        {"abc", true, kDefaultPosition},
        {"10 400 20 600 1", false, "31 402 41 603 0"},  // where the window is now
        {"abc", false, kDefaultPosition},  // not a placement: the default replaces it
    };
    // The current window is the same for every row: top 31, height 402, left 41, width 603. Only
    // the row with readable text and no maximizing uses it, giving "31 402 41 603 0".
    for (const Case& c : cases)
        EXPECT_EQ(PositionToStore(c.stored, c.maximized, 31, 402, 41, 603), c.written)
            << c.stored << " maximized " << c.maximized;
}

TEST_F(MainFormTest, StoredMaximizedPlacementOpensMaximizedAndIsKept) {
    WriteSettings("[window]\nPosition=10 400 20 600 1\n");
    Form().show();
    EXPECT_TRUE(Form().isMaximized());
    Form().close();
    // The size on screen is now that of the maximized window. Writing it would lose the 400 by 600
    // to which the window should return.
    EXPECT_EQ(StoredSetting("window", "Position"), "10 400 20 600 1");
}

TEST_F(MainFormTest, StoredPlacementIsUsedAndTheNewOneWritten) {
    // The numbers are the outer window, frame included.
    WriteSettings("[window]\nPosition=30 400 40 600 0\n");
    Form().show();
    // QRect takes x, y, width, height, while the stored order is top, height, left, width. So 30
    // 400 40 600 becomes (40, 30, 600, 400).
    EXPECT_EQ(Form().frameGeometry(), QRect(40, 30, 600, 400));
    Form().move(50, 60);  // the frame's corner, as it was restored
    Form().resize(640, 420);
    // resize() sets the size without the frame, whose thickness depends on the platform, so the
    // outer size is read back and not assumed to be 640 by 420.
    const QSize outer = Form().frameGeometry().size();
    Form().close();
    // move(50, 60) is x 50 and y 60; the stored text begins with the top, hence 60 first and 50
    // third.
    EXPECT_EQ(StoredSetting("window", "Position"),
              QString("60 %1 50 %2 0").arg(outer.height()).arg(outer.width()).toStdString());
}

TEST_F(MainFormTest, FirstStartIsPlacedFromTheDefaultAndAnUnreadableOneIsReplaced) {
    WriteSettings();  // no window/Position yet
    EXPECT_EQ(Form().frameGeometry(), QRect(50, 50, 500, 300));
    // The placement is applied when the form is built, so the old one has to go before the changed
    // settings can have an effect.
    form.reset();

    WriteSettings("[window]\nPosition=abc\n");
    Form().show();
    Form().close();
    EXPECT_EQ(StoredSetting("window", "Position"), kDefaultPosition);
}

// Unreadable text does not fall back on the default position when the window opens; it is centred
// instead. The default comes in only when closing writes the setting back.
TEST_F(MainFormTest, UnreadablePlacementOpensCentred) {
    for (const char* stored : {"abc", "", "10 20"}) {
        form.reset();
        WriteSettings(std::string("[window]\nPosition=") + stored + "\n");
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // A difference of one pixel is allowed because the centre of a rectangle is rounded to
        // whole pixels.
        EXPECT_LE(std::abs(Form().geometry().center().x() - screen.center().x()), 1) << stored;
        EXPECT_LE(std::abs(Form().geometry().center().y() - screen.center().y()), 1) << stored;
        EXPECT_FALSE(Form().isMaximized());
    }
}

// ---------------------------------------------------------------------------
// Command update

TEST_F(MainFormTest, CommandUpdateFollowsTheActiveChildAndItsFocus) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    Form().show();
    // Keyboard focus exists only in an active window, and the edit commands depend on which widget
    // has it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    QAction* edits[] = {Form().ActionEditCut, Form().ActionEditCopy, Form().ActionEditPaste,
                        Form().ActionEditSelectAll};

    // Called directly so that the check does not have to wait for the program's own update.
    Form().UpdateCommands();
    EXPECT_FALSE(Form().ActionPrint->isEnabled());
    EXPECT_FALSE(Form().ActionPrintPreview->isEnabled());
    for (QAction* a : edits) EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
    EXPECT_FALSE(Form().ActionEditUndo->isEnabled());
    EXPECT_FALSE(Form().ActionEditRedo->isEnabled());

    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));
    auto* gridWindow = qobject_cast<QMdiSubWindow*>(Form().gridForm()->parentWidget());
    // Both steps are needed: the active child window and the focus inside it together decide the
    // commands' states.
    Form().MdiArea->setActiveSubWindow(gridWindow);
    Form().gridForm()->DataGrid->setFocus();
    QCoreApplication::processEvents();
    Form().UpdateCommands();
    EXPECT_TRUE(Form().ActionPrint->isEnabled());
    EXPECT_TRUE(Form().ActionPrintPreview->isEnabled());
    // The grid can be copied from and selected as a whole, but cutting and pasting stay off for
    // it.
    EXPECT_FALSE(Form().ActionEditCut->isEnabled());
    EXPECT_TRUE(Form().ActionEditCopy->isEnabled());
    EXPECT_FALSE(Form().ActionEditPaste->isEnabled());
    EXPECT_TRUE(Form().ActionEditSelectAll->isEnabled());

    // Copy through the main window's command acts on the grid.
    Form().gridForm()->SetSelection(QRect(QPoint(1, 1), QPoint(2, 2)));
    Form().ActionEditCopy->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), Form().gridForm()->SelectionText());
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains('\t'));

    // A text edit of the display window rules by its own selection.
    auto* edit = Form().displayForm()->findChild<QLineEdit*>();
    if (edit == nullptr) GTEST_SKIP() << "the display window has no text edit";
    auto* displayWindow = qobject_cast<QMdiSubWindow*>(Form().displayForm()->parentWidget());
    Form().MdiArea->setActiveSubWindow(displayWindow);
    edit->setFocus();
    edit->setText("abc");
    edit->deselect();
    // With text on the clipboard, Paste depends only on whether the field can be edited, which is
    // what the check on isReadOnly() compares.
    QGuiApplication::clipboard()->setText("x");
    QCoreApplication::processEvents();
    Form().UpdateCommands();
    EXPECT_FALSE(Form().ActionEditCut->isEnabled());
    EXPECT_FALSE(Form().ActionEditCopy->isEnabled());
    EXPECT_EQ(Form().ActionEditPaste->isEnabled(), !edit->isReadOnly());
    EXPECT_TRUE(Form().ActionEditSelectAll->isEnabled());
    // Selecting text is the only change made here, so it alone must turn Copy on.
    edit->selectAll();
    Form().UpdateCommands();
    EXPECT_TRUE(Form().ActionEditCopy->isEnabled());
}

TEST_F(MainFormTest, CommandsCarryCaptionsShortcutsAndHints) {
    WriteSettings();
    // Holds the action itself, not its name, so the table can be built only after Form() has
    // created the window.
    struct Case {
        QAction* action;
        const char* caption;
        QKeySequence shortcut;
    } cases[] = {
        {Form().ActionOpen, "&Open", QKeySequence("Ctrl+O")},
        {Form().ActionClose, "&Close", QKeySequence("Ctrl+W")},
        {Form().ActionSave, "&Save", QKeySequence("Ctrl+S")},
        {Form().ActionSaveAs, "Save &As...", QKeySequence()},
        {Form().ActionPrint, "&Print", QKeySequence("Ctrl+P")},
        {Form().ActionPrintPreview, "Print Pre&view", QKeySequence()},
        {Form().ActionPrintSetup, "P&rint Setup", QKeySequence()},
        {Form().ActionEditUndo, "&Undo", QKeySequence("Ctrl+Z")},
        {Form().ActionEditRedo, "&Redo", QKeySequence("Ctrl+Y")},
        {Form().ActionEditCut, "Cu&t", QKeySequence("Ctrl+X")},
        {Form().ActionEditCopy, "&Copy", QKeySequence("Ctrl+C")},
        {Form().ActionEditPaste, "&Paste", QKeySequence("Ctrl+V")},
        {Form().ActionEditSelectAll, "Select &All", QKeySequence("Ctrl+A")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.action->text(), c.caption);
        EXPECT_EQ(c.action->shortcut(), c.shortcut) << c.caption;
        // The bar separates a short hint from a long one. It must be split before use: the short
        // part becomes the tool tip and the long one the status tip.
        EXPECT_FALSE(c.action->toolTip().contains('|')) << c.caption;
        EXPECT_FALSE(c.action->statusTip().isEmpty()) << c.caption;
    }
    EXPECT_EQ(Form().ActionOpen->toolTip(), "Open");
    EXPECT_EQ(Form().ActionOpen->statusTip(), "Open Existing File");
    EXPECT_EQ(Form().ActionToolsMerge->statusTip(),
              "Merge several output files to create a single meta-file");
    EXPECT_FALSE(Form().ActionNew->isEnabled());
    // A QMenu counts as visible only while it is popped up, so whether the entry is offered has to
    // be read from its menu action.
    EXPECT_FALSE(Form().ToolsTerminal->menuAction()->isVisible());
    // The form is never shown in this test, so isVisible() would be false for every toolbar.
    // isVisibleTo() tells whether this one would appear once the form is.
    EXPECT_FALSE(Form().ToolToolBar->isVisibleTo(&Form()));
    EXPECT_EQ(Form().windowTitle(), "Velarn - RX07 Inclinometer Processing Software");
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------
// Tools > File Merge

TEST_F(MainFormTest, FileMergeJoinsTheChosenFilesInOrder) {
    WriteSettings();
    QDir(scratch.Path("")).mkdir("holes");
    scratch.WriteFile("holes/a.out", "a1\na2\n");
    scratch.WriteFile("holes/b.out", "b1\nb2\nb3\n");

    QString saveTitle, openTitle, saveFilter;
    bool multiple = false;
    // One handler for each dialog, in the order they come up: first the name of the merged file,
    // then the files to merge.
    ModalAnswerer answer({[&](QWidget* modal) {
                              auto* dialog = qobject_cast<QFileDialog*>(modal);
                              ASSERT_NE(dialog, nullptr);
                              saveTitle = dialog->windowTitle();
                              saveFilter = dialog->selectedNameFilter();
                              AcceptFileDialog(modal, scratch.Path("merged.out"));
                          },
                          [&](QWidget* modal) {
                              auto* dialog = qobject_cast<QFileDialog*>(modal);
                              ASSERT_NE(dialog, nullptr);
                              openTitle = dialog->windowTitle();
                              multiple = dialog->fileMode() == QFileDialog::ExistingFiles;
                              // Two files typed into the name field, as a user
                              // picking several does.
                              dialog->setDirectory(scratch.Path("holes"));
                              // Quoted names separated by a blank are how the dialog's field takes
                              // several files. They are resolved against the directory set just
                              // before, so that step has to come first.
                              AcceptFileDialog(modal, "\"a.out\" \"b.out\"");
                          }});
    Form().ActionToolsMerge->trigger();

    EXPECT_EQ(saveTitle, "Select name of merged output file");
    EXPECT_EQ(saveFilter, "Output data files (*.out)");
    EXPECT_EQ(openTitle, "Select files to merge");
    EXPECT_TRUE(multiple);
    // The files are joined in the order typed, whole and with nothing put between them.
    EXPECT_EQ(scratch.ReadFile("merged.out"), "a1\na2\nb1\nb2\nb3\n");
    ASSERT_EQ(prompts.Count("info"), 1);
    EXPECT_EQ(prompts.asked.back().text, "Output file information|Merged data file saved");
    // The data directory follows the files that were merged, not the output, which was saved one
    // level up.
    EXPECT_EQ(workspace.settings.DataDirectory, scratch.DirWithSlash() + "holes/");
    EXPECT_EQ(StoredSetting("data", "DataDirectory"), scratch.DirWithSlash() + "holes/");
}

TEST_F(MainFormTest, FileMergeCancelledInEitherDialogChangesNothing) {
    WriteSettings();
    scratch.WriteFile("a.out", "a1\n");
    // Round 0 cancels the save dialog; round 1 answers it and cancels the open dialog after it.
    // Both rounds use the same form, so the first must leave nothing behind that could disturb the
    // second.
    for (int cancelAt = 0; cancelAt < 2; ++cancelAt) {
        std::vector<std::function<void(QWidget*)>> steps;
        if (cancelAt == 1)
            steps.push_back(
                [&](QWidget* modal) { AcceptFileDialog(modal, scratch.Path("merged.out")); });
        steps.push_back([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
        ModalAnswerer answer(steps);
        Form().ActionToolsMerge->trigger();
        // One dialog in round 0 and two in round 1, which shows that cancelling the first keeps
        // the second from opening.
        EXPECT_EQ(answer.answered(), cancelAt + 1);
        // In round 1 the output name had already been accepted, so this checks that no file is
        // created before the inputs are known.
        EXPECT_FALSE(Exists("merged.out"));
        EXPECT_TRUE(prompts.asked.empty());
        EXPECT_EQ(StoredSetting("data", "DataDirectory"), scratch.DirWithSlash());
    }
}

}  // namespace

namespace {

TEST_F(MainFormTest, LongHintGoesToTheFirstStatusPanel) {
    WriteSettings();
    auto* panel = Form().findChild<QLabel*>("HintPanel");
    ASSERT_NE(panel, nullptr);
    // Qt sends this event when the pointer rests on a menu entry or tool button; sending it
    // directly needs no mouse movement.
    QStatusTipEvent tip(Form().ActionOpen->statusTip());
    QApplication::sendEvent(&Form(), &tip);
    EXPECT_EQ(panel->text(), "Open Existing File");
    // With round brackets this line would declare a function instead of an event. An empty tip is
    // what Qt sends when the pointer leaves, and it must clear the panel.
    QStatusTipEvent clear{QString()};
    QApplication::sendEvent(&Form(), &clear);
    EXPECT_EQ(panel->text(), "");
}

}  // namespace

namespace {

TEST_F(MainFormTest, WaitKeepsTheWindowResponsive) {
    WriteSettings();
    bool ran = false;
    // Fires only if events are handled during the wait, so a plain sleep of 60 milliseconds would
    // leave ran false.
    QTimer::singleShot(5, [&] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    Form().WaitMilliseconds(60);
    // Slightly less than the 60 asked for, because Qt's ordinary timers may fire a few
    // milliseconds early.
    EXPECT_GE(clock.elapsed(), 55);
    EXPECT_TRUE(ran);
    // The timer must be stopped once the wait is over, or it would go on firing afterwards.
    EXPECT_FALSE(Form().MainTimer->isActive());
}

}  // namespace

// ---------------------------------------------------------------------------
// Ctrl+W runs File > Close wherever the focus is in the survey windows

struct FocusCase {
    const char* name;
    // A function and not a pointer, because the parameters are made before any form exists and the
    // widgets only appear once a survey is open.
    std::function<QWidget*(TMainForm&)> target;
};

class CloseShortcutTest : public MainFormTest, public ::testing::WithParamInterface<FocusCase> {};

TEST_P(CloseShortcutTest, CtrlWClosesTheSurvey) {
    WriteSettings();
    scratch.CopySample("curved_mining_hole.raw", "h.raw");
    Form().show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    ASSERT_TRUE(Form().OpenSurvey(scratch.Path("h.raw")));
    QWidget* target = GetParam().target(Form());
    ASSERT_NE(target, nullptr);
    // Climbs from the target to the MDI window around it and activates that one. The targets lie
    // in different child windows, and the one opened last is not necessarily the right one.
    for (QWidget* w = target->parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w)) Form().MdiArea->setActiveSubWindow(sub);
    }
    target->setFocus();
    QCoreApplication::processEvents();
    // Without this check a focus that failed to move would test the shortcut from some other
    // widget and still pass.
    ASSERT_EQ(QApplication::focusWidget(), target);

    prompts.answers = {Answer::No};  // "Save results?": close without saving
    // The key goes to the focused widget itself, which could use it up before it reaches the menu
    // command. That is why a text field, the grid and a chart are each tried.
    QTest::keyClick(target, Qt::Key_W, Qt::ControlModifier);
    Settle();

    // Exactly one question shows that the shortcut ran the close command once, with no second
    // prompt from the other survey window.
    EXPECT_EQ(prompts.Count("yesnocancel"), 1);
    EXPECT_EQ(Form().displayForm(), nullptr);
    EXPECT_EQ(SurveyWindows(), 0);
    EXPECT_EQ(Commands(), kNoSurvey);
}

INSTANTIATE_TEST_SUITE_P(
    Focus, CloseShortcutTest,
    ::testing::Values(
        FocusCase{"HeaderEdit",
                  [](TMainForm& f) -> QWidget* {
                      return f.displayForm()->findChild<QLineEdit*>("ClientEdit");
                  }},
        FocusCase{"Grid", [](TMainForm& f) -> QWidget* { return f.gridForm()->DataGrid; }},
        FocusCase{"Chart",
                  [](TMainForm& f) -> QWidget* { return f.displayForm()->PlanChart; }}),
    [](const ::testing::TestParamInfo<FocusCase>& info) { return info.param.name; });
