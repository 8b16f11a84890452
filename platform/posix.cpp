// The POSIX backend of the operating-system table.
#include "platform/platform.h"

namespace plat {

const os_table& posix_os() {
  static const os_table table = [] {
    os_table v{};
    v.backend_name = "posix";
    return v;
  }();
  return table;
}

}  // namespace plat
