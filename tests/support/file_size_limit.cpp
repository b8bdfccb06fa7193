/*
 * Lowers only the soft limit; the hard one stays, so the destructor may raise it back without
 * privileges.
 */
#include "support/file_size_limit.h"

#include <signal.h>

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  getrlimit(RLIMIT_FSIZE, &old_);
  old_handler_ = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_;
  small.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &old_);
  signal(SIGXFSZ, old_handler_);
}
