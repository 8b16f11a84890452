// Record reading: the standard-input unit, refilling its buffer, cutting the stream into
// records at CR, and stepping back over characters already taken.
#pragma once

#include <cstdint>

#include "units/counters.h"

extern std::uint8_t crrnt_char;                    // the character last delivered
extern std::int32_t output_append_reset_by_input;  // raised when a READ starts on a console
// Take every byte through get_fmt_byte, as the reference for the paths that skip the rest
// of a record and pass blanks and empty records a run of the buffer at a time.
extern bool byte_at_a_time_reading;
extern std::uint64_t bytes_passed_in_runs;  // bytes those paths took a run at a time

void ensure_tty(std::int32_t unit);
int ensure_console_open();
void begin_input_record();
void set_read_mode();
int get_byte();
void next_buffer();
void read_buffer();
std::int32_t raw_read();
int get_fmt_byte();
void end_input_record();
int step_back(std::int32_t count);
int back_one();
