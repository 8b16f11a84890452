// STOP, the end-of-program pause and the exit.
#include "diag/stop.h"

#include <cstdlib>

#include "diag/startup.h"
#include "pass/statements.h"
#include "platform/platform.h"
#include "units/closing.h"
#include "units/console.h"
#include "units/unit_table.h"
#include "units/writing.h"

namespace {

constexpr char line_end[] = "\r\n";
constexpr char completed[] = "Program completed";
constexpr char prompt[] = "\nPress Enter to Continue.";
constexpr plat::DWORD pause_read_size = 80;

// One write to standard output; its outcome is ignored.
void write_out(const char* bytes, std::int32_t length) {
  plat::DWORD written = 0;
  plat::os->WriteFile(stdout_handle, bytes, static_cast<plat::DWORD>(length), &written, nullptr);
}

}  // namespace

void pause_console(const char* text, std::int32_t length) {
  if (!console_app_flag) return;
  conflsh();
  write_out("\n", 1);
  write_out(text, length > 0 ? length : 0);
  write_out(prompt, sizeof prompt - 1);
  // Waits for Enter on a console and takes the typed line whole: a line that does not fit the
  // buffer comes in more reads, and what was left of it would reach whatever reads the
  // console next, the shell. On anything but a console the read fails at once; that is
  // ignored.
  char line[pause_read_size];
  plat::DWORD read = 0;
  while (plat::os->ReadConsoleA(stdin_handle, line, pause_read_size, &read, nullptr) &&
         read == pause_read_size && line[read - 1] != '\n') {
  }
}

extern "C" {

std::int32_t stop_statement(const char* text, std::int32_t length) {
  if (length > 0 && console_app_flag) {
    conflsh();
    write_out(line_end, 2);
    write_out(text, length);
  }
  close_all_units();
  curfcb = nullptr;
  return iostat;
}

void exitdos(std::int32_t code) {
  if (pause_at_end && console_app_flag == 1) pause_console(completed, sizeof completed - 1);
  if (exit_func != nullptr) {
    exit_func(static_cast<plat::UINT>(code));
  } else {
    plat::os->ExitProcess(static_cast<plat::UINT>(code));
  }
  // exit_func ends the process; should a replacement return, the process still ends here.
  std::abort();
}
}
