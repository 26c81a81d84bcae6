#pragma once
// The probe terminal: an MDI child that shows the main window's receive log
// and writes every key typed in it to the serial port. The main window owns
// the port (SerialComm) and the log (MainMemo); the terminal only mirrors.

#include <QStatusBar>
#include <QTextEdit>
#include <functional>

#include "app/common/velarn_form.h"

class QAction;
class QMenu;
class QPlainTextEdit;
class QPrinter;
class QToolButton;
class TAdvancedCom;
namespace velarn {
class Prompts;
}

// What the terminal shares with the window that owns the port and the log.
struct TTerminalHost {
    QPlainTextEdit& MainMemo;
    bool& TerminalOpen;
    QAction& ToolsTerminalVisible;
    QAction& ToolsTerminalClear;
    QToolButton& ToolsTerminalButton;
    TAdvancedCom& SerialComm;
    velarn::Prompts& UserPrompts;
    // Runs the event loop for `ms` milliseconds (a line break's length).
    std::function<void(int ms)> WaitMilliseconds;
};

// The terminal's text: every character key goes to the form's key handler
// instead of into the text, the edit shortcuts of the main window included.
class TTerminalMemo : public QTextEdit {
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;
    // The character code of a key press (Ctrl+letter gives 1 to 26), 0 for
    // a key that types nothing (arrows, page keys, lone modifiers).
    static int CharacterCode(const QKeyEvent& event);
    std::function<void(int)> onKeyPress;

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab is a key for the probe, not a move to the next control.
    bool focusNextPrevChild(bool) override { return false; }
};

// A status bar with the simple text a status bar keeps for its simple-panel
// mode; this one is never in that mode, so the text is kept, not shown.
class TTerminalStatusBar : public QStatusBar {
    Q_OBJECT
public:
    using QStatusBar::QStatusBar;
    bool SimplePanel() const { return false; }
    const QString& SimpleText() const { return simpleText_; }
    void SetSimpleText(const QString& text) { simpleText_ = text; }

private:
    QString simpleText_;
};

class TTerminalForm : public TVelarnForm {
    Q_OBJECT
public:
    // Runs FormCreate: the log's text, the open state on the main window.
    explicit TTerminalForm(TTerminalHost host, QWidget* parent = nullptr);

    TTerminalMemo* TerminalMemo = nullptr;
    TTerminalStatusBar* TerminalStatus = nullptr;
    QMenu* TerminalPopup = nullptr;

    void TerminalMemoKeyPress(int key);
    void TerminalHideClick();
    void TerminalClearClick();
    void TerminalCtrlCClick();
    // The terminal's text, titled with the current date and time.
    bool PrintOn(QPrinter& printer) override;
    // The printer turns to portrait.
    void FormActivate() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormClose();
    // After a write: a closed port's reason as a new line, the focus here.
    void ReportWriteFailure();
    // The text of a thrown port error in the application's error box.
    void ShowException(const std::exception& error);

    TTerminalHost main_;
};

// The receive log's rule: before `text` is appended at the end of `memo`,
// whole lines go from the top until both fit in `cap` characters (a packet
// longer than the cap alone keeps its last `cap` characters).
void AppendCapped(QPlainTextEdit& memo, const QString& text, int cap);

// Received bytes as the log shows them: one character per byte, and CR LF,
// a lone CR or a lone LF each one line break. `pendingCr` carries a CR that
// ended the previous packet, so a CR LF split across two packets is still
// one break.
QString LogText(const std::string& bytes, bool& pendingCr);
