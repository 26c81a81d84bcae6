#pragma once
// "Select desired result fields": the Format Wizard of the setup dialog.
// It reads the setup dialog's field-code edit, lets the user pick and order
// fields by name, and writes the code string back into that edit. The list
// rules are core's (core/format_fields.h).

#include <QDialog>

#include "core/format_fields.h"

class QListWidget;
class QPushButton;
class QRadioButton;
class TSetupDialog;

class TFormatDialog : public QDialog {
    Q_OBJECT
public:
    // `miningMode`: which title set the lists show (the setting in memory).
    TFormatDialog(TSetupDialog& owner, bool miningMode);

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

    TSetupDialog& owner_;
    bool miningMode_;
    velarn::FormatLists lists_;
    bool updating_ = false;
};
