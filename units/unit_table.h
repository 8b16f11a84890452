// The unit table: the list of unit records, the statement steps every statement uses, and
// the operating-system steps that open, close and delete a record's file.
#pragma once

#include <cstdint>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/fcb.h"

// The unit table, as at process load.
struct unit_table_state {
  fcb* fcb_list = nullptr;               // newest record first
  fcb* curfcb = nullptr;                 // record of the statement in progress, or null
  fcb* err_fcb = nullptr;                // record of the statement that failed, for the report
  std::int32_t err_position = 0;         // column of the failing transfer, for the report
  std::int32_t default_buffer_size = 0;  // from the settings record: 8192
  std::int32_t open_buffer_size = 0;     // buffer size of the connection being made
};
extern unit_table_state unit_table;
// The names the statements use for its members.
inline constexpr fcb*& fcb_list = unit_table.fcb_list;
inline constexpr fcb*& curfcb = unit_table.curfcb;
inline constexpr fcb*& err_fcb = unit_table.err_fcb;
inline constexpr std::int32_t& err_position = unit_table.err_position;
inline constexpr std::int32_t& default_buffer_size = unit_table.default_buffer_size;
inline constexpr std::int32_t& open_buffer_size = unit_table.open_buffer_size;
// An empty unit table, as before start-up (the records themselves are not freed); for tests that
// run the run-time again in one process.
void reset_unit_table();

// The buffer size of every connection that names none; start-up takes it from the settings.
void set_default_buffer_size(std::int32_t size);

// Statement steps: they set, read or release curfcb, the record of the statement in progress.
// Every statement begins and ends with the first few, which are written here so that they cost
// a statement no calls.
// Clears iostat; 115 while a statement is in progress.
inline std::int32_t check_for_io() {
  clear_iostat();
  return curfcb != nullptr ? status_in_progress : 0;
}
// Refuses (114) a unit number outside 0 to 32767 that is not a default unit.
inline void unit_check(std::int32_t unit) {
  const auto low = static_cast<std::uint16_t>(unit & 0xFFFF);
  const bool plain = unit >= 0 && unit <= 32767;
  if (!plain && low != STDIN_UNIT && low != STDOUT_UNIT) set_iostat(status_bad_unit);
}
// The first record of fcb_list with this unit number (low 16 bits), or null; curfcb stays.
inline fcb* find_record(std::uint16_t unit) {
  for (fcb* f = fcb_list; f != nullptr; f = f->next) {
    if (f->unit == unit) return f;
  }
  return nullptr;
}
// Finds the record of a unit (its low 16 bits), newest first; it becomes curfcb. Null: none.
inline fcb* fndunit(std::int32_t unit) {
  curfcb = iostat != 0 ? nullptr : find_record(static_cast<std::uint16_t>(unit & 0xFFFF));
  return curfcb;
}
// Makes a zero-filled record with room for a name, pushes it on fcb_list as curfcb.
fcb* alocfcb(std::int32_t unit, std::int32_t name_length);
// Makes the record in `storage` (`size` bytes: the record, then the room for its name) a reader
// of a file outside fcb_list, through a buffer of the caller's: the error-text file's record.
fcb& make_file_reader(void* storage, std::uint32_t size, std::uint8_t* buffer,
                      std::uint16_t buffer_size);
// Ends the statement's hold on curfcb.
inline void release_fcb() {
  if (iostat == 0) {
    err_fcb = nullptr;
  } else if (err_fcb == nullptr) {
    err_fcb = curfcb;
    if (curfcb != nullptr && curfcb->direct) err_position = curfcb->column;
  }
  curfcb = nullptr;
}
// Which status a statement keeps when finishing its record raised one while another was set
// aside: the finish's own (a READ whose skip to the record end failed reports that failure), or
// the one set aside (a WRITE keeps the status its line end was written under).
enum class set_aside_rule : std::uint8_t { finish_wins, set_aside_wins };
// Finishes a record with the statement's status set aside: a status that still lets the record
// complete (status_complete_record, neither end of file nor end of record) is cleared while
// `finish` runs, the record's column noted as err_position for the report, and is the status
// again afterwards by `rule`. `finish` runs only when no status stands.
template <typename Finish>
void finish_with_status_set_aside(const fcb& f, set_aside_rule rule, Finish&& finish) {
  const std::int32_t saved = iostat;
  const bool set_aside = saved != status_end_of_file && saved != status_end_of_record &&
                         (saved & status_complete_record) != 0;
  if (set_aside) {
    err_position = f.column;
    clear_iostat();
  }
  if (iostat == 0) finish();
  if (!set_aside) return;
  if (rule == set_aside_rule::set_aside_wins) {
    restore_iostat(saved);
  } else {
    set_iostat(saved);
  }
}

// Steps on a record of fcb_list. A record that moves to a larger block for its name is
// returned; curfcb and err_fcb follow it.
// Stores the trimmed file name in the record (16521 when nothing is left of it).
fcb& set_name(fcb& f, const char* text, std::int32_t length);
// Moves the record to a block with room for a name of `name_length` characters.
fcb& reallocate_fcb(fcb& f, std::int32_t name_length);
// Unlinks and frees the record; curfcb and err_fcb no longer name it.
void delfcb(fcb& f);
// Marks the record dead (unit 65535), keeping its unit number for the report.
void tag_fcb(fcb& f);

// Comparison helpers.
// Whether a keyword and a text agree, case of a to z aside and trailing blanks ignored.
bool strcmpr(const char* keyword, std::int32_t keyword_length, const char* text,
             std::int32_t text_length);
// Whether the record's name is the text, leading blanks of the text ignored.
bool cmp_name(const fcb& f, const char* text, std::int32_t length);

// Operating-system steps on a record's file. The record need not be in fcb_list.
// Closes the handle: 0, or 1 when the system refused.
int os_close(const fcb& f);
// Deletes the file by its name: 0, or 1 when the system refused.
int os_unlink(const fcb& f);
// Opens the named file that must exist, shared, for reading (and writing): 0, or 1 when the
// system refused, the handle then null.
int os_open_existing(fcb& f, bool writable);
