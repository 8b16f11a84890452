// The table of operating-system calls in use, and the choice of the native backend.
#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace plat {

// Holds the process-wide pointer to the active call table and gives backends shared argument
// checks and name copying.
os_choice_state os_choice;

void reset_os_choice() {
  os_choice = {};
}

const os_table* use_os(const os_table* table) {
  const os_table* previous = os;
  // `os` is a reference to os_choice.os, so this changes the shared state itself.
  os = table;
  return previous;
}

DWORD create_file_argument_error(const char* name, DWORD access, DWORD disposition) {
  if (name == nullptr || *name == '\0') return ERROR_PATH_NOT_FOUND;
  // The dispositions run from 1 to 5 without gaps, so 0 and 6 are refused.
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

DWORD copy_name_out(const char* text, std::size_t length, char* buffer, DWORD cap) {
  if (buffer == nullptr || cap == 0) return 0;
  // The check above keeps cap - 1 from wrapping; with cap 8, ten bytes are cut to 7 plus the NUL.
  const std::size_t n = std::min<std::size_t>(length, cap - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

const os_table& native_os() {
#if defined(_WIN32)
  return win32_os();
#else
  return posix_os();
#endif
}

}  // namespace plat
