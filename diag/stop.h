// STOP, the end-of-program pause and the exit.
#pragma once

#include <cstdint>

// The end-of-program pause of a console program: the default output flushed, the text and the
// prompt shown, then one console line waited for (on anything but a console, not at all).
void pause_console(const char* text, std::int32_t length);
