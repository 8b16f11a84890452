// Every error status the run-time raises, written once. Each row is X(name, status, what):
// the bits that say what the report shows or'ed with the 8-bit index of the error's text; a
// report shows the index plus one as the error number. The named constants of
// pass/status_numbers.h, eertool's check that the error-text file has a text for each, and
// the tests are all made from this list.
#pragma once

#include <cstdint>

// Bits of an error status above its 8-bit error index.
inline constexpr std::int32_t status_index_mask = 0xFF;
inline constexpr std::int32_t status_record_details = 0x800;    // report the record and column
inline constexpr std::int32_t status_complete_record = 0x1000;  // finish the record first
inline constexpr std::int32_t status_unit_details = 0x4000;     // report the file and unit

// The bits of each group of statuses below.
inline constexpr std::int32_t status_shows_unit = status_unit_details;
inline constexpr std::int32_t status_shows_record = status_unit_details | status_record_details;
inline constexpr std::int32_t status_shows_value =
    status_unit_details | status_complete_record | status_record_details;

// Statements and units (a code), connection and disconnection (the unit), transfers (the
// unit and record), and values of list-directed input, each of which still completes its
// record. The decimal status and the error number a report shows follow each name.
// clang-format off
#define PASS_STATUSES(X)                                                                           \
  X(status_subscript, 15, "15, error 16: subscript out of range")                                  \
  X(status_no_memory, 79, "79, error 80: no room for a record or buffer")                          \
  X(status_write_after_eof, 89, "89, error 90: WRITE after a READ met the end")                    \
  X(status_truncate_failed, 94, "94, error 95: cutting the file failed")                           \
  X(status_bad_unit, 114, "114, error 115: unit number out of range")                              \
  X(status_in_progress, 115, "115, error 116: a statement is still in progress")                   \
  X(status_not_connected, 138, "138, error 139: no record for the unit")                           \
  X(status_no_identifiers, 141, "141, error 142: the system has no more handles")                  \
  X(status_bad_record_length, status_shows_unit | 96, "16480, error 97: record length")            \
  X(status_bad_access, status_shows_unit | 97, "16481, error 98: ACCESS keyword")                  \
  X(status_bad_form, status_shows_unit | 98, "16482, error 99: FORM keyword")                      \
  X(status_bad_status, status_shows_unit | 99, "16483, error 100: STATUS keyword")                 \
  X(status_bad_blank, status_shows_unit | 100, "16484, error 101: BLANK keyword")                  \
  X(status_contradicts, status_shows_unit | 102,                                                   \
    "16486, error 103: form or access against the unit")                                           \
  X(status_no_write_routine, status_shows_unit | 103,                                              \
    "16487, error 104: call-back unit without a write routine")                                    \
  X(status_bad_carriage_control, status_shows_unit | 107,                                          \
    "16491, error 108: CARRIAGECONTROL keyword")                                                   \
  X(status_record_on_sequential, status_shows_unit | 116,                                          \
    "16500, error 117: a record number for a sequential unit")                                     \
  X(status_seek_failed, status_shows_unit | 121, "16505, error 122: positioning before a write")   \
  X(status_close_failed, status_shows_unit | 122, "16506, error 123: closing failed")              \
  X(status_list_on_direct, status_shows_unit | 126,                                                \
    "16510, error 127: list-directed transfer on a direct unit")                                   \
  X(status_delete_failed, status_shows_unit | 130, "16514, error 131: deleting failed")            \
  X(status_unformatted_unit, status_shows_unit | 132,                                              \
    "16516, error 133: formatted transfer on an unformatted unit")                                 \
  X(status_open_failed, status_shows_unit | 136,                                                   \
    "16520, error 137: any other open failure; no handle")                                         \
  X(status_name_empty, status_shows_unit | 137, "16521, error 138: file name empty")               \
  X(status_exists, status_shows_unit | 149, "16533, error 150: the file already exists")           \
  X(status_not_found, status_shows_unit | 150, "16534, error 151: file not found")                 \
  X(status_name_too_long, status_shows_unit | 152, "16536, error 153: file name too long")         \
  X(status_bad_action, status_shows_unit | 154, "16538, error 155: ACTION keyword")                \
  X(status_bad_delimiter, status_shows_unit | 155, "16539, error 156: DELIM keyword")              \
  X(status_bad_pad, status_shows_unit | 156, "16540, error 157: PAD keyword")                      \
  X(status_bad_position, status_shows_unit | 157, "16541, error 158: POSITION keyword")            \
  X(status_sharing, status_shows_unit | 159, "16543, error 160: the file is held without sharing") \
  X(status_bad_block_size, status_shows_unit | 164, "16548, error 165: block size")                \
  X(status_eof_report, status_shows_record | 93, "18525, error 94: end of file, as reported")      \
  X(status_read_failed, status_shows_record | 123, "18555, error 124: a system read failed")       \
  X(status_write_failed, status_shows_record | 124,                                                \
    "18556, error 125: write refused, failed or short")                                            \
  X(status_eor_report, status_shows_value | 92, "22620, error 93: end of record, as reported")     \
  X(status_illegal_character, status_shows_value | 109, "22637, error 110: bad value")             \
  X(status_after_delimiter, status_shows_value | 111, "22639, error 112: 'a'b")                    \
  X(status_too_many_digits, status_shows_value | 112, "22640, error 113: more than 30 digits")     \
  X(status_bad_repeat, status_shows_value | 125, "22653, error 126: 0* or a value too long")
// clang-format on
