// The rasteriser's worker pool: every item of every job runs exactly once,
// whatever the thread and item counts, when some items take far longer
// than the rest (the others are taken from the slow thread's share), and
// when two callers run jobs at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "compat/d3d9/d3d9_pipeline.h"

namespace {

struct Counts {
  std::vector<std::atomic<int>> runs;
  unsigned slow_every = 0;  // every n-th item sleeps a little
  explicit Counts(unsigned n, unsigned slow = 0) : runs(n), slow_every(slow) {}
};

void count_item(void* context, unsigned item) {
  auto& c = *static_cast<Counts*>(context);
  if (c.slow_every && item % c.slow_every == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  c.runs[item].fetch_add(1, std::memory_order_relaxed);
}

void expect_each_once(const Counts& c) {
  for (size_t i = 0; i < c.runs.size(); ++i) ASSERT_EQ(c.runs[i].load(), 1) << "item " << i;
}

TEST(D3d9Threads, EveryItemRunsOnceAtEveryCount) {
  for (unsigned threads : {2u, 3u, 4u, 15u, 16u, 64u, 100u})
    for (unsigned items : {1u, 2u, 5u, 47u, 48u, 1000u})
      for (unsigned slow : {0u, 7u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads, " << items << " items, slow " << slow);
        Counts c(items, slow);
        d3d9sw::run_items(threads, items, &count_item, &c);
        expect_each_once(c);
      }
}

TEST(D3d9Threads, ConcurrentCallersTakeTurns) {
  std::vector<std::thread> callers;
  std::atomic<int> bad{0};
  for (int k = 0; k < 3; ++k)
    callers.emplace_back([&, k] {
      for (int job = 0; job < 200; ++job) {
        Counts c(17 + 13 * k + job % 5);
        d3d9sw::run_items(4 + k * 5, static_cast<unsigned>(c.runs.size()), &count_item, &c);
        for (const auto& r : c.runs) bad += r.load() != 1;
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
