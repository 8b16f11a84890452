// The flags of the statement in progress, cleared at the start of every statement.
#pragma once

#include <cstdint>

inline constexpr int item_type_count = 10;
inline constexpr int item_type_character = 0;  // index of the character flag in `item_type`

struct fmtflag_set {
  std::uint8_t reading;                     // the statement is a READ
  std::uint8_t list_directed;               // the statement has no format
  std::uint8_t ending;                      // the end call has begun
  std::uint8_t blank_as_zero;               // copied from the unit's blank_zero
  std::uint8_t item_type[item_type_count];  // type of the items being transferred
};

extern fmtflag_set fmtflag;
// No statement flags; for tests that run the run-time again in one process.
void reset_fmtflag();

// Value separators of list-directed input: TAB, CR, blank, comma and slash.
constexpr bool is_delimiter(int c) {
  return c == '\t' || c == '\r' || c == ' ' || c == ',' || c == '/';
}
