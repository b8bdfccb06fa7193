/*
 * Drives the Win32 kernel-object, file and memory calls through their public interface and checks
 * return values together with GetLastError. Each test makes its own objects and closes or releases
 * them in the same body, so no test needs another to run first. Threads appear only where a result
 * depends on who waits or owns, and they are joined before the handle they use is closed.
 * Last-error checks come right after the call they judge, since a later call may overwrite the
 * code.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "compat/win32/windows.h"

namespace {

// The process id keeps two concurrent runs from meeting on one name. Within a run the same tag
// gives the same name, so each test needs its own tag.
std::string unique_name(const char* tag) { return std::string(tag) + std::to_string(getpid()); }

TEST(KernelObjects, EventsAutoAndManualReset) {
  HANDLE automatic = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(automatic, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(WaitForSingleObject(automatic, 10), WAIT_TIMEOUT);
  SetEvent(automatic);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  // The wait before this one used up the signal, which is what auto-reset means; the manual event
  // below stays signalled through two waits until ResetEvent.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  // The signal may come before or after the main thread starts waiting. Both orders pass, because
  // an auto-reset event stays set until one wait takes it.
  std::thread setter([&] { SetEvent(automatic); });
  EXPECT_EQ(WaitForSingleObject(automatic, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(automatic);
  CloseHandle(manual);
}

TEST(KernelObjects, NamedMappingsAreSharedAndReportExisting) {
  const std::string name = unique_name("ptmap");
  HANDLE first = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name.c_str());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  HANDLE second = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name.c_str());
  ASSERT_NE(second, nullptr);
  // Creation succeeds with a valid handle either way, so the last error alone tells a caller
  // whether it opened an existing section.
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* a = static_cast<volatile LONG*>(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 20));
  auto* b = static_cast<volatile LONG*>(MapViewOfFile(second, FILE_MAP_WRITE, 0, 0, 20));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // With 4-byte LONGs, index 4 covers bytes 16 to 19, the last of the 20.
  EXPECT_EQ(a[4], 0);  // a new section starts zeroed
  EXPECT_EQ(InterlockedExchange(&a[1], 7), 0);
  EXPECT_EQ(b[1], 7);
  // One byte more than the section holds, so the view is refused.
  EXPECT_EQ(MapViewOfFile(first, FILE_MAP_WRITE, 0, 0, 21), nullptr);
  UnmapViewOfFile(const_cast<LONG*>(a));
  UnmapViewOfFile(const_cast<LONG*>(b));
  CloseHandle(second);
  CloseHandle(first);
  // With the last handle gone the name is free again: a new section.
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 20, name.c_str());
  EXPECT_EQ(GetLastError(), 0u);
  CloseHandle(again);
}

TEST(KernelObjects, NamesOfAnotherKindAreRefused) {
  const std::string name = unique_name("ptkind");
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

TEST(KernelObjects, MutexesAreRecursiveAndOwned) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  // Ownership belongs to a thread, so the refusals must be seen from a second one. Its failed
  // release must also leave the owner's two levels intact: two releases succeed below and the
  // third fails.
  std::thread other([&] {
    EXPECT_EQ(WaitForSingleObject(m, 10), WAIT_TIMEOUT);
    EXPECT_EQ(ReleaseMutex(m), FALSE);
  });
  other.join();
  EXPECT_EQ(ReleaseMutex(m), TRUE);
  EXPECT_EQ(ReleaseMutex(m), TRUE);
  EXPECT_EQ(ReleaseMutex(m), FALSE);
  CloseHandle(m);
}

TEST(KernelObjects, SemaphoreCountsAndLimits) {
  HANDLE s = CreateSemaphoreA(nullptr, 0, 2, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_EQ(ReleaseSemaphore(s, 2, &previous), TRUE);
  EXPECT_EQ(previous, 0);
  // The count is already at its maximum of 2, so adding 1 is refused and changes nothing: exactly
  // two waits succeed afterwards.
  EXPECT_EQ(ReleaseSemaphore(s, 1, nullptr), FALSE);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(KernelObjects, WriteThroughFiles) {
  char path[] = "/tmp/pt-kernel-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_FLAG_WRITE_THROUGH, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // OPEN_ALWAYS keeps existing content, so the end lies at 3, after "abc".
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), 3u);
  EXPECT_EQ(FlushFileBuffers(h), TRUE);
  CloseHandle(h);
  unlink(path);
  EXPECT_EQ(CreateFileA("/nonexistent-dir/x", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
}

TEST(KernelObjects, PrivateMemoryIsZeroedAlignedAndReleasedWhole) {
  constexpr size_t kHuge = size_t{2} << 20;
  // The sizes cover a single byte, one byte over a 4096-byte page, exactly 2 MiB, and 10485763
  // bytes, which is no multiple of either.
  for (size_t bytes : {size_t{1}, size_t{4097}, kHuge, 5 * kHuge + 3}) {
    SCOPED_TRACE(bytes);
    auto* p = static_cast<uint8_t*>(VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (bytes >= kHuge ? kHuge : 4096), 0u);
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; ++i) nonzero += p[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    // Dirtying the block means that a later round handed the same memory again would fail the zero
    // count if it were not cleared.
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(p[bytes - 1], 0xA5);
    // Only the whole block, by its start, is released, and only once.
    SetLastError(0);
    EXPECT_FALSE(VirtualFree(p + 1, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
    // MEM_RELEASE demands size 0; even the block's exact size is an error, and the block stays
    // allocated.
    EXPECT_FALSE(VirtualFree(p, bytes, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_FALSE(VirtualFree(p, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  // What this stand-in does not do is refused, not half done.
  uint8_t somewhere[16];
  // Each row breaks one condition: a chosen address, zero size, commit without reserve, reserve
  // without commit, read-only protection, and a size that cannot be met.
  const struct {
    LPVOID address;
    SIZE_T bytes;
    DWORD type, protect;
  } refused[] = {
      {somewhere, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {nullptr, 0, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
      {nullptr, 4096, MEM_COMMIT, PAGE_READWRITE},
      {nullptr, 4096, MEM_RESERVE, PAGE_READWRITE},
      {nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY},
      {nullptr, SIZE_MAX, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE},
  };
  for (const auto& r : refused) {
    // Clears the code left by the previous row, which could otherwise satisfy the check.
    SetLastError(0);
    EXPECT_EQ(VirtualAlloc(r.address, r.bytes, r.type, r.protect), nullptr);
    EXPECT_EQ(GetLastError(), r.bytes == SIZE_MAX ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
  }
}

}  // namespace
