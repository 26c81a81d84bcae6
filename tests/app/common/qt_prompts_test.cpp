// The message and input boxes behind the core's prompts, answered by a timer;
// the fatal handlers' texts; the dialog filters.

#include "app/common/qt_prompts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QInputDialog>
#include <QMessageBox>
#include <QTextBrowser>

#include "app/shell/fatal_error.h"
#include "app/shell/file_dialogs.h"
#include "core/common/messages.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using velarn::Answer;

namespace {

// Holds copies of what a message box showed, because the checks run after the prompt has returned
// and the box is closed.
struct BoxSeen {
    QString title, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers the next message box with `button` and notes what it showed.
std::unique_ptr<ModalAnswerer> Press(QMessageBox::StandardButton button, BoxSeen& seen) {
    // `seen` is captured by reference and must outlive the returned answerer. The ASSERT inside
    // leaves only the lambda, not the test.
    return std::make_unique<ModalAnswerer>([button, &seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        // Copied before the click, since the click ends the box. The order of the values must
        // follow the members of BoxSeen.
        seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        box->button(button)->click();
    });
}

// The answerer has to exist before the prompt is called: AskYesNoCancel does not return until its
// box is answered. Each case gets a fresh BoxSeen, so nothing carries over from the button before.
TEST(QtPrompts, YesNoCancelBoxAnswersEachButton) {
    TQtPrompts prompts;
    struct Case {
        QMessageBox::StandardButton press;
        Answer answer;
    } cases[] = {{QMessageBox::Yes, Answer::Yes},
                 {QMessageBox::No, Answer::No},
                 {QMessageBox::Cancel, Answer::Cancel}};
    for (const Case& c : cases) {
        BoxSeen seen;
        auto answerer = Press(c.press, seen);
        EXPECT_EQ(prompts.AskYesNoCancel("Save results?"), c.answer);
        EXPECT_EQ(seen.title, "Confirm...");
        EXPECT_EQ(seen.text, "Save results?");
        EXPECT_EQ(seen.icon, QMessageBox::Warning);
        EXPECT_EQ(seen.buttons,
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Help);
    }
}

// Help shows the guide's page on the question, then the question again.
TEST(QtPrompts, HelpShowsTheGuidesPageAndAsksAgain) {
    // Three modal windows are expected in turn from one call, with one handler for each: the
    // question, the help page, and the question again.
    TQtPrompts prompts;
    QString page;
    int boxes = 0;
    ModalAnswerer answer({
        [&boxes](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            ++boxes;
            box->button(QMessageBox::Help)->click();
        },
        [&page](QWidget* modal) {
            ASSERT_EQ(modal->objectName(), QStringLiteral("QuestionHelp"));
            auto* browser = modal->findChild<QTextBrowser*>(QStringLiteral("HelpBrowser"));
            ASSERT_NE(browser, nullptr);
            page = browser->source().toString();
            EXPECT_TRUE(browser->toPlainText().contains(QStringLiteral(".edt")));
            // Closing the help page must lead back to the question, not count as an answer to it.
            qobject_cast<QDialog*>(modal)->reject();
        },
        [&boxes](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            ++boxes;
            box->button(QMessageBox::No)->click();
        }});
    EXPECT_EQ(prompts.AskYesNoHelp(velarn::Message(velarn::kMsgRawOverEdt)), Answer::No);
    // Two boxes show that Help brought the question back; the No comes from the second one.
    EXPECT_EQ(boxes, 2);
    EXPECT_EQ(page, QStringLiteral("qrc:/help/opening.md"));
}

// The inner scopes end one answerer before the next is made, while `seen` outlives both and is
// overwritten by the second box.
TEST(QtPrompts, YesNoHelpAndYesNoBoxes) {
    TQtPrompts prompts;
    BoxSeen seen;
    {
        auto answerer = Press(QMessageBox::No, seen);
        EXPECT_EQ(prompts.AskYesNoHelp(velarn::Message(velarn::kMsgRawOverEdt)), Answer::No);
    }
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No | QMessageBox::Help);
    EXPECT_EQ(seen.text.toStdString(), velarn::Message(velarn::kMsgRawOverEdt));
    {
        auto answerer = Press(QMessageBox::Yes, seen);
        EXPECT_TRUE(prompts.AskYesNo("Delete this record?"));
    }
    // AskYesNo offers no Help button, unlike AskYesNoHelp above.
    EXPECT_EQ(seen.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(seen.title, "Confirm...");
}

// Both prompts are answered with Ok. They differ in the title: ShowWarning supplies its own,
// \"Error\", while ShowInformation takes it from the caller.
TEST(QtPrompts, WarningAndInformationBoxes) {
    TQtPrompts prompts;
    BoxSeen seen;
    {
        auto answerer = Press(QMessageBox::Ok, seen);
        prompts.ShowWarning("Error opening input file");
    }
    EXPECT_EQ(seen.title, "Error");
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.text, "Error opening input file");
    {
        auto answerer = Press(QMessageBox::Ok, seen);
        prompts.ShowInformation("Output file information", "Merged data file saved");
    }
    EXPECT_EQ(seen.title, "Output file information");
    EXPECT_EQ(seen.icon, QMessageBox::Information);
}

// Covers both ways out of the input box. Accepting returns the edited text, and rejecting returns
// nullopt, which a caller can tell from an empty text.
TEST(QtPrompts, InputBoxReturnsTheTextOrNothing) {
    TQtPrompts prompts;
    QString title, label, proposed;
    {
        ModalAnswerer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            title = dialog->windowTitle();
            label = dialog->labelText();
            // Read before the text is replaced. Since the proposal \"h\" differs from the typed
            // \"h2\", the result shows that the edit is returned and not the default.
            proposed = dialog->textValue();
            dialog->setTextValue("h2");
            dialog->accept();
        });
        EXPECT_EQ(prompts.InputText("Enter results file name",
                                    "So as not to overwrite, enter a new name for output", "h"),
                  std::optional<std::string>("h2"));
    }
    EXPECT_EQ(title, "Enter results file name");
    EXPECT_EQ(label, "So as not to overwrite, enter a new name for output");
    EXPECT_EQ(proposed, "h");
    // The first answerer went out of scope with its block, so only this one is left to handle the
    // second box.
    ModalAnswerer cancel([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    EXPECT_EQ(prompts.InputText("a", "b", "c"), std::nullopt);
}

// The texts are compared exactly, spacing included: a given file follows \"File:\" directly,
// whereas an omitted file or line leaves a single space after the colon.
TEST(FatalHandlers, MessageLayout) {
    EXPECT_EQ(FatalErrorText(FatalKind::OutOfMemory, "std::bad_alloc", "x.cpp", "12"),
              "Memory Allocation Error\nWhat: std::bad_alloc\nFile:x.cpp\nLine:12");
    EXPECT_EQ(FatalErrorText(FatalKind::Internal, "boom"),
              "Internal error\nWhat: boom\nFile: \nLine: ");
}

// A list alternates descriptions and patterns, separated by bars. \"Output data files
// (*.out)|*.out\" gives one filter, and the pattern already written in its description must not
// appear twice.
TEST(FileDialogFilters, PatternsComeFromTheListNotTheDescription) {
    EXPECT_EQ(NameFiltersFromList(velarn::Message(velarn::kMsgOpenFilter)),
              QStringList({"All data files (*.raw *.edt)", "Raw data files (*.raw)",
                           "Edited data files (*.edt)"}));
    EXPECT_EQ(NameFiltersFromList(velarn::Message(velarn::kMsgSaveFilter)),
              QStringList({"ASCII output files (*.prn *.out)", "WKS output files (*.wks)"}));
    EXPECT_EQ(NameFiltersFromList("Output data files (*.out)|*.out"),
              QStringList({"Output data files (*.out)"}));
    // An empty list gives no filters at all, rather than one empty filter.
    EXPECT_TRUE(NameFiltersFromList("").isEmpty());
}

}  // namespace
