// Record writing: output records laid into the unit's buffer, their columns and ends.
#include "units/writing.h"

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/buffer.h"
#include "units/counters.h"
#include "units/reading.h"
#include "units/unit_table.h"

namespace {

constexpr std::uint8_t cr = 13;
constexpr std::uint8_t lf = 10;
constexpr std::uint8_t form_feed = 12;
constexpr std::uint8_t cc_hold_armed = 0x80;  // a line-control hold waiting for a record end

// Raises the record length to the column reached.
void note_record_length(fcb& f) {
  if (f.record_length < f.column) f.record_length = f.column;
}

// The record end of a sequential unit: its line end, or the next record's control bytes to
// come. Internal files, direct access and byte streams move to their next record instead; not
// used by this program.
void end_sequential_record(fcb& f) {
  if (f.sequential == 0) return;
  // Moving right to a record length left behind by tabbing is format-directed only.
  if ((f.cc_mode_a & cc_hold_armed) != 0) f.cc_mode_a = 1;
  if ((f.cc_mode_b & cc_hold_armed) != 0) f.cc_mode_b = 1;

  if (f.print_control == 0) {
    if (f.nonadvancing == 0) {
      const std::uint8_t former = f.record_start;
      f.record_start = 1;
      put_fmt_byte(f, ' ');  // CR LF
      f.record_start = former;
      f.column = 0;
      f.record_length = 0;
      f.tab_left = 0;
    }
  } else {
    // The line control of the next record is written when its first byte comes.
    if (f.prev_nonadvancing != 0) f.record_start = 0;
    if (f.record_start == 1) put_fmt_byte(f, ' ');  // an empty record still gets its CR LF
    if (f.nonadvancing == 0) {
      f.tab_left = 0;
      f.record_start = 1;
      f.column = 0;
      f.record_length = 0;
    }
  }
  if (iostat == 0 && f.nonadvancing == 0) note_record_end(f);
  if (f.device != 0) write_buffer(f);  // a device sees each record as it ends
}

}  // namespace

bool begin_output_record(fcb& f, bool nonadvancing) {
  f.record_number = bounded_add(f.record_number, 1);
  set_write_mode(f);
  if (f.eof_state == eof_reported) {
    set_iostat(status_write_after_eof);
    return false;
  }
  f.eof_state = eof_none;
  f.prev_nonadvancing = f.nonadvancing;
  f.nonadvancing = nonadvancing ? 1 : 0;
  // A statement after a non-advancing one continues that record.
  if (f.prev_nonadvancing != 0)
    f.column -= f.record_length;
  else
    f.column = 0;
  f.record_length = 0;
  f.tab_left = f.column;
  return true;
}

void start_output_record(fcb& f, bool list_directed) {
  if (f.print_control == 0) {
    f.record_start = 0;
    return;
  }
  if (f.prev_nonadvancing != 0) return;
  f.record_start = 1;
  if (list_directed && f.nonadvancing == 0) put_fmt_byte(f, ' ');
}

void next_output_record(fcb& f) {
  f.record_number = bounded_add(f.record_number, 1);
  end_output_record(f);
}

void end_statement_record(fcb& f) {
  if (f.nonadvancing != 0 && f.print_control != 0) f.record_start = 0;
  if (f.sequential != 0 || f.byte_stream != 0) end_output_record(f);
}

void set_write_mode(fcb& f) {
  if (f.action != 0 && (f.action & action_write) == 0) set_iostat(status_write_failed);
  if (iostat != 0) return;
  if (f.last_op == unit_op::write) return;

  // First write after connection or after reading: the file ends at the write position.
  window_for_writing(f);
  f.last_op = unit_op::write;
}

void put_byte(fcb& f, std::uint8_t byte) {
  if (f.sequential != 0 || f.byte_stream != 0) {
    if (!room_for_byte(f)) return;
  } else if (f.column > f.record_length || f.buffer_pos >= f.buffer_size) {
    // A fixed-length record is full (direct access and internal files; not used here).
    set_iostat(status_end_of_record);
    return;
  }
  store_byte(f, byte);
  ++f.column;
}

void put_fmt_byte(fcb& f, std::uint8_t byte) {
  if (f.record_start == 0) {
    put_byte(f, byte);
    note_record_length(f);
    return;
  }

  // The byte is the control character of a new record: write its line control instead.
  // The holds of format-directed output that would change this are never armed here.
  f.record_start = 0;
  if (f.console != 0) output_append_reset_by_input = 0;
  switch (byte) {
    case '+':
      put_byte(f, cr);
      break;
    case '0':
      put_byte(f, cr);
      put_byte(f, lf);
      put_byte(f, cr);
      put_byte(f, lf);
      break;
    case '1':
      put_byte(f, cr);
      put_byte(f, lf);
      put_byte(f, form_feed);
      break;
    case '&':
      return;  // continues the record: column and tab_left stay as they are
    default:   // blank and every other byte
      put_byte(f, cr);
      put_byte(f, lf);
      break;
  }
  f.column = 1;
  f.record_length = 1;
  f.tab_left = 0;
}

void put_n_fmt_bytes(fcb& f, const std::uint8_t* bytes, std::int32_t count) {
  if (f.direct != 0) return;  // direct-access output is not used by this program
  if (iostat != 0 || count <= 0) return;

  put_fmt_byte(f, bytes[0]);
  if (iostat != 0) return;  // the first byte met a failed buffer write: drop the rest too
  // A full buffer's write that failed drops the rest; the record reaches as far as the bytes
  // stored, as it does when its bytes go one at a time.
  f.column = bounded_add(f.column, store_bytes(f, bytes + 1, count - 1));
  note_record_length(f);
}

void end_output_record(fcb& f) {
  finish_with_status_set_aside(f, set_aside_rule::set_aside_wins,
                               [&f] { end_sequential_record(f); });
}

void write_owed_line_end(fcb& f) {
  if (f.cc_mode_a || f.cc_mode_b) {
    f.cc_mode_a = 0;
    f.cc_mode_b = 0;
    return;
  }
  move_to_data_end(f);
  store_owed_byte(f, cr);
  store_owed_byte(f, lf);
  f.column = 1;
  f.record_length = 1;
  f.tab_left = 0;
}

void conflsh() {
  fcb* out = find_record(static_cast<std::uint16_t>(STDOUT_UNIT));
  if (out == nullptr || out->last_op != unit_op::write) return;
  move_to_data_end(*out);
  if (out->record_start) {
    out->record_start = 0;
    store_owed_byte(*out, cr);
    store_owed_byte(*out, lf);
  }
  write_buffer(*out);
}
