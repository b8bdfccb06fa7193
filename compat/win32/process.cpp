// Process, folders, sleeping, the performance counter, WinMM's clock and
// critical sections.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "compat/win32/win32_internal.h"
#include "compat/win32/windows.h"

HMODULE GetModuleHandleA(LPCSTR) {
  return reinterpret_cast<HMODULE>(1);
}

LPSTR GetCommandLineA() {
  static char empty[] = "";
  return empty;
}

// Like Windows: with a buffer that is too small nothing is copied and the
// size needed (with the terminator) is returned; 0 reports a failure.
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer) {
  std::string cwd(256, '\0');
  while (!getcwd(cwd.data(), cwd.size())) {
    if (errno != ERANGE) return 0;
    cwd.resize(cwd.size() * 2);
  }
  size_t n = std::strlen(cwd.c_str());
  if (!buffer || n + 1 > size) return static_cast<DWORD>(n + 1);
  std::memcpy(buffer, cwd.c_str(), n + 1);
  return static_cast<DWORD>(n);
}

BOOL SetCurrentDirectoryA(LPCSTR path) {
  if (!path || !*path) return FALSE;
  return chdir(win_map_path(path).c_str()) == 0 ? TRUE : FALSE;
}

namespace {
uint64_t monotonic_us() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t now_us() {
  return tf_virtual_clock() ? tf_clock_us() : monotonic_us();
}

// Sleep (0) only yields; on the virtual clock it still lets a little time
// pass, so a loop that re-tests the clock between yields ends.
constexpr uint64_t kYieldUs = 100;
// How long Sleep (0) gives the processor up for on the real clock.
constexpr long kYieldRealNs = 50000;
}  // namespace

void Sleep(DWORD ms) {
  if (tf_virtual_clock()) {
    const uint64_t us = ms == 0 ? kYieldUs : static_cast<uint64_t>(ms) * 1000u;
    if (tf_on_program_thread())
      tf_thread_sleep_us(us);
    else
      tf_advance_us(us);
    return;
  }
  if (ms == 0) {
    // A yield with nothing else ready returns at once here, so the frame
    // limiter's last milliseconds, which re-test the clock between
    // Sleep (0) calls, would keep a core busy. Giving the processor up for
    // a moment keeps the frame's end within about a tenth of a millisecond.
    timespec moment{0, kYieldRealNs};
    nanosleep(&moment, nullptr);
    return;
  }
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// A 10 MHz counter, as Windows reports on most machines: the products the
// frame limiter forms from it stay far from 64-bit overflow.
constexpr int64_t kCounterHz = 10000000;

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  count->QuadPart = static_cast<int64_t>(now_us() * 10u);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
  if (!frequency) return FALSE;
  frequency->QuadPart = kCounterHz;
  return TRUE;
}

DWORD timeGetTime() {
  return static_cast<DWORD>(now_us() / 1000u);
}
DWORD GetTickCount() {
  return timeGetTime();
}

// The clock has 1 ms resolution already; the period calls only check their
// argument as WinMM does.
MMRESULT timeBeginPeriod(UINT period) {
  return period >= 1 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}
MMRESULT timeEndPeriod(UINT period) {
  return period >= 1 ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT size) {
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = 1;
  caps->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs) cs->impl = new std::recursive_mutex;
}
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs && cs->impl) static_cast<std::recursive_mutex*>(cs->impl)->lock();
}
void LeaveCriticalSection(LPCRITICAL_SECTION cs) {
  if (cs && cs->impl) static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}
void DeleteCriticalSection(LPCRITICAL_SECTION cs) {
  if (!cs) return;
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}
