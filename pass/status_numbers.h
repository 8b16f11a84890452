// Every error status the run-time raises, by name. The low 8 bits index the error's text.
#pragma once

#include <cstdint>

// Statements and units.
inline constexpr std::int32_t status_subscript = 15;        // subscript out of range (a code)
inline constexpr std::int32_t status_no_memory = 79;        // no room for a record or buffer
inline constexpr std::int32_t status_write_after_eof = 89;  // WRITE after a READ met the end
inline constexpr std::int32_t status_truncate_failed = 94;  // cutting the file failed
inline constexpr std::int32_t status_bad_unit = 114;        // unit number out of range
inline constexpr std::int32_t status_in_progress = 115;     // a statement is still in progress
inline constexpr std::int32_t status_not_connected = 138;   // no record for the unit
inline constexpr std::int32_t status_no_identifiers = 141;  // the system has no more handles

// Connection and disconnection.
inline constexpr std::int32_t status_bad_record_length = 16480;
inline constexpr std::int32_t status_bad_access = 16481;
inline constexpr std::int32_t status_bad_form = 16482;
inline constexpr std::int32_t status_bad_status = 16483;
inline constexpr std::int32_t status_bad_blank = 16484;
inline constexpr std::int32_t status_contradicts = 16486;  // form or access against the unit
inline constexpr std::int32_t status_no_write_routine = 16487;
inline constexpr std::int32_t status_bad_carriage_control = 16491;
inline constexpr std::int32_t status_record_on_sequential = 16500;
inline constexpr std::int32_t status_seek_failed = 16505;  // positioning before a write
inline constexpr std::int32_t status_close_failed = 16506;
inline constexpr std::int32_t status_list_on_direct = 16510;
inline constexpr std::int32_t status_delete_failed = 16514;
inline constexpr std::int32_t status_unformatted_unit = 16516;
inline constexpr std::int32_t status_open_failed = 16520;  // any other open failure; no handle
inline constexpr std::int32_t status_name_empty = 16521;
inline constexpr std::int32_t status_exists = 16533;
inline constexpr std::int32_t status_not_found = 16534;
inline constexpr std::int32_t status_name_too_long = 16536;
inline constexpr std::int32_t status_bad_action = 16538;
inline constexpr std::int32_t status_bad_delimiter = 16539;
inline constexpr std::int32_t status_bad_pad = 16540;
inline constexpr std::int32_t status_bad_position = 16541;
inline constexpr std::int32_t status_sharing = 16543;  // the file is held without sharing
inline constexpr std::int32_t status_bad_block_size = 16548;

// Transfers.
inline constexpr std::int32_t status_eof_report = 18525;    // end of file, as reported
inline constexpr std::int32_t status_read_failed = 18555;   // a system read failed
inline constexpr std::int32_t status_write_failed = 18556;  // write refused, failed or short
inline constexpr std::int32_t status_eor_report = 22620;    // end of record, as reported

// Values of list-directed input; each still completes its record.
inline constexpr std::int32_t status_illegal_character = 22637;
inline constexpr std::int32_t status_after_delimiter = 22639;  // 'a'b
inline constexpr std::int32_t status_too_many_digits = 22640;  // more than 30 digits
inline constexpr std::int32_t status_bad_repeat = 22653;       // 0* or a value too long
