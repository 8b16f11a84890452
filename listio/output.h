// List-directed record output: laying character items out in output records.
#pragma once

#include <cstdint>

#include "units/fcb.h"

// The current edit descriptor of an output statement.
struct output_fmt_descriptor {
  std::uint8_t kind;   // 1 = character editing
  std::int16_t width;  // 0: the item's own length
};

// The output statements' state, as at process load.
struct list_output_state {
  output_fmt_descriptor output_fmt = {};
  std::uint8_t output_advance = 0;  // 1 after every WRITE (advancing); 2 non-advancing
};
extern list_output_state list_output;
inline constexpr output_fmt_descriptor& output_fmt = list_output.output_fmt;
inline constexpr std::uint8_t& output_advance = list_output.output_advance;
// No output edit descriptor and no advance type; for tests that run the run-time again in one
// process.
void reset_list_output();

// Steps on the record being written.
// Starts a new record before an item of `width` that does not fit in the record length limit;
// an item at the start of a record stays there, however long.
void margin_check(fcb& f, std::int32_t width);
// Writes one item by the kind of the current edit descriptor: character editing only.
void output_item(fcb& f, const char* item, std::int32_t length);
// Writes a character item at the edit width: blanks first for a wider field, the delimiter
// and doubled delimiters in delimiter mode, else its characters as they are.
void a_fmt_output(fcb& f, const char* item, std::int32_t length);
