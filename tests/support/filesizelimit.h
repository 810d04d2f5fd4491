#pragma once

// A file size limit is POSIX's: on Windows there is none to cut a write short with, and the tests
// that use it are left out there.
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>

namespace kqt::test {

// While it lives, a file may grow only to `bytes`: a write beyond that writes what fits and then
// fails with EFBIG (the signal that would end the process is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

}  // namespace kqt::test

#endif  // !defined(_WIN32)
