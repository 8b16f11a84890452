// Record reading: the standard-input unit, its buffer refills, records cut at CR, step-back.
#include "units/reading.h"

#include <algorithm>
#include <cstring>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/console.h"
#include "units/unit_table.h"

std::uint8_t crrnt_char = 0;
std::int32_t output_append_reset_by_input = 0;
bool byte_at_a_time_reading = false;
std::uint64_t bytes_passed_in_runs = 0;
std::uint64_t bytes_passed_by_run[run_kinds] = {};

void reset_reading() {
  crrnt_char = 0;
  output_append_reset_by_input = 0;
  byte_at_a_time_reading = false;
  bytes_passed_in_runs = 0;
  for (std::uint64_t& bytes : bytes_passed_by_run)
    bytes = 0;
}

namespace {

constexpr int blank = ' ';
constexpr int ctrl_z = 0x1A;
constexpr std::int32_t record_length_open = 32767;  // a record's length until its CR is met

// Low 16 bits of the unit numbers under which statements name the default units.
constexpr std::int32_t stdin_alias = -32763;
constexpr std::int32_t stdout_alias = -32762;

// A device never seeks, so the bytes before its buffer window are held for stepping back,
// and its data is never cut at a Ctrl-Z.
bool is_device(const fcb& f) {
  return f.device != 0;
}

// Creates and connects the record of a default unit on its standard handle. Standard output
// is named as soon as its record exists, standard input once its handle is known.
void connect_default_unit(std::int32_t unit, plat::DWORD which, const char* name,
                          std::int32_t name_length) {
  fcb* made = alocfcb(unit, name_length);
  if (made == nullptr) return;
  // Naming may move the record to a larger block.
  const bool name_first = unit == STDOUT_UNIT;
  fcb* f = name_first ? &set_name(*made, name, name_length) : made;
  ensure_console_open();
  f->handle = plat::os->GetStdHandle(which);
  if (f->handle == nullptr) {
    set_iostat(status_open_failed);
    return;
  }
  if (!name_first) f = &set_name(*f, name, name_length);
  if (plat::os->GetFileType(f->handle) == plat::FILE_TYPE_CHAR) f->console = 1;
  f->print_control = 1;
  f->device = device_char;
  f->sequential = 1;
  f->formatted = formatted_on;
  f->seq_recl = 80;
  f->buffer_size = static_cast<std::uint16_t>(open_buffer_size);
  alloc_buffer(*f);
}

// Appends the bytes of the buffer being left to the held tail of a unit that cannot seek,
// keeping only the newest held_tail_size bytes.
void hold_buffer_tail(fcb& f) {
  const std::size_t fill = f.buffer_fill;
  if (fill == 0 || f.buffer == nullptr) return;
  if (fill >= static_cast<std::size_t>(held_tail_size)) {
    std::memcpy(f.held_tail, f.buffer + fill - held_tail_size, held_tail_size);
    f.held_length = held_tail_size;
    return;
  }
  const std::size_t keep = std::min<std::size_t>(f.held_length, held_tail_size - fill);
  std::memmove(f.held_tail, f.held_tail + f.held_length - keep, keep);
  std::memcpy(f.held_tail + keep, f.buffer, fill);
  f.held_length = static_cast<std::uint16_t>(keep + fill);
}

// Steps back into the bytes before the buffer window of a unit that can seek: re-reads the
// buffer-sized stretch before the current window.
void reread_previous_window(fcb& f) {
  const std::int32_t old_offset = f.buffer_offset;
  f.buffer_offset = std::max<std::int32_t>(0, old_offset - f.buffer_size);
  read_buffer(f);
  // Never past what the read delivered, so no stale byte is handed out again.
  const std::int32_t end = old_offset < f.buffer_size ? old_offset : f.buffer_fill;
  f.buffer_pos = static_cast<std::uint16_t>(std::min<std::int32_t>(end, f.buffer_fill));
  // The writing side must refill this window before it writes into it.
  f.formatted |= formatted_read_back;
}

// Looks at the byte after a CR: an LF is taken as part of the record end, any other byte is
// given back, so that it comes first in the next record. The byte may come from a refill,
// and then lies at the start of the new window; a status raised by that refill is left for
// the caller to discard.
void take_line_feed(fcb& f) {
  const bool from_held = f.held_replay > 0;
  const int c = get_byte(f);
  if (c < 0 || c == line_feed) return;
  if (from_held) {
    f.held_replay += 1;
  } else {
    f.buffer_pos -= 1;
  }
  f.column -= 1;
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

void ensure_tty(std::int32_t unit) {
  if (curfcb != nullptr || iostat != 0) return;
  if (unit == 5 || unit == stdin_alias) {
    if (fndunit(STDIN_UNIT) != nullptr) return;
    connect_default_unit(STDIN_UNIT, plat::STD_INPUT_HANDLE, "STDIN", 5);
  } else if (unit == 6 || unit == stdout_alias) {
    if (fndunit(STDOUT_UNIT) != nullptr) return;
    connect_default_unit(STDOUT_UNIT, plat::STD_OUTPUT_HANDLE, "STDOUT", 6);
  }
}

int ensure_console_open() {
  if (console_open_flag != 0) return 1;
  console_open_flag = plat::os->AllocConsole() ? 1 : 0;
  return console_open_flag;
}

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
  if (iostat == 0 && f.last_op != 'r') {
    if (f.last_op == 'w') f.buffer_offset = bounded_add(f.buffer_offset, write_buffer(f));
    f.last_op = 'r';
  }
}

int get_byte(fcb& f) {
  // Bytes stepped back over before the buffer window come first, in stream order.
  if (f.held_replay > 0) {
    const int byte = f.held_tail[f.held_length - f.held_replay];
    f.held_replay -= 1;
    f.column = bounded_add(f.column, 1);
    return byte;
  }
  if (f.buffer_pos >= f.buffer_fill) {
    next_buffer(f);
    if (iostat != 0) return -1;
  }
  const int byte = f.buffer[f.buffer_pos];
  f.buffer_pos += 1;
  f.column = bounded_add(f.column, 1);
  return byte;
}

void next_buffer(fcb& f) {
  const std::int32_t written = write_buffer(f);
  if (is_device(f)) hold_buffer_tail(f);
  f.buffer_pos = 0;
  f.buffer_offset = bounded_add(f.buffer_offset, std::int64_t{written} + f.buffer_fill);
  read_buffer(f);
}

void read_buffer(fcb& f) {
  if (iostat != 0) return;
  if (f.eof_state != eof_none) {
    f.eof_state = eof_reported;
    f.buffer_fill = 0;
    set_iostat(status_end_of_file);
  } else {
    if (!is_device(f)) os_seek(f, f.buffer_offset, plat::FILE_BEGIN);
    f.buffer_fill = 0;
    const std::int32_t n = raw_read(f);
    if (n == -1) {
      set_iostat(status_read_failed);
    } else {
      f.buffer_fill = static_cast<std::uint16_t>(n);
      if (n <= f.buffer_pos) {
        f.eof_state = eof_reported;
        set_iostat(status_end_of_file);
      }
    }
  }
  f.dirty = 0;
}

std::int32_t raw_read(fcb& f) {
  // A unit whose buffer could not be made has nothing to read into.
  if (f.buffer == nullptr || f.buffer_size == 0) return -1;
  plat::DWORD count = 0;
  if (f.console) {
    if (!plat::os->ReadConsoleA(f.handle, f.buffer, f.buffer_size, &count, nullptr)) return -1;
  } else {
    if (!plat::os->ReadFile(f.handle, f.buffer, f.buffer_size, &count, nullptr)) return -1;
  }
  count = std::min<plat::DWORD>(count, f.buffer_size);
  // A Ctrl-Z ends the data of a formatted sequential file; devices pass it through.
  if (f.formatted && f.sequential && !is_device(f)) {
    const void* cut = std::memchr(f.buffer, ctrl_z, count);
    if (cut != nullptr)
      count = static_cast<plat::DWORD>(static_cast<const std::uint8_t*>(cut) - f.buffer);
  }
  return static_cast<std::int32_t>(count);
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
  if (f.sequential) {
    if (ch == carriage_return) {
      // The CR ends the record and does not count. An LF right after it is dropped with it;
      // any other byte is put back to start the next record.
      f.eor_seen |= eor_at_cr;
      f.column -= 1;
      f.record_length = f.column;
      take_line_feed(f);
      iostat = 0;
      set_iostat(status_end_of_record);
    } else if (iostat == status_end_of_file && f.record_start == 0 && f.eor_seen == eor_none) {
      // The stream ended inside a record that has a byte: end the record now, report the
      // end of file at the next refill.
      f.eor_seen = eor_at_stream_end;
      f.eof_state = eof_pending;
      iostat = 0;
      set_iostat(status_end_of_record);
    }
    f.record_start = 0;
  }
  if (iostat == status_end_of_record &&
      (list_directed || (f.nonadvancing == 0 && !(f.formatted & formatted_pad_no)))) {
    f.eor_seen |= eor_at_cr;
    ch = blank;
    iostat = 0;
  }
  crrnt_char = static_cast<std::uint8_t>(ch);
  return ch;
}

void end_input_record(fcb& f, bool list_directed) {
  const std::int32_t saved = iostat;
  if (iostat != status_end_of_file && iostat != status_end_of_record &&
      (iostat & status_complete_record)) {
    err_position = f.column;
    iostat = 0;
  }
  if (iostat == 0 && f.sequential) {
    if (f.nonadvancing) {
      iostat = saved;
      return;
    }
    while (iostat == 0 && f.eor_seen == eor_none) {
      take_record_run(f);
      get_fmt_byte(f, list_directed);
      if (iostat == status_end_of_record) iostat = 0;
    }
    f.column = 0;
    f.record_start = 1;
    clear_record_end(f);
  }
  if (saved != 0) set_iostat(saved);
}

void next_input_record(fcb& f, bool list_directed) {
  if (f.sequential) f.record_number = bounded_add(f.record_number, 1);
  end_input_record(f, list_directed);
}

void drop_buffered_input(fcb& f) {
  f.buffer_fill = f.buffer_pos;
  f.dirty = 1;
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
  if (f.buffer_pos == 0) {
    if (f.buffer_offset == 0) return -1;
    if (is_device(f)) {
      // The bytes before the window are held in memory: nothing is re-read, so the end of
      // file state stays as it is.
      if (f.held_replay >= f.held_length) return -1;
      f.held_replay += 1;
      f.column -= 1;
      return f.held_tail[f.held_length - f.held_replay];
    }
    if (iostat != 0) return -1;  // nothing can be read again under a status
    f.eof_state = eof_none;
    reread_previous_window(f);
    if (f.buffer_pos == 0) return -1;
  }
  f.column -= 1;
  f.buffer_pos -= 1;
  return f.buffer[f.buffer_pos];
}
