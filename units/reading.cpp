// Record reading: the standard-input unit, its buffer refills, records cut at CR, step-back.
#include "units/reading.h"

std::uint8_t crrnt_char = 0;
std::int32_t output_append_reset_by_input = 0;

void ensure_tty(std::int32_t) {}
int ensure_console_open() { return 0; }
void begin_input_record() {}
void set_read_mode() {}
int get_byte() { return -1; }
void next_buffer() {}
void read_buffer() {}
std::int32_t raw_read() { return -1; }
int get_fmt_byte() { return -1; }
void end_input_record() {}
int step_back(std::int32_t) { return 0; }
int back_one() { return -1; }
