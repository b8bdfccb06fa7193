#pragma once
// The intrusive free and active lists of the scene modules' fixed pools:
// records with prev and next links, heads kept by their module.
#include <cstring>

// Chains records 0..n-1 into a list in index order; returns its head.
template <class T>
T* pool_chain(T* records, int n) {
  for (int i = 0; i < n; ++i) {
    records[i].prev = i > 0 ? &records[i - 1] : nullptr;
    records[i].next = i + 1 < n ? &records[i + 1] : nullptr;
  }
  return n > 0 ? &records[0] : nullptr;
}

// A record with no predecessor moves the head only when it is the head, so
// unlinking one that is on no list leaves the list alone.
template <class T>
void pool_unlink(T** head, T* r) {
  if (r->prev)
    r->prev->next = r->next;
  else if (*head == r)
    *head = r->next;
  if (r->next) r->next->prev = r->prev;
  r->prev = r->next = nullptr;
}

template <class T>
void pool_push_head(T** head, T* r) {
  r->prev = nullptr;
  r->next = *head;
  if (*head) (*head)->prev = r;
  *head = r;
}

// Takes the free list's head, cleared, onto the head of the active list;
// null when the pool is empty.
template <class T>
T* pool_take(T** free_head, T** active_head) {
  T* r = *free_head;
  if (!r) return nullptr;
  pool_unlink(free_head, r);
  std::memset(static_cast<void*>(r), 0, sizeof *r);
  pool_push_head(active_head, r);
  return r;
}

// Moves a record from the active list to the head of the free list.
template <class T>
void pool_release(T** active_head, T** free_head, T* r) {
  pool_unlink(active_head, r);
  pool_push_head(free_head, r);
}
