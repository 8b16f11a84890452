// STOP, the end-of-program pause and the exit.
#pragma once

#include <cstdint>

void pause_console(const char* text, std::int32_t length);
