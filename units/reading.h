// Record reading: the bytes of the stream cut into records at CR and counted in the record's
// columns, and stepping back over characters already taken. The bytes themselves come from the
// unit's buffer (units/buffer.h); the default units are connected by units/connect.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pass/status.h"
#include "units/counters.h"
#include "units/fcb.h"

// The record runs below, for counting what each took.
enum run_kind : std::uint8_t {
  run_rest_of_record,   // take_record_run
  run_before_stops,     // take_run_before a set of stops
  run_before_byte,      // take_run_before one stop byte
  run_of_blanks,        // pass_blank_run
  run_one_byte_record,  // take_one_byte_record
  run_kinds
};

// The reading side's own state, as at process load.
struct reading_state {
  std::uint8_t crrnt_char = 0;                    // the character last delivered
  std::int32_t output_append_reset_by_input = 0;  // raised when a READ starts on a console
  // Take every byte through get_fmt_byte, as the reference for the record runs below.
  bool byte_at_a_time_reading = false;
  std::uint64_t bytes_passed_in_runs = 0;             // bytes the record runs took
  std::uint64_t bytes_passed_by_run[run_kinds] = {};  // the same, by kind of run
};
extern reading_state record_reading;
// The names the steps and the scanner use for its members.
inline constexpr std::uint8_t& crrnt_char = record_reading.crrnt_char;
inline constexpr std::int32_t& output_append_reset_by_input =
    record_reading.output_append_reset_by_input;
inline constexpr bool& byte_at_a_time_reading = record_reading.byte_at_a_time_reading;
inline constexpr std::uint64_t& bytes_passed_in_runs = record_reading.bytes_passed_in_runs;
inline constexpr auto& bytes_passed_by_run = record_reading.bytes_passed_by_run;
// The reading side's own state as before the first READ; for tests that run the run-time again
// in one process.
void reset_reading();

// Steps on the record being read. `list_directed` says the READ has no format: a record end
// then reads as a blank whatever the unit's pad setting.
// Prepares the unit at the start of a READ: counts the record, opens its length, switches the
// unit to reading and marks the record's start; a console is asked again after an end of file.
void begin_input_record(fcb& f);
// Switches the unit to reading: 18555 when its action forbids it; output written so far goes
// out first.
void set_read_mode(fcb& f);
// The next byte of the stream, counted in the record's column; -1 when a refill raised a status.
int get_byte(fcb& f);
// The next character of the record for the scanner, also left in crrnt_char: a byte, or blanks
// once the record has ended; under a status a blank and nothing read.
int get_fmt_byte(fcb& f, bool list_directed);
// Finishes the record at the end of a READ or before the next record: the rest of it skipped,
// with a status that still completes the record set aside meanwhile.
void end_input_record(fcb& f, bool list_directed);
// Whether the record being read has ended: every character delivered now is a blank.
inline bool record_ended(const fcb& f) {
  return f.eor_seen != eor_none;
}
// The record has not ended yet: after a list-directed READ's set-up, a step back, or input
// dropped for output.
inline void clear_record_end(fcb& f) {
  f.eor_seen = eor_none;
}
// A run of blanks, TABs and whole records the record runs passed at once. Counted in 64 bits
// and bounded when taken: the column stops at its largest value.
struct passed_records {
  std::size_t bytes;         // bytes of the buffer passed
  std::int64_t records;      // records ended among them
  std::int64_t last_length;  // the last of those: its bytes before its CR
  std::int64_t taken;        // bytes taken of the record the scan is in now
  bool ended;                // the last thing passed was a record end
  std::uint8_t last;         // the character last delivered
};
// The record-end step for such a run, beside get_fmt_byte's for one record: the records ended
// in it are counted and the last one's length kept (its CR does not count), as get_fmt_byte
// and next_input_record leave them one by one, and the scan stands after the run.
void end_records(fcb& f, const passed_records& run);
// Moves on to the next record inside a READ once the current one has ended: counts it and
// finishes the one that ended.
void next_input_record(fcb& f, bool list_directed);
// Drops what is left of the buffer and of the record, so that the next take reads again.
void drop_buffered_input(fcb& f);
// Steps back over `count` characters already delivered (a CR LF counting as one), so that the
// next get_fmt_byte delivers them again; the last byte stepped back over, or -1.
int step_back(fcb& f, std::int32_t count);
// Steps back over one byte of the stream and takes it off the column; the byte, or -1 when
// nothing lies before it.
int back_one(fcb& f);

// Record runs: the current record's bytes taken a stretch of the buffer at a time, each
// operation leaving every field, `crrnt_char` included, as the same number of get_fmt_byte
// calls would. A run takes nothing where byte-at-a-time reading has to go on: under a status,
// once the record has ended, while held bytes are delivered again, at the end of the buffer,
// on a unit that is not sequential, and while byte_at_a_time_reading is set. The CR, a refill
// and whatever stopped the run are left to get_fmt_byte.

// Whether a run may be taken now, or the next byte has to go through get_fmt_byte.
inline bool record_run_allowed(const fcb& f) {
  return !byte_at_a_time_reading && iostat == 0 && f.eor_seen == eor_none && f.held_replay == 0 &&
         f.sequential && f.buffer_pos < f.buffer_fill;
}

// Ordinary bytes of the record, taken in one step: where they lie in the buffer, for the
// caller to store, and how many.
struct record_run {
  const std::uint8_t* bytes;
  std::size_t length;
};

// Bytes at which a run stops besides CR: at most seven. Every byte above `largest` passes, so
// a stretch of such bytes is passed with one comparison a block.
struct run_stops {
  std::uint8_t bytes[8];  // the stops and CR, each once
  std::uint8_t count;     // how many of `bytes` are in use
  std::uint8_t largest;   // the largest of them
  bool member[256];       // the stops and CR
};
// The set of stops made of the bytes given, CR added.
template <std::size_t N>
constexpr run_stops make_run_stops(const std::uint8_t (&stops)[N]) {
  static_assert(N >= 1 && N <= 7);
  run_stops set{};
  auto add = [&set](std::uint8_t stop) {
    if (set.member[stop]) return;
    set.member[stop] = true;
    set.bytes[set.count++] = stop;
    if (stop > set.largest) set.largest = stop;
  };
  for (const std::uint8_t stop : stops)
    add(stop);
  add(carriage_return);
  return set;
}

// Takes the bytes from the buffer position up to the first CR or byte of `stops`.
record_run take_run_before(fcb& f, const run_stops& stops);
// Takes the bytes from the buffer position up to the first CR or `stop`.
record_run take_run_before(fcb& f, std::uint8_t stop);
// Takes the rest of the record that lies in the buffer, up to its CR.
void take_record_run(fcb& f);
// A record of one byte at the buffer position, with its CR and the byte after the CR in the
// buffer too: the byte, or -1 when the next bytes are no such record or a run may not be taken.
inline int peek_one_byte_record(const fcb& f) {
  if (!record_run_allowed(f) || f.buffer_fill - f.buffer_pos < 3) return -1;
  const std::uint8_t* const at = f.buffer + f.buffer_pos;
  if (at[0] == carriage_return || at[1] != carriage_return) return -1;
  return at[0];
}
// Takes the record peek_one_byte_record found, as get_fmt_byte would take its byte and then the
// blank of its end: the byte counts one column, the record ends at its CR (an LF after the CR
// goes with it) and crrnt_char is that blank.
void take_one_byte_record(fcb& f);
// Passes the blanks, TABs and whole empty or blank records at the buffer position, as a
// list-directed scan passing separators one get_fmt_byte at a time does: a blank or TAB
// is taken (one column); a CR with the byte after it in the buffer ends the record (an LF
// after it goes with it) and next_input_record starts the next one. It stops before anything
// else and before a CR that is the last byte of the buffer (the byte after it is still to be
// read), and takes nothing in a non-advancing READ.
void pass_blank_run(fcb& f, bool list_directed);
