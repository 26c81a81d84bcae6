/*
 * Checks the undo stack as a list of entries with a position in it: an undo hands back the entry
 * below the position and moves down, a redo hands back the one above and moves up, and a push
 * writes at the position. Each test builds its own stack, so nothing carries over between them.
 * One UndoStep is filled again by successive calls, so its fields are checked before the next
 * call.
 */
#include "core/survey/undo_stack.h"

#include <gtest/gtest.h>

#include <string>

namespace velarn {
namespace {

std::string Payload(const UndoStep& step) {
    return std::string(reinterpret_cast<const char*>(step.payload),
                       static_cast<std::size_t>(step.payloadLength));
}

TEST(UndoStack, StepsBackAndForthThroughItsEntries) {
    UndoStack stack;
    UndoStep step;
    EXPECT_FALSE(stack.CanUndo());
    EXPECT_FALSE(stack.Undo(step));
    EXPECT_FALSE(stack.Redo(step));

    EXPECT_EQ(stack.Push(1, 4, "first", 5), 1);
    EXPECT_EQ(stack.Push(2, 7, "second", 6), 2);
    EXPECT_TRUE(stack.CanUndo());
    EXPECT_FALSE(stack.CanRedo());

    ASSERT_TRUE(stack.Undo(step));
    EXPECT_EQ(step.kind, 2);
    EXPECT_EQ(step.index, 7);
    EXPECT_EQ(Payload(step), "second");
    ASSERT_TRUE(stack.Undo(step));
    EXPECT_EQ(Payload(step), "first");
    // At the bottom Undo fails without moving: the position is 0 while the top stays 2, so both
    // entries remain for Redo.
    EXPECT_FALSE(stack.Undo(step));
    EXPECT_EQ(stack.Position(), 0);
    EXPECT_EQ(stack.Top(), 2);

    ASSERT_TRUE(stack.Redo(step));
    EXPECT_EQ(step.kind, 1);
    EXPECT_EQ(step.index, 4);
    EXPECT_EQ(Payload(step), "first");
    ASSERT_TRUE(stack.Redo(step));
    EXPECT_EQ(Payload(step), "second");
    EXPECT_FALSE(stack.Redo(step));
}

TEST(UndoStack, PushAfterUndoDropsTheRedoTail) {
    UndoStack stack;
    UndoStep step;
    stack.Push(1, 0, "a", 1);
    stack.Push(1, 1, "b", 1);
    stack.Undo(step);
    // The undo has left the position at 1 of 2, so "c" takes the place of "b" as entry 2; the
    // result and the top are both 2, not 3.
    EXPECT_EQ(stack.Push(1, 2, "c", 1), 2);
    EXPECT_FALSE(stack.CanRedo());
    EXPECT_EQ(stack.Top(), 2);
    ASSERT_TRUE(stack.Undo(step));
    EXPECT_EQ(Payload(step), "c");
    ASSERT_TRUE(stack.Undo(step));
    EXPECT_EQ(Payload(step), "a");
}

TEST(UndoStack, KeepsItsOwnCopyOfThePayload) {
    UndoStack stack;
    char source[] = "before";
    stack.Push(1, 0, source, 6);
    source[0] = 'X';
    UndoStep step;
    ASSERT_TRUE(stack.Undo(step));
    EXPECT_EQ(Payload(step), "before");
}

TEST(UndoStack, ClearForgetsEverything) {
    UndoStack stack;
    UndoStep step;
    stack.Push(1, 0, "a", 1);
    stack.Push(1, 0, "b", 1);
    // The undo leaves one entry on either side of the position, so Clear has to drop both.
    stack.Undo(step);
    stack.Clear();
    EXPECT_FALSE(stack.CanUndo());
    EXPECT_FALSE(stack.CanRedo());
    EXPECT_EQ(stack.Top(), 0);
    EXPECT_FALSE(stack.Redo(step));
}

TEST(UndoStack, MemoryCountsWhatTheEntriesHold) {
    UndoStack stack;
    EXPECT_EQ(stack.MemoryBytes(), 0u);
    const std::string big(1000, 'x');
    stack.Push(2, 0, big.data(), static_cast<int32_t>(big.size()));
    stack.Push(1, 0, "ab", 2);
    EXPECT_GE(stack.MemoryBytes(), big.size() + 2);
    // The two entries hold 1002 payload bytes; the upper bound leaves under 256 bytes for whatever
    // is counted beside them.
    EXPECT_LT(stack.MemoryBytes(), big.size() + 2 + 256);
    stack.Clear();
    EXPECT_EQ(stack.MemoryBytes(), 0u);
}

}  // namespace
}  // namespace velarn
