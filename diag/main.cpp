// The process entry point: the native system table unless one is installed, then --help and
// --version and unknown options, answered before anything else, or start-up.
#include "diag/command_line.h"
#include "diag/startup.h"
#include "platform/platform.h"

int main(int argc, char** argv) {
  if (plat::os == nullptr) plat::use_os(&plat::native_os());
  if (const auto code = answer_command_line(argc, argv)) return *code;
  qz_start();
}
