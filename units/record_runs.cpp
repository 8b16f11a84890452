// Record runs: the current record's bytes taken a stretch of the buffer at a time, with the
// fields left as that many get_fmt_byte calls would leave them. The one place that moves the
// reading fields over more than one byte.
#include <cstring>

#include "pass/status.h"
#include "units/reading.h"
#include "units/vector_scans.h"

namespace {

// Whether a run may be taken now, or the next byte has to go through get_fmt_byte.
bool run_allowed(const fcb& f) {
  return !byte_at_a_time_reading && iostat == 0 && f.eor_seen == eor_none && f.held_replay == 0 &&
         f.sequential && f.buffer_pos < f.buffer_fill;
}

// Counts n bytes taken by a run of this kind.
void count_run(run_kind kind, std::size_t n) {
  bytes_passed_in_runs += n;
  bytes_passed_by_run[kind] += n;
}

// Takes the n bytes at the buffer position, none of them a CR, as n get_fmt_byte calls would:
// each is an ordinary byte of the record and adds one to `column`, and the record has begun.
record_run take_ordinary_bytes(fcb& f, std::size_t n, run_kind kind) {
  const std::uint8_t* const start = f.buffer + f.buffer_pos;
  if (n == 0) return {start, 0};
  f.buffer_pos = static_cast<std::uint16_t>(f.buffer_pos + n);
  f.column = bounded_add(f.column, static_cast<std::int64_t>(n));
  f.record_start = 0;
  crrnt_char = start[n - 1];
  count_run(kind, n);
  return {start, n};
}

// Takes the bytes from the buffer position up to the first CR or `stop`.
record_run take_run_before_byte(fcb& f, std::uint8_t stop, run_kind kind) {
  if (!run_allowed(f)) return {nullptr, 0};
  const std::uint8_t* const start = f.buffer + f.buffer_pos;
  const auto available = static_cast<std::size_t>(f.buffer_fill - f.buffer_pos);
  // The stop first, then a CR before it: each with the C library's widest scan, which on a
  // quoted value's text (blanks and commas among it) passes each byte faster than one pass
  // comparing it with both.
  const void* const at_stop = std::memchr(start, stop, available);
  const std::size_t limit =
      at_stop != nullptr
          ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(at_stop) - start)
          : available;
  const void* const cr =
      stop == carriage_return ? nullptr : std::memchr(start, carriage_return, limit);
  const std::size_t n = cr != nullptr
                            ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(cr) - start)
                            : limit;
  return take_ordinary_bytes(f, n, kind);
}

}  // namespace

record_run take_run_before(fcb& f, const run_stops& stops) {
  if (!run_allowed(f)) return {nullptr, 0};
  const std::uint8_t* const start = f.buffer + f.buffer_pos;
  const std::uint8_t* const stop = find_stop(start, f.buffer + f.buffer_fill, stops);
  return take_ordinary_bytes(f, static_cast<std::size_t>(stop - start), run_before_stops);
}

record_run take_run_before(fcb& f, std::uint8_t stop) {
  return take_run_before_byte(f, stop, run_before_byte);
}

void take_record_run(fcb& f) {
  take_run_before_byte(f, carriage_return, run_rest_of_record);
}

void pass_blank_run(fcb& f, bool list_directed) {
  if (!list_directed || f.nonadvancing != 0 || !run_allowed(f)) return;
  const std::uint8_t* const buffer = f.buffer;
  const std::size_t fill = f.buffer_fill;
  const std::size_t start = f.buffer_pos;
  std::size_t pos = start;
  // Counted in 64 bits and bounded at the end: the column stops at its largest value.
  std::int64_t column = f.column;  // bytes of the current record taken so far
  std::int64_t records = 0;        // records ended in this run
  std::int64_t last_length = 0;    // column before the CR of the last of them
  std::uint8_t current = crrnt_char;
  bool ended = false;  // the last thing passed was a record end
  while (pos < fill) {
    const std::uint8_t byte = buffer[pos];
    if (byte == carriage_return && pos + 1 < fill) {
      std::int64_t run = 0;
      pos = pass_empty_records(buffer, pos, fill, run);
      // The first record of the run holds the bytes taken so far; the others are empty.
      last_length = run == 1 ? column : 0;
      records += run;
      column = 0;
      current = ' ';
      ended = true;
    } else if (byte == ' ' || byte == '\t') {
      current = byte;
      column += 1;
      ended = false;
      pos += 1;
    } else {
      break;
    }
  }
  if (pos == start) return;
  if (records > 0) {
    // Taking the CR adds one to the column and its end takes it back.
    f.record_length = bounded_add(0, last_length + 1) - 1;
    f.record_number = bounded_add(f.record_number, records);
  }
  f.record_start = ended ? 1 : 0;
  f.column = bounded_add(0, column);
  f.buffer_pos = static_cast<std::uint16_t>(pos);
  crrnt_char = current;
  count_run(run_of_blanks, pos - start);
}
