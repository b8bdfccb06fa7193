#include "platform/semaphore.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

#include "compat/win32/windows.h"

// The Windows form of this semaphore slept on an auto-reset event that every
// newcomer reset, which could lose a wake-up meant for a waiter that had not
// yet gone to sleep, and repeated signals collapsed into one. Here the
// sleeping object counts its wake-ups (a kernel semaphore under the event's
// name), nobody resets it, and the section's lock is a kernel mutex that is
// handed on when a process dies holding it.
//
// A process that ends while holding counts (killed, or gone without its
// releases) would take them with it and leave every other user waiting for
// ever. The section therefore records, after its five words, which processes
// hold how many counts; a thread that has to wait looks for holders that have
// ended and gives their counts back.
namespace {

struct SemaphoreHolder {
  volatile int32_t pid;   // 0: a free slot
  volatile int32_t held;  // counts taken by that process and not returned
};

constexpr int kSemHolderSlots = 64;

struct SharedSection {
  SemaphoreSection head;
  SemaphoreHolder holders[kSemHolderSlots];
};
static_assert(offsetof(SharedSection, head) == 0);

// How often a waiter looks for holders that have ended.
constexpr DWORD kHolderCheckMs = 50;

}  // namespace

struct SharedSemaphore {
  HANDLE event;    // the wake-up object, "TVR_MSECT_EVT_%s"
  HANDLE mapping;  // the section, "TVR_MSECT_MMF_%s"
  SemaphoreSection* view;
  HANDLE guard;    // the section's lock, "TVR_MSECT_MTX_%s"
};

namespace {

SemaphoreHolder* holders_of(SharedSemaphore* handle) {
  return reinterpret_cast<SharedSection*>(handle->view)->holders;
}

// Counts taken (+n) or returned (-n) by this process, under the section's
// lock. A release by a process that holds fewer counts than it returns (a
// count handed from one process to another) settles the rest with other
// holders, so that no count is ever given back twice.
void note_holding(SharedSemaphore* handle, int32_t n) {
  SemaphoreHolder* h = holders_of(handle);
  const int32_t me = static_cast<int32_t>(GetCurrentProcessId());
  SemaphoreHolder* mine = nullptr;
  SemaphoreHolder* free_slot = nullptr;
  for (int i = 0; i < kSemHolderSlots; ++i) {
    if (h[i].pid == me) mine = &h[i];
    if (!free_slot && h[i].pid == 0) free_slot = &h[i];
  }
  if (n > 0) {
    // With every slot taken the count is held untracked, as before.
    SemaphoreHolder* slot = mine ? mine : free_slot;
    if (!slot) return;
    slot->pid = me;
    slot->held = slot->held + n;
    return;
  }
  int32_t owed = -n;
  auto settle = [&](SemaphoreHolder* slot) {
    int32_t take = slot->held < owed ? slot->held : owed;
    slot->held = slot->held - take;
    owed -= take;
    if (slot->held == 0) slot->pid = 0;
  };
  if (mine) settle(mine);
  for (int i = 0; i < kSemHolderSlots && owed > 0; ++i)
    if (h[i].pid != 0) settle(&h[i]);
}

// Adds n counts under the section's lock and wakes as many waiters.
void give_counts(SharedSemaphore* handle, int32_t n) {
  SemaphoreSection* s = handle->view;
  s->count = s->count + n;
  int32_t wake = n < s->waiters ? n : s->waiters;
  s->waiters = s->waiters - wake;
  if (wake > 0) ReleaseSemaphore(handle->event, wake, nullptr);
}

// Gives back, under the section's lock, the counts of holders that ended.
void reclaim_from_ended_holders(SharedSemaphore* handle) {
  SemaphoreHolder* h = holders_of(handle);
  SemaphoreSection* s = handle->view;
  for (int i = 0; i < kSemHolderSlots; ++i) {
    if (h[i].pid == 0) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(h[i].pid));
    bool ended = !process || WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    if (process) CloseHandle(process);
    if (!ended) continue;
    int32_t room = s->maximum - s->count;
    int32_t back = h[i].held < room ? h[i].held : room;
    h[i].pid = 0;
    h[i].held = 0;
    if (back > 0) give_counts(handle, back);
  }
}

constexpr LONG kMaxPendingWakeups = 0x7FFFFFFF;
// How long a joiner waits for the creator to publish the section before it
// takes the creator for dead and fills the section itself.
constexpr int kReadyWaitMs = 2000;

void object_name(char* out, size_t size, const char* format, const char* name) {
  std::snprintf(out, size, format, name);
}

void publish(SharedSemaphore* handle, int32_t initial, int32_t maximum) {
  SemaphoreSection* s = handle->view;
  s->lock = 0;
  s->waiters = 0;
  s->count = initial;
  s->maximum = maximum;
  SemaphoreHolder* h = holders_of(handle);
  for (int i = 0; i < kSemHolderSlots; ++i) {
    h[i].pid = 0;
    h[i].held = 0;
  }
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&s->ready), 1);
}

// Waits, yielding, for the creator to publish the section; false when it
// never did within the bound.
bool wait_ready(SemaphoreSection* s) {
  for (int waited = 0; waited < kReadyWaitMs; ++waited) {
    if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&s->ready), 0, 0) != 0) return true;
    Sleep(waited < 16 ? 0 : 1);
  }
  return false;
}

// Opens the kernel objects of a named or unnamed semaphore; `existed` tells
// whether the section was already there.
SharedSemaphore* open_objects(const char* name, bool* existed) {
  auto* handle = new (std::nothrow) SharedSemaphore{};
  if (!handle) return nullptr;
  char event_name[64], mapping_name[64], guard_name[64];
  if (name) {
    object_name(event_name, sizeof event_name, "TVR_MSECT_EVT_%s", name);
    object_name(mapping_name, sizeof mapping_name, "TVR_MSECT_MMF_%s", name);
    object_name(guard_name, sizeof guard_name, "TVR_MSECT_MTX_%s", name);
  }
  handle->event = CreateSemaphoreA(nullptr, 0, kMaxPendingWakeups, name ? event_name : nullptr);
  handle->guard = handle->event ? CreateMutexA(nullptr, FALSE, name ? guard_name : nullptr) : nullptr;
  if (handle->guard) {
    handle->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                         sizeof(SharedSection), name ? mapping_name : nullptr);
  }
  *existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (handle->mapping) {
    handle->view = static_cast<SemaphoreSection*>(
        MapViewOfFile(handle->mapping, FILE_MAP_WRITE, 0, 0, sizeof(SharedSection)));
  }
  if (!handle->view) {
    sem_destroy(handle);
    return nullptr;
  }
  return handle;
}

}  // namespace

SharedSemaphore* sem_create(int32_t initial, int32_t maximum, const char* name) {
  if (maximum <= 0 || initial < 0 || initial > maximum ||
      (name && std::strlen(name) > static_cast<size_t>(kSemMaxNameLength))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  SharedSemaphore* handle = open_objects(name, &existed);
  if (!handle) return nullptr;
  if (!existed) {
    publish(handle, initial, maximum);
  } else if (!wait_ready(handle->view)) {
    sem_lock(handle);
    if (handle->view->ready == 0) publish(handle, initial, maximum);
    sem_unlock(handle);
  }
  return handle;
}

SharedSemaphore* sem_open(const char* name) {
  if (!name || std::strlen(name) > static_cast<size_t>(kSemMaxNameLength)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char mapping_name[64];
  object_name(mapping_name, sizeof mapping_name, "TVR_MSECT_MMF_%s", name);
  HANDLE probe = OpenFileMappingA(FILE_MAP_WRITE, FALSE, mapping_name);
  if (!probe) return nullptr;
  bool existed = false;
  SharedSemaphore* handle = open_objects(name, &existed);
  CloseHandle(probe);
  if (handle && !wait_ready(handle->view)) {
    sem_destroy(handle);
    return nullptr;
  }
  return handle;
}

void sem_lock(SharedSemaphore* handle) {
  // WAIT_ABANDONED also hands the lock over: its holder ended while holding it.
  WaitForSingleObject(handle->guard, INFINITE);
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&handle->view->lock), 1);
}

void sem_unlock(SharedSemaphore* handle) {
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&handle->view->lock), 0);
  ReleaseMutex(handle->guard);
}

int32_t sem_wait(SharedSemaphore* handle, int32_t milliseconds) {
  const bool forever = milliseconds < 0;
  DWORD left = forever ? 0 : static_cast<DWORD>(milliseconds);
  for (;;) {
    sem_lock(handle);
    SemaphoreSection* s = handle->view;
    if (s->count == 0) reclaim_from_ended_holders(handle);
    if (s->count > 0) {
      s->count = s->count - 1;
      note_holding(handle, 1);
      sem_unlock(handle);
      return 0;
    }
    s->waiters = s->waiters + 1;
    sem_unlock(handle);
    // The wait is cut into slices: a holder that ends releases nothing, so
    // between slices the waiter looks for ended holders itself. A waiter
    // that times out stays counted: a later release spends one wake-up on
    // it, which at worst wakes another waiter for nothing.
    for (;;) {
      DWORD slice = !forever && left < kHolderCheckMs ? left : kHolderCheckMs;
      if (WaitForSingleObject(handle->event, slice) != WAIT_TIMEOUT) break;
      if (!forever) {
        left -= slice;
        if (left == 0) return kSemWaitTimeout;
      }
      sem_lock(handle);
      reclaim_from_ended_holders(handle);
      sem_unlock(handle);
    }
  }
}

int32_t sem_release(SharedSemaphore* handle, int32_t n, int32_t* previous) {
  sem_lock(handle);
  SemaphoreSection* s = handle->view;
  if (previous) *previous = s->count;
  // n > maximum - count rather than count + n > maximum: the sum could overflow.
  if (n < 0 || n > s->maximum - s->count) {
    sem_unlock(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  note_holding(handle, -n);
  give_counts(handle, n);
  sem_unlock(handle);
  return 1;
}

void sem_destroy(SharedSemaphore* handle) {
  if (!handle) return;
  if (handle->view) UnmapViewOfFile(handle->view);
  if (handle->mapping) CloseHandle(handle->mapping);
  if (handle->guard) CloseHandle(handle->guard);
  if (handle->event) CloseHandle(handle->event);
  delete handle;
}
