// The coverage build's data write. A process that ends through _Exit or by a signal skips the
// write that a normal exit makes, so the coverage build makes it just before; every other
// build does nothing here.
#pragma once

#if defined(BOOKDECODE_COVERAGE)
extern "C" void __gcov_dump(void);
#endif

namespace plat {

inline void flush_coverage() {
#if defined(BOOKDECODE_COVERAGE)
  __gcov_dump();
#endif
}

}  // namespace plat
