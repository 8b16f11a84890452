// The process entry point.
#include "diag/startup.h"
#include "platform/platform.h"

int main() {
  if (plat::os == nullptr) plat::use_os(&plat::native_os());
  qz_start();
}
