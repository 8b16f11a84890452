// The coverage build's data write. A process that ends through _Exit or by a signal skips the
// write that a normal exit makes, so the coverage build makes it just before; every other
// build does nothing here.
#pragma once

#if defined(BOOKDECODE_COVERAGE)
#if !defined(_WIN32)
#include <sys/resource.h>
#endif
extern "C" void __gcov_dump(void);
#endif

namespace plat {

// Writes the coverage data now (the coverage build only), the file-size limit raised first.
inline void flush_coverage() {
#if defined(BOOKDECODE_COVERAGE)
#if !defined(_WIN32)
  // A run under a file-size limit would write the data files only in part, and spoil them
  // for every later run: the soft limit is raised to the hard one first.
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
#endif
  __gcov_dump();
#endif
}

}  // namespace plat
