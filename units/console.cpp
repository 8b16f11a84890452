// The console flags, the standard handles and the short texts shown on standard output.
#include "units/console.h"

#include <cstring>

// Output goes through the stdout_handle that take_console stores, so that call comes first;
// display cuts its text to a bounded copy and passes it to show_message.
console_state process_console;

void reset_console() {
  // Assigned in place, so the header's reference names stay bound to the same members.
  process_console = {};
}

void take_console() {
  console_app_flag = 1;
  console_open_flag = 1;
  stdin_handle = plat::os->GetStdHandle(plat::STD_INPUT_HANDLE);
  stdout_handle = plat::os->GetStdHandle(plat::STD_OUTPUT_HANDLE);
  stderr_handle = plat::os->GetStdHandle(plat::STD_ERROR_HANDLE);
}

int ensure_console_open() {
  // AllocConsole is tried again only while the flag is still 0.
  if (console_open_flag != 0) return 1;
  console_open_flag = plat::os->AllocConsole() ? 1 : 0;
  return console_open_flag;
}

void show_message(const void*, const char* text, const char*, std::uint32_t) {
  if (text == nullptr) return;
  // WriteFile requires this count when its overlapped argument is null.
  plat::DWORD written = 0;
  plat::os->WriteFile(stdout_handle, text, static_cast<plat::DWORD>(std::strlen(text)), &written,
                      nullptr);
}

void display(const char* text, std::int32_t length) {
  char line[80];
  // A length of 200 becomes 79, leaving the 80th byte for the NUL; -1 becomes 0.
  const int limit = length < 0 ? 0 : (length > 79 ? 79 : length);
  int count = 0;
  // The limit is tested first, so text is never read at or past it.
  while (count < limit && text[count] != '\0') {
    line[count] = text[count];
    ++count;
  }
  line[count] = '\0';
  show_message(nullptr, line, nullptr, 0);
}
