#include "core/survey/sliding_array.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using velarn::SlidingArray;

std::vector<int> Contents(const SlidingArray<int>& a) { return {a.begin(), a.end()}; }

// Erases and inserts anywhere, against a plain vector doing the same.
TEST(SlidingArray, KeepsTheOrderOfAVectorThroughErasesAndInserts) {
    std::vector<int> model(200);
    for (int i = 0; i < 200; ++i) model[static_cast<std::size_t>(i)] = i;
    SlidingArray<int> a = std::vector<int>(model);
    std::mt19937 random(7);
    int next = 1000;
    for (int step = 0; step < 2000; ++step) {
        const auto at = static_cast<std::ptrdiff_t>(random() % (model.size() + 1));
        if (random() % 2 == 0 && at < static_cast<std::ptrdiff_t>(model.size())) {
            model.erase(model.begin() + at);
            const int* after = a.erase(a.begin() + at);
            EXPECT_EQ(after - a.begin(), at);
        } else {
            model.insert(model.begin() + at, next);
            const int* placed = a.insert(a.begin() + at, next);
            EXPECT_EQ(placed - a.begin(), at);
            ++next;
        }
        ASSERT_EQ(Contents(a), model) << "after step " << step;
    }
    a.push_back(-1);
    a.resize(a.size() + 2);
    model.push_back(-1);
    model.resize(model.size() + 2);
    EXPECT_EQ(Contents(a), model);
    EXPECT_EQ(a.front(), model.front());
    a.clear();
    EXPECT_TRUE(a.empty());
}

// The point of the array: a change near the start moves what is before it,
// and an undone deletion goes back into the room it left.
TEST(SlidingArray, AChangeNearTheStartMovesOnlyWhatIsBeforeIt) {
    std::vector<int> values(1000);
    for (int i = 0; i < 1000; ++i) values[static_cast<std::size_t>(i)] = i;
    SlidingArray<int> a = std::move(values);
    const int* last = &a.back();
    a.erase(a.begin() + 3);
    EXPECT_EQ(&a.back(), last);  // the 996 after it stayed where they were
    EXPECT_EQ(a[3], 4);
    EXPECT_EQ(a[0], 0);
    const int* first = a.data();
    a.insert(a.begin() + 3, 3);  // the undo
    EXPECT_EQ(a.data(), first - 1);
    EXPECT_EQ(&a.back(), last);
    EXPECT_EQ(a.size(), 1000u);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(a[static_cast<std::size_t>(i)], i);
}

// Inserting one of its own elements copies it before anything moves.
TEST(SlidingArray, InsertsACopyOfItsOwnElement) {
    SlidingArray<int> a = std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7};
    a.erase(a.begin());
    a.insert(a.begin() + 2, a[0]);
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 1, 3, 4, 5, 6, 7}));
    a.insert(a.begin() + 6, a.back());
    EXPECT_EQ(Contents(a), (std::vector<int>{1, 2, 1, 3, 4, 5, 7, 6, 7}));
}

}  // namespace
