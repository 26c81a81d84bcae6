#pragma once
// The lists of the output field selection ("Format Wizard"): which fields a
// field-code string selects and which stay available, the block rules of
// Add, Remove, Move Up and Move Down, the buttons each state enables, and
// the code string the selection gives back. Items are field codes 1 to 26.

#include <string>
#include <string_view>
#include <vector>

namespace velarn {

// One list of the dialog: field codes in list order and which are selected.
struct FieldListItems {
    std::vector<int> codes;
    std::vector<bool> selected;  // same length as codes

    int Count() const { return static_cast<int>(codes.size()); }
};

struct FormatLists {
    FieldListItems available;
    FieldListItems selected;
    bool spaceDelimited = true;
};

// The lists for a field-code string: the codes of the string in its order
// (codes outside 1 to 26 dropped, a code given again left out), the other
// fields available in code order, nothing selected. The delimiter is a blank
// when the first code is followed by a blank, or when there is no code.
FormatLists OpenFormatLists(std::string_view dataFormat);

// The title a list shows for `code`: the result field title without the
// blanks around it.
std::string FieldListTitle(int code, bool miningMode);

// Add and Remove: the selected items of `from`, top to bottom, appended to
// `to`; they leave `from`. Nothing stays selected in either list.
void MoveSelectedItems(FieldListItems& from, FieldListItems& to);

// Move Up: for positions 1 to count - 1, a selected item changes places with
// the one above it (selection travels with each item). A block moves up
// together; a selected item at the top stays and the one below passes it.
// Returns the position of the last item moved, or -1 when none moved.
int MoveSelectedUp(FieldListItems& list);
// Move Down: the mirror image, positions count - 2 down to 0.
int MoveSelectedDown(FieldListItems& list);

// Enabled state of the dialog's four buttons.
struct FormatButtons {
    bool add = false;
    bool remove = false;
    bool moveUp = false;
    bool moveDown = false;
    bool operator==(const FormatButtons&) const = default;
};
// After a click in the available list.
FormatButtons AvailableClickButtons();
// After a click in the selected list: Remove, and Move Up / Move Down by the
// current item's place (-1: no current item).
FormatButtons SelectedClickButtons(int currentIndex, int count);

// "!c" for each code in order, separated by " " or ", ". Codes outside 1 to
// 26 are left out.
std::string FieldCodeString(const std::vector<int>& codes, bool spaceDelimited);

}  // namespace velarn
