// Record runs: the current record's bytes taken a stretch of the buffer at a time, with the
// fields left as that many get_fmt_byte calls would leave them. The one place that moves the
// reading fields over more than one byte.
#include <bit>
#include <cstring>
#include <utility>

#include "pass/status.h"
#include "units/reading.h"

namespace {

constexpr std::uint8_t carriage_return = '\r';
constexpr std::uint8_t line_feed = '\n';

#if defined(__GNUC__)
// Sixteen bytes compared at once, with the compiler's vector extensions (GCC and Clang, which
// the MinGW builds use too); another compiler takes the byte-at-a-time scans alone.
using bytes16 = std::uint8_t __attribute__((vector_size(16)));
// What a comparison of two blocks gives: all ones in the lanes where it holds, else zero.
using lanes16 = decltype(std::declval<bytes16>() == std::declval<bytes16>());

bool any_lane(const lanes16& lanes) {
  std::uint64_t halves[2];
  std::memcpy(halves, &lanes, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}
#endif

// Whether a run may be taken now, or the next byte has to go through get_fmt_byte.
bool run_allowed(const fcb& f) {
  return !byte_at_a_time_reading && iostat == 0 && f.eor_seen == eor_none && f.held_replay == 0 &&
         f.sequential && f.buffer_pos < f.buffer_fill;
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
  bytes_passed_in_runs += n;
  bytes_passed_by_run[kind] += n;
  return {start, n};
}

// The first byte of `stops` (CR among them) in [p, end), or end. Most text lies above every
// stop, so 64 bytes of it are passed with one comparison a 16-byte block; a step that holds a
// byte not above the largest stop is compared with each stop, and the step that holds a stop is
// searched a byte at a time through the table.
const std::uint8_t* find_stop(const std::uint8_t* p, const std::uint8_t* end,
                              const run_stops& stops) {
#if defined(__GNUC__)
  constexpr std::ptrdiff_t step = 4 * sizeof(bytes16);
  const std::uint8_t largest = stops.largest;
  while (end - p >= step) {
    // Four named blocks rather than an array, which the compiler would keep in memory.
    bytes16 b0, b1, b2, b3;
    std::memcpy(&b0, p, sizeof b0);
    std::memcpy(&b1, p + 16, sizeof b1);
    std::memcpy(&b2, p + 32, sizeof b2);
    std::memcpy(&b3, p + 48, sizeof b3);
    const lanes16 low = (b0 <= largest) | (b1 <= largest) | (b2 <= largest) | (b3 <= largest);
    if (any_lane(low)) {
      lanes16 hits{};
      for (const std::uint8_t stop : stops.bytes)
        hits |= (b0 == stop) | (b1 == stop) | (b2 == stop) | (b3 == stop);
      if (any_lane(hits)) break;  // the stop is in this step: found below
    }
    p += step;
  }
#endif
  while (p < end && !stops.member[*p])
    ++p;
  return p;
}

// Passes a run of empty records from pos: each is a CR, with the LF after it when one follows.
// The run stops at a record that begins with another byte and before a CR that is the last
// byte of the buffer. Takes 32 CR LF records a step while 64 bytes remain, then four a step
// while eight bytes remain. Returns where the run ends; `records` counts the records passed.
std::size_t pass_empty_records(const std::uint8_t* buffer, std::size_t pos, std::size_t fill,
                               std::int64_t& records) {
  constexpr std::uint64_t four_crlf =
      std::endian::native == std::endian::little ? 0x0A0D0A0D0A0D0A0Du : 0x0D0A0D0A0D0A0D0Au;
#if defined(__GNUC__)
  bytes16 eight_crlf;
  std::memcpy(&eight_crlf, "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", sizeof eight_crlf);
#endif
  std::int64_t passed = 0;
  for (;;) {
#if defined(__GNUC__)
    while (fill - pos >= 4 * sizeof(bytes16)) {
      bytes16 blocks[4];
      std::memcpy(blocks, buffer + pos, sizeof blocks);
      const lanes16 same = (blocks[0] == eight_crlf) & (blocks[1] == eight_crlf) &
                           (blocks[2] == eight_crlf) & (blocks[3] == eight_crlf);
      std::uint64_t halves[2];
      std::memcpy(halves, &same, sizeof halves);
      if ((halves[0] & halves[1]) != ~std::uint64_t{0}) break;
      pos += sizeof blocks;
      passed += 32;
    }
#endif
    while (fill - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, buffer + pos, sizeof word);
      if (word != four_crlf) break;
      pos += 8;
      passed += 4;
    }
    if (pos + 1 >= fill || buffer[pos] != carriage_return) break;
    pos += buffer[pos + 1] == line_feed ? 2 : 1;
    passed += 1;
  }
  records = passed;
  return pos;
}

// Takes the bytes from the buffer position up to the first CR or `stop`.
record_run take_run_before_byte(fcb& f, std::uint8_t stop, run_kind kind) {
  if (!run_allowed(f)) return {nullptr, 0};
  const std::uint8_t* const start = f.buffer + f.buffer_pos;
  const auto available = static_cast<std::size_t>(f.buffer_fill - f.buffer_pos);
  // The stop first, then a CR before it: each with the C library's widest scan.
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
  bytes_passed_in_runs += pos - start;
  bytes_passed_by_run[run_of_blanks] += pos - start;
}
