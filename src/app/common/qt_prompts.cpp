#include "app/common/qt_prompts.h"

#include <QInputDialog>
#include <QMessageBox>

#include "app/common/qt_text.h"
#include "core/common/messages.h"

namespace {

// A box whose text and captions come from the string table. Help has no help
// file behind it here, so it answers like any other button the caller does
// not treat as Yes or No.
QMessageBox::StandardButton Ask(QWidget* parent, const std::string& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton escape) {
    QMessageBox box(QMessageBox::Warning, Q(velarn::Message(velarn::kMsgConfirm)), Q(text), buttons,
                    parent);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(escape);
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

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

bool TQtPrompts::AskYesNo(const std::string& text) {
    return Ask(parent_, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

velarn::Answer TQtPrompts::AskYesNoHelp(const std::string& text) {
    return ToAnswer(Ask(parent_, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Help,
                        QMessageBox::No));
}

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
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue().toStdString();
}

void TQtPrompts::ShowInformation(const std::string& caption, const std::string& text) {
    QMessageBox box(QMessageBox::Information, Q(caption), Q(text), QMessageBox::Ok, parent_);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
