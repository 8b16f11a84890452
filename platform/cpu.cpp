// The processor's features, as the C library recorded them (glibc on x86-64).
#include "platform/cpu.h"

#if defined(__x86_64__) && !defined(_WIN32) && __has_include(<sys/platform/x86.h>)
// The header is written for C, whose name for bool Clang's C++ lacks.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#undef _Bool
#define BOOKDECODE_CPU_FEATURES 1
#else
#define BOOKDECODE_CPU_FEATURES 0
#endif

namespace plat {

bool cpu_has_avx2() {
#if BOOKDECODE_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX2);
#else
  return false;
#endif
}

}  // namespace plat
