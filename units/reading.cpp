// Record reading: records cut at CR and their columns, step-back.
#include "units/reading.h"

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/buffer.h"
#include "units/unit_table.h"

reading_state record_reading;

void reset_reading() {
  record_reading = {};
}

namespace {

constexpr int blank = ' ';
constexpr std::int32_t record_length_open = 32767;  // a record's length until its CR is met

// Looks at the byte after a CR: an LF is taken as part of the record end, any other byte is
// given back, so that it comes first in the next record. The byte may come from a refill,
// and then lies at the start of the new window; a status raised by that refill is left for
// end_record to discard.
void take_line_feed(fcb& f) {
  const bool from_held = f.held_replay > 0;
  const int c = get_byte(f);
  if (c < 0 || c == line_feed) return;
  give_back_byte(f, from_held);
  f.column -= 1;
}

// The record-end step, the one place where an input record ends: at its CR, just taken as
// `ch`, or where the stream ended (the -1 of that take) after a byte of the record. The CR
// does not count in the record's length and an LF right after it goes with it (it counts one
// column, which back_over_record_end relies on); any other byte is given back to begin the
// next record. A stream that ends inside a record ends the record now and its end of file is
// reported by the next refill. Whatever reading the byte after the CR raised is discarded.
// Returns whether the record ended here, and then leaves no status.
bool end_record(fcb& f, int ch) {
  if (ch == carriage_return) {
    f.eor_seen |= eor_at_cr;
    f.column -= 1;
    f.record_length = f.column;
    take_line_feed(f);
    clear_iostat();
    return true;
  }
  if (iostat == status_end_of_file && f.record_start == 0 && f.eor_seen == eor_none) {
    f.eor_seen = eor_at_stream_end;
    f.eof_state = eof_pending;
    clear_iostat();
    return true;
  }
  return false;
}

// Steps back over the blank that a CR delivered: over the CR and the LF taken with it. The
// CR took back its own column and the LF counted one, so a column past the record's length
// tells that an LF was taken (none is when another byte or the end of the stream follows the
// CR). The column returns to where the CR stood.
int back_over_record_end(fcb& f) {
  const bool took_line_feed = f.column > f.record_length;
  int c = back_one(f);
  if (took_line_feed && c >= 0) c = back_one(f);
  f.column = f.record_length;
  return c;
}

}  // namespace

void begin_input_record(fcb& f) {
  if (f.console) {
    // A console is asked again even after it once reported the end of its input.
    f.eof_state = eof_none;
    output_append_reset_by_input = 1;
  }
  f.cc_mode_a = 0;
  f.cc_mode_b = 0;
  f.prev_nonadvancing = f.nonadvancing;
  f.nonadvancing = 0;
  f.tab_left = f.column;
  f.record_number = bounded_add(f.record_number, 1);
  f.record_length = record_length_open;
  set_read_mode(f);
  f.record_start = 1;
}

void set_read_mode(fcb& f) {
  if (f.action != 0 && !(f.action & action_read)) set_iostat(status_read_failed);
  if (iostat == 0 && f.last_op != unit_op::read) {
    if (f.last_op == unit_op::write) window_for_reading(f);
    f.last_op = unit_op::read;
  }
}

int get_byte(fcb& f) {
  const int byte = take_byte(f);
  if (byte >= 0) f.column = bounded_add(f.column, 1);
  return byte;
}

int get_fmt_byte(fcb& f, bool list_directed) {
  if (iostat != 0) {
    crrnt_char = blank;
    return blank;
  }
  int ch = blank;
  if (f.eor_seen == eor_none) {
    ch = get_byte(f);
  } else {
    f.column = bounded_add(f.column, 1);
  }
  bool ended = false;
  if (f.sequential) {
    ended = end_record(f, ch);
    f.record_start = 0;
  }
  if (ended) {
    // A padded record reads on as blanks; otherwise its end is the statement's status.
    if (list_directed || (f.nonadvancing == 0 && !(f.formatted & formatted_pad_no))) {
      f.eor_seen |= eor_at_cr;
      ch = blank;
    } else {
      set_iostat(status_end_of_record);
    }
  }
  crrnt_char = static_cast<std::uint8_t>(ch);
  return ch;
}

void end_records(fcb& f, const passed_records& run) {
  if (run.bytes == 0) return;
  if (run.records > 0) {
    // Taking the CR adds one to the column and its end takes it back.
    f.record_length = bounded_add(0, run.last_length + 1) - 1;
    f.record_number = bounded_add(f.record_number, run.records);
  }
  f.record_start = run.ended ? 1 : 0;
  f.column = bounded_add(0, run.taken);
  pass_bytes(f, run.bytes);
  crrnt_char = run.last;
}

namespace {

// The next record starts: the column and the record's end are cleared.
void start_next_record(fcb& f) {
  f.column = 0;
  f.record_start = 1;
  clear_record_end(f);
}

// The finish of end_input_record once there is something to skip or a status to keep.
[[gnu::noinline]] void skip_rest_of_record(fcb& f, bool list_directed) {
  finish_with_status_set_aside(f, set_aside_rule::finish_wins, [&f, list_directed] {
    // A non-advancing READ leaves its record open; other units finish theirs in their own
    // ways, not used by this program.
    if (!f.sequential || f.nonadvancing) return;
    while (iostat == 0 && f.eor_seen == eor_none) {
      take_record_run(f);
      get_fmt_byte(f, list_directed);
      if (iostat == status_end_of_record) clear_iostat();
    }
    start_next_record(f);
  });
}

}  // namespace

void end_input_record(fcb& f, bool list_directed) {
  // Most READs end where their record has ended already, with no status: nothing to skip.
  if (iostat == 0 && f.sequential && !f.nonadvancing && record_ended(f)) {
    start_next_record(f);
    return;
  }
  skip_rest_of_record(f, list_directed);
}

void next_input_record(fcb& f, bool list_directed) {
  if (f.sequential) f.record_number = bounded_add(f.record_number, 1);
  end_input_record(f, list_directed);
}

void drop_buffered_input(fcb& f) {
  drop_unread_bytes(f);
  clear_record_end(f);
}

int step_back(fcb& f, std::int32_t count) {
  const bool ended_at_cr = f.eor_seen == eor_at_cr;
  // A record ended by the end of the stream delivered its last blank without a byte.
  if (f.eor_seen & eor_at_stream_end) count -= 1;
  clear_record_end(f);
  int c = 0;
  if (ended_at_cr && count > 0) {
    c = back_over_record_end(f);
    count -= 1;
  }
  while (count > 0) {
    c = back_one(f);
    if (c == line_feed && f.formatted) {
      // CR LF counts as one step; a lone LF as one.
      c = back_one(f);
      if (c != carriage_return) {
        get_byte(f);
        c = line_feed;
      }
    }
    count -= 1;
  }
  return c;
}

int back_one(fcb& f) {
  const int byte = back_byte(f);
  if (byte >= 0) f.column -= 1;
  return byte;
}
