// The layout of the error-text file, shared by the run-time that reads it and the tool that
// writes it: fixed records of 152 bytes, a header record, error texts and message fragments.
#pragma once

inline constexpr int error_record_size = 152;
inline constexpr int error_text_bytes = 147;       // bytes 0 to 146: the text and its NUL
inline constexpr int error_section_kind_at = 147;  // kind of the section list: 0 or 1
inline constexpr int error_sections_at = 148;      // bytes 148 to 151: section numbers
inline constexpr int error_section_count = 4;
inline constexpr int last_error_text = 255;  // records 1 to 255 are error texts
inline constexpr int first_fragment = 256;   // records 256 to 268 are message fragments
inline constexpr int last_fragment = 268;
inline constexpr int error_record_count = last_fragment + 1;
inline constexpr char error_file_header[] = "#quelb 3.00";  // first 11 bytes of record 0

// The fragment records, by where a report puts each.
inline constexpr int fragment_source = 256;      // between the statement number and the source name
inline constexpr int fragment_statement = 257;   // before the statement number
inline constexpr int fragment_caller = 258;      // traceback: before each routine after the first
inline constexpr int fragment_routine = 259;     // traceback: before the first routine
inline constexpr int fragment_column = 260;      // unit details: before the column
inline constexpr int fragment_spare = 261;       // loaded, put nowhere
inline constexpr int fragment_sections = 262;    // before a section list
inline constexpr int fragment_sections_0 = 264;  // after a section list of kind 0; the escape %\x14
inline constexpr int fragment_sections_1 = 265;  // after a section list of kind 1
inline constexpr int fragment_escape_13 = 267;   // the escape %\x13
inline constexpr int fragment_nearest = 268;     // traceback: before a name only the nearest below

// A fragment record and the length the run-time cuts it at; 263 and 266 are not used.
struct fragment_slot {
  int record;
  int max_length;
};
// The fragments in the order the run-time loads them.
inline constexpr fragment_slot fragment_order[] = {
    {fragment_routine, 15}, {fragment_statement, 31},  {fragment_caller, 63},
    {fragment_column, 15},  {fragment_spare, 63},      {fragment_sections, 31},
    {fragment_source, 15},  {fragment_sections_0, 63}, {fragment_sections_1, 63},
    {fragment_nearest, 15}, {fragment_escape_13, 15},
};

// The length fragment record `record` is cut at; 0 for a record that is not a used fragment.
constexpr int fragment_length(int record) {
  for (const fragment_slot& slot : fragment_order) {
    if (slot.record == record) return slot.max_length;
  }
  return 0;
}
