// A circular doubly-linked list threaded through the records it links (the head is a
// node of its own). Records find themselves from their link with RecordFromLink.
#pragma once

#include <cstddef>

struct ListEntry {
  ListEntry* next;
  ListEntry* prev;
};

inline void ListInit(ListEntry* head) { head->next = head->prev = head; }
inline bool ListEmpty(const ListEntry* head) { return head->next == head; }

inline void ListAppend(ListEntry* head, ListEntry* entry) {
  entry->prev = head->prev;
  entry->next = head;
  head->prev->next = entry;
  head->prev = entry;
}

inline void ListRemove(ListEntry* entry) {
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  entry->next = entry->prev = entry;
}

// The record of type T whose member `link` at `linkOffset` is `entry`.
template <typename T>
T* RecordFromLink(ListEntry* entry, std::size_t linkOffset) {
  return reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(entry) - linkOffset);
}
