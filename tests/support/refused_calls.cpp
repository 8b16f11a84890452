#include "tests/support/refused_calls.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

struct named_number {
  const char* name;
  long number;
};

// The calls the tests refuse, by the names strace gives them.
const named_number call_numbers[] = {
    {"renameat2", SYS_renameat2},
#if defined(SYS_rename)
    {"rename", SYS_rename},
#endif
#if defined(SYS_renameat)  // riscv64 has renameat2 alone
    {"renameat", SYS_renameat},
#endif
#if defined(SYS_unlink)
    {"unlink", SYS_unlink},
#endif
    {"unlinkat", SYS_unlinkat},
#if defined(SYS_mkdir)
    {"mkdir", SYS_mkdir},
#endif
    {"mkdirat", SYS_mkdirat},
#if defined(SYS_link)
    {"link", SYS_link},
#endif
    {"linkat", SYS_linkat},
};

const named_number error_numbers[] = {
    {"EINVAL", EINVAL}, {"ENOSYS", ENOSYS}, {"EIO", EIO},     {"EEXIST", EEXIST},
    {"EPERM", EPERM},   {"EACCES", EACCES}, {"EBUSY", EBUSY}, {"EROFS", EROFS},
};

const named_number* find(const named_number* table, std::size_t count, const std::string& name) {
  for (std::size_t i = 0; i < count; ++i)
    if (name == table[i].name) return &table[i];
  return nullptr;
}

}  // namespace

bool parse_refused_call(const std::string& word, refused_call* call) {
  const std::size_t equals = word.find('=');
  if (equals == std::string::npos) return false;
  const named_number* error =
      find(error_numbers, std::size(error_numbers), word.substr(equals + 1));
  if (error == nullptr) return false;
  call->name = word.substr(0, equals);
  call->error = static_cast<int>(error->number);
  // A name this processor has no call for is known all the same: it is left out of the filter.
  static const char* const known[] = {"renameat2", "rename",  "renameat", "unlink", "unlinkat",
                                      "mkdir",     "mkdirat", "link",     "linkat"};
  for (const char* name : known)
    if (call->name == name) return true;
  return false;
}

bool refuse_calls(const std::vector<refused_call>& calls, std::string* why) {
  // The call's number, compared with each refused one in turn; anything else is allowed. The
  // processor's own calls only: the tests run programs built for it.
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (const refused_call& call : calls) {
    const named_number* number = find(call_numbers, std::size(call_numbers), call.name);
    if (number == nullptr) continue;
    program.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(number->number), 0, 1));
    program.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<__u32>(call.error) & 0xFFFF)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    *why = std::string("no seccomp filter can be set here: ") + std::strerror(errno);
    return false;
  }
  return true;
}
