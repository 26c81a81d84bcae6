/*
 * Edits lie in one vector cut by a cursor: entries below position are applied, and those from
 * position up to top wait for redo. Undo and Redo move only the cursor and hand out pointers into
 * the stored entries, while Push cuts the redo tail.
 */
#include "core/survey/undo_stack.h"

#include <cstring>

namespace velarn {

int32_t UndoStack::Push(int32_t kind, int32_t index, const void* payload, int32_t payloadLength) {
    // With three entries and position 1, entries 1 and 2 are dropped here.
    entries.resize(static_cast<std::size_t>(position));
    Entry entry;
    entry.kind = kind;
    entry.index = index;
    if (payload != nullptr && payloadLength > 0) {
        entry.payload.resize(static_cast<std::size_t>(payloadLength));
        std::memcpy(entry.payload.data(), payload, entry.payload.size());
    }
    entries.push_back(std::move(entry));
    top = position = static_cast<int32_t>(entries.size());
    return position;
}

UndoStep UndoStack::View(const Entry& entry) {
    return {entry.kind, entry.index, entry.payload.data(),
            static_cast<int32_t>(entry.payload.size())};
}

bool UndoStack::Undo(UndoStep& step) {
    if (position == 0) return false;
    --position;
    step = View(entries[static_cast<std::size_t>(position)]);
    return true;
}

bool UndoStack::Redo(UndoStep& step) {
    if (position == top) return false;
    step = View(entries[static_cast<std::size_t>(position)]);
    ++position;
    return true;
}

std::size_t UndoStack::MemoryBytes() const {
    std::size_t bytes = entries.capacity() * sizeof(Entry);
    for (const Entry& entry : entries) bytes += entry.payload.capacity();
    return bytes;
}

void UndoStack::Clear() {
    entries.clear();
    // clear() alone keeps the capacity, which MemoryBytes would still count.
    entries.shrink_to_fit();
    top = position = 0;
}

}  // namespace velarn
