// The table of operating-system calls in use, and the choice of the native backend.
#include "platform/platform.h"

namespace plat {

const os_table* os = nullptr;

const os_table* use_os(const os_table* table) {
  const os_table* previous = os;
  os = table;
  return previous;
}

DWORD create_file_argument_error(const char* name, DWORD access, DWORD disposition) {
  if (name == nullptr || *name == '\0') return ERROR_PATH_NOT_FOUND;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE))) {
    return ERROR_INVALID_PARAMETER;
  }
  return ERROR_SUCCESS;
}

const os_table& native_os() {
#if defined(_WIN32)
  return win32_os();
#else
  return posix_os();
#endif
}

}  // namespace plat
