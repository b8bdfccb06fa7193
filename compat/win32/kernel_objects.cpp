/*
 * Implements Win32 events, semaphores, mutexes, file mappings, and process, thread and file
 * handles on POSIX calls, along with the last-error value, page allocation and memory figures. A
 * HANDLE is a pointer to a KernelHandle, and the functions tell the kinds apart with dynamic_cast.
 * Events, semaphores, mutexes and mappings go through open_shared, which puts a SharedHeader in
 * shared memory and enters the process in its attached table. State changes and waits then run
 * under the header's mutex, with waiters asleep on its condition variable. release_shared takes
 * the entry out again and removes the name with the last holder; a mapping gets there once its
 * handle is closed and its views are gone, both tracked under g_views_lock.
 */
#include "compat/win32/kernel_objects.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "compat/win32/crt.h"
#include "compat/win32/win32_internal.h"

namespace {

// Per thread, so a failure on one thread does not overwrite the code another is about to read.
// Several functions here leave it untouched on success, so it means something only after a call
// that reports through it.
thread_local DWORD t_last_error = ERROR_SUCCESS;

enum class Kind : uint32_t { Event = 1, Semaphore = 2, Mutex = 3, Mapping = 4 };

constexpr uint32_t kPublished = 0x4B4F424Au;  // written last by the creator
constexpr int kMaxAttached = 64;
constexpr size_t kHeaderBytes = 4096;  // a mapping's data starts on the next page
constexpr int kPublishWaitMs = 2000;

// The head of every shared object. Everything after `published` is guarded by
// `mutex`, a robust process-shared mutex: a process that dies holding it
// hands it to the next locker.
struct SharedHeader {
  // Read and written with atomics outside the mutex, because until it holds kPublished the mutex
  // itself may not be initialised. Fresh shared memory is zero-filled, so a joiner sees 0 until
  // the creator's release store.
  uint32_t published;
  uint32_t kind;
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  // A process with two handles to the object fills two slots, so closing one of them still leaves
  // it counted as a holder.
  int32_t attached[kMaxAttached];  // one process id per open handle, 0 = free
  // Event.
  int32_t signalled;
  int32_t manual_reset;
  // Semaphore.
  int32_t count;
  int32_t maximum;
  // Mutex.
  int32_t owner_pid;
  int32_t owner_tid;
  // How often the owner has acquired the mutex without releasing it; 0 goes together with
  // owner_pid 0.
  int32_t recursion;
  // Mapping.
  uint64_t data_size;
};
// View addresses are computed as header plus kHeaderBytes, so a header that outgrew this would
// overlap the first bytes of the caller's data.
static_assert(sizeof(SharedHeader) <= kHeaderBytes);

// Every HANDLE points at one of these.
struct KernelHandle {
  virtual ~KernelHandle() = default;
};

// Holds just the number of the process and keeps nothing of it alive; closing the handle does not
// touch the process.
struct ProcessHandle final : KernelHandle {
  int32_t pid = 0;
};

struct FileHandle final : KernelHandle {
  int fd = -1;
  ~FileHandle() override {
    if (fd >= 0) close(fd);
  }
};

struct SharedObject final : KernelHandle {
  std::string shm_name;  // empty for an unnamed object
  SharedHeader* header = nullptr;
  // Length of the whole mapping, header included, as munmap needs it. For a joined object it is
  // the size found in shared memory, not the size the caller asked for.
  size_t bytes = 0;
  int views = 0;
  // Turns false in CloseHandle while views are still mapped. The object then lives on for those
  // views, but as_shared and as_waitable refuse the handle.
  bool handle_open = true;
};

// A thread started through _beginthreadex. The handle and the thread share
// it: whichever lets go last frees it, so the handle may be closed while the
// thread runs, and the thread may end before anyone waits.
struct ThreadState {
  std::mutex mutex;
  std::condition_variable ended_wake;
  bool ended = false;
  unsigned exit_code = 0;
};

struct ThreadHandle final : KernelHandle {
  std::shared_ptr<ThreadState> state;
};

bool thread_ended(void* state) {
  auto* t = static_cast<ThreadState*>(state);
  std::lock_guard<std::mutex> guard(t->mutex);
  return t->ended;
}

// Under the virtual clock the main thread's wait is virtual time passing:
// the threads run as the clock moves, and the wait ends when the thread has
// ended or the time is up.
DWORD wait_for_thread(ThreadHandle* handle, DWORD milliseconds) {
  // The raw pointer is kept alive by the handle's shared_ptr, so the handle must stay open until
  // the wait returns.
  ThreadState* t = handle->state.get();
  if (tf_virtual_clock() && !tf_on_program_thread()) {
    // Widened to 64 bits before multiplying: 5,000,000 ms is 5,000,000,000 us, which would wrap in
    // a 32-bit DWORD.
    const uint64_t us = milliseconds == INFINITE ? UINT64_MAX : static_cast<uint64_t>(milliseconds) * 1000u;
    return tf_advance_until(us, thread_ended, t) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
  }
  std::unique_lock<std::mutex> lock(t->mutex);
  if (milliseconds == INFINITE) {
    // The predicate is tested before sleeping, so a thread that ended before this call is noticed
    // without needing another wake-up.
    t->ended_wake.wait(lock, [t] { return t->ended; });
    return WAIT_OBJECT_0;
  }
  bool ended =
      t->ended_wake.wait_for(lock, std::chrono::milliseconds(milliseconds), [t] { return t->ended; });
  return ended ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// Guards g_views and also the views and handle_open fields of the objects, so that CloseHandle and
// UnmapViewOfFile agree on which of them does the release.
std::mutex g_views_lock;
std::map<const void*, SharedObject*> g_views;

int32_t this_pid() {
  return static_cast<int32_t>(getpid());
}
int32_t this_tid() {
  return static_cast<int32_t>(syscall(SYS_gettid));
}

// A process that has ended but was not yet reaped by its parent (a zombie)
// holds nothing any more and counts as ended.
bool process_alive(int32_t pid) {
  // kill gives 0 and negative numbers a process-group meaning, so they must not reach it. Zero is
  // also the mark of a free slot or an unowned mutex here.
  if (pid <= 0) return false;
  // Signal 0 delivers nothing and only probes. Failure with another error, such as EPERM for a
  // process of another user, still means the process exists.
  if (kill(pid, 0) != 0 && errno == ESRCH) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return true;  // no /proc to ask: the signal probe said it is there
  char line[512];
  size_t n = std::fread(line, 1, sizeof line - 1, f);
  std::fclose(f);
  line[n] = '\0';
  // "pid (name) state ...": the name may itself hold parentheses.
  const char* close = std::strrchr(line, ')');
  // Taking the last parenthesis copes with a name like "a) b": in "812 (a) b) Z 1" the state
  // letter found is Z, so the process counts as ended.
  return !(close && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

// Returns with the mutex held even when the previous holder died. The mutex must be marked
// consistent before it is unlocked, or it becomes permanently unusable for all processes.
void lock_header(SharedHeader* h) {
  if (pthread_mutex_lock(&h->mutex) == EOWNERDEAD) pthread_mutex_consistent(&h->mutex);
}
void unlock_header(SharedHeader* h) {
  pthread_mutex_unlock(&h->mutex);
}

// Run by the creator alone, before publishing. A leftover object that is started afresh keeps its
// mutex and condition variable, since another process may be blocked on that mutex at the time.
void init_sync(SharedHeader* h) {
  pthread_mutexattr_t ma;
  pthread_mutexattr_init(&ma);
  pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&h->mutex, &ma);
  pthread_mutexattr_destroy(&ma);
  pthread_condattr_t ca;
  pthread_condattr_init(&ca);
  pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
  // Must match the clock in deadline_after; with the default realtime clock the monotonic
  // deadlines would lie far in the past and timed waits would not sleep.
  pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
  pthread_cond_init(&h->cond, &ca);
  pthread_condattr_destroy(&ca);
}

// The initial values for a new object, gathered in one struct so that open_shared can serve the
// four kinds. Fields that a kind does not use stay 0.
struct KindState {
  int32_t signalled = 0, manual_reset = 0, count = 0, maximum = 0;
  int32_t owner_pid = 0, owner_tid = 0, recursion = 0;
  uint64_t data_size = 0;
};

// Overwrites the state and empties the attached table, so the caller must attach itself
// afterwards. It needs either an unpublished header or the header's mutex.
void apply_state(SharedHeader* h, Kind kind, const KindState& s) {
  h->kind = static_cast<uint32_t>(kind);
  std::memset(h->attached, 0, sizeof h->attached);
  h->signalled = s.signalled;
  h->manual_reset = s.manual_reset;
  h->count = s.count;
  h->maximum = s.maximum;
  h->owner_pid = s.owner_pid;
  h->owner_tid = s.owner_tid;
  h->recursion = s.recursion;
  h->data_size = s.data_size;
}

// Requires the header's mutex unless the object is not yet published; two processes could
// otherwise claim the same slot.
void attach(SharedHeader* h) {
  for (int32_t& slot : h->attached) {
    if (slot == 0) {
      slot = this_pid();
      return;
    }
  }
}

// Drops the entries of processes that have ended; answers whether any live
// process still holds the object.
bool prune_attached(SharedHeader* h) {
  // The loop goes on after finding a live holder so that the slots of ended processes are freed
  // for later handles too.
  bool any = false;
  for (int32_t& slot : h->attached) {
    if (slot != 0 && !process_alive(slot)) slot = 0;
    if (slot != 0) any = true;
  }
  return any;
}

// Removes one entry of this process; answers whether the object is now unused.
bool detach(SharedHeader* h) {
  // Clears one slot and stops, because the process may have other handles to the same object. With
  // slots {70, 70, 0} and process 70, the first call leaves one entry and answers false; the
  // second answers true if no one else is attached.
  int32_t me = this_pid();
  for (int32_t& slot : h->attached) {
    if (slot == me) {
      slot = 0;
      break;
    }
  }
  return !prune_attached(h);
}

// For example, "Global\App/1" becomes "/w32obj.Global_App_1"; the leading slash is the form
// shm_open expects.
std::string shm_name_for(LPCSTR name) {
  // One namespace for every kind of object, as the kernel has; characters a
  // shared-memory name cannot hold are replaced.
  std::string out = "/w32obj.";
  for (const char* p = name; *p; ++p) {
    char c = *p;
    out += (c == '/' || c == '\\') ? '_' : c;
  }
  return out;
}

void sleep_ms(int ms) {
  timespec ts{ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Creates or joins a shared object. `existed` tells whether a live object of
// that name was joined; a named object of another kind fails.
SharedObject* open_shared(LPCSTR name, Kind kind, size_t bytes, const KindState& fresh, bool create,
                          bool* existed) {
  *existed = false;
  // The error paths must delete this object before returning. Its header pointer is set only once
  // the memory has been mapped.
  auto* obj = new SharedObject;
  obj->bytes = bytes;
  if (!name || !*name) {
    if (!create) {
      delete obj;
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    // An unnamed object uses the same header and the same locking, but has no name through which
    // another process could open it.
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) {
      delete obj;
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    obj->header = static_cast<SharedHeader*>(mem);
    init_sync(obj->header);
    apply_state(obj->header, kind, fresh);
    attach(obj->header);
    __atomic_store_n(&obj->header->published, kPublished, __ATOMIC_RELEASE);
    return obj;
  }

  obj->shm_name = shm_name_for(name);
  // Each retry follows a race or a leftover: the name vanished between two calls, or its creator
  // ended halfway. Three attempts keep the loop finite when others keep creating and removing the
  // name.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // O_EXCL makes creation atomic: of several processes racing for a name one gets the descriptor
    // and becomes creator, and the rest see EEXIST and join.
    int fd = create ? shm_open(obj->shm_name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600) : -1;
    bool creator = fd >= 0;
    if (!creator) {
      if (create && errno != EEXIST) break;
      fd = shm_open(obj->shm_name.c_str(), O_RDWR, 0600);
      if (fd < 0) {
        if (errno == ENOENT && create) continue;  // vanished in between: create it
        break;
      }
    }
    if (creator && ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
      close(fd);
      // Without this the name would stay behind with size 0, and the next process to join would
      // wait for a creator that has already given up.
      shm_unlink(obj->shm_name.c_str());
      break;
    }
    if (!creator) {
      // Wait for the creator to size the object.
      struct stat st {};
      // The size is 0 between the creator's shm_open and its ftruncate. Mapping the object in that
      // gap and reading the header would raise SIGBUS.
      int waited = 0;
      while (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(SharedHeader) &&
             waited < kPublishWaitMs) {
        sleep_ms(1);
        ++waited;
      }
      if (static_cast<size_t>(st.st_size) < sizeof(SharedHeader)) {
        // The creator ended before it was sized: start the object again.
        close(fd);
        shm_unlink(obj->shm_name.c_str());
        continue;
      }
      // The real size wins over the requested one. OpenFileMappingA passes 0 for this reason, and
      // a second creator asking for a different size gets the first creator's mapping.
      bytes = static_cast<size_t>(st.st_size);
      obj->bytes = bytes;
    }
    void* mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping keeps the memory alive by itself, so the descriptor is not needed beyond this
    // point.
    close(fd);
    if (mem == MAP_FAILED) break;
    auto* h = static_cast<SharedHeader*>(mem);
    obj->header = h;
    if (creator) {
      init_sync(h);
      apply_state(h, kind, fresh);
      attach(h);
      // The release store pairs with the acquire load in joiners: whoever sees kPublished also
      // sees the initialised mutex and state. It has to remain the last write.
      __atomic_store_n(&h->published, kPublished, __ATOMIC_RELEASE);
      return obj;
    }
    int waited = 0;
    while (__atomic_load_n(&h->published, __ATOMIC_ACQUIRE) != kPublished && waited < kPublishWaitMs) {
      sleep_ms(1);
      ++waited;
    }
    if (__atomic_load_n(&h->published, __ATOMIC_ACQUIRE) != kPublished) {
      // The creator ended before publishing it: start the object again.
      munmap(mem, bytes);
      obj->header = nullptr;
      shm_unlink(obj->shm_name.c_str());
      continue;
    }
    // From here the object is initialised, and the mutex makes the steps of checking the kind,
    // pruning and attaching one unit against other joiners and closers.
    lock_header(h);
    // All kinds share one namespace, so opening a semaphore under the name of an event ends here
    // instead of reading the wrong fields.
    if (h->kind != static_cast<uint32_t>(kind)) {
      unlock_header(h);
      munmap(mem, bytes);
      delete obj;
      SetLastError(ERROR_INVALID_HANDLE);
      return nullptr;
    }
    if (!prune_attached(h)) {
      // Every process that held it has ended: the kernel would have dropped
      // the object with its last handle, so this one starts fresh.
      if (!create) {
        unlock_header(h);
        munmap(mem, bytes);
        delete obj;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      KindState s = fresh;
      if (kind == Kind::Mapping) {
        // The shared memory keeps its old length, so the old data size must stay with it; the
        // newly requested size could reach past the end. The contents are cleared, as a new
        // mapping starts with zeros.
        s.data_size = h->data_size;
        std::memset(reinterpret_cast<char*>(h) + kHeaderBytes, 0, bytes - kHeaderBytes);
      }
      // *existed stays false on this path, so the caller is told that it created the object, and
      // its initial state, including mutex ownership, takes effect.
      apply_state(h, kind, s);
      attach(h);
      unlock_header(h);
      return obj;
    }
    // Joining a live object ignores the caller's initial state; the counts, flags and owner
    // already there stand.
    attach(h);
    unlock_header(h);
    *existed = true;
    return obj;
  }
  delete obj;
  SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
  return nullptr;
}

// The mutex lives inside the mapping, so it is unlocked before munmap. Frees obj, so neither the
// handle nor a view of it may be used afterwards.
void release_shared(SharedObject* obj) {
  SharedHeader* h = obj->header;
  lock_header(h);
  bool unused = detach(h);
  unlock_header(h);
  if (unused && !obj->shm_name.empty()) shm_unlink(obj->shm_name.c_str());
  munmap(h, obj->bytes);
  delete obj;
}

SharedObject* as_shared(HANDLE handle, Kind kind) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* obj = dynamic_cast<SharedObject*>(static_cast<KernelHandle*>(handle));
  // Besides the wrong type this turns away a handle already closed but kept for its views. The
  // pointer must still refer to a live object, since dynamic_cast reads it.
  if (!obj || !obj->handle_open || obj->header->kind != static_cast<uint32_t>(kind)) return nullptr;
  return obj;
}

SharedObject* as_waitable(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  auto* obj = dynamic_cast<SharedObject*>(static_cast<KernelHandle*>(handle));
  // A mapping has no signalled state, so there is nothing to wait for.
  if (!obj || !obj->handle_open || obj->header->kind == static_cast<uint32_t>(Kind::Mapping)) return nullptr;
  return obj;
}

// An absolute time, as pthread_cond_timedwait requires. At 10.7 s with 1500 ms, the sum is 11 s
// and 1,200,000,000 ns, which carries over to 12 s and 200,000,000 ns; a nanosecond field of a
// full second or more would be rejected with EINVAL.
timespec deadline_after(DWORD ms) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  ts.tv_sec += ms / 1000;
  ts.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (ts.tv_nsec >= 1000000000L) {
    ts.tv_sec += 1;
    ts.tv_nsec -= 1000000000L;
  }
  return ts;
}

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A joined object still yields a valid handle; ERROR_ALREADY_EXISTS is how the caller learns that
// its initial values were not used.
HANDLE finish_create(SharedObject* obj, bool existed) {
  if (!obj) return nullptr;
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return static_cast<KernelHandle*>(obj);
}

}  // namespace

DWORD GetLastError() {
  return t_last_error;
}
void SetLastError(DWORD code) {
  t_last_error = code;
}

LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  LONG expected = comparand;
  __atomic_compare_exchange_n(target, &expected, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  // Holds the previous value in both cases. With target 5, comparand 5 and exchange 9 the target
  // becomes 9 and 5 is returned; with target 7 the builtin writes 7 into expected and the target
  // is unchanged.
  return expected;
}

BOOL CloseHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* base = static_cast<KernelHandle*>(handle);
  if (auto* obj = dynamic_cast<SharedObject*>(base)) {
    // Held across the test and the release, so an unmap on another thread either finishes first or
    // finds handle_open already false.
    std::lock_guard<std::mutex> guard(g_views_lock);
    obj->handle_open = false;
    if (obj->views == 0) release_shared(obj);  // else the last unmap releases it
    return TRUE;
  }
  // The virtual destructor does the work for the other kinds: a file's descriptor is closed, and a
  // thread's state loses one reference while the thread runs on.
  delete base;
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name) {
  KindState s;
  s.manual_reset = manual_reset ? 1 : 0;
  s.signalled = initial_state ? 1 : 0;
  bool existed = false;
  return finish_create(open_shared(name, Kind::Event, sizeof(SharedHeader), s, true, &existed), existed);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  bool existed = false;
  // The default state is never applied, because with create false open_shared either joins a live
  // object or fails.
  SharedObject* obj = open_shared(name, Kind::Event, sizeof(SharedHeader), KindState{}, false, &existed);
  if (obj) SetLastError(ERROR_SUCCESS);
  return obj ? static_cast<KernelHandle*>(obj) : nullptr;
}

BOOL SetEvent(HANDLE event) {
  SharedObject* obj = as_shared(event, Kind::Event);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SharedHeader* h = obj->header;
  lock_header(h);
  // The event stays signalled until a wait consumes it or ResetEvent clears it, so setting it
  // before anyone waits is not lost.
  h->signalled = 1;
  // Wakes all waiters. For an auto-reset event the first to get the mutex clears the flag, and the
  // others find it 0 and sleep again.
  pthread_cond_broadcast(&h->cond);
  unlock_header(h);
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  SharedObject* obj = as_shared(event, Kind::Event);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  lock_header(obj->header);
  obj->header->signalled = 0;
  unlock_header(obj->header);
  return TRUE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initial_count, LONG maximum_count, LPCSTR name) {
  if (maximum_count <= 0 || initial_count < 0 || initial_count > maximum_count) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KindState s;
  s.count = initial_count;
  s.maximum = maximum_count;
  bool existed = false;
  return finish_create(open_shared(name, Kind::Semaphore, sizeof(SharedHeader), s, true, &existed), existed);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG release_count, LONG* previous_count) {
  SharedObject* obj = as_shared(semaphore, Kind::Semaphore);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SharedHeader* h = obj->header;
  lock_header(h);
  // Compared by subtraction so that a large release_count cannot overflow the sum. With count 3
  // and maximum 5, releasing 3 exceeds the 2 free places and fails with the count unchanged.
  if (release_count <= 0 || release_count > h->maximum - h->count) {
    unlock_header(h);
    SetLastError(release_count <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  if (previous_count) *previous_count = h->count;
  h->count += release_count;
  pthread_cond_broadcast(&h->cond);
  unlock_header(h);
  return TRUE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  KindState s;
  if (initial_owner) {
    // These values take effect only if the mutex is new or left over from ended processes.
    s.owner_pid = this_pid();
    s.owner_tid = this_tid();
    s.recursion = 1;
  }
  bool existed = false;
  SharedObject* obj = open_shared(name, Kind::Mutex, sizeof(SharedHeader), s, true, &existed);
  // Joining an existing mutex never takes ownership, as on the kernel.
  return finish_create(obj, existed);
}

BOOL ReleaseMutex(HANDLE mutex) {
  SharedObject* obj = as_shared(mutex, Kind::Mutex);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  SharedHeader* h = obj->header;
  lock_header(h);
  // Ownership belongs to a thread, so another thread of the same process is refused as well.
  if (h->owner_pid != this_pid() || h->owner_tid != this_tid()) {
    unlock_header(h);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Each successful wait needs its own release; waiters are woken only when the outermost one is
  // undone.
  if (--h->recursion == 0) {
    h->owner_pid = 0;
    h->owner_tid = 0;
    pthread_cond_broadcast(&h->cond);
  }
  unlock_header(h);
  return TRUE;
}

DWORD GetCurrentProcessId() {
  return static_cast<DWORD>(this_pid());
}

HANDLE OpenProcess(DWORD, BOOL, DWORD pid) {
  // An ended process that its parent has not yet reaped is refused too, as process_alive counts it
  // as gone.
  if (!process_alive(static_cast<int32_t>(pid))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* h = new ProcessHandle;
  h->pid = static_cast<int32_t>(pid);
  return h;
}

namespace {
// A process signals nobody when it ends, so its handle is polled.
DWORD wait_for_process(const ProcessHandle* p, DWORD milliseconds) {
  // For INFINITE the deadline is a placeholder that the loop does not consult.
  const timespec deadline = deadline_after(milliseconds == INFINITE ? 0 : milliseconds);
  for (;;) {
    // Tested before the time, so a wait of 0 ms is a plain poll that still reports a process that
    // has ended.
    if (!process_alive(p->pid)) return WAIT_OBJECT_0;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (milliseconds != INFINITE && !before(now, deadline)) return WAIT_TIMEOUT;
    usleep(10000);
  }
}
}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  if (handle && handle != INVALID_HANDLE_VALUE) {
    // Threads and processes are picked out first because as_waitable accepts shared objects alone;
    // a file handle falls through to WAIT_FAILED.
    if (auto* thread = dynamic_cast<ThreadHandle*>(static_cast<KernelHandle*>(handle)))
      return wait_for_thread(thread, milliseconds);
    if (auto* p = dynamic_cast<ProcessHandle*>(static_cast<KernelHandle*>(handle)))
      return wait_for_process(p, milliseconds);
  }
  SharedObject* obj = as_waitable(handle);
  if (!obj) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  SharedHeader* h = obj->header;
  const Kind kind = static_cast<Kind>(h->kind);
  const bool forever = milliseconds == INFINITE;
  const timespec deadline = deadline_after(forever ? 0 : milliseconds);
  const int32_t me_pid = this_pid(), me_tid = this_tid();
  lock_header(h);
  for (;;) {
    // The state is tested before the clock on each pass, so a 0 ms wait can succeed, and so can
    // one whose signal arrives right at the deadline.
    if (kind == Kind::Event && h->signalled) {
      if (!h->manual_reset) h->signalled = 0;
      break;
    }
    if (kind == Kind::Semaphore && h->count > 0) {
      --h->count;
      break;
    }
    if (kind == Kind::Mutex) {
      // Covers both a free mutex, where recursion goes from 0 to 1, and a repeated wait by the
      // owner, where it goes from 1 to 2.
      if (h->owner_pid == 0 || (h->owner_pid == me_pid && h->owner_tid == me_tid)) {
        h->owner_pid = me_pid;
        h->owner_tid = me_tid;
        ++h->recursion;
        break;
      }
      // The owning process ended without releasing. Ownership passes to the caller, with recursion
      // reset to 1 to drop the dead owner's count, so WAIT_ABANDONED must be followed by
      // ReleaseMutex just like a normal success.
      if (!process_alive(h->owner_pid)) {
        h->owner_pid = me_pid;
        h->owner_tid = me_tid;
        h->recursion = 1;
        unlock_header(h);
        return WAIT_ABANDONED;
      }
    }
    // Sleep in slices so that an owner's death (which signals nobody) is seen.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (!forever && !before(now, deadline)) {
      unlock_header(h);
      return WAIT_TIMEOUT;
    }
    // Mutex waiters look again every 20 ms because they must discover a dead owner themselves;
    // events and semaphores have no owner and can sleep longer. The slice is cut to the deadline,
    // so a 50 ms wait on an event does not sleep for 1000.
    timespec slice = deadline_after(kind == Kind::Mutex ? 20 : 1000);
    if (!forever && before(deadline, slice)) slice = deadline;
    int rc = pthread_cond_timedwait(&h->cond, &h->mutex, &slice);
    // The mutex is held again on return, even in this case, and needs the same repair as in
    // lock_header. A timeout needs no handling, since the loop tests state and clock anew.
    if (rc == EOWNERDEAD) pthread_mutex_consistent(&h->mutex);
  }
  unlock_header(h);
  return WAIT_OBJECT_0;
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
                          LPCSTR name) {
  // Two 32-bit halves make one size: high 1 and low 0 is 4 GiB.
  uint64_t size = (static_cast<uint64_t>(size_high) << 32) | size_low;
  if (file != INVALID_HANDLE_VALUE || size == 0 || (protect != PAGE_READWRITE && protect != PAGE_READONLY)) {
    // Only sections backed by the page file are offered.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  KindState s;
  s.data_size = size;
  bool existed = false;
  SharedObject* obj =
      open_shared(name, Kind::Mapping, kHeaderBytes + static_cast<size_t>(size), s, true, &existed);
  return finish_create(obj, existed);
}

HANDLE OpenFileMappingA(DWORD, BOOL, LPCSTR name) {
  bool existed = false;
  SharedObject* obj = open_shared(name, Kind::Mapping, 0, KindState{}, false, &existed);
  if (obj) SetLastError(ERROR_SUCCESS);
  return obj ? static_cast<KernelHandle*>(obj) : nullptr;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD, DWORD offset_high, DWORD offset_low, SIZE_T bytes) {
  SharedObject* obj = as_shared(mapping, Kind::Mapping);
  uint64_t offset = (static_cast<uint64_t>(offset_high) << 32) | offset_low;
  // Testing the offset first keeps the subtraction from wrapping. With data size 1000 and offset
  // 900, asking for 200 bytes exceeds the remaining 100 and is refused.
  if (!obj || offset > obj->header->data_size || bytes > obj->header->data_size - offset) {
    SetLastError(obj ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // The whole object was mapped when the handle was opened, so a view is an address inside that
  // mapping and no new mmap is made. The byte count is only checked, which means 0 gives access up
  // to the end.
  char* view = reinterpret_cast<char*>(obj->header) + kHeaderBytes + offset;
  std::lock_guard<std::mutex> guard(g_views_lock);
  if (g_views.count(view)) {
    // The same range mapped twice is one view here; it is counted once more.
    ++obj->views;
    return view;
  }
  g_views[view] = obj;
  ++obj->views;
  return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  std::lock_guard<std::mutex> guard(g_views_lock);
  auto it = g_views.find(view);
  if (it == g_views.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SharedObject* obj = it->second;
  if (--obj->views == 0) {
    g_views.erase(it);
    // The handle was closed earlier and left the release to the last view. The memory itself stays
    // mapped until this happens, even after the view is given back.
    if (!obj->handle_open) release_shared(obj);
  }
  return TRUE;
}

namespace {

// The mappings behind VirtualAlloc's blocks, by the address handed out.
struct PrivateMapping {
  // What mmap returned, which for a huge block can lie below the address handed out; munmap needs
  // this one.
  void* base;
  size_t bytes;
};
std::mutex g_private_lock;
std::map<const void*, PrivateMapping> g_private;

}  // namespace

LPVOID VirtualAlloc(LPVOID address, SIZE_T bytes, DWORD allocation_type, DWORD protect) {
  // Reserving and committing must come in one call, at an address of the system's choosing; other
  // combinations are refused.
  if (address || bytes == 0 || allocation_type != (MEM_COMMIT | MEM_RESERVE) || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  constexpr size_t kHugePage = size_t{2} << 20;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const bool huge = bytes >= kHugePage;
  const size_t unit = huge ? kHugePage : page;
  // Leaves room for both the rounding up and the extra huge page, so neither sum below can wrap.
  if (bytes > SIZE_MAX - 2 * unit) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Rounds up to whole units: with 4096-byte pages 5000 bytes become 8192, and a 3 MiB request
  // becomes 4 MiB, for which 6 MiB are mapped.
  const size_t used = (bytes + unit - 1) / unit * unit;
  // A huge block maps one huge page more, to start on a boundary.
  const size_t mapped = huge ? used + kHugePage : used;
  void* m = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto start = reinterpret_cast<uintptr_t>(m);
  if (huge) {
    // Moves up to the next 2 MiB boundary. If mmap returns 0x7f0000100000 for that 6 MiB, the
    // block starts at 0x7f0000200000 and its 4 MiB end at 0x7f0000600000, inside the mapping's end
    // at 0x7f0000700000.
    start = (start + kHugePage - 1) / kHugePage * kHugePage;
    madvise(reinterpret_cast<void*>(start), used, MADV_HUGEPAGE);  // advice only
  }
  void* block = reinterpret_cast<void*>(start);
  std::lock_guard<std::mutex> guard(g_private_lock);
  g_private[block] = PrivateMapping{m, mapped};
  return block;
}

BOOL VirtualFree(LPVOID address, SIZE_T bytes, DWORD free_type) {
  if (free_type != MEM_RELEASE || bytes != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrivateMapping mapping;
  {
    std::lock_guard<std::mutex> guard(g_private_lock);
    // Looks up the exact address handed out; a pointer into the middle of a block is not found.
    auto it = g_private.find(address);
    if (it == g_private.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    mapping = it->second;
    // Erased before munmap: once unmapped, the address may be given to a VirtualAlloc on another
    // thread, whose new entry a later erase would remove.
    g_private.erase(it);
  }
  munmap(mapping.base, mapping.bytes);
  return TRUE;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creation, DWORD flags,
                   HANDLE) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  bool rd = access & GENERIC_READ, wr = access & GENERIC_WRITE;
  // With neither access bit set the file is opened for reading.
  oflags |= (rd && wr) ? O_RDWR : wr ? O_WRONLY : O_RDONLY;
  switch (creation) {
    case CREATE_NEW:
      oflags |= O_CREAT | O_EXCL;
      break;
    case CREATE_ALWAYS:
      oflags |= O_CREAT | O_TRUNC;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      oflags |= O_CREAT;
      break;
    case TRUNCATE_EXISTING:
      oflags |= O_TRUNC;
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // With O_DSYNC each write returns after its data has reached the storage device, as the Windows
  // flag asks.
  if (flags & FILE_FLAG_WRITE_THROUGH) oflags |= O_DSYNC;
  std::string mapped = win_map_path(path);
  int fd = open(mapped.c_str(), oflags, 0644);
  if (fd < 0) {
    // Failures other than a missing file, including an existing one under CREATE_NEW, are reported
    // as access denied.
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  auto* fh = new FileHandle;
  fh->fd = fd;
  SetLastError(ERROR_SUCCESS);
  return static_cast<KernelHandle*>(fh);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  auto* fh = file && file != INVALID_HANDLE_VALUE
                 ? dynamic_cast<FileHandle*>(static_cast<KernelHandle*>(file))
                 : nullptr;
  if (!fh) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // With a high half, the low half is taken as unsigned so that its top bit does not spill into
  // the upper 32 bits: high 0 and low -1 mean 4294967295. Without one, distance is signed and -10
  // moves back ten bytes.
  int64_t offset = distance_high
                       ? (static_cast<int64_t>(*distance_high) << 32) | static_cast<uint32_t>(distance)
                       : distance;
  int whence = method == FILE_END ? SEEK_END : method == FILE_CURRENT ? SEEK_CUR : SEEK_SET;
  off_t pos = lseek(fh->fd, offset, whence);
  if (pos < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // The new position is split the same way: 0x100000005 stores 1 here and returns 5.
  if (distance_high) *distance_high = static_cast<LONG>(static_cast<uint64_t>(pos) >> 32);
  return static_cast<DWORD>(pos);
}

BOOL FlushFileBuffers(HANDLE file) {
  auto* fh = file && file != INVALID_HANDLE_VALUE
                 ? dynamic_cast<FileHandle*>(static_cast<KernelHandle*>(file))
                 : nullptr;
  if (!fh) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return fsync(fh->fd) == 0 ? TRUE : FALSE;
}

void GlobalMemoryStatus(LPMEMORYSTATUS status) {
  if (!status) return;
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t total = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * page;
  uint64_t avail = static_cast<uint64_t>(sysconf(_SC_AVPHYS_PAGES)) * page;
  // MemAvailable counts the reclaimable cache too, which is what the figure
  // means to a caller.
  if (FILE* f = std::fopen("/proc/meminfo", "r")) {
    char key[64];
    unsigned long long kb = 0;
    // %63s reads up to white space, so the key keeps its colon, and the width leaves room for the
    // terminator in key. The sysconf figure stands if the entry is not reached.
    while (std::fscanf(f, "%63s %llu kB\n", key, &kb) == 2) {
      if (std::strcmp(key, "MemAvailable:") == 0) {
        avail = kb * 1024ull;
        break;
      }
    }
    std::fclose(f);
  }
  *status = {};
  status->dwLength = sizeof(MEMORYSTATUS);
  status->dwTotalPhys = static_cast<SIZE_T>(total);
  status->dwAvailPhys = static_cast<SIZE_T>(avail);
  // The share in use, in percent: 8 GiB in total with 2 GiB available gives 100 - 25 = 75. The
  // test avoids dividing by zero.
  status->dwMemoryLoad = total ? static_cast<DWORD>(100 - avail * 100 / total) : 0;
  status->dwTotalPageFile = status->dwTotalPhys;
  status->dwAvailPageFile = status->dwAvailPhys;
  status->dwTotalVirtual = static_cast<SIZE_T>(1) << 47;
  status->dwAvailVirtual = status->dwTotalVirtual;
}

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned,
                         unsigned* thread_id) {
  if (!start) return 0;
  auto state = std::make_shared<ThreadState>();
  // Called before the thread exists, and its result is passed on to tf_thread_begin and
  // tf_thread_end. If the thread cannot be started, the catch block calls tf_thread_end, so the
  // pair is still completed.
  void* scheduled = tf_thread_created();
  try {
    // Captures the shared_ptr by value, which keeps the state alive after the handle is closed.
    // The thread is detached, so whatever argument points to must remain valid for as long as
    // start uses it.
    std::thread([state, scheduled, start, argument] {
      tf_thread_begin(scheduled);
      unsigned code = start(argument);
      {
        // The flag changes under the mutex, so a waiter cannot test it, miss the notification and
        // then sleep forever.
        std::lock_guard<std::mutex> guard(state->mutex);
        state->exit_code = code;
        state->ended = true;
        state->ended_wake.notify_all();
      }
      // Last: a virtual wait on this thread sees it ended once it is gone.
      tf_thread_end(scheduled);
    }).detach();
  } catch (const std::system_error&) {
    tf_thread_end(scheduled);
    return 0;
  }
  // A counter for the process, starting at 1; the id has no relation to the kernel thread id that
  // mutex ownership uses.
  static std::atomic<unsigned> next_id{1};
  if (thread_id) *thread_id = next_id++;
  auto* handle = new ThreadHandle;
  handle->state = std::move(state);
  return reinterpret_cast<uintptr_t>(static_cast<KernelHandle*>(handle));
}
