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
// Passes blanks, CRs and TABs, and the record ends among them, up to the next other character.
void skip_spaces(fcb& f);
// Moves on to the next record once the current one has ended; nothing under a status.
void eol_ff(fcb& f);
// Passes the separators before the next item's value and any repeat count in front of it:
// whether a value follows (false for a null value).
bool scan_to_value(fcb& f);
// Takes a repeat count (digits and '*') in front of a value; digits that are no count are
// stepped back over, so that the value starts at its first digit again.
void scan_repeat(fcb& f);
// The value of an optionally signed digit string, wrapping in 32 bits; 0 under a status.
std::int32_t ascii_to_long(const char* digits);
// Reads one character value, quoted or not, into the item: its first `length` characters, the
// rest of the item blank-filled.
void char_free_fmt_input(fcb& f, char* item, std::int32_t length);
// Stores the current character as character `count` of the value (and of the repeat buffer
// while a count of 2 or more is pending); `count` goes up in every case, stopping at the
// largest value.
void store_char(char* item, std::int32_t length, std::int32_t& count);
// Refuses (22639) a value followed by anything but a separator.
void check_delimiter();
// Whether a bad value may be typed again: only on unit 0, whose rest of line is then dropped
// and the prompt shown.
bool recover_error(fcb& f);

// A digit string of the repeat probe.
struct digit_scan {
  std::uint16_t consumed;  // characters taken from the record
  std::uint16_t stored;    // characters kept in `text`
  std::uint8_t stop;       // the character that stopped the scan
  std::uint8_t seen;       // a digit or sign has been seen
  char text[31];           // up to 30 characters and a NUL
};
// Scans a digit string with an optional leading sign from crrnt_char on: at most 30 digits are
// kept (22640 for more) and at most 80 characters taken.
void scan_digits(fcb& f, digit_scan& scan);
