// Makes the system refuse one kind of system call in this process from now on, for a test
// that must see a call fail that never fails on a real machine. Meant for a forked child: it
// cannot be undone.
#pragma once

#if defined(__linux__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <cstdint>

// From now on, system call `number` fails with `error` whenever its argument `argument`
// (0-based) has the low 32 bits `value`; every other call goes on as before. False when the
// system cannot filter calls (an emulator, a kernel without seccomp).
inline bool refuse_system_call(long number, unsigned argument, std::uint32_t value, int error) {
#if defined(BOOKDECODE_EMULATOR)
  // Under an emulator the filter would judge the emulator's own calls, numbered for the
  // machine it runs on.
  if (*BOOKDECODE_EMULATOR != '\0') return false;
#endif
  // The low word of the 64-bit argument, wherever the processor's byte order puts it.
  constexpr unsigned low_word = __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0;
  const unsigned argument_at =
      static_cast<unsigned>(offsetof(seccomp_data, args)) + argument * 8 + low_word;
  sock_filter steps[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument_at),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof steps / sizeof steps[0]), steps};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program, 0, 0) == 0;
}
#endif
