// The rasteriser's worker threads. A job is a count of items (row bands of
// a target, or a draw's interleaved row sets); the calling thread and the
// workers claim items one at a time from one shared ticket, so a worker
// that wakes late or is preempted leaves its share to the others instead of
// holding the job up. Workers stay alive between jobs: they spin briefly
// for the next job (a frame's jobs follow each other closely), then sleep
// on the job counter until woken.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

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
    wake_.fetch_add(1);
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void run(unsigned threads, unsigned count, void (*fn)(void*, unsigned), void* ctx) {
    // One job at a time: concurrent devices take turns.
    std::lock_guard<std::mutex> serial(run_mutex_);
    threads = std::min({threads, kMaxThreads, count});
    grow(threads - 1);
    fn_ = fn;
    ctx_ = ctx;
    helpers_.store(threads - 1, std::memory_order_relaxed);
    remaining_.store(count, std::memory_order_relaxed);
    generation_ = (generation_ + 1) & ((uint64_t{1} << (64 - 2 * kItemBits)) - 1);
    ticket_.store(ticket(generation_, count, 0), std::memory_order_release);
    // Sequentially consistent with the sleeper count, so that a worker
    // going to sleep either sees this job or is counted and woken.
    wake_.fetch_add(1);
    if (sleepers_.load() > 0) wake_.notify_all();
    claim_and_run(generation_);
    // The items others claimed: they finish soon, so the caller spins,
    // yielding now and then to a worker that shares its core.
    for (unsigned i = 0; remaining_.load(std::memory_order_acquire) != 0; ++i) {
      if ((i & 255) == 255)
        std::this_thread::yield();
      else
        cpu_relax();
    }
  }

 private:
  void grow(unsigned n) {
    while (workers_.size() < n) {
      unsigned index = static_cast<unsigned>(workers_.size()) + 1;
      workers_.emplace_back([this, index, seen = wake_.load()] { loop(index, seen); });
    }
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
      remaining_.fetch_sub(1, std::memory_order_acq_rel);
      t = ticket_.load(std::memory_order_acquire);
    }
  }

  void loop(unsigned index, uint32_t seen) {
    using clock = std::chrono::steady_clock;
    for (;;) {
      uint32_t now = wake_.load(std::memory_order_acquire);
      if (now == seen) {
        // Spin for up to 300 microseconds, then sleep. A worker that runs
        // out of items while the job's last ones finish must still be
        // awake for the frame's next pass: waking 14 sleepers costs the
        // next pass a few hundred microseconds. A frame that repeats the
        // last one runs no pass, so a resting program does not spin.
        auto until = clock::now() + std::chrono::microseconds(300);
        for (int i = 0; (now = wake_.load(std::memory_order_acquire)) == seen; ++i) {
          if ((i & 63) == 63 && clock::now() > until) {
            sleepers_.fetch_add(1);
            wake_.wait(seen);
            sleepers_.fetch_sub(1);
          } else {
            cpu_relax();
          }
        }
      }
      seen = now;
      if (quit_.load()) return;
      if (index > helpers_.load(std::memory_order_relaxed)) continue;  // not wanted for this job
      uint64_t t = ticket_.load(std::memory_order_acquire);
      claim_and_run(t >> (2 * kItemBits));
    }
  }

  std::mutex run_mutex_;
  std::vector<std::thread> workers_;
  void (*fn_)(void*, unsigned) = nullptr;
  void* ctx_ = nullptr;
  uint64_t generation_ = 0;  // written by the running caller only
  std::atomic<uint64_t> ticket_{0};
  std::atomic<unsigned> remaining_{0};
  std::atomic<unsigned> helpers_{0};
  std::atomic<uint32_t> wake_{0};
  std::atomic<int> sleepers_{0};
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
