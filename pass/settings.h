// The program's settings record, fixed at build time and applied by start-up.
#pragma once

#include <cstdint>

inline constexpr int settings_words = 16;

// Word 1 buffer size, words 2 to 5 floating-point traps, 9 traceback, 10 end-of-program pause.
extern const std::int32_t FLG2RT_ARRAY[settings_words];

// Source name handed with every statement number; shown only in reports.
extern const char main_source_name[];
