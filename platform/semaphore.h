#pragma once
// Counting semaphore shared by every thread of every process that uses the
// same name: the count lives in a small named shared section, and only a
// thread that finds no count sleeps in the kernel.
#include <cstdint>

struct SharedSemaphore;

// The layout of the shared section, five int32 words.
struct SemaphoreSection {
  volatile int32_t ready;    // 1 once the creator has filled the section
  volatile int32_t lock;     // 1 while a thread holds the section's lock
  volatile int32_t waiters;  // threads gone to wait and not yet woken
  volatile int32_t count;
  volatile int32_t maximum;
};
static_assert(sizeof(SemaphoreSection) == 20);

constexpr int32_t kSemMaxNameLength = 16;
constexpr int32_t kSemWaitTimeout = 258;

// Creates or joins the semaphore; null with last error 87 for maximum <= 0,
// initial < 0, initial > maximum or a name of more than 16 characters. A
// joiner keeps the existing count and maximum.
SharedSemaphore* sem_create(int32_t initial, int32_t maximum, const char* name);
// Joins an existing named semaphore without creating it; null when there is none.
SharedSemaphore* sem_open(const char* name);
// Takes one count, waiting up to `milliseconds` (-1 waits forever): 0 when a
// count was taken, 258 on time-out.
int32_t sem_wait(SharedSemaphore* handle, int32_t milliseconds);
// Returns n counts; writes the count before the release to *previous. 1, or
// 0 with last error 87 when n < 0 or the count would pass the maximum.
int32_t sem_release(SharedSemaphore* handle, int32_t n, int32_t* previous);
void sem_destroy(SharedSemaphore* handle);
void sem_lock(SharedSemaphore* handle);
void sem_unlock(SharedSemaphore* handle);
