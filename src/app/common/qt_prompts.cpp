/*
 * Puts the core's questions and messages on screen as modal Qt boxes. The three question methods
 * go through Ask, which repeats the box until a button other than Help is pressed, and two of them
 * pass that button to ToAnswer for the core's own enum. Texts come in as UTF-8 through Q, and
 * typed text goes back as UTF-8.
 */
#include "app/common/qt_prompts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QInputDialog>
#include <QMessageBox>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/common/qt_text.h"
#include "core/common/messages.h"

namespace {

// The guide's page that explains what a question is about.
QString HelpPageFor(const std::string& text) {
    using velarn::Message;
    // These two questions are compared whole; the ones below only by their beginning, since rfind
    // with position 0 is a prefix test and lets more text follow the message.
    if (text == Message(velarn::kMsgRawOverEdt) || text == Message(velarn::kMsgEdtOverRaw))
        return QStringLiteral("opening.md");
    if (text.rfind(Message(velarn::kMsgSaveResults), 0) == 0 ||
        text.rfind(Message(velarn::kMsgOverwrite), 0) == 0)
        return QStringLiteral("results.md");
    if (text.rfind(Message(velarn::kMsgDeleteRecord), 0) == 0) return QStringLiteral("editing.md");
    return QStringLiteral("index.md");
}

// The guide's page in a window of its own, read before the question comes back.
void ShowHelpPage(QWidget* parent, const QString& page) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("QuestionHelp"));
    dialog.setWindowTitle(QStringLiteral("Velarn Help"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    browser->setObjectName(QStringLiteral("HelpBrowser"));
    browser->setOpenExternalLinks(true);
    browser->setSource(QUrl(QStringLiteral("qrc:/help/") + page), QTextDocument::MarkdownResource);
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // The Close button has the reject role, so it emits rejected; without this connection pressing
    // it would not close the window.
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(680, 520);
    // Blocks until the window closes; the widgets are children of the dialog and go with it.
    dialog.exec();
}

// A box whose text and captions come from the string table. Help is never an
// answer: it shows the guide's page on the question, then asks again.
QMessageBox::StandardButton Ask(QWidget* parent, const std::string& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton escape) {
    for (;;) {
        QMessageBox box(QMessageBox::Warning, Q(velarn::Message(velarn::kMsgConfirm)), Q(text),
                        buttons, parent);
        // Enter answers Yes, while Esc or closing the box gives the caller's escape button.
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(escape);
        // Keeps Qt from reading a text that looks like HTML as markup.
        box.setTextFormat(Qt::PlainText);
        const auto pressed = static_cast<QMessageBox::StandardButton>(box.exec());
        if (pressed != QMessageBox::Help) return pressed;
        ShowHelpPage(parent, HelpPageFor(text));
    }
}

// Buttons without a case of their own, Cancel among them, count as Cancel.
velarn::Answer ToAnswer(QMessageBox::StandardButton button) {
    switch (button) {
        case QMessageBox::Yes:
            return velarn::Answer::Yes;
        case QMessageBox::No:
            return velarn::Answer::No;
        case QMessageBox::Help:
            return velarn::Answer::Help;
        default:
            return velarn::Answer::Cancel;
    }
}

}  // namespace

void TQtPrompts::ShowWarning(const std::string& text) {
    QMessageBox box(QMessageBox::Warning, Q(velarn::Message(velarn::kMsgError)), Q(text),
                    QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

// Esc gives No here, so only a pressed Yes returns true.
bool TQtPrompts::AskYesNo(const std::string& text) {
    return Ask(parent_, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

// Help is dealt with inside Ask, so the caller gets Yes or No, with Esc as No.
velarn::Answer TQtPrompts::AskYesNoHelp(const std::string& text) {
    return ToAnswer(Ask(parent_, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Help,
                        QMessageBox::No));
}

// Esc gives Cancel, not No, so the caller can tell a dismissed question from a refusal. The box
// also has a Help button, which Ask handles itself.
velarn::Answer TQtPrompts::AskYesNoCancel(const std::string& text) {
    return ToAnswer(Ask(
        parent_, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel | QMessageBox::Help,
        QMessageBox::Cancel));
}

std::optional<std::string> TQtPrompts::InputText(const std::string& caption,
                                                 const std::string& prompt,
                                                 const std::string& initial) {
    QInputDialog dialog(parent_);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(Q(caption));
    dialog.setLabelText(Q(prompt));
    dialog.setTextValue(Q(initial));
    // A dismissed dialog gives nullopt, which differs from an accepted empty text.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
}

void TQtPrompts::ShowInformation(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Information, Q(caption), Q(text), QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
