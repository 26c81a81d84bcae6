/*
 * Runs a green-on-black terminal over a serial port that it does not own. FormCreate copies the
 * main window's log into TerminalMemo and marks the terminal as open there; FormClose takes the
 * marking back. A key press passes through CharacterCode to TerminalMemoKeyPress, which either
 * handles it locally or writes it to the port, and it is not inserted into the text. AppendCapped
 * and LogText stand apart from the form: one keeps a log within its size, the other turns received
 * bytes into log text.
 */
#include "app/tools/terminal_form.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "app/printing/print_support.h"
#include "core/common/messages.h"
#include "core/common/prompts.h"
#include "serial/advanced_com.h"

using velarn::Message;

// ---------------------------------------------------------------------------
// The log

void AppendCapped(QPlainTextEdit& memo, const QString& text, int cap) {
    // characterCount includes the separator that ends the document, hence the - 1 in the loop.
    // With a cap of 10, the lines "abc" and "defg" make 8 characters; a packet of 3 would make 11,
    // so "abc" and its break go, and 4 + 3 fits.
    QTextDocument& document = *memo.document();
    QString packet = text;
    if (packet.size() > cap) packet = packet.right(cap);
    while (document.characterCount() - 1 + packet.size() > cap) {
        QTextCursor first(document.firstBlock());
        if (document.blockCount() == 1) {
            // One line left that is still too long: it goes whole.
            memo.clear();
            break;
        }
        // The selection runs to the start of the next block, so the line break goes with the line.
        // If only the text went, an empty first line would remain and the loop would stop making
        // progress.
        first.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        first.removeSelectedText();
    }
    QTextCursor end(&document);
    end.movePosition(QTextCursor::End);
    end.insertText(packet);
    // Moves the memo's own cursor as well, which scrolls the view to the newest text and drops a
    // selection.
    memo.setTextCursor(end);
}

QString LogText(const std::string& bytes, bool& pendingCr) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        // Only a LF directly after a CR is swallowed: CR LF LF gives two breaks, because the first
        // LF clears pendingCr.
        if (byte == '\n' && pendingCr) {
            pendingCr = false;
            continue;
        }
        pendingCr = byte == '\r';
        // The cast to unsigned char makes byte 0xE9 the character U+00E9; as a signed char it
        // would be negative.
        text.append(byte == '\r' || byte == '\n' ? QChar('\n')
                                                 : QChar(static_cast<unsigned char>(byte)));
    }
    return text;
}

// ---------------------------------------------------------------------------
// TTerminalMemo

int TTerminalMemo::CharacterCode(const QKeyEvent& event) {
    // The result is -1 for a key without a character, since 0 is already the code of Ctrl+@. Ctrl
    // codes come from the key itself: Ctrl+C is Key_C - Key_A + 1 = 3. Other Ctrl combinations
    // fall through to the switch and the event's text.
    const int key = event.key();
    if ((event.modifiers() & Qt::ControlModifier) != 0) {
        if (key >= Qt::Key_A && key <= Qt::Key_Z) return key - Qt::Key_A + 1;
        // Ctrl+@ [ \ ] ^ _ are the other control characters, 0 and 27 to 31.
        if (key >= Qt::Key_At && key <= Qt::Key_Underscore) return key - Qt::Key_At;
    }
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            return 13;
        case Qt::Key_Backspace:
            return 8;
        case Qt::Key_Tab:
            return 9;
        case Qt::Key_Escape:
            return 27;
        default:
            break;
    }
    const QString text = event.text();
    if (text.isEmpty()) return -1;
    // Only the first UTF-16 unit counts, and it can be above 255; TerminalMemoKeyPress handles
    // that range.
    return text.at(0).unicode();
}

bool TTerminalMemo::event(QEvent* event) {
    // The main window's Ctrl+A, C, V and X are the terminal's own keys here.
    if (event->type() == QEvent::ShortcutOverride &&
        CharacterCode(*static_cast<QKeyEvent*>(event)) >= 0) {
        // Accepting the override makes Qt deliver the key to this widget as an ordinary key press
        // instead of triggering the shortcut.
        event->accept();
        return true;
    }
    return QTextEdit::event(event);
}

void TTerminalMemo::keyPressEvent(QKeyEvent* event) {
    const int code = CharacterCode(*event);
    if (code < 0) {
        QTextEdit::keyPressEvent(event);  // moving about and selecting
        return;
    }
    event->accept();
    if (onKeyPress) onKeyPress(code);
}

// ---------------------------------------------------------------------------
// TTerminalForm

TTerminalForm::TTerminalForm(TTerminalHost host, QWidget* parent)
    : TVelarnForm(parent), main_(std::move(host)) {
    setWindowTitle(QStringLiteral("TerminalForm"));
    // Closing the form also deletes it, so a pointer to it must not be kept past the close.
    setAttribute(Qt::WA_DeleteOnClose);

    TerminalMemo = new TTerminalMemo(this);
    TerminalMemo->setObjectName(QStringLiteral("TerminalMemo"));
    QPalette colours = TerminalMemo->palette();
    colours.setColor(QPalette::Base, Qt::black);
    colours.setColor(QPalette::Text, QColor(0x00, 0xFF, 0x00));
    TerminalMemo->setPalette(colours);
    QFont font(QStringLiteral("Courier New"));
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    font.setPixelSize(11);
    TerminalMemo->setFont(font);
    TerminalMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TerminalMemo->setTabChangesFocus(false);
    TerminalMemo->setAcceptRichText(false);
    // Typing goes to the probe; what shows is what the probe sends back.
    TerminalMemo->setReadOnly(true);
    // Has to follow setReadOnly, which resets these flags; the keyboard flag lets the arrow keys
    // move and select.
    TerminalMemo->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                          Qt::TextSelectableByKeyboard);
    TerminalMemo->onKeyPress = [this](int key) { TerminalMemoKeyPress(key); };

    TerminalPopup = new QMenu(this);
    TerminalPopup->setObjectName(QStringLiteral("TerminalPopup"));
    TerminalPopup->addAction(QStringLiteral("Hide Window"), this, &TTerminalForm::TerminalHideClick)
        ->setObjectName(QStringLiteral("TerminalHide"));
    TerminalPopup->addAction(QStringLiteral("Clear Text"), this, &TTerminalForm::TerminalClearClick)
        ->setObjectName(QStringLiteral("TerminalClear"));
    TerminalPopup
        ->addAction(QStringLiteral("Issue Ctrl+C to probe"), this, &TTerminalForm::TerminalCtrlCClick)
        ->setObjectName(QStringLiteral("TerminalCtrlC"));
    TerminalMemo->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in viewport coordinates, so the viewport maps it, not the memo.
    connect(TerminalMemo, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        TerminalPopup->popup(TerminalMemo->viewport()->mapToGlobal(at));
    });

    TerminalStatus = new TTerminalStatusBar(this);
    TerminalStatus->setObjectName(QStringLiteral("TerminalStatus"));
    TerminalStatus->setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(TerminalMemo, 1);
    layout->addWidget(TerminalStatus);

    // Comes last because it fills TerminalMemo, which must exist by then.
    FormCreate();
}

void TTerminalForm::FormCreate() {
    TerminalMemo->setPlainText(main_.MainMemo.toPlainText());
    main_.TerminalOpen = true;
    main_.ToolsTerminalVisible.setText(QString::fromStdString(Message(velarn::kMsgHideTerminal)));
    main_.ToolsTerminalClear.setEnabled(true);
    main_.ToolsTerminalButton.setChecked(true);
}

void TTerminalForm::FormClose() {
    main_.TerminalOpen = false;
    main_.ToolsTerminalVisible.setText(QString::fromStdString(Message(velarn::kMsgShowTerminal)));
    main_.ToolsTerminalClear.setEnabled(false);
    main_.ToolsTerminalButton.setChecked(false);
}

void TTerminalForm::closeEvent(QCloseEvent* event) {
    // The base class decides first and may ignore the event. A refused close leaves the form on
    // screen, so FormClose must not run then.
    TVelarnForm::closeEvent(event);
    if (event->isAccepted()) FormClose();
}

void TTerminalForm::TerminalHideClick() {
    main_.ToolsTerminalVisible.setText(QString::fromStdString(Message(velarn::kMsgShowTerminal)));
    main_.TerminalOpen = false;
    // As an MDI child the form sits inside a QMdiSubWindow; closing that frame closes the form
    // with it. Without a frame the form closes itself.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->close();
    else
        close();
}

void TTerminalForm::TerminalClearClick() {
    // The main log has to go too, or FormCreate would bring the old text back the next time the
    // terminal opens.
    main_.MainMemo.clear();
    TerminalMemo->clear();
}

void TTerminalForm::ReportWriteFailure() {
    // Tests the port's state, not the result of the write, so it belongs directly after a write.
    // The message goes to this window only, not to MainMemo.
    if (main_.SerialComm.PortOk()) return;
    TerminalMemo->setFocus();
    TerminalMemo->append(QString::fromStdString(main_.SerialComm.LastErrorText()));
}

void TTerminalForm::ShowException(const std::exception& error) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Velarn"), QString::fromUtf8(error.what()),
                    QMessageBox::Ok, this);
    box.exec();
}

void TTerminalForm::TerminalCtrlCClick() {
    try {
        // The menu is the way to send byte 3, since Ctrl+C typed in the terminal copies the
        // selection. The catch keeps a port error from escaping into Qt's event loop.
        main_.SerialComm.Write("\x03", 1);
        ReportWriteFailure();
    } catch (const EComError& error) {
        ShowException(error);
    }
}

void TTerminalForm::TerminalMemoKeyPress(int key) {
    // The wait below runs the event loop: this window may be closed by then,
    // the main window and its port are not.
    const TTerminalHost main = main_;
    try {
        switch (key) {
            case 1:
                TerminalMemo->selectAll();
                break;
            case 2:
                // Ctrl+B holds the line in the break state for 2000 ms; no byte is written.
                main.SerialComm.SetBreak(true);
                main.WaitMilliseconds(2000);
                main.SerialComm.SetBreak(false);
                break;
            case 3:
                TerminalMemo->copy();
                break;
            case 22: {
                const QMimeData* data = QGuiApplication::clipboard()->mimeData();
                // Ctrl+V sends the clipboard's text to the port in one write and leaves the
                // terminal's text alone. A clipboard without text gives a warning.
                if (data != nullptr && data->hasText())
                    main.SerialComm.Write(data->text().toLatin1().toStdString());
                else
                    main.UserPrompts.ShowWarning(Message(velarn::kMsgClipboardInvalid));
                break;
            }
            case 24:
                // Ctrl+X has nothing to cut in a read-only text, so it beeps and sends nothing.
                QApplication::beep();
                break;
            default: {
                // The line carries bytes; a character beyond Latin-1 has none.
                const char byte = key <= 0xFF ? static_cast<char>(key) : '?';
                main.SerialComm.Write(&byte, 1);
                ReportWriteFailure();
                break;
            }
        }
    } catch (const EComError& error) {
        ShowException(error);
    }
}

bool TTerminalForm::PrintOn(QPrinter& printer) {
    printer.setDocName(
        QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    TerminalMemo->document()->print(&printer);
    // Reports failure only when the printer is in its error state after printing.
    return printer.printerState() != QPrinter::Error;
}

void TTerminalForm::FormActivate() {
    CurrentPrinter().setPageOrientation(QPageLayout::Portrait);
}
