// Arithmetic on the 32-bit positions and counts of a unit, without signed overflow.
#pragma once

#include <cstdint>

// Adds to a position or count of a stream or record, stopping at the largest value instead of
// overflowing on a stream or record longer than 2 GiB.
inline std::int32_t bounded_add(std::int32_t value, std::int64_t n) {
  const std::int64_t sum = std::int64_t{value} + n;
  return sum > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(sum);
}

// Moves a file offset on, wrapping in 32 bits as the system's offset does: past 2 GiB the
// offset turns negative, so the next positioning fails and is reported instead of landing on
// an earlier part of the file.
inline std::int32_t wrapping_add(std::int32_t offset, std::int32_t n) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(offset) +
                                   static_cast<std::uint32_t>(n));
}
