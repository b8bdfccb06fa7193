// The rasteriser's worker threads. A job is a count of items (row bands of
// a target, or a draw's interleaved row sets); the calling thread and the
// workers claim items one at a time, each from a run of items of its own
// first, then from the others' (see Share), so a worker that wakes late or
// is preempted leaves its share to the others instead of holding the job
// up. Workers stay alive between jobs, asleep on a futex of their own: a
// job wakes only as many of them as it has items for others to take, and a
// worker that finds no item left goes back to sleep at once, so no core
// spins between the passes of a frame or while the program rests.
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
    waking_.store(threads - 1, std::memory_order_relaxed);
    share_count_.store(threads, std::memory_order_relaxed);
    for (unsigned i = 0; i < threads; ++i)
      shares_[i].ticket.store(
          ticket(generation_, uint64_t{count} * (i + 1) / threads, uint64_t{count} * i / threads),
          std::memory_order_relaxed);
    generation_now_.store(generation_, std::memory_order_release);
    wake_helpers(0);
    claim_and_run(generation_, 0);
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

  // A job's items are shared out in runs of consecutive items, one run per
  // thread, each thread taking the same run of every job of the same size:
  // a frame's bands of rows go to the same thread frame after frame, and
  // the rows they draw, the texels they read and the back buffer rows they
  // copy to stay in that processor's own cache. A thread that has run out
  // takes items from the end of another's run, so a worker that wakes late
  // or is preempted holds nothing up. The ticket of a run packs the job's
  // generation, the run's end and its next item, so that a claim is one
  // compare-and-swap and never takes an item of another job.
  struct alignas(64) Share {
    std::atomic<uint64_t> ticket{0};
  };

  // Waking a sleeping worker costs the waker several microseconds (more
  // in a virtual machine, where it interrupts another processor through
  // the host), and the worker runs some tens of microseconds later. The
  // caller wakes a few workers and starts on the items, and each worker
  // it woke wakes a few more as it joins: the wake-ups run side by side
  // instead of one after another on the caller, who would otherwise spend
  // a hundred microseconds of a sub-millisecond frame waking 14 workers.
  // Thread i (0 the caller, i > 0 worker i - 1) wakes threads
  // i * kFanOut + 1 to i * kFanOut + kFanOut.
  static constexpr unsigned kFanOut = 4;

  void wake_helpers(unsigned thread) {
    const unsigned n = waking_.load(std::memory_order_relaxed);
    for (unsigned c = thread * kFanOut + 1; c <= thread * kFanOut + kFanOut && c <= n; ++c) {
      // A worker the spawner has not started yet keeps its wake-up and
      // joins the job when it starts, or finds it done.
      Worker& w = workers_[c - 1];
      w.go.fetch_add(1, std::memory_order_release);
      w.go.notify_one();
    }
  }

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
        w->thread = std::thread([this, w, started] { loop(*w, started + 1); });
      }
      wanted_.wait(want, std::memory_order_acquire);
    }
    started_ = started;  // read by the destructor after joining this thread
  }

  // Claims one item of job generation from share: its first (the share's
  // own thread) or its last (a thread that has run out of its own);
  // false when the share has none left.
  bool claim(uint64_t generation, Share& share, bool first, unsigned& item) {
    uint64_t t = share.ticket.load(std::memory_order_acquire);
    for (;;) {
      if ((t >> (2 * kItemBits)) != generation) return false;
      const uint64_t end = (t >> kItemBits) & kItemMask, next = t & kItemMask;
      if (next >= end) return false;
      const uint64_t claimed = first ? t + 1 : ticket(generation, end - 1, next);
      if (share.ticket.compare_exchange_weak(t, claimed, std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
        item = static_cast<unsigned>(first ? next : end - 1);
        return true;
      }
    }
  }

  // Runs items of job generation until none is left: thread's own share
  // first, front to back, then the other shares from their backs. The
  // job's function and context are read only after a successful claim,
  // when the job cannot have ended.
  void claim_and_run(uint64_t generation, unsigned thread) {
    const unsigned n = share_count_.load(std::memory_order_relaxed);
    auto run_one = [&](unsigned item) {
      fn_(ctx_, item);
      if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) remaining_.notify_one();
    };
    unsigned item;
    if (thread < n)
      while (claim(generation, shares_[thread], true, item)) run_one(item);
    for (unsigned k = 1; k <= n; ++k) {
      Share& other = shares_[(thread + k) % n];
      while (claim(generation, other, false, item)) run_one(item);
    }
  }

  void loop(Worker& w, unsigned thread) {
    uint32_t seen = 0;
    for (;;) {
      uint32_t now;
      while ((now = w.go.load(std::memory_order_acquire)) == seen) w.go.wait(seen, std::memory_order_acquire);
      seen = now;
      if (quit_.load()) return;
      const uint64_t generation = generation_now_.load(std::memory_order_acquire);
      // Helpers are woken only while the job has items left for them.
      if (remaining_.load(std::memory_order_relaxed) != 0) wake_helpers(thread);
      claim_and_run(generation, thread);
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
  uint64_t generation_ = 0;                  // written by the running caller only
  std::atomic<uint64_t> generation_now_{0};  // the job being run
  std::atomic<unsigned> share_count_{0};     // its shares
  std::array<Share, kMaxThreads> shares_;
  std::atomic<unsigned> waking_{0};  // workers the current job wakes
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
