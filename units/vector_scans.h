// Vector scans of the input buffer: the stops of a run and runs of empty records, compared a
// block of bytes at a time. On x86-64 the blocks are 32 bytes where the processor has AVX2 (as
// the C library's own memchr chooses), else 16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "units/reading.h"

// The scans' own state, as at process load.
struct vector_scans_state {
  // Tests set this to take the 16-byte scans even where 32-byte ones would run, so that both
  // are compared with the byte-at-a-time reader.
  bool narrow_scans_only = false;
  // Scans made 32 bytes a block, counted so that tests can tell which width ran.
  std::uint64_t wide_scans_taken = 0;
  // Whether the processor has AVX2: unknown (-1) until the first scan asks, then 1 or 0.
  int avx2_state = -1;
};
extern vector_scans_state vector_scans;
inline constexpr bool& narrow_scans_only = vector_scans.narrow_scans_only;
inline constexpr std::uint64_t& wide_scans_taken = vector_scans.wide_scans_taken;
// The scans' state as before the first scan; for tests that run the run-time again in one
// process.
void reset_vector_scans();

// The first byte of `stops` (CR among them) in [p, end), or end.
const std::uint8_t* find_stop(const std::uint8_t* p, const std::uint8_t* end,
                              const run_stops& stops);

// Passes a run of empty records from pos: each is a CR, with the LF after it when one follows.
// The run stops at a record that begins with another byte and before a CR that is the last
// byte of the buffer. Returns where the run ends; `records` counts the records passed.
std::size_t pass_empty_records(const std::uint8_t* buffer, std::size_t pos, std::size_t fill,
                               std::int64_t& records);
