/*
 * Appends dated lines to a log file and reads the machine's memory figures. One static record
 * holds the path, and log_append does nothing until log_set_path has filled it. Each entry opens,
 * writes and closes the file before the forced flush.
 */
#include "platform/log.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "compat/win32/windows.h"
#include "platform/settings.h"

namespace {

struct LogState {
  bool has_path = false;
  std::string path;
};

LogState g_log;

}  // namespace

void log_set_path(const char* path) {
  // Dropping the old path first means that a null argument switches logging off.
  log_free_path();
  if (path) {
    g_log.path = path;
    g_log.has_path = true;
  }
}

void log_free_path() { g_log = LogState{}; }

void log_append(uint32_t a, uint32_t b, uint32_t c) {
  if (!g_log.has_path) return;
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char date[16], clock[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &local);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  // An entry whose file cannot be opened is lost; the flush still runs.
  if (FILE* f = win_fopen(g_log.path.c_str(), "at")) {
    std::fprintf(f, "%s\t%s\t%08x\t%08x\t%08x\n", date, clock, a, b, c);
    std::fclose(f);
  }
  // Comes after fclose, because only then has the buffered line left the C library.
  log_force_to_disk(g_log.path.c_str());
}

// The same forced write-through as the settings store's.
void log_force_to_disk(const char* path) { opt_force_to_disk(path); }

uint64_t log_avail_phys_memory() {
  MEMORYSTATUS status{};
  // The caller has to fill in the structure's size before GlobalMemoryStatus is called.
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status.dwAvailPhys;
}

uint64_t log_total_phys_memory() {
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  return status.dwTotalPhys;
}

int32_t log_query_reserved_a() { return 0; }
int32_t log_query_reserved_b() { return 0; }
