// The rasteriser's worker threads. A draw large enough to split hands each
// worker an interleaved set of row bands; the calling thread takes one set
// itself and waits for the others.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "compat/d3d9/d3d9_pipeline.h"

namespace d3d9sw {
namespace {

constexpr unsigned kMaxThreads = 16;

class Pool {
 public:
  ~Pool() {
    {
      std::lock_guard<std::mutex> g(m_);
      quit_ = true;
      ++generation_;
    }
    start_.notify_all();
    for (auto& t : workers_) t.join();
  }

  void run(unsigned threads, void (*fn)(void*, const RowSet&), void* ctx) {
    // One draw at a time: concurrent devices take turns.
    std::lock_guard<std::mutex> serial(run_mutex_);
    threads = std::min(threads, kMaxThreads);
    grow(threads - 1);
    {
      std::lock_guard<std::mutex> g(m_);
      fn_ = fn;
      ctx_ = ctx;
      count_ = threads;
      pending_ = threads - 1;
      ++generation_;
    }
    start_.notify_all();
    fn(ctx, RowSet{0, static_cast<int>(threads), 16});
    std::unique_lock<std::mutex> lock(m_);
    done_.wait(lock, [&] { return pending_ == 0; });
  }

 private:
  // New workers start from the generation before the coming draw, so a
  // worker that starts late still sees that draw.
  void grow(unsigned n) {
    uint64_t current;
    {
      std::lock_guard<std::mutex> g(m_);
      current = generation_;
    }
    while (workers_.size() < n) {
      unsigned index = static_cast<unsigned>(workers_.size()) + 1;
      workers_.emplace_back([this, index, current] { loop(index, current); });
    }
  }

  void loop(unsigned index, uint64_t seen) {
    for (;;) {
      void (*fn)(void*, const RowSet&);
      void* ctx;
      unsigned count;
      {
        std::unique_lock<std::mutex> lock(m_);
        start_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (quit_) return;
        if (index >= count_) continue;  // not part of this draw
        fn = fn_, ctx = ctx_, count = count_;
      }
      fn(ctx, RowSet{static_cast<int>(index), static_cast<int>(count), 16});
      {
        std::lock_guard<std::mutex> g(m_);
        if (--pending_ == 0) done_.notify_one();
      }
    }
  }

  std::mutex run_mutex_;
  std::mutex m_;
  std::condition_variable start_, done_;
  std::vector<std::thread> workers_;
  void (*fn_)(void*, const RowSet&) = nullptr;
  void* ctx_ = nullptr;
  unsigned count_ = 0;
  unsigned pending_ = 0;
  uint64_t generation_ = 0;
  bool quit_ = false;
};

Pool& pool() {
  static Pool p;
  return p;
}

}  // namespace

unsigned default_raster_threads() {
  static unsigned n = [] {
    unsigned hw = std::thread::hardware_concurrency();
    return std::clamp(hw / 2, 1u, 4u);
  }();
  return n;
}

void run_parallel(unsigned threads, void (*fn)(void*, const RowSet&), void* context) {
  if (threads <= 1) {
    fn(context, RowSet{});
    return;
  }
  pool().run(threads, fn, context);
}

}  // namespace d3d9sw
