/*
 * Keeps the result fields split between two lists, so that a field code sits in one or the other.
 * OpenFormatLists makes the split from a stored code string, the move functions then change the
 * lists in place, and FieldCodeString turns the selected codes back into text. The codes and flags
 * of a list are parallel vectors, so every step has to change both.
 */
#include "core/settings/format_fields.h"

#include <algorithm>

#include "core/results/result_fields.h"
#include "core/survey/survey_model.h"

namespace velarn {

namespace {

bool ValidCode(int code) {
    return code >= 1 && code <= kResultFieldCount;
}

// Elements of a vector<bool> are proxies, not real bools, so the flags need the static
// vector<bool>::swap where the codes use std::swap.
void SwapItems(FieldListItems& list, int a, int b) {
    std::swap(list.codes[static_cast<std::size_t>(a)], list.codes[static_cast<std::size_t>(b)]);
    std::vector<bool>::swap(list.selected[static_cast<std::size_t>(a)],
                            list.selected[static_cast<std::size_t>(b)]);
}

}  // namespace

FormatLists OpenFormatLists(std::string_view dataFormat) {
    const OutputFieldList parsed = ParseOutputFieldList(dataFormat);
    FormatLists lists;
    lists.spaceDelimited = parsed.spaceDelimited;
    bool taken[kResultFieldCount + 1] = {};
    for (int i = 0; i < parsed.count; ++i) {
        const int code = parsed.codes[static_cast<std::size_t>(i)];
        // ValidCode has to come first, as it keeps the index into taken in bounds. Codes 5, 3, 5
        // give 5, 3 as selected.
        if (!ValidCode(code) || taken[code]) continue;
        taken[code] = true;
        lists.selected.codes.push_back(code);
    }
    for (int code = 1; code <= kResultFieldCount; ++code)
        if (!taken[code]) lists.available.codes.push_back(code);
    lists.available.selected.assign(lists.available.codes.size(), false);
    lists.selected.selected.assign(lists.selected.codes.size(), false);
    return lists;
}

std::string FieldListTitle(int code, bool miningMode) {
    const std::string& title = ResultFieldTitle(code, miningMode);
    const auto first = title.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const auto last = title.find_last_not_of(' ');
    return title.substr(first, last - first + 1);
}

void MoveSelectedItems(FieldListItems& from, FieldListItems& to) {
    FieldListItems kept;
    for (int i = 0; i < from.Count(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        FieldListItems& target = from.selected[at] ? to : kept;
        target.codes.push_back(from.codes[at]);
        target.selected.push_back(false);
    }
    std::fill(to.selected.begin(), to.selected.end(), false);
    from = std::move(kept);
}

int MoveSelectedUp(FieldListItems& list) {
    int last = -1;
    // Going downwards keeps a block together: 4 7 9 with 7 and 9 selected becomes 7 4 9, then 7 9
    // 4, and 1 is returned.
    for (int i = 1; i < list.Count(); ++i) {
        if (!list.selected[static_cast<std::size_t>(i)]) continue;
        SwapItems(list, i - 1, i);
        last = i - 1;
    }
    return last;
}

int MoveSelectedDown(FieldListItems& list) {
    int last = -1;
    // Starts at the bottom for the same reason: 4 7 9 with 4 and 7 selected becomes 4 9 7, then 9
    // 4 7. With fewer than two items the loop does not run.
    for (int i = list.Count() - 2; i >= 0; --i) {
        if (!list.selected[static_cast<std::size_t>(i)]) continue;
        SwapItems(list, i, i + 1);
        last = i + 1;
    }
    return last;
}

FormatButtons AvailableClickButtons() {
    return FormatButtons{true, false, false, false};
}

FormatButtons SelectedClickButtons(int currentIndex, int count) {
    FormatButtons buttons{false, true, false, false};
    if (currentIndex >= 0 && currentIndex < count) {
        buttons.moveUp = currentIndex != 0;
        buttons.moveDown = currentIndex != count - 1;
    }
    return buttons;
}

std::string FieldCodeString(const std::vector<int>& codes, bool spaceDelimited) {
    std::string text;
    for (int code : codes) {
        if (!ValidCode(code)) continue;
        // Tests the text and not the position, so a dropped first code leaves no leading
        // separator.
        if (!text.empty()) text += spaceDelimited ? " " : ", ";
        text += '!';
        text += std::to_string(code);
    }
    return text;
}

}  // namespace velarn
