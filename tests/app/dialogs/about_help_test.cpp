// The about box and the help window, opened from the main window's Help menu.

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QtTest/QTest>

#include "app/dialogs/about_form.h"
#include "app/dialogs/help_form.h"
#include "app/shell/main_form.h"
#include "core/common/system_info.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;

namespace {

TEST(AboutForm, ShowsTheBuildMemoryAndSystem) {
    TAboutForm about;
    // Called by hand because the box is never shown in this test.
    about.FormShow();
    EXPECT_EQ(about.windowTitle(), "About Velarn");
    EXPECT_EQ(about.Version->text().toStdString(), velarn::BuildVersion());
    // Three dots mean a version of four parts, in the form 1.2.3.4.
    EXPECT_EQ(about.Version->text().count('.'), 3);
    EXPECT_TRUE(about.PhysMem->text().endsWith(" kBytes")) << about.PhysMem->text().toStdString();
    EXPECT_TRUE(about.FreeRes->text().endsWith(" %")) << about.FreeRes->text().toStdString();
    EXPECT_TRUE(about.OSVer->text().contains(" Version ")) << about.OSVer->text().toStdString();
    EXPECT_TRUE(about.OKButton->isDefault());
}

// Return is sent to the dialog itself, not to a button, so it works only through the default
// button; the window must be active first.
TEST(AboutForm, EnterCloses) {
    TAboutForm about;
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&about));
    QTest::keyClick(&about, Qt::Key_Return);
    EXPECT_EQ(about.result(), QDialog::Accepted);
    EXPECT_FALSE(about.isVisible());
}

// Loads a second page directly, which must give the browser a history to go back through; Back
// then has to end at the contents address again.
TEST(HelpForm, OpensTheGuideAndFollowsItsLinks) {
    THelpForm help;
    const QString contents = help.Browser->toPlainText();
    EXPECT_TRUE(contents.contains("Velarn user guide")) << contents.toStdString();
    help.Browser->setSource(QUrl("qrc:/help/magnetic.md"), QTextDocument::MarkdownResource);
    EXPECT_TRUE(help.Browser->toPlainText().contains("Check Field?"));
    EXPECT_TRUE(help.BackAction->isEnabled());
    help.BackAction->trigger();
    EXPECT_EQ(help.Browser->source(), QUrl(THelpForm::kContentsUrl));
}

TEST(HelpForm, EveryContentsLinkLeadsToAPage) {
    THelpForm help;
    const QString markdown = help.Browser->toMarkdown();
    // Captures the target of a Markdown link made of lower-case letters and hyphens: from
    // \"](magnetic.md)\" it takes \"magnetic.md\".
    QRegularExpression link(QStringLiteral("\\]\\(([a-z-]+\\.md)\\)"));
    int pages = 0;
    for (auto match = link.globalMatch(markdown); match.hasNext();) {
        const QString page = match.next().captured(1);
        QFile file(QStringLiteral(":/help/") + page);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << page.toStdString();
        EXPECT_FALSE(file.readAll().isEmpty()) << page.toStdString();
        ++pages;
    }
    // Every page of the guide but the contents itself is listed there.
    EXPECT_EQ(pages, QDir(QStringLiteral(":/help")).entryList({QStringLiteral("*.md")}).size() - 1);
    // Keeps the test from passing on an almost empty guide, where the two counts could agree by
    // accident.
    EXPECT_GE(pages, 10);
}

// The order of the members matters: `form` is built from the three before it, and so must be
// constructed last and destroyed first.
class HelpMenuTest : public ::testing::Test {
protected:
    Scratch scratch;
    ScriptedPrompts prompts;
    velarn::Workspace workspace;
    TMainForm form{workspace, scratch.SettingsPath(), &prompts};
};

// Sorts the entries of the Help menu by their state, separators left out. Both lists are compared
// in menu order, so a moved entry fails the test too.
TEST_F(HelpMenuTest, EveryEnabledHelpEntryDoesSomething) {
    QMenu* help = nullptr;
    for (QAction* menu : form.menuBar()->actions())
        if (menu->text() == "&Help") help = menu->menu();
    ASSERT_NE(help, nullptr);
    QStringList enabled, disabled;
    for (QAction* entry : help->actions()) {
        if (entry->isSeparator()) continue;
        (entry->isEnabled() ? enabled : disabled) << entry->text();
    }
    EXPECT_EQ(enabled, (QStringList{"&How to Use Help", "&About..."}));
    EXPECT_EQ(disabled, (QStringList{"&Contents", "&Search for Help On..."}));
}

TEST_F(HelpMenuTest, HowToUseHelpOpensOneHelpWindow) {
    form.ActionHelpHowToUse->trigger();
    // A QPointer turns null when its widget is deleted, so holding it here does not risk a
    // dangling pointer.
    QPointer<QWidget> first = form.helpWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    form.ActionHelpHowToUse->trigger();
    EXPECT_EQ(form.helpWindow(), first.data());
    first->close();
    // A deferred delete waits for an event loop, which the test does not run, so it is delivered
    // by hand before the form is asked again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form.helpWindow(), nullptr);
}

TEST_F(HelpMenuTest, AboutOpensTheAboutBox) {
    QString version;
    ModalAnswerer answer([&version](QWidget* modal) {
        auto* about = qobject_cast<TAboutForm*>(modal);
        ASSERT_NE(about, nullptr);
        version = about->Version->text();
        about->OKButton->click();
    });
    form.ActionHelpAbout->trigger();
    // Shows that the box really opened; without it, a trigger that did nothing would only show up
    // as an empty version.
    EXPECT_EQ(answer.answered(), 1);
    EXPECT_EQ(version.toStdString(), velarn::BuildVersion());
}

}  // namespace
