/*
 * Lets the user move fields between an available and a selected list, order them, and turn the
 * result into a code string. lists_ is the working copy and the two list boxes are views of it: an
 * action first copies the highlighted rows into lists_, lets the core functions change it, then
 * rebuilds the boxes with Show(). The updating_ flag silences the selection handlers while code,
 * not the user, changes a box. The owner's edit is read once at construction and written only by
 * OK, so Cancel leaves it as it was.
 */
#include "app/dialogs/format_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <utility>

// Keeps a reference to dataFormat, which must therefore outlive the dialog. The signals are
// connected before FormCreate() fills the boxes; updating_ keeps that filling from reaching the
// click handlers.
TFormatDialog::TFormatDialog(QWidget& owner, QLineEdit& dataFormat, bool miningMode,
                             std::function<void()> modified)
    : QDialog(&owner), dataFormat_(dataFormat), modified_(std::move(modified)), miningMode_(miningMode) {
    setWindowTitle(tr("Select desired result fields"));
    setModal(true);

    auto makeList = [this](const char* name) {
        auto* list = new QListWidget(this);
        list->setObjectName(QString::fromLatin1(name));
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setMinimumSize(150, 300);
        return list;
    };
    auto makeButton = [this](const char* caption, const char* name) {
        auto* button = new QPushButton(tr(caption), this);
        button->setObjectName(QString::fromLatin1(name));
        // QDialog makes push buttons auto-default, so a focused one would take over the Enter key.
        // Switching that off leaves Enter to OK, the button made default below.
        button->setAutoDefault(false);
        return button;
    };
    AvailableListBox = makeList("AvailableListBox");
    SelectedListBox = makeList("SelectedListBox");
    AddButton = makeButton("Add ->", "AddButton");
    RemoveButton = makeButton("<- Remove", "RemoveButton");
    MoveUpButton = makeButton("Move Up", "MoveUpButton");
    MoveDownButton = makeButton("Move Down", "MoveDownButton");
    SpaceRadio = new QRadioButton(tr("Space delimited"), this);
    SpaceRadio->setObjectName(QStringLiteral("SpaceRadio"));
    CommaRadio = new QRadioButton(tr("Comma delimited"), this);
    CommaRadio->setObjectName(QStringLiteral("CommaRadio"));
    OKButton = makeButton("OK", "OKButton");
    OKButton->setDefault(true);
    CancelButton = makeButton("Cancel", "CancelButton");
    HelpButton = makeButton("Help", "HelpButton");

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(tr("Available fields"), this), 0, 0);
    grid->addWidget(new QLabel(tr("Selected fields"), this), 0, 2);
    grid->addWidget(AvailableListBox, 1, 0);
    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    middle->addWidget(AddButton);
    middle->addWidget(RemoveButton);
    middle->addStretch(1);
    grid->addLayout(middle, 1, 1);
    grid->addWidget(SelectedListBox, 1, 2);
    auto* moves = new QVBoxLayout;
    moves->addStretch(1);
    moves->addWidget(MoveUpButton);
    moves->addWidget(MoveDownButton);
    moves->addStretch(1);
    grid->addLayout(moves, 1, 3);
    auto* delimiters = new QHBoxLayout;
    delimiters->addWidget(SpaceRadio);
    delimiters->addWidget(CommaRadio);
    delimiters->addStretch(1);
    grid->addLayout(delimiters, 2, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    buttons->addWidget(HelpButton);
    grid->addLayout(buttons, 3, 0, 1, 4);

    connect(AvailableListBox, &QListWidget::itemSelectionChanged, this, [this] {
        if (!updating_) AvailableListBoxClick();
    });
    connect(SelectedListBox, &QListWidget::itemSelectionChanged, this, [this] {
        if (!updating_) SelectedListBoxClick();
    });
    // The current row can move while the selection stays the same, for example with Ctrl and an
    // arrow key, and the move buttons depend on that row. With nothing selected the change is
    // ignored, so it does not clear the other list's selection.
    connect(SelectedListBox, &QListWidget::currentRowChanged, this, [this] {
        if (!updating_ && !SelectedListBox->selectedItems().isEmpty()) SelectedListBoxClick();
    });
    connect(AddButton, &QPushButton::clicked, this, &TFormatDialog::AddButtonClick);
    connect(RemoveButton, &QPushButton::clicked, this, &TFormatDialog::RemoveButtonClick);
    connect(MoveUpButton, &QPushButton::clicked, this, &TFormatDialog::MoveUpButtonClick);
    connect(MoveDownButton, &QPushButton::clicked, this, &TFormatDialog::MoveDownButtonClick);
    connect(OKButton, &QPushButton::clicked, this, &TFormatDialog::OKButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
    // Help has nothing to show; the button is there and does nothing.

    FormCreate();
}

void TFormatDialog::FormCreate() {
    lists_ = velarn::OpenFormatLists(dataFormat_.text().toStdString());
    Show(AvailableListBox, lists_.available);
    Show(SelectedListBox, lists_.selected);
    (lists_.spaceDelimited ? SpaceRadio : CommaRadio)->setChecked(true);
    SetButtons({});
}

// Rebuilds a box from its model list, row i showing items.codes[i]. Clearing and selecting both
// emit signals, so updating_ is held for the whole rebuild. It ends as false whatever it was
// before, so a caller that needs it afterwards must set it again.
void TFormatDialog::Show(QListWidget* box, const velarn::FieldListItems& items) {
    updating_ = true;
    box->clear();
    for (int i = 0; i < items.Count(); ++i) {
        const int code = items.codes[static_cast<std::size_t>(i)];
        auto* item =
            new QListWidgetItem(QString::fromStdString(velarn::FieldListTitle(code, miningMode_)));
        item->setData(Qt::UserRole, code);
        box->addItem(item);
        // Must follow addItem(): an item that is not yet in a list widget ignores setSelected().
        item->setSelected(items.selected[static_cast<std::size_t>(i)]);
    }
    updating_ = false;
}

// The reverse of Show() for the highlighting only. It has to run before the model list is changed,
// while row i of the box still stands for entry i; the double bound keeps the index inside both.
void TFormatDialog::TakeSelection(QListWidget* box, velarn::FieldListItems& items) const {
    for (int i = 0; i < box->count() && i < items.Count(); ++i)
        items.selected[static_cast<std::size_t>(i)] = box->item(i)->isSelected();
}

void TFormatDialog::SetButtons(const velarn::FormatButtons& buttons) {
    AddButton->setEnabled(buttons.add);
    RemoveButton->setEnabled(buttons.remove);
    MoveUpButton->setEnabled(buttons.moveUp);
    MoveDownButton->setEnabled(buttons.moveDown);
}

// Only one box holds a selection at a time. Without updating_, clearing the other box would call
// SelectedListBoxClick(), which would clear the selection just made here. Only Add and Remove are
// set; the move buttons keep their state.
void TFormatDialog::AvailableListBoxClick() {
    updating_ = true;
    SelectedListBox->clearSelection();
    updating_ = false;
    const velarn::FormatButtons clicked = velarn::AvailableClickButtons();
    AddButton->setEnabled(clicked.add);
    RemoveButton->setEnabled(clicked.remove);
}

void TFormatDialog::SelectedListBoxClick() {
    updating_ = true;
    AvailableListBox->clearSelection();
    updating_ = false;
    SetButtons(
        velarn::SelectedClickButtons(SelectedListBox->currentRow(), SelectedListBox->count()));
}

// The order matters: read the highlighting, move the fields in lists_, then redraw both boxes,
// since both lists may have changed.
void TFormatDialog::AddButtonClick() {
    TakeSelection(AvailableListBox, lists_.available);
    velarn::MoveSelectedItems(lists_.available, lists_.selected);
    Show(AvailableListBox, lists_.available);
    Show(SelectedListBox, lists_.selected);
    AddButton->setEnabled(false);
}

void TFormatDialog::RemoveButtonClick() {
    TakeSelection(SelectedListBox, lists_.selected);
    velarn::MoveSelectedItems(lists_.selected, lists_.available);
    Show(AvailableListBox, lists_.available);
    Show(SelectedListBox, lists_.selected);
    RemoveButton->setEnabled(false);
}

// The core function returns the row to make current, or a negative number to keep the previous
// one. From row 2, a result of 1 makes row 1 current, while -1 leaves it at 2.
void TFormatDialog::Move(bool up) {
    TakeSelection(SelectedListBox, lists_.selected);
    // Read before Show(), which clears the box and loses its current row.
    const int previous = SelectedListBox->currentRow();
    const int moved =
        up ? velarn::MoveSelectedUp(lists_.selected) : velarn::MoveSelectedDown(lists_.selected);
    Show(SelectedListBox, lists_.selected);
    updating_ = true;
    const int current = moved >= 0 ? moved : previous;
    // NoUpdate moves the current row without touching the selection that Show() has just restored.
    // A fallback of -1, when there was no current row either, is skipped.
    if (current >= 0) SelectedListBox->setCurrentRow(current, QItemSelectionModel::NoUpdate);
    updating_ = false;
    SetButtons(velarn::SelectedClickButtons(current, SelectedListBox->count()));
}

void TFormatDialog::MoveUpButtonClick() {
    Move(true);
}

void TFormatDialog::MoveDownButtonClick() {
    Move(false);
}

// The text is written before modified_() runs, so the owner finds the new codes in its edit, and
// the dialog closes last. modified_ must hold a function, as calling an empty std::function
// throws.
void TFormatDialog::OKButtonClick() {
    const std::string codes =
        velarn::FieldCodeString(lists_.selected.codes, SpaceRadio->isChecked());
    dataFormat_.setText(QString::fromStdString(codes));
    modified_();
    accept();
}
