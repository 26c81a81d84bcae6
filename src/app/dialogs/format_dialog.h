#pragma once
// "Select desired result fields": the Format Wizard of the setup dialog.
// It reads the setup dialog's field-code edit, lets the user pick and order
// fields by name, and writes the code string back into that edit. The list
// rules are core's (core/settings/format_fields.h).

#include <QDialog>

#include <functional>

#include "core/settings/format_fields.h"

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

class TFormatDialog : public QDialog {
    Q_OBJECT
public:
    // `dataFormat`: the owner's field-code edit, read on opening and written on
    // OK, after which `modified` tells the owner. `miningMode`: which title set
    // the lists show (the setting in memory).
    TFormatDialog(QWidget& owner, QLineEdit& dataFormat, bool miningMode,
                  std::function<void()> modified);

    QListWidget* AvailableListBox = nullptr;
    QListWidget* SelectedListBox = nullptr;
    QPushButton* AddButton = nullptr;
    QPushButton* RemoveButton = nullptr;
    QPushButton* MoveUpButton = nullptr;
    QPushButton* MoveDownButton = nullptr;
    QRadioButton* SpaceRadio = nullptr;
    QRadioButton* CommaRadio = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;
    QPushButton* HelpButton = nullptr;

    void AvailableListBoxClick();
    void SelectedListBoxClick();
    void AddButtonClick();
    void RemoveButtonClick();
    void MoveUpButtonClick();
    void MoveDownButtonClick();
    void OKButtonClick();

private:
    void FormCreate();
    void Show(QListWidget* box, const velarn::FieldListItems& items);
    void TakeSelection(QListWidget* box, velarn::FieldListItems& items) const;
    void SetButtons(const velarn::FormatButtons& buttons);
    void Move(bool up);

    QLineEdit& dataFormat_;
    std::function<void()> modified_;
    bool miningMode_;
    velarn::FormatLists lists_;
    bool updating_ = false;
};
