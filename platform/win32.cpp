// The kernel32 backend: the table of operations made directly on the Windows calls.
#include "platform/platform.h"

namespace plat {

const os_table& win32_os() {
  static const os_table table{};
  return table;
}

}  // namespace plat
