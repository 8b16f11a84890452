// List-directed value input: the value scanner behind intzf, inchr and indnf.
#pragma once

#include <cstdint>

#include "units/fcb.h"

// The value scanner's state across the items of a READ, as at process load.
struct list_input_state {
  std::int32_t rep_cnt = 0;        // further items a pending repeat count covers
  char* repeat_buffer = nullptr;   // the repeated value, or null
  std::int32_t repeat_size = 0;    // allocated size of repeat_buffer; 0 when none
  std::int32_t repeat_stored = 0;  // characters stored in repeat_buffer
  std::uint8_t repeat_kind = 0;    // 3: a character value; 0: repeated null values
};
extern list_input_state list_input;
// The names the scanner uses for its members.
inline constexpr std::int32_t& rep_cnt = list_input.rep_cnt;
inline constexpr char*& repeat_buffer = list_input.repeat_buffer;
inline constexpr std::int32_t& repeat_size = list_input.repeat_size;
inline constexpr std::int32_t& repeat_stored = list_input.repeat_stored;
inline constexpr std::uint8_t& repeat_kind = list_input.repeat_kind;
// No repeat count and no repeat buffer (a buffer still held is not freed); for tests that run the
// run-time again in one process.
void reset_list_input();

// Steps of the value scanner on the record being read.
void skip_spaces(fcb& f);
void eol_ff(fcb& f);
bool scan_to_value(fcb& f);
void scan_repeat(fcb& f);
std::int32_t ascii_to_long(const char* digits);
void char_free_fmt_input(fcb& f, char* item, std::int32_t length);
// Stores the current character as character `count` of the value (and of the repeat buffer
// while a count of 2 or more is pending); `count` goes up in every case, stopping at the
// largest value.
void store_char(char* item, std::int32_t length, std::int32_t& count);
void check_delimiter();
bool recover_error(fcb& f);

// A digit string of the repeat probe.
struct digit_scan {
  std::uint16_t consumed;  // characters taken from the record
  std::uint16_t stored;    // characters kept in `text`
  std::uint8_t stop;       // the character that stopped the scan
  std::uint8_t seen;       // a digit or sign has been seen
  char text[31];           // up to 30 characters and a NUL
};
void scan_digits(fcb& f, digit_scan& scan);
