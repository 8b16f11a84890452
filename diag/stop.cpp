// STOP, pause and exit (stub).
#include "diag/stop.h"

#include "diag/startup.h"
#include "pass/statements.h"
#include "platform/platform.h"

void pause_console(const char*, std::int32_t) {}

extern "C" {
std::int32_t stop_statement(const char*, std::int32_t) { return 0; }
void exitdos(std::int32_t code) {
  plat::os->ExitProcess(static_cast<plat::UINT>(code));
  __builtin_unreachable();
}
}
