// Threads from the runtime's thread start: waits on their handles, closing
// them, and how they sleep under the test facility's virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <vector>

#include "compat/win32/crt.h"
#include "compat/win32/test_facility.h"
#include "compat/win32/windows.h"
#include "support/temp_dir.h"

namespace {

HANDLE start(unsigned (*fn)(void*), void* arg) {
  return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, fn, arg, 0, nullptr));
}

unsigned wait_for_flag(void* arg) {
  auto* flag = static_cast<std::atomic<int>*>(arg);
  while (!flag->load()) Sleep(1);
  return 7;
}

// Wakes every 5 ms until told to stop, noting the time it sees each time.
struct Ticker {
  std::atomic<int> stop{0};
  std::vector<DWORD> seen;
};

unsigned tick_every_5ms(void* arg) {
  auto* t = static_cast<Ticker*>(arg);
  while (!t->stop.load()) {
    t->seen.push_back(timeGetTime());
    Sleep(5);
  }
  return 0;
}

struct VirtualClock : ::testing::Test {
  TempDir tmp;
  void SetUp() override {
    std::string script = tmp.path().string() + "/script.txt";
    std::ofstream(script) << "# virtual clock only\n";
    tf_load_script(script.c_str());
    ASSERT_TRUE(tf_active());
  }
  void TearDown() override { tf_load_script(nullptr); }
};

}  // namespace

TEST(Threads, WaitEndsWhenTheThreadEndsOrTimesOut) {
  std::atomic<int> flag{0};
  HANDLE h = start(wait_for_flag, &flag);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(WaitForSingleObject(h, 20), WAIT_TIMEOUT);
  flag = 1;
  EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);  // an ended thread stays signalled
  EXPECT_EQ(CloseHandle(h), TRUE);

  // A handle closed while its thread runs leaves the thread running.
  std::atomic<int> later{0};
  HANDLE running = start(wait_for_flag, &later);
  ASSERT_NE(running, nullptr);
  EXPECT_EQ(CloseHandle(running), TRUE);
  later = 1;

  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
  Sleep(20);  // lets the detached thread see its flag before the test ends
}

TEST_F(VirtualClock, ThreadsSleepOnTheMainThreadsTimeWithoutMovingIt) {
  // Twice, to show that the thread sees the same times on every run.
  for (int run = 0; run < 2; ++run) {
    Ticker ticker;
    const DWORD t0 = timeGetTime();
    HANDLE h = start(tick_every_5ms, &ticker);
    ASSERT_NE(h, nullptr);
    Sleep(22);
    EXPECT_EQ(timeGetTime() - t0, 22u);
    ticker.stop = 1;
    std::vector<DWORD> rel;
    for (DWORD t : ticker.seen) rel.push_back(t - t0);
    EXPECT_EQ(rel, (std::vector<DWORD>{0, 5, 10, 15, 20})) << "run " << run;
    // The wait is virtual time too: it lasts until the thread's next wake.
    EXPECT_EQ(WaitForSingleObject(h, 100), WAIT_OBJECT_0);
    EXPECT_EQ(timeGetTime() - t0, 25u);
    CloseHandle(h);
  }
}

TEST_F(VirtualClock, AWaitOnAThreadThatKeepsRunningTimesOutAfterItsVirtualTime) {
  std::atomic<int> flag{0};
  HANDLE h = start(wait_for_flag, &flag);
  ASSERT_NE(h, nullptr);
  const DWORD t0 = timeGetTime();
  EXPECT_EQ(WaitForSingleObject(h, 100), WAIT_TIMEOUT);
  EXPECT_EQ(timeGetTime() - t0, 100u);
  flag = 1;
  EXPECT_EQ(WaitForSingleObject(h, 160), WAIT_OBJECT_0);
  EXPECT_EQ(timeGetTime() - t0, 101u);
  CloseHandle(h);
}
