// The process's console: the flags and standard handles taken at start-up, and short texts
// shown on standard output.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern std::uint8_t console_app_flag;   // reports and pauses go to standard output and input
extern std::uint8_t console_open_flag;  // the process has a console
extern plat::HANDLE stdin_handle;
extern plat::HANDLE stdout_handle;
extern plat::HANDLE stderr_handle;  // kept, never written
// The console flags and standard handles as before start-up; for tests that run the run-time again
// in one process.
void reset_console();

// Marks the process a console program with a console and takes the three standard handles;
// none is tested here.
void take_console();

// Writes the text up to its NUL to standard output, without a line end. The owner, caption
// and style would matter only to a window program.
void show_message(const void* owner, const char* text, const char* caption, std::uint32_t style);
// Shows the first `length` characters of the text, at most 79.
void display(const char* text, std::int32_t length);
