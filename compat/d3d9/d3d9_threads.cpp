// The rasteriser's worker threads. A job is a count of items (row bands of
// a target, or a draw's interleaved row sets); the calling thread and the
// workers claim items one at a time from one shared ticket, so a worker
// that wakes late or is preempted leaves its share to the others instead of
// holding the job up. Workers stay alive between jobs, asleep on a futex of
// their own: a job wakes only as many of them as it has items for others to
// take, and a worker that finds no item left goes back to sleep at once, so
// no core spins between the passes of a frame or while the program rests.
#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {
namespace {

constexpr unsigned kMaxThreads = 64;

inline void cpu_relax() {
#if defined(__SSE2__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// The ticket packs the job's generation, its item count and the next item
// to claim, so that a claim is one compare-and-swap and can never take an
// item of a job other than the one it read.
constexpr int kItemBits = 20;
constexpr uint64_t kItemMask = (uint64_t{1} << kItemBits) - 1;
inline uint64_t ticket(uint64_t generation, uint64_t count, uint64_t next) {
  return (generation << (2 * kItemBits)) | (count << kItemBits) | next;
}

class Pool {
 public:
  ~Pool() {
    quit_.store(true);
    if (spawner_.joinable()) {
      wanted_.store(kMaxThreads + 1);
      wanted_.notify_one();
      spawner_.join();
    }
    for (unsigned i = 0; i < started_; ++i) {
      workers_[i].go.fetch_add(1);
      workers_[i].go.notify_one();
    }
    for (unsigned i = 0; i < started_; ++i) workers_[i].thread.join();
  }

  void run(unsigned threads, unsigned count, void (*fn)(void*, unsigned), void* ctx) {
    // One job at a time: concurrent devices take turns.
    std::lock_guard<std::mutex> serial(run_mutex_);
    threads = std::min({threads, kMaxThreads, count});
    grow(threads - 1);
    fn_ = fn;
    ctx_ = ctx;
    remaining_.store(count, std::memory_order_relaxed);
    generation_ = (generation_ + 1) & ((uint64_t{1} << (64 - 2 * kItemBits)) - 1);
    ticket_.store(ticket(generation_, count, 0), std::memory_order_release);
    // A worker the spawner has not started yet keeps its wake-up and
    // joins the job when it starts, or finds it done.
    for (unsigned i = 0; i + 1 < threads; ++i) {
      Worker& w = workers_[i];
      w.go.fetch_add(1, std::memory_order_release);
      w.go.notify_one();
    }
    claim_and_run(generation_);
    // The items others claimed are running and end soon: a short spin
    // covers the common case, then the caller sleeps until the last one
    // wakes it.
    for (int i = 0; i < 2048; ++i) {
      if (remaining_.load(std::memory_order_acquire) == 0) return;
      cpu_relax();
    }
    for (unsigned r; (r = remaining_.load(std::memory_order_acquire)) != 0;) remaining_.wait(r);
  }

 private:
  struct Worker {
    std::atomic<uint32_t> go{0};  // bumped to wake the worker for a job
    std::thread thread;
  };

  // Starting a thread costs the caller up to a millisecond on a busy
  // machine, so the caller only asks for workers and one spawner thread
  // starts them: the first jobs (the start-up frames) do not wait for a
  // dozen thread creations, and items no worker has claimed yet are run
  // by the caller.
  void grow(unsigned n) {
    if (n <= requested_) return;
    requested_ = n;
    wanted_.store(n, std::memory_order_release);
    if (spawner_.joinable())
      wanted_.notify_one();
    else
      spawner_ = std::thread([this] { spawn(); });
  }

  void spawn() {
    unsigned started = 0;
    for (;;) {
      const unsigned want = wanted_.load(std::memory_order_acquire);
      if (quit_.load()) break;
      for (; started < want; ++started) {
        Worker* w = &workers_[started];
        w->thread = std::thread([this, w] { loop(*w); });
      }
      wanted_.wait(want, std::memory_order_acquire);
    }
    started_ = started;  // read by the destructor after joining this thread
  }

  // Claims items of job generation until none is left; the job's function
  // and context are read only after a successful claim, when the job
  // cannot have ended.
  void claim_and_run(uint64_t generation) {
    uint64_t t = ticket_.load(std::memory_order_acquire);
    for (;;) {
      if ((t >> (2 * kItemBits)) != generation) return;
      uint64_t count = (t >> kItemBits) & kItemMask, next = t & kItemMask;
      if (next >= count) return;
      if (!ticket_.compare_exchange_weak(t, t + 1, std::memory_order_acq_rel, std::memory_order_acquire))
        continue;
      fn_(ctx_, static_cast<unsigned>(next));
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
      t = ticket_.load(std::memory_order_acquire);
    }
  }

  void loop(Worker& w) {
    uint32_t seen = 0;
    for (;;) {
      uint32_t now;
      while ((now = w.go.load(std::memory_order_acquire)) == seen) w.go.wait(seen, std::memory_order_acquire);
      seen = now;
      if (quit_.load()) return;
      uint64_t t = ticket_.load(std::memory_order_acquire);
      claim_and_run(t >> (2 * kItemBits));
    }
  }

  std::mutex run_mutex_;
  std::array<Worker, kMaxThreads> workers_;
  unsigned requested_ = 0;  // workers asked for; written by the running caller only
  std::atomic<unsigned> wanted_{0};
  std::thread spawner_;
  unsigned started_ = 0;  // set by the spawner as it ends
  void (*fn_)(void*, unsigned) = nullptr;
  void* ctx_ = nullptr;
  uint64_t generation_ = 0;  // written by the running caller only
  std::atomic<uint64_t> ticket_{0};
  std::atomic<unsigned> remaining_{0};
  std::atomic<bool> quit_{false};
};

Pool& pool() {
  static Pool p;
  return p;
}

struct RowSetJob {
  void (*fn)(void*, const RowSet&);
  void* ctx;
  int count;
};

void run_row_set(void* p, unsigned item) {
  auto* job = static_cast<RowSetJob*>(p);
  job->fn(job->ctx, RowSet{static_cast<int>(item), job->count, 16});
}

}  // namespace

unsigned default_raster_threads() {
  static unsigned n = [] {
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw, 1u, kMaxThreads);
  }();
  return n;
}

void run_items(unsigned threads, unsigned count, void (*fn)(void*, unsigned), void* context) {
  if (count == 0) return;
  if (threads <= 1 || count == 1) {
    for (unsigned i = 0; i < count; ++i) fn(context, i);
    return;
  }
  pool().run(threads, std::min<unsigned>(count, static_cast<unsigned>(kItemMask)), fn, context);
}

void run_parallel(unsigned threads, void (*fn)(void*, const RowSet&), void* context) {
  if (threads <= 1) {
    fn(context, RowSet{});
    return;
  }
  threads = std::min(threads, kMaxThreads);
  RowSetJob job{fn, context, static_cast<int>(threads)};
  run_items(threads, threads, &run_row_set, &job);
}

}  // namespace d3d9sw
