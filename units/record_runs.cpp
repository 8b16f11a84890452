// Record runs: the current record's bytes taken a stretch of the buffer at a time, with the
// fields left as that many get_fmt_byte calls would leave them. The runs take ordinary bytes
// themselves and end records through the record-end step of units/reading.cpp; the buffer's
// position moves through units/buffer.h.
#include <cstring>

#include "pass/status.h"
#include "units/buffer.h"
#include "units/reading.h"
#include "units/vector_scans.h"

namespace {

// Counts n bytes taken by a run of this kind.
void count_run(run_kind kind, std::size_t n) {
  bytes_passed_in_runs += n;
  bytes_passed_by_run[kind] += n;
}

// Takes the n bytes at the buffer position, none of them a CR, as n get_fmt_byte calls would:
// each is an ordinary byte of the record and adds one to `column`, and the record has begun.
// They are counted for this kind of run.
record_run take_run(fcb& f, std::size_t n, run_kind kind) {
  const std::uint8_t* const start = f.buffer + f.buffer_pos;
  if (n == 0) return {start, 0};
  pass_bytes(f, n);
  f.column = bounded_add(f.column, static_cast<std::int64_t>(n));
  f.record_start = 0;
  crrnt_char = start[n - 1];
  count_run(kind, n);
  return {start, n};
}

bool is_blank_or_tab(std::uint8_t byte) {
  return byte == ' ' || byte == '\t';
}

// Takes the bytes from the buffer position up to the first CR or `stop`.
record_run take_run_before_byte(fcb& f, std::uint8_t stop, run_kind kind) {
  if (!record_run_allowed(f)) return {nullptr, 0};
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
  return take_run(f, n, kind);
}

}  // namespace

record_run take_run_before(fcb& f, const run_stops& stops) {
  if (!record_run_allowed(f)) return {nullptr, 0};
  const std::uint8_t* const start = f.buffer + f.buffer_pos;
  // Most runs end at once (a letter to a record): no scan is set up for them.
  if (stops.member[*start]) return {start, 0};
  const std::uint8_t* const stop = find_stop(start, f.buffer + f.buffer_fill, stops);
  return take_run(f, static_cast<std::size_t>(stop - start), run_before_stops);
}

record_run take_run_before(fcb& f, std::uint8_t stop) {
  return take_run_before_byte(f, stop, run_before_byte);
}

void take_record_run(fcb& f) {
  take_run_before_byte(f, carriage_return, run_rest_of_record);
}

void take_one_byte_record(fcb& f) {
  // The byte and the CR count a column each, the end takes the CR's back and an LF after it
  // counts one, each step stopping at the largest value as get_byte's does.
  const std::int32_t length = bounded_add(bounded_add(f.column, 1), 1) - 1;
  const bool line_feed_follows = f.buffer[f.buffer_pos + 2] == line_feed;
  const std::size_t n = line_feed_follows ? 3 : 2;
  pass_bytes(f, n);
  f.record_length = length;
  f.column = line_feed_follows ? bounded_add(length, 1) : length;
  f.eor_seen = eor_at_cr;
  f.record_start = 0;
  crrnt_char = ' ';
  count_run(run_one_byte_record, n);
}

void pass_blank_run(fcb& f, bool list_directed) {
  if (!list_directed || f.nonadvancing != 0 || !record_run_allowed(f)) return;
  const std::uint8_t* const buffer = f.buffer;
  const std::size_t fill = f.buffer_fill;
  const std::size_t start = f.buffer_pos;
  std::size_t pos = start;
  passed_records run{0, 0, 0, f.column, false, crrnt_char};
  while (pos < fill) {
    const std::uint8_t byte = buffer[pos];
    if (byte == carriage_return && pos + 1 < fill) {
      std::int64_t records = 0;
      pos = pass_empty_records(buffer, pos, fill, records);
      // The first record of the run holds the bytes taken so far; the others are empty.
      run.last_length = records == 1 ? run.taken : 0;
      run.records += records;
      run.taken = 0;
      run.last = ' ';
      run.ended = true;
    } else if (is_blank_or_tab(byte)) {
      run.last = byte;
      run.taken += 1;
      run.ended = false;
      pos += 1;
    } else {
      break;
    }
  }
  run.bytes = pos - start;
  end_records(f, run);
  count_run(run_of_blanks, run.bytes);
}
