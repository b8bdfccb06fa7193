#include "platform/semaphore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "compat/win32/windows.h"

namespace {

// Names unique to this test process, so parallel runs do not meet.
std::string unique_name(const char* tag) { return std::string(tag) + std::to_string(getpid() % 100000); }

// Runs `body` in a child process and answers its exit code.
template <typename Body>
int in_child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Semaphore, ArgumentErrorsSetLastError87) {
  struct Case {
    int32_t initial, maximum;
    const char* name;
  } cases[] = {
      {0, 0, nullptr}, {-1, 1, nullptr}, {2, 1, nullptr}, {1, 1, "abcdefghijklmnopq"},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(sem_create(c.initial, c.maximum, c.name), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
  }
  SharedSemaphore* sixteen = sem_create(1, 1, "abcdefghijklmnop");
  EXPECT_NE(sixteen, nullptr);
  sem_destroy(sixteen);
  sem_destroy(static_cast<SharedSemaphore*>(nullptr));
}

TEST(Semaphore, WaitTakesTheCountThenTimesOut) {
  SharedSemaphore* s = sem_create(1, 1, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sem_wait(s, -1), 0);
  EXPECT_EQ(sem_wait(s, 10), 258);
  EXPECT_EQ(sem_wait(s, 0), 258);
  int32_t previous = -1;
  EXPECT_EQ(sem_release(s, 1, &previous), 1);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(sem_wait(s, 0), 0);
  sem_destroy(s);
}

TEST(Semaphore, ReleasesPastTheMaximumChangeNothing) {
  SharedSemaphore* s = sem_create(0, 1, nullptr);
  ASSERT_NE(s, nullptr);
  int32_t previous = -1;
  SetLastError(0);
  EXPECT_EQ(sem_release(s, 2, &previous), 0);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(GetLastError(), 87u);
  EXPECT_EQ(sem_release(s, -1, nullptr), 0);
  EXPECT_EQ(sem_release(s, INT_MAX, nullptr), 0);  // count + n would overflow
  EXPECT_EQ(sem_wait(s, 0), 258);
  EXPECT_EQ(sem_release(s, 1, nullptr), 1);
  EXPECT_EQ(sem_release(s, INT_MAX, nullptr), 0);
  EXPECT_EQ(sem_wait(s, 0), 0);
  sem_destroy(s);
}

TEST(Semaphore, ManyThreadsLoseNoWakeUps) {
  SharedSemaphore* s = sem_create(1, 1, nullptr);
  ASSERT_NE(s, nullptr);
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 400; ++i) {
        ASSERT_EQ(sem_wait(s, -1), 0);
        int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        --inside;
        ASSERT_EQ(sem_release(s, 1, nullptr), 1);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
  EXPECT_EQ(sem_wait(s, 0), 0);
  sem_destroy(s);
}

TEST(Semaphore, TwoProcessesShareOneCount) {
  const std::string name = unique_name("pt2p");
  SharedSemaphore* s = sem_create(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  // The child joins: its own initial count and maximum are ignored, it takes
  // the one count and hands it back.
  int code = in_child([&] {
    SharedSemaphore* j = sem_create(5, 5, name.c_str());
    if (!j) return 10;
    if (sem_wait(j, 1000) != 0) return 11;
    if (sem_release(j, 2, nullptr) != 0) return 12;  // maximum stays 1
    if (sem_wait(j, 10) != 258) return 13;           // its own count is taken
    return sem_release(j, 1, nullptr) == 1 ? 0 : 14;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(sem_wait(s, 10), 0);

  // A waiter in this process is woken by a release in another.
  std::thread waiter([&] { EXPECT_EQ(sem_wait(s, -1), 0); });
  code = in_child([&] {
    SharedSemaphore* j = sem_create(0, 1, name.c_str());
    if (!j) return 10;
    return sem_release(j, 1, nullptr) == 1 ? 0 : 13;
  });
  EXPECT_EQ(code, 0);
  waiter.join();
  sem_destroy(s);
}

TEST(Semaphore, AProcessThatDiedLeavesNothingThatHangs) {
  const std::string name = unique_name("ptdead");
  // A sole user that dies holding the lock and the count: the next start
  // finds the semaphore as new, as it would once the last handle had gone.
  int code = in_child([&] {
    SharedSemaphore* j = sem_create(1, 1, name.c_str());
    if (!j || sem_wait(j, 0) != 0) return 10;
    sem_lock(j);
    return 0;
  });
  ASSERT_EQ(code, 0);
  SharedSemaphore* s = sem_create(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sem_wait(s, 1000), 0);

  // A joiner that dies holding the lock while this process lives: the lock
  // passes on, the count stays as the joiner left it.
  code = in_child([&] {
    SharedSemaphore* j = sem_create(1, 1, name.c_str());
    if (!j) return 10;
    sem_lock(j);
    return 0;
  });
  ASSERT_EQ(code, 0);
  EXPECT_EQ(sem_release(s, 1, nullptr), 1);
  EXPECT_EQ(sem_wait(s, 1000), 0);
  sem_destroy(s);
}

TEST(Semaphore, AHolderKilledWhileHoldingGivesItsCountBack) {
  const std::string name = unique_name("ptkill");
  SharedSemaphore* s = sem_create(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  auto spawn = [&](auto body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
  };
  auto signal_ready = [&] {
    char c = 1;
    return write(ready[1], &c, 1) == 1;
  };
  auto await_ready = [&] {
    char c = 0;
    return read(ready[0], &c, 1) == 1;
  };
  pid_t holder = spawn([&] {
    SharedSemaphore* j = sem_create(1, 1, name.c_str());
    if (!j || sem_wait(j, 1000) != 0 || !signal_ready()) return 10;
    for (;;) pause();  // holds the count until it is killed
  });
  ASSERT_TRUE(await_ready());
  EXPECT_EQ(sem_wait(s, 10), 258);  // a live holder keeps its count

  pid_t waiter = spawn([&] {
    SharedSemaphore* j = sem_create(1, 1, name.c_str());
    if (!j || !signal_ready()) return 10;
    return sem_wait(j, 5000) == 0 ? 0 : 11;
  });
  ASSERT_TRUE(await_ready());
  usleep(100 * 1000);  // the waiter is asleep in its wait by now
  kill(holder, SIGKILL);
  int status = 0;
  waitpid(holder, &status, 0);
  waitpid(waiter, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process did not get the count within its wait";

  // The waiter ended holding the count too: this process takes it back.
  EXPECT_EQ(sem_wait(s, 1000), 0);
  int32_t previous = -1;
  EXPECT_EQ(sem_release(s, 1, &previous), 1);
  EXPECT_EQ(previous, 0);
  for (int fd : ready) close(fd);
  sem_destroy(s);
}

TEST(Semaphore, OpenJoinsOnlyALiveSemaphore) {
  const std::string name = unique_name("ptopen");
  EXPECT_EQ(sem_open(name.c_str()), nullptr);
  SharedSemaphore* s = sem_create(1, 1, name.c_str());
  ASSERT_NE(s, nullptr);
  SharedSemaphore* o = sem_open(name.c_str());
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(sem_wait(o, 0), 0);
  EXPECT_EQ(sem_wait(s, 0), 258);
  sem_destroy(o);
  sem_destroy(s);
}

}  // namespace
