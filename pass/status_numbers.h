// Every error status the run-time raises, by name: the bits that say what the report shows
// (pass/status.h) or'ed with the 8-bit index of the error's text. A report shows the index plus
// one as the error number; each comment gives the status in decimal and that number.
#pragma once

#include <cstdint>

#include "pass/status.h"

// Statements and units.
// 15, error 16: subscript out of range (a code)
inline constexpr std::int32_t status_subscript = 15;
// 79, error 80: no room for a record or buffer
inline constexpr std::int32_t status_no_memory = 79;
// 89, error 90: WRITE after a READ met the end
inline constexpr std::int32_t status_write_after_eof = 89;
// 94, error 95: cutting the file failed
inline constexpr std::int32_t status_truncate_failed = 94;
// 114, error 115: unit number out of range
inline constexpr std::int32_t status_bad_unit = 114;
// 115, error 116: a statement is still in progress
inline constexpr std::int32_t status_in_progress = 115;
// 138, error 139: no record for the unit
inline constexpr std::int32_t status_not_connected = 138;
// 141, error 142: the system has no more handles
inline constexpr std::int32_t status_no_identifiers = 141;

// Connection and disconnection.
// 16480, error 97
inline constexpr std::int32_t status_bad_record_length = status_unit_details | 96;
// 16481, error 98
inline constexpr std::int32_t status_bad_access = status_unit_details | 97;
// 16482, error 99
inline constexpr std::int32_t status_bad_form = status_unit_details | 98;
// 16483, error 100
inline constexpr std::int32_t status_bad_status = status_unit_details | 99;
// 16484, error 101
inline constexpr std::int32_t status_bad_blank = status_unit_details | 100;
// 16486, error 103: form or access against the unit
inline constexpr std::int32_t status_contradicts = status_unit_details | 102;
// 16487, error 104
inline constexpr std::int32_t status_no_write_routine = status_unit_details | 103;
// 16491, error 108
inline constexpr std::int32_t status_bad_carriage_control = status_unit_details | 107;
// 16500, error 117
inline constexpr std::int32_t status_record_on_sequential = status_unit_details | 116;
// 16505, error 122: positioning before a write
inline constexpr std::int32_t status_seek_failed = status_unit_details | 121;
// 16506, error 123
inline constexpr std::int32_t status_close_failed = status_unit_details | 122;
// 16510, error 127
inline constexpr std::int32_t status_list_on_direct = status_unit_details | 126;
// 16514, error 131
inline constexpr std::int32_t status_delete_failed = status_unit_details | 130;
// 16516, error 133
inline constexpr std::int32_t status_unformatted_unit = status_unit_details | 132;
// 16520, error 137: any other open failure; no handle
inline constexpr std::int32_t status_open_failed = status_unit_details | 136;
// 16521, error 138
inline constexpr std::int32_t status_name_empty = status_unit_details | 137;
// 16533, error 150
inline constexpr std::int32_t status_exists = status_unit_details | 149;
// 16534, error 151
inline constexpr std::int32_t status_not_found = status_unit_details | 150;
// 16536, error 153
inline constexpr std::int32_t status_name_too_long = status_unit_details | 152;
// 16538, error 155
inline constexpr std::int32_t status_bad_action = status_unit_details | 154;
// 16539, error 156
inline constexpr std::int32_t status_bad_delimiter = status_unit_details | 155;
// 16540, error 157
inline constexpr std::int32_t status_bad_pad = status_unit_details | 156;
// 16541, error 158
inline constexpr std::int32_t status_bad_position = status_unit_details | 157;
// 16543, error 160: the file is held without sharing
inline constexpr std::int32_t status_sharing = status_unit_details | 159;
// 16548, error 165
inline constexpr std::int32_t status_bad_block_size = status_unit_details | 164;

// Transfers.
// 18525, error 94: end of file, as reported
inline constexpr std::int32_t status_eof_report = status_unit_details | status_record_details | 93;
// 18555, error 124: a system read failed
inline constexpr std::int32_t status_read_failed =
    status_unit_details | status_record_details | 123;
// 18556, error 125: write refused, failed or short
inline constexpr std::int32_t status_write_failed =
    status_unit_details | status_record_details | 124;
// 22620, error 93: end of record, as reported
inline constexpr std::int32_t status_eor_report =
    status_unit_details | status_complete_record | status_record_details | 92;

// Values of list-directed input; each still completes its record.
// 22637, error 110
inline constexpr std::int32_t status_illegal_character =
    status_unit_details | status_complete_record | status_record_details | 109;
// 22639, error 112: 'a'b
inline constexpr std::int32_t status_after_delimiter =
    status_unit_details | status_complete_record | status_record_details | 111;
// 22640, error 113: more than 30 digits
inline constexpr std::int32_t status_too_many_digits =
    status_unit_details | status_complete_record | status_record_details | 112;
// 22653, error 126: 0* or a value too long
inline constexpr std::int32_t status_bad_repeat =
    status_unit_details | status_complete_record | status_record_details | 125;
