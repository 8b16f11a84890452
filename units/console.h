// The process's console: the flags and standard handles taken at start-up, and short texts
// shown on standard output.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// The process's console, as at process load.
struct console_state {
  std::uint8_t console_app_flag = 0;   // reports and pauses go to standard output and input
  std::uint8_t console_open_flag = 0;  // the process has a console
  plat::HANDLE stdin_handle = nullptr;
  plat::HANDLE stdout_handle = nullptr;
  plat::HANDLE stderr_handle = nullptr;  // kept, never written
};
extern console_state process_console;
// The names start-up, the report and the pause use for its members.
inline constexpr std::uint8_t& console_app_flag = process_console.console_app_flag;
inline constexpr std::uint8_t& console_open_flag = process_console.console_open_flag;
inline constexpr plat::HANDLE& stdin_handle = process_console.stdin_handle;
inline constexpr plat::HANDLE& stdout_handle = process_console.stdout_handle;
inline constexpr plat::HANDLE& stderr_handle = process_console.stderr_handle;
// The console flags and standard handles as before start-up; for tests that run the run-time again
// in one process.
void reset_console();

// Marks the process a console program with a console and takes the three standard handles;
// none is tested here.
void take_console();
// Makes sure the process has a console, allocating one when start-up found none: 1 when it has.
int ensure_console_open();

// Writes the text up to its NUL to standard output, without a line end. The owner, caption
// and style would matter only to a window program.
void show_message(const void* owner, const char* text, const char* caption, std::uint32_t style);
// Shows the first `length` characters of the text, at most 79.
void display(const char* text, std::int32_t length);
