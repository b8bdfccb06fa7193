// Frame pacing on a fake clock: the sleeps the limiter asks for, when a
// frame ends, and the measured rate.
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/timer_internal.h"  // reaches into g_frame_limiter

namespace {

struct FakeClock {
  uint64_t us = 0;
  bool counter = true;
  uint64_t yield_us = 200;  // what a Sleep (0) costs
  std::vector<DWORD> sleeps;
};
FakeClock g_clock;

BOOL fake_qpc(LARGE_INTEGER* c) {
  c->QuadPart = static_cast<int64_t>(g_clock.us * 10);  // 10 MHz
  return TRUE;
}
BOOL fake_qpf(LARGE_INTEGER* f) {
  f->QuadPart = g_clock.counter ? 10000000 : 0;
  return g_clock.counter ? TRUE : FALSE;
}
DWORD fake_ms() {
  return static_cast<DWORD>(g_clock.us / 1000);
}
void fake_sleep(DWORD ms) {
  g_clock.sleeps.push_back(ms);
  g_clock.us += ms ? ms * 1000ull : g_clock.yield_us;
}
const TimerPlatform kFake = {fake_qpc, fake_qpf, fake_ms, fake_sleep};

struct FramePacing : ::testing::Test {
  void start(bool counter = true, uint64_t at_us = 1000000) {
    g_clock = FakeClock{};
    g_clock.us = at_us;
    g_clock.counter = counter;
    tmr_set_platform(&kFake);
    tmr_load_init(60);
    tmr_init(60);
  }
  // One frame whose work takes work_us; returns the sleeps of its wait.
  std::vector<DWORD> frame(uint64_t work_us) {
    g_clock.sleeps.clear();
    g_clock.us += work_us;
    tmr_wait_frame();
    return g_clock.sleeps;
  }
  void TearDown() override { tmr_set_platform(nullptr); }
};

}  // namespace

TEST_F(FramePacing, LongFrameYieldsOnceAndDoesNotWait) {
  start();
  uint64_t t0 = g_clock.us;
  EXPECT_EQ(frame(20000), std::vector<DWORD>{0});
  EXPECT_EQ(g_clock.us - t0, 20000u + g_clock.yield_us);
}

TEST_F(FramePacing, ShortFrameSleepsToThreeMsBeforeTheEndThenRetests) {
  start();
  uint64_t t0 = g_clock.us;
  std::vector<DWORD> s = frame(5000);
  ASSERT_GE(s.size(), 2u);
  EXPECT_EQ(s[0], 8u);  // 16 - 5 - 3
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i], 0u) << i;
  // Ends as soon as the counter passes 16 666.67 us.
  uint64_t took = g_clock.us - t0;
  EXPECT_GE(took, 16667u);
  EXPECT_LT(took, 16667u + g_clock.yield_us);
}

TEST_F(FramePacing, OverrunNearThePeriodNeverTurnsIntoALongSleep) {
  start();
  // 14 ms of work: 16 - 14 - 3 is negative, which must sleep 0 ms, not
  // the unsigned wrap-around.
  std::vector<DWORD> s = frame(14000);
  ASSERT_FALSE(s.empty());
  for (DWORD ms : s) EXPECT_EQ(ms, 0u);
}

TEST_F(FramePacing, WithoutACounterOnlyTheMillisecondTestEndsTheFrame) {
  start(/*counter=*/false);
  EXPECT_EQ(tmr_qpc(), 0);
  uint64_t t0 = g_clock.us;
  frame(5000);
  // More than 16 whole milliseconds, i.e. the 17th millisecond.
  EXPECT_EQ((g_clock.us - t0) / 1000, 17u);
  EXPECT_EQ(tmr_load_fraction(123), 0.0f);
}

TEST_F(FramePacing, PeriodRunsFromTheEndOfThePreviousWait) {
  start();
  frame(5000);
  uint64_t t1 = g_clock.us;
  frame(20000);  // the next frame takes its whole period and more
  EXPECT_EQ(g_clock.us - t1, 20000u + g_clock.yield_us);
  EXPECT_EQ(tmr_frame_count(), 2u);
}

TEST_F(FramePacing, MeasuredRateOverSixtyFramesIsCappedAtSixty) {
  start();
  tmr_set_enabled(0);  // the counting still runs; only the waiting stops
  uint64_t t0 = g_clock.us;
  for (int i = 1; i <= 60; ++i) {
    g_clock.us = t0 + static_cast<uint64_t>(i) * 1000000u / 60u;
    tmr_wait_frame();
  }
  EXPECT_FLOAT_EQ(g_frame_limiter.measured_fps, 60.0f);  // 60 frames in 1000 ms
  float fps = 0;
  int32_t target = 0;
  tmr_get_fps(&fps, &target);
  EXPECT_EQ(fps, 60.0f);
  EXPECT_EQ(target, 60);
  // The next 60 frames in 983 ms measure above 61 and are reported as 60.
  uint64_t t1 = g_clock.us;
  for (int i = 1; i <= 60; ++i) {
    g_clock.us = t1 + static_cast<uint64_t>(i) * 983000u / 60u;
    tmr_wait_frame();
  }
  EXPECT_GT(g_frame_limiter.measured_fps, 61.0f);
  tmr_get_fps(&fps, nullptr);
  EXPECT_EQ(fps, 60.0f);
}

TEST(TimerClock, ElapsedCountsAcrossWraps) {
  EXPECT_EQ(tmr_elapsed32(0xFFFFFFF0u, 0x10u), 32u);
  EXPECT_EQ(tmr_elapsed64(100, 250), 150);
  EXPECT_EQ(tmr_elapsed64(INT64_MAX - 9, 5), 15);
}
