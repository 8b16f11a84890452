// The process entry point: the native system table unless one is installed, then start-up.
#include "diag/startup.h"
#include "platform/platform.h"

int main() {
  if (plat::os == nullptr) plat::use_os(&plat::native_os());
  qz_start();
}
