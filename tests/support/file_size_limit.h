#pragma once
// A file-size limit for the life of the object, as a nearly full disk gives
// it: writes past `bytes` fail with an error. The signal that such a write
// would otherwise send (and that ends a process) is ignored meanwhile, and
// children started meanwhile inherit both.
#include <sys/resource.h>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};
