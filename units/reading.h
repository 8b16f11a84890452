// Record reading: the standard-input unit, refilling its buffer, cutting the stream into
// records at CR, and stepping back over characters already taken.
#pragma once

#include <cstdint>

#include "units/counters.h"
#include "units/fcb.h"

extern std::uint8_t crrnt_char;                    // the character last delivered
extern std::int32_t output_append_reset_by_input;  // raised when a READ starts on a console
// Take every byte through get_fmt_byte, as the reference for the paths that skip the rest
// of a record and pass blanks and empty records a run of the buffer at a time.
extern bool byte_at_a_time_reading;
extern std::uint64_t bytes_passed_in_runs;  // bytes those paths took a run at a time
// The reading side's own state as before the first READ; for tests that run the run-time again in
// one process.
void reset_reading();

// Makes and connects the record of a default unit on its first use; a statement step.
void ensure_tty(std::int32_t unit);
int ensure_console_open();

// Steps on the record being read. `list_directed` says the READ has no format: a record end
// then reads as a blank whatever the unit's pad setting.
void begin_input_record(fcb& f);
void set_read_mode(fcb& f);
int get_byte(fcb& f);
void next_buffer(fcb& f);
void read_buffer(fcb& f);
std::int32_t raw_read(fcb& f);
int get_fmt_byte(fcb& f, bool list_directed);
void end_input_record(fcb& f, bool list_directed);
int step_back(fcb& f, std::int32_t count);
int back_one(fcb& f);
