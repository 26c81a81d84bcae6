#pragma once
// The one undo stack of the program: point edits and shot deletions, each
// with a copy of what it needs to be taken back or done again.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velarn {

// Entry kinds.
inline constexpr int32_t kUndoPointEdit = 1;
inline constexpr int32_t kUndoShotDeletion = 2;

// What Undo and Redo hand out. The payload stays owned by the stack and is
// valid until the next Push or Clear.
struct UndoStep {
    int32_t kind = 0;
    int32_t index = 0;
    const uint8_t* payload = nullptr;
    int32_t payloadLength = 0;
};

class UndoStack {
public:
    // Drops the entries not applied (the redo tail), appends a copy of the
    // payload and returns the new position.
    int32_t Push(int32_t kind, int32_t index, const void* payload, int32_t payloadLength);
    // Steps back over the last applied entry; false when there is none.
    bool Undo(UndoStep& step);
    // Applies the next undone entry again; false when there is none.
    bool Redo(UndoStep& step);
    bool CanUndo() const { return position != 0; }
    bool CanRedo() const { return position != top; }
    void Clear();

    int32_t Top() const { return top; }
    int32_t Position() const { return position; }
    // Heap bytes held: the entries and their payloads (a deletion keeps one
    // shot, a point edit its old and new values, never the survey).
    std::size_t MemoryBytes() const;

private:
    struct Entry {
        int32_t kind = 0;
        int32_t index = 0;
        std::vector<uint8_t> payload;
    };
    static UndoStep View(const Entry& entry);

    int32_t top = 0;
    int32_t position = 0;  // entries [0, position) are applied
    std::vector<Entry> entries;
};

}  // namespace velarn
