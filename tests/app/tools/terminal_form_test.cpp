// The probe terminal and the main window's serial link: start-up settings,
// the receive log and its cap, and the terminal's keys through real key
// presses, against a pseudo-terminal standing in for the probe's line.

#include "app/tools/terminal_form.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QToolBar>
#include <QToolButton>
#include <QtTest/QTest>

#include "../../serial/pty.h"
#include "app/printing/print_support.h"
#include "app/shell/main_form.h"
#include "core/common/messages.h"
#include "core/settings/settings_store.h"
#include "shell_test_support.h"

using shelltest::ModalAnswerer;
using shelltest::Scratch;
using shelltest::ScriptedPrompts;

namespace {

// Drives the probe terminal inside a real main window that is built on a scratch settings file.
// Bytes go two ways: keys pressed in the terminal memo are read back at the far end of the
// pseudo-terminal, and bytes sent from that end reach the log once the event loop has run. The
// window is made once per test, on the first use of Form, so a test that needs the line must call
// FormOnLine before OpenTerminal. The ReceiveLog tests need no window: they check the two
// functions that turn received bytes into log text and cap its length.
const QString kInitialLog = QStringLiteral("This\nis three lines\nof text!");

class TerminalTest : public ::testing::Test {
protected:
    // Windows closed with a deferred delete would otherwise outlive the test. Delivering those
    // events here, after the main window is gone, leaves none pending for the next test.
    void TearDown() override {
        form.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Creates the window on the first call and returns the same one afterwards, so settings passed
    // on a later call are ignored. Empty settings still write an empty velarn.ini, and the program
    // then starts from its defaults.
    TMainForm& Form(const std::string& settings = "") {
        if (!form) {
            scratch.WriteFile("velarn.ini", QByteArray::fromStdString(settings));
            form = std::make_unique<TMainForm>(workspace, scratch.SettingsPath(), &prompts);
        }
        return *form;
    }
    // The main window with its port on the pseudo-terminal, opened as no
    // command of the program does.
    TMainForm& FormOnLine() {
        TMainForm& main = Form("[comm]\nPort=0\nDevice=" + line.SlavePath() + "\n");
        // ComInit returns false when the port opened; on true the failure prints the port's own
        // error text.
        EXPECT_FALSE(main.SerialComm.ComInit()) << main.SerialComm.LastErrorText();
        return main;
    }
    // Uses the same command that hides an open terminal, so call it just when the terminal is
    // closed. Form() without arguments keeps a window that FormOnLine made earlier.
    TTerminalForm& OpenTerminal() {
        Form().ToolsTerminalVisibleClick();
        TTerminalForm* terminal = Form().terminalForm();
        EXPECT_NE(terminal, nullptr);
        Form().show();
        terminal->TerminalMemo->setFocus();
        return *terminal;
    }
    // Needs an open terminal: terminalForm() is null once the window has been closed and deleted.
    QString TerminalText() { return Form().terminalForm()->TerminalMemo->toPlainText(); }
    QMdiSubWindow* TerminalWindow() {
        return qobject_cast<QMdiSubWindow*>(Form().terminalForm()->parentWidget());
    }

    PseudoTerminal line;
    Scratch scratch;
    velarn::Workspace workspace;
    ScriptedPrompts prompts;
    // Declared last so that it is destroyed before the workspace and the prompts it was handed.
    std::unique_ptr<TMainForm> form;
};

// One start-up case: the settings text, the port number the serial link then reports, and the Port
// value found in the file afterwards. The reported number is one above the stored one, so Port=3
// gives port 4.
struct PortCase {
    const char* name;
    const char* settings;
    uint32_t port;
    const char* stored;
};

class SerialStartUpTest : public TerminalTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(SerialStartUpTest, PortFromSettingsAt9600NeverOpened) {
    TMainForm& main = Form(GetParam().settings);
    EXPECT_EQ(main.SerialComm.Baud(), 9600u);
    EXPECT_EQ(main.SerialComm.Port(), GetParam().port);
    EXPECT_FALSE(main.SerialComm.Initialized());
    // The fallback "-" makes a missing key visible. In the case with empty settings the expected
    // "1" therefore shows that start-up itself wrote the default to the file.
    EXPECT_EQ(velarn::SettingsStore(scratch.SettingsPath()).ReadSetting("comm", "Port", "-"),
              GetParam().stored);
}

// The case names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Ports, SerialStartUpTest,
    ::testing::Values(PortCase{"NoKeyIsPortTwo", "", 2, "1"},
                      PortCase{"ZeroIsComOne", "[comm]\nPort=0\n", 1, "0"},
                      PortCase{"ThreeIsComFour", "[comm]\nPort=3\n", 4, "3"}),
    [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, TerminalCommandsAreOutOfReach) {
    TMainForm& main = Form();
    main.show();
    EXPECT_FALSE(main.ToolsTerminal->menuAction()->isVisible());
    EXPECT_FALSE(main.ToolsTerminal->menuAction()->isEnabled());
    // isVisibleTo asks whether the bar itself is hidden, apart from whether the main window is on
    // screen.
    EXPECT_FALSE(main.ToolToolBar->isVisibleTo(&main));
    EXPECT_FALSE(main.ToolsTerminalButton->isEnabled());
    EXPECT_FALSE(main.ToolsTerminalClear->isEnabled());
    EXPECT_EQ(main.ToolsTerminalVisible->text(), "Show &Terminal");
    // The log is kept in this hidden memo even while no terminal is open.
    EXPECT_EQ(main.MainMemo->toPlainText(), kInitialLog);
    EXPECT_FALSE(main.MainMemo->isVisible());
    EXPECT_FALSE(main.TerminalOpen);
}

TEST_F(TerminalTest, FirstOpeningShowsTheThreeInitialLines) {
    TTerminalForm& terminal = OpenTerminal();
    EXPECT_EQ(TerminalText(), kInitialLog);
    EXPECT_TRUE(Form().TerminalOpen);
    EXPECT_EQ(Form().ToolsTerminalVisible->text(), "Hide &Terminal");
    EXPECT_TRUE(Form().ToolsTerminalClear->isEnabled());
    EXPECT_TRUE(Form().ToolsTerminalButton->isChecked());
    EXPECT_EQ(terminal.windowTitle(), "TerminalForm");
    // The size is that of the MDI sub-window with its frame, not of the form inside it.
    EXPECT_EQ(TerminalWindow()->size(), QSize(544, 375));
    const QPalette colours = terminal.TerminalMemo->palette();
    EXPECT_EQ(colours.color(QPalette::Base), QColor(Qt::black));
    EXPECT_EQ(colours.color(QPalette::Text), QColor(0x00, 0xFF, 0x00));
    // pixelSize() is -1 for a font set in points, so this also checks that the size was given in
    // pixels.
    EXPECT_EQ(terminal.TerminalMemo->font().pixelSize(), 11);
    EXPECT_TRUE(terminal.TerminalMemo->font().fixedPitch());
}

TEST_F(TerminalTest, ClosingByTheWindowButtonAndReopeningShowsTheLogReceivedMeanwhile) {
    FormOnLine();
    OpenTerminal();
    TerminalWindow()->close();
    // Closing leaves the deletion posted. It has to be delivered before terminalForm() can be
    // expected to be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Form().TerminalOpen);
    EXPECT_EQ(Form().terminalForm(), nullptr);
    EXPECT_EQ(Form().ToolsTerminalVisible->text(), "Show &Terminal");
    EXPECT_FALSE(Form().ToolsTerminalClear->isEnabled());
    EXPECT_FALSE(Form().ToolsTerminalButton->isChecked());

    line.Send("DIP 12.5\r\nAZI 271\r\n");
    ASSERT_TRUE(ProcessEventsUntil(
        [&] { return Form().MainMemo->toPlainText().endsWith("AZI 271\n"); }));
    OpenTerminal();
    // The initial text has no final line break, so the first received line continues its last one:
    // "of text!DIP 12.5".
    EXPECT_EQ(TerminalText(), kInitialLog + "DIP 12.5\nAZI 271\n");
}

TEST_F(TerminalTest, ReceivedTextFollowsInTheOpenTerminal) {
    FormOnLine();
    TTerminalForm& terminal = OpenTerminal();
    line.Send("\r\n> ");
    // Received bytes arrive through the event loop, so the test runs events until the text is
    // there.
    ASSERT_TRUE(ProcessEventsUntil([&] { return TerminalText().endsWith("> "); }));
    EXPECT_EQ(TerminalText(), kInitialLog + "\n> ");
    EXPECT_EQ(terminal.TerminalMemo->textCursor().position(), TerminalText().size());
    // The initial text has 28 characters on 3 lines; "\r\n> " adds a line break and two
    // characters, which gives 31 on 4 lines.
    EXPECT_EQ(terminal.TerminalStatus->SimpleText(), "Lines: 4, Text: 31");
    // currentMessage() reports just QStatusBar's temporary messages, so the counts must be shown
    // by other means.
    EXPECT_TRUE(terminal.TerminalStatus->currentMessage().isEmpty());
}

TEST_F(TerminalTest, EnterSendsThirteenAndShowsNothing) {
    FormOnLine();
    OpenTerminal();
    QTest::keyClick(Form().terminalForm()->TerminalMemo, Qt::Key_Return);
    QTest::keyClicks(Form().terminalForm()->TerminalMemo, "ab\t");
    // Return goes out as a lone carriage return without a line feed, and Tab is sent as a byte
    // instead of moving the focus. The memo stays unchanged because typed keys are not echoed
    // locally.
    EXPECT_EQ(line.Receive(4), "\rab\t");
    EXPECT_EQ(TerminalText(), kInitialLog);
}

TEST_F(TerminalTest, KeysOnTheClosedPortEachAddTheReason) {
    OpenTerminal();
    QTest::keyClicks(Form().terminalForm()->TerminalMemo, "ok");
    // Each refused key adds a line break and then the reason, so two keys give two lines.
    EXPECT_EQ(TerminalText(), kInitialLog + "\nCom not initialized.\nCom not initialized.");
    Form().terminalForm()->TerminalCtrlCClick();
    EXPECT_TRUE(TerminalText().endsWith("initialized.\nCom not initialized."));
}

TEST_F(TerminalTest, PopupCtrlCSendsTheByteToTheProbe) {
    FormOnLine();
    TTerminalForm& terminal = OpenTerminal();
    // The action is found by its object name, so renaming it breaks this lookup. Unlike the Ctrl+C
    // key, which copies, this entry sends byte 3.
    terminal.TerminalPopup->findChild<QAction*>("TerminalCtrlC")->trigger();
    EXPECT_EQ(line.Receive(1), "\x03");
    EXPECT_EQ(TerminalText(), kInitialLog);
}

TEST_F(TerminalTest, CtrlVSendsClipboardTextAndRefusesAPicture) {
    FormOnLine();
    TTerminalMemo* memo = OpenTerminal().TerminalMemo;
    QGuiApplication::clipboard()->setText("SURVEY\r");
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(line.Receive(7), "SURVEY\r");

    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QGuiApplication::clipboard()->setImage(picture);
    QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
    // An assertion that stops the test, since the next lines index the first prompt.
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].kind, "warning");
    EXPECT_EQ(prompts.asked[0].text, "Clipboard contains invalid data type");
    // An empty answer shows that the refused paste put nothing on the line.
    EXPECT_EQ(line.Receive(1, 200), "");
}

TEST_F(TerminalTest, CtrlASelectsAllAndCtrlCCopiesWithoutSending) {
    FormOnLine();
    TTerminalMemo* memo = OpenTerminal().TerminalMemo;
    QTest::keyClick(memo, Qt::Key_A, Qt::ControlModifier);
    // Qt separates the lines of selectedText() with U+2029 instead of '\n', so the lengths are
    // compared and not the texts.
    EXPECT_EQ(memo->textCursor().selectedText().size(), kInitialLog.size());
    QTest::keyClick(memo, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), kInitialLog);
    QTest::keyClick(memo, Qt::Key_X, Qt::ControlModifier);  // a beep, nothing else
    EXPECT_EQ(line.Receive(1, 200), "");
    EXPECT_EQ(memo->toPlainText(), kInitialLog);
}

TEST_F(TerminalTest, CtrlBOnTheClosedPortShowsTheReason) {
    TTerminalMemo* memo = OpenTerminal().TerminalMemo;
    QString shown;
    // Must exist before the key press: the message box runs its own event loop inside keyClick,
    // which returns once this callback has closed the box.
    ModalAnswerer answer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        shown = box->text();
        box->accept();
    });
    QTest::keyClick(memo, Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(shown, "Initialize port before setting BREAK");
    EXPECT_FALSE(Form().SerialComm.Break());
}

TEST_F(TerminalTest, CtrlBHoldsABreakWhileTheWindowStaysUsable) {
    FormOnLine();
    TTerminalMemo* memo = OpenTerminal().TerminalMemo;
    bool breakDuringWait = false;
    // keyClick returns after the break has ended, so a timer looks at the line meanwhile. It can
    // fire just because the wait keeps handling events, which is what keeps the window usable. The
    // 300 ms must stay shorter than the break.
    QTimer::singleShot(300, [&] { breakDuringWait = Form().SerialComm.Break(); });
    QTest::keyClick(memo, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(breakDuringWait);
    EXPECT_FALSE(Form().SerialComm.Break());
}

TEST_F(TerminalTest, ClearAndHideFromThePopup) {
    TTerminalForm& terminal = OpenTerminal();
    terminal.TerminalPopup->findChild<QAction*>("TerminalClear")->trigger();
    EXPECT_EQ(TerminalText(), "");
    // Clearing empties the main window's log too, so the old text does not come back on reopening.
    EXPECT_EQ(Form().MainMemo->toPlainText(), "");
    terminal.TerminalPopup->findChild<QAction*>("TerminalHide")->trigger();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Form().TerminalOpen);
    EXPECT_EQ(Form().terminalForm(), nullptr);
    EXPECT_EQ(Form().ToolsTerminalVisible->text(), "Show &Terminal");
}

TEST_F(TerminalTest, TheCommandTogglesTheTerminal) {
    OpenTerminal();
    Form().ToolsTerminalClearClick();
    EXPECT_EQ(TerminalText(), "");
    // The same command that opened the terminal now closes it, and its sub-window must leave the
    // MDI area as well.
    Form().ToolsTerminalVisibleClick();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(Form().TerminalOpen);
    EXPECT_TRUE(Form().MdiArea->subWindowList().isEmpty());
}

TEST_F(TerminalTest, WithOnlyTheTerminalPrintIsOnAndPreviewOff) {
    OpenTerminal();
    Form().UpdateCommands();
    EXPECT_TRUE(Form().ActionPrint->isEnabled());
    EXPECT_FALSE(Form().ActionPrintPreview->isEnabled());
}

TEST_F(TerminalTest, ActivatingTurnsThePrinterToPortrait) {
    TTerminalForm& terminal = OpenTerminal();
    // Landscape is set first because a printer starts in portrait, where the check would pass
    // without any change.
    CurrentPrinter().setPageOrientation(QPageLayout::Landscape);
    terminal.FormActivate();
    EXPECT_EQ(CurrentPrinter().pageLayout().orientation(), QPageLayout::Portrait);
}

TEST_F(TerminalTest, PrintsTheTerminalText) {
    TTerminalForm& terminal = OpenTerminal();
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(scratch.Path("terminal.pdf"));
    EXPECT_TRUE(terminal.PrintOn(printer));
    EXPECT_FALSE(printer.docName().isEmpty());
    // QFile::size() is 0 for a file that does not exist, so a missing PDF fails here too.
    EXPECT_GT(QFile(scratch.Path("terminal.pdf")).size(), 0);
}

// ---------------------------------------------------------------------------
// The log

QString Lines(int count, int width) {
    // Each line repeats one letter, starting at 'a' and wrapping after 'z', with no final line
    // break: Lines(3, 2) is "aa\nbb\ncc". The length is count * width + count - 1.
    QString text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += '\n';
        text += QString(width, QChar('a' + i % 26));
    }
    return text;
}

TEST(ReceiveLog, KeepsEveryLineWhileTheTextFits) {
    QPlainTextEdit memo;
    memo.setPlainText(Lines(2, 10));
    AppendCapped(memo, "0123456789", 8192);
    // The packet continues the last line; no line break is put before it.
    EXPECT_EQ(memo.toPlainText(), Lines(2, 10) + "0123456789");
}

TEST(ReceiveLog, LosesFirstLinesUntilThePacketFits) {
    // 81 lines of 100 characters and 80 line breaks: 8180 characters.
    QPlainTextEdit memo;
    memo.setPlainText(Lines(81, 100) + "0123456789");
    ASSERT_EQ(memo.toPlainText().size(), 8190);
    // 8190 + 10 is 8200, which is 8 over the cap. A whole first line goes, 100 characters and its
    // line break, leaving 8099 characters with the packet.
    AppendCapped(memo, "ABCDEFGHIJ", 8192);
    const QString text = memo.toPlainText();
    EXPECT_LE(text.size(), 8192);
    EXPECT_EQ(text.size(), 8190 - 101 + 10);
    EXPECT_TRUE(text.startsWith(QString(100, 'b')));
    EXPECT_TRUE(text.endsWith("0123456789ABCDEFGHIJ"));
}

TEST(ReceiveLog, PacketLongerThanTheCapKeepsItsEnd) {
    QPlainTextEdit memo;
    memo.setPlainText("old");
    const QString packet = Lines(1, 9000) + "end";
    AppendCapped(memo, packet, 8192);
    // The packet has 9003 characters. "old" and the packet's first 811 go, and the last 8192 stay,
    // even though the cut falls inside a line.
    EXPECT_EQ(memo.toPlainText(), packet.right(8192));
}

TEST(ReceiveLog, LineBreaksAsTheProbeSendsThem) {
    bool pendingCr = false;
    EXPECT_EQ(LogText("A\r\nB\nC\rD", pendingCr), "A\nB\nC\nD");
    // A carriage return at the end of a packet becomes a line break at once, and pendingCr
    // remembers it. The line feed that opens the next packet is then dropped, so a CR LF split
    // over two packets still counts once.
    EXPECT_EQ(LogText("E\r", pendingCr), "E\n");
    EXPECT_EQ(LogText("\nF", pendingCr), "F");
    // The length is given because a zero byte would end a C string. Each byte becomes the
    // character of the same code, so 0xB0 is U+00B0 and is not read as UTF-8.
    EXPECT_EQ(LogText(std::string("\0\xB0", 2), pendingCr), QString(QChar(0)) + QChar(0xB0));
}

}  // namespace
