// Atomic access to a plain field, for what a signal handler or an interruption routine shares
// with the main flow: std::atomic_ref where the standard library has it, and otherwise a
// stand-in of the same shape over the compiler's atomic built-ins (libc++ before version 19
// has no atomic_ref). Every operation is sequentially consistent, as atomic_ref's defaults are.
#pragma once

#include <atomic>
#include <version>

#if defined(__cpp_lib_atomic_ref)

template <typename T>
using atomic_field = std::atomic_ref<T>;

#else

template <typename T>
class atomic_field {
 public:
  static constexpr bool is_always_lock_free = __atomic_always_lock_free(sizeof(T), 0);

  explicit atomic_field(T& field) : field_(&field) {}

  T load() const { return __atomic_load_n(field_, __ATOMIC_SEQ_CST); }
  void store(T value) const { __atomic_store_n(field_, value, __ATOMIC_SEQ_CST); }
  T exchange(T value) const { return __atomic_exchange_n(field_, value, __ATOMIC_SEQ_CST); }
  T fetch_add(T value) const { return __atomic_fetch_add(field_, value, __ATOMIC_SEQ_CST); }
  T fetch_sub(T value) const { return __atomic_fetch_sub(field_, value, __ATOMIC_SEQ_CST); }

 private:
  T* field_;
};

#endif
