// The output field selection lists: opening from a code string, Add and
// Remove, the block rules of Move Up and Move Down, the buttons, and the
// string OK gives back.

#include "core/settings/format_fields.h"

#include <gtest/gtest.h>

namespace velarn {
namespace {

// Lists are written as their codes, a selected item starred ("3 1* 2* 4").
FieldListItems Items(std::vector<int> codes, std::vector<int> selectedPositions = {}) {
    // selectedPositions are zero-based indexes into codes, not codes: Items({8, 9, 10, 13}, {0, 2,
    // 3}) marks 8, 10 and 13. The flags are sized to match codes first, since the loop writes by
    // index.
    FieldListItems items;
    items.codes = std::move(codes);
    items.selected.assign(items.codes.size(), false);
    for (int p : selectedPositions) items.selected[static_cast<std::size_t>(p)] = true;
    return items;
}

std::string Show(const FieldListItems& items) {
    std::string text;
    for (int i = 0; i < items.Count(); ++i) {
        if (i > 0) text += ' ';
        text += std::to_string(items.codes[static_cast<std::size_t>(i)]);
        if (items.selected[static_cast<std::size_t>(i)]) text += '*';
    }
    return text;
}

TEST(OpenFormatLists, MiningDefaultSelectsItsNineFieldsInOrder) {
    const FormatLists lists = OpenFormatLists("!1 !2 !3 !4 !5 !6 !7 !11 !12");
    EXPECT_EQ(lists.selected.codes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 11, 12}));
    // Fields run from 1 to 26, so nine selected leave 17, still in ascending order.
    std::vector<int> rest = {8, 9, 10};
    for (int c = 13; c <= 26; ++c) rest.push_back(c);
    EXPECT_EQ(lists.available.codes, rest);
    EXPECT_EQ(lists.available.Count(), 17);
    EXPECT_TRUE(lists.spaceDelimited);
    EXPECT_EQ(Show(lists.selected).find('*'), std::string::npos);
}

struct DelimiterCase {
    const char* name;
    const char* text;
    std::vector<int> selected;
    bool space;
};
class OpenDelimiterTest : public ::testing::TestWithParam<DelimiterCase> {};

TEST_P(OpenDelimiterTest, ListsAndDelimiter) {
    const FormatLists lists = OpenFormatLists(GetParam().text);
    EXPECT_EQ(lists.selected.codes, GetParam().selected);
    EXPECT_EQ(lists.spaceDelimited, GetParam().space);
    // The lists split the 26 fields between them, also when the text holds a dropped or repeated
    // code: "!4 !7 !4" gives 2 selected and 24 available.
    EXPECT_EQ(lists.available.Count() + lists.selected.Count(), 26);
}

// "!5" and the empty text both lack a delimiter, yet they differ: a lone code counts as comma
// style, an empty text as space style.
INSTANTIATE_TEST_SUITE_P(
    Strings, OpenDelimiterTest,
    ::testing::Values(DelimiterCase{"CommaPair", "!3,!2", {3, 2}, false},
                      DelimiterCase{"SingleCodeAlone", "!5", {5}, false},
                      DelimiterCase{"Empty", "", {}, true},
                      DelimiterCase{"CodeOutOfRangeDropped", "!2 !27 !0 !6", {2, 6}, true},
                      DelimiterCase{"RepeatListedOnce", "!4 !7 !4", {4, 7}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FieldListTitle, TrimmedTitleOfEitherSet) {
    EXPECT_EQ(FieldListTitle(5, true), "Elevat.");
    EXPECT_EQ(FieldListTitle(5, false), "TVD");
    EXPECT_EQ(FieldListTitle(6, false), "Incl.");
    EXPECT_EQ(FieldListTitle(26, true), "Mag-Z");
}

// Available starts as 4 to 26, so the last two entries after the move are 26 and 2: a returned
// field is appended, not sorted back in by code.
TEST(MoveSelectedItems, RemovedFieldGoesToTheEndOfTheAvailableList) {
    FormatLists lists = OpenFormatLists("!1 !2 !3");
    lists.selected.selected[1] = true;  // Depth
    MoveSelectedItems(lists.selected, lists.available);
    EXPECT_EQ(Show(lists.selected), "1 3");
    EXPECT_EQ(lists.available.codes.back(), 2);
    EXPECT_EQ(lists.available.codes[lists.available.codes.size() - 2], 26);
}

// Moved items arrive unselected, and the mark that 2 had in the target list is cleared as well,
// which is why the second result has no star.
TEST(MoveSelectedItems, AddTakesSelectedFromTopToBottom) {
    FieldListItems available = Items({8, 9, 10, 13}, {0, 2, 3});
    FieldListItems selected = Items({1, 2}, {1});
    MoveSelectedItems(available, selected);
    EXPECT_EQ(Show(available), "9");
    EXPECT_EQ(Show(selected), "1 2 8 10 13");
}

struct MoveCase {
    const char* name;
    bool up;
    std::vector<int> selectedPositions;
    const char* after;
    int current;
};
class MoveBlockTest : public ::testing::TestWithParam<MoveCase> {};

TEST_P(MoveBlockTest, FollowsTheBlockRule) {
    FieldListItems list = Items({1, 2, 3, 4}, GetParam().selectedPositions);
    const int current = GetParam().up ? MoveSelectedUp(list) : MoveSelectedDown(list);
    EXPECT_EQ(Show(list), GetParam().after);
    EXPECT_EQ(current, GetParam().current);
}

// The results fit swapping one item at a time, from the top for up and from the bottom for down,
// with an item at the edge staying put. FirstTwoUpExchange: 1 is at the top and stays, then 2
// swaps with it, giving 2* 1* 3 4. The returned index is where the last swapped item landed, so
// SplitSelectionUp gives 2, the new place of 4; -1 means nothing moved.
INSTANTIATE_TEST_SUITE_P(
    Blocks, MoveBlockTest,
    ::testing::Values(MoveCase{"FirstTwoDown", false, {0, 1}, "3 1* 2* 4", 1},
                      MoveCase{"FirstTwoUpExchange", true, {0, 1}, "2* 1* 3 4", 0},
                      MoveCase{"MiddleBlockUp", true, {1, 2}, "2* 3* 1 4", 1},
                      MoveCase{"MiddleBlockDown", false, {1, 2}, "1 4 2* 3*", 2},
                      MoveCase{"LastTwoDownExchange", false, {2, 3}, "1 2 4* 3*", 3},
                      MoveCase{"TopAloneStays", true, {0}, "1* 2 3 4", -1},
                      MoveCase{"BottomAloneStays", false, {3}, "1 2 3 4*", -1},
                      MoveCase{"SplitSelectionUp", true, {1, 3}, "2* 1 4* 3", 2},
                      MoveCase{"NothingSelected", true, {}, "1 2 3 4", -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The third flag goes off at index 0 and the fourth at the last index, so a one-item list or index
// -1 leaves both off.
TEST(FormatButtons, SelectedListEnablesMovesByTheCurrentItem) {
    EXPECT_EQ(AvailableClickButtons(), (FormatButtons{true, false, false, false}));
    EXPECT_EQ(SelectedClickButtons(0, 3), (FormatButtons{false, true, false, true}));
    EXPECT_EQ(SelectedClickButtons(1, 3), (FormatButtons{false, true, true, true}));
    EXPECT_EQ(SelectedClickButtons(2, 3), (FormatButtons{false, true, true, false}));
    EXPECT_EQ(SelectedClickButtons(-1, 3), (FormatButtons{false, true, false, false}));
    EXPECT_EQ(SelectedClickButtons(0, 1), (FormatButtons{false, true, false, false}));
}

// Comma style writes a blank after the comma. Codes outside 1 to 26 are left out without a stray
// delimiter, as {0, 5, 27} gives "!5".
TEST(FieldCodeString, DelimitersAndEmptyList) {
    EXPECT_EQ(FieldCodeString({3, 2}, false), "!3, !2");
    EXPECT_EQ(FieldCodeString({2, 6, 7}, true), "!2 !6 !7");
    EXPECT_EQ(FieldCodeString({}, true), "");
    EXPECT_EQ(FieldCodeString({0, 5, 27}, true), "!5");
}

TEST(FieldCodeString, OpeningAndWritingBackKeepsTheString) {
    for (const char* text : {"!1 !2 !3 !4 !5 !6 !7 !11 !12", "!2, !6, !7", "!26"}) {
        const FormatLists lists = OpenFormatLists(text);
        const std::string back = FieldCodeString(lists.selected.codes, lists.spaceDelimited);
        // Compares the codes after a second opening, so delimiter spacing may differ without
        // failing the test.
        EXPECT_EQ(OpenFormatLists(back).selected.codes, lists.selected.codes) << text;
    }
}

}  // namespace
}  // namespace velarn
