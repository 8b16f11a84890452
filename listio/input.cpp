// List-directed value input: intzf, inchr, indnf and the value scanner between them.
#include "listio/input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "listio/fmtflag.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "units/connect.h"
#include "units/console.h"
#include "units/heap.h"
#include "units/reading.h"
#include "units/unit_table.h"

list_input_state list_input;

void reset_list_input() {
  list_input = {};
}

namespace {

constexpr std::uint8_t repeat_character = 3;  // the repeated value is a character value
constexpr std::uint8_t repeat_null = 0;       // the count was followed by a separator
constexpr std::int32_t repeat_buffer_minimum = 40;
constexpr int digit_limit = 30;  // digits a repeat probe keeps
constexpr int probe_limit = 80;  // characters a repeat probe takes at most

constexpr char retype_prompt[] = "<-- Illegal list-directed input, re-type";

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Separators that skip_spaces passes over; a comma or slash is not one of them.
bool is_space(int c) {
  return c == ' ' || c == '\r' || c == '\t';
}

// The bytes that end an unquoted value, for the record runs. All of them lie below '0', so
// the letters and digits of a value are passed a whole step of the vector scan at a time.
constexpr std::uint8_t separators[] = {'\t', '\r', ' ', ',', '/'};
constexpr run_stops value_ends = make_run_stops(separators);

// The list above holds every separator and nothing else.
constexpr bool separators_listed() {
  for (int c = 0; c < 256; ++c)
    if (value_ends.member[c] != is_delimiter(c)) return false;
  return true;
}
static_assert(separators_listed());

void release_repeat_buffer() {
  if (repeat_buffer != nullptr) heap_free(repeat_buffer);
  repeat_buffer = nullptr;
  repeat_size = 0;
  repeat_stored = 0;
}

// Makes a fresh repeat buffer for a value that a count of 2 or more covers.
bool make_repeat_buffer(std::int32_t length) {
  release_repeat_buffer();
  const std::int64_t size = std::max<std::int64_t>(2 * std::int64_t{length}, repeat_buffer_minimum);
  void* block = size <= INT32_MAX ? heap_alloc(static_cast<std::size_t>(size)) : nullptr;
  if (block == nullptr) {
    set_iostat(status_no_memory);
    return false;
  }
  repeat_buffer = static_cast<char*>(block);
  repeat_size = static_cast<std::int32_t>(size);
  return true;
}

// Where a value's characters go while it is read.
struct value_target {
  char* item;           // the item being filled
  std::int32_t length;  // its length in bytes
  std::int32_t count;   // characters of the value met so far; stops at the largest value
};

void store_value_char(value_target& target) {
  store_char(target.item, target.length, target.count);
}

// Takes, in one step, the bytes of a quoted value up to its next delimiter or CR in the
// buffer: each is an ordinary byte of the value, counted, and stored while it fits in the item.
// A value a repeat count keeps a copy of goes a byte at a time.
void take_quoted_run(fcb& f, value_target& target, std::uint8_t delimiter) {
  if (rep_cnt != 0) return;
  const record_run run = take_run_before(f, delimiter);
  if (run.length == 0) return;
  if (target.count < target.length) {
    const auto room = static_cast<std::size_t>(target.length - target.count);
    std::memcpy(target.item + target.count, run.bytes, std::min(run.length, room));
  }
  target.count = bounded_add(target.count, static_cast<std::int64_t>(run.length));
}

// A quoted value: delimiter pairs stand for one delimiter, record ends add nothing.
void read_quoted(fcb& f, value_target& target) {
  const std::uint8_t delimiter = crrnt_char;
  while (iostat == 0) {
    take_quoted_run(f, target, delimiter);
    get_fmt_byte(f, fmtflag.list_directed);
    if (crrnt_char == delimiter) {
      get_fmt_byte(f, fmtflag.list_directed);
      if (crrnt_char != delimiter) break;
    }
    if (record_ended(f)) {
      eol_ff(f);
    } else {
      store_value_char(target);
    }
  }
}

// Takes, in one step, the bytes of an unquoted value that are only counted: once the item is
// full and no repeat count keeps a copy, store_char only counts them, so the bytes up to the
// next separator in the buffer are taken and counted at once.
void pass_value_tail(fcb& f, value_target& target) {
  if (rep_cnt != 0 || target.count < target.length) return;
  const record_run run = take_run_before(f, value_ends);
  target.count = bounded_add(target.count, static_cast<std::int64_t>(run.length));
}

void read_unquoted(fcb& f, value_target& target) {
  while (!is_delimiter(crrnt_char)) {
    store_value_char(target);
    pass_value_tail(f, target);
    get_fmt_byte(f, fmtflag.list_directed);
  }
}

// A repeat count from an earlier item of the statement covers this one.
void repeat_earlier_value(char* item, std::int32_t length) {
  if (repeat_kind == repeat_character) {
    const std::int32_t copied = std::min(length, repeat_stored);
    if (copied > 0) std::memcpy(item, repeat_buffer, static_cast<std::size_t>(copied));
    if (length > copied) std::memset(item + copied, ' ', static_cast<std::size_t>(length - copied));
  } else if (repeat_kind != repeat_null) {
    set_iostat(status_bad_repeat);
  }
  rep_cnt -= 1;
}

// Whether a byte alone in its record is a value of that one character: no separator, which
// gives a null value, and no quote, which begins a value that goes on into the next record. (A
// digit is one: the repeat probe steps back over it and reads it as the value.)
bool is_plain_value_byte(int c) {
  return !is_delimiter(c) && c != '\'' && c != '"';
}

// A value of one plain byte alone in its record, the common input, taken in one step where
// the scan stands after a comma (as at the start of a READ): the same as scan_to_value and
// char_free_fmt_input would do a byte at a time, the rest of the item blank. False, with
// nothing taken, for any other input.
bool take_one_byte_value(fcb& f, char* item, std::int32_t length) {
  if (rep_cnt != 0 || crrnt_char != ',' || length <= 0 || iostat != 0) return false;
  const int c = peek_one_byte_record(f);
  if (c < 0 || !is_plain_value_byte(c)) return false;
  take_one_byte_record(f);
  item[0] = static_cast<char>(c);
  if (length > 1) std::memset(item + 1, ' ', static_cast<std::size_t>(length - 1));
  return true;
}

void read_item(fcb& f, char* item, std::int32_t length) {
  if (take_one_byte_value(f, item, length)) return;
  if (!scan_to_value(f)) return;  // a null value: the item keeps its contents
  do {
    if (rep_cnt != 0) repeat_kind = repeat_character;
    char_free_fmt_input(f, item, length);
    check_delimiter();
  } while (recover_error(f) && scan_to_value(f));
}

// The scan stands as on the separator before a value: its first step reads on past it, and a
// separator right after that is a null value.
void stand_on_separator() {
  crrnt_char = ',';
}

// The items of a READ in turn: each a value read, or one a pending repeat count covers.
[[gnu::noinline]] std::int32_t read_items(char* item, std::int32_t item_length,
                                          std::int32_t count) {
  for (; count > 0 && iostat == 0; count -= 1, item += item_length) {
    if (!fmtflag.list_directed) continue;  // formats are not supported: this program has none
    if (rep_cnt == 0) {
      if (curfcb == nullptr) break;  // no READ has begun: there is no record to read
      read_item(*curfcb, item, item_length);
    } else {
      repeat_earlier_value(item, item_length);
    }
  }
  return iostat;
}

}  // namespace

void skip_spaces(fcb& f) {
  while (is_space(crrnt_char) && iostat == 0) {
    if (record_ended(f)) eol_ff(f);
    pass_blank_run(f, fmtflag.list_directed);
    get_fmt_byte(f, fmtflag.list_directed);
  }
}

void eol_ff(fcb& f) {
  if (iostat != 0) return;
  next_input_record(f, fmtflag.list_directed);
}

bool scan_to_value(fcb& f) {
  if (iostat != 0) return false;
  skip_spaces(f);
  if (crrnt_char == ',') {
    get_fmt_byte(f, fmtflag.list_directed);
    skip_spaces(f);
  }
  if (is_delimiter(crrnt_char)) return false;
  scan_repeat(f);
  if (is_delimiter(crrnt_char)) {
    repeat_kind = repeat_null;
    return false;
  }
  return true;
}

void scan_repeat(fcb& f) {
  if (iostat != 0 || !is_digit(crrnt_char)) return;
  digit_scan scan{};
  scan_digits(f, scan);
  if (scan.stop == '*') {
    get_fmt_byte(f, fmtflag.list_directed);
    const std::int32_t count = ascii_to_long(scan.text);
    rep_cnt = static_cast<std::int32_t>(static_cast<std::uint32_t>(count) - 1u);
    if (rep_cnt < 0) set_iostat(status_bad_repeat);
    return;
  }
  // The digits begin the value itself: go back to the first digit. The stopping character
  // was taken from the record unless a status stopped the scan.
  const std::int32_t taken = scan.consumed + (iostat == 0 ? 1 : 0);
  step_back(f, taken);
  get_fmt_byte(f, fmtflag.list_directed);
}

void scan_digits(fcb& f, digit_scan& scan) {
  scan.consumed = 0;
  scan.stored = 0;
  scan.seen = 0;
  for (;;) {
    const std::uint8_t c = crrnt_char;
    scan.stop = c;
    if (is_digit(c)) {
      scan.seen = 1;
      if (scan.stored < digit_limit) {
        scan.text[scan.stored++] = static_cast<char>(c);
      } else {
        set_iostat(status_too_many_digits);
      }
    } else if (c == '+' || c == '-') {
      if (scan.seen) break;
      scan.seen = 1;
      scan.text[scan.stored++] = static_cast<char>(c);
    } else {
      break;  // a blank, in list-directed input, or any other character
    }
    scan.consumed += 1;
    if (scan.consumed >= probe_limit) break;
    get_fmt_byte(f, fmtflag.list_directed);
  }
  scan.text[scan.stored] = '\0';
}

std::int32_t ascii_to_long(const char* digits) {
  if (iostat != 0) return 0;
  bool negative = false;
  if (*digits == '-' || *digits == '+') {
    negative = *digits == '-';
    digits += 1;
  }
  // Unsigned arithmetic wraps in 32 bits as the two's-complement count would.
  std::uint32_t value = 0;
  for (; is_digit(*digits); digits += 1) {
    value = value * 10u + static_cast<std::uint32_t>(*digits - '0');
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

void char_free_fmt_input(fcb& f, char* item, std::int32_t length) {
  if (iostat != 0) return;
  if (rep_cnt != 0 && !make_repeat_buffer(length)) return;
  value_target target{item, length, 0};
  if (crrnt_char == '\'' || crrnt_char == '"') {
    read_quoted(f, target);
  } else {
    read_unquoted(f, target);
  }
  if (length > target.count) {
    std::memset(item + target.count, ' ', static_cast<std::size_t>(length - target.count));
  }
}

void store_char(char* item, std::int32_t length, std::int32_t& count) {
  if (iostat == 0) {
    if (count < length) item[count] = static_cast<char>(crrnt_char);
    if (rep_cnt != 0) {
      if (count < repeat_size) {
        repeat_buffer[count] = static_cast<char>(crrnt_char);
        repeat_stored += 1;
      } else {
        set_iostat(status_bad_repeat);
      }
    }
  }
  // A value of 2^31 characters or more leaves the count at its largest value, still past
  // the item, so nothing more is stored.
  count = bounded_add(count, 1);
}

void check_delimiter() {
  if (iostat == 0 && !is_delimiter(crrnt_char)) set_iostat(status_after_delimiter);
}

bool recover_error(fcb& f) {
  const bool value_error = iostat == status_illegal_character || iostat == status_after_delimiter ||
                           iostat == status_too_many_digits || iostat == status_bad_repeat;
  if (!value_error || f.unit != 0) return false;
  // Unit 0 lets the user type the value again: drop the rest of the line and ask.
  clear_iostat();
  rep_cnt = 0;
  drop_buffered_input(f);
  if (console_app_flag && stdout_handle != nullptr)
    display(retype_prompt, sizeof retype_prompt - 1);
  stand_on_separator();
  return true;
}

extern "C" {

std::int32_t intzf(std::int32_t unit, const char* /*format*/, std::int32_t format_length,
                   const std::int32_t* record_number, std::int32_t /*unused1*/,
                   std::int32_t /*unused2*/) {
  fmtflag = {};
  fmtflag.reading = 1;
  set_iostat(check_for_io());
  unit_check(unit);
  fndunit(unit);
  ensure_tty(unit);
  if (iostat == 0) {
    if (curfcb == nullptr) {
      set_iostat(status_not_connected);
    } else {
      fcb& f = *curfcb;
      if (f.unformatted) set_iostat(status_unformatted_unit);
      // A direct unit would be positioned by the record number; list-directed reading
      // refuses it below, and this program connects none.
      if (!f.direct) {
        if (record_number != nullptr) {
          replace_iostat(status_record_on_sequential);
        } else {
          begin_input_record(f);
        }
      }
      if (iostat == 0) {
        fmtflag.blank_as_zero = f.blank_zero;
        if (format_length == 0) fmtflag.list_directed = 1;
      }
      if (fmtflag.list_directed) {
        if (f.direct) {
          replace_iostat(status_list_on_direct);
        } else {
          stand_on_separator();
        }
      }
      clear_record_end(f);
    }
  }
  rep_cnt = 0;
  return iostat;
}

std::int32_t inchr(char* item, std::int32_t item_length, std::int32_t count) {
  std::memset(fmtflag.item_type, 0, sizeof fmtflag.item_type);
  fmtflag.item_type[item_type_character] = 1;
  // The common READ, one item whose value is a plain byte alone in its record, without a call.
  if (count == 1 && fmtflag.list_directed && iostat == 0 && curfcb != nullptr &&
      take_one_byte_value(*curfcb, item, item_length)) {
    return iostat;
  }
  return read_items(item, item_length, count);
}

std::int32_t indnf() {
  if (curfcb == nullptr) return iostat;
  fcb& f = *curfcb;
  fmtflag.ending = 1;
  if (f.sequential || f.byte_stream) end_input_record(f, fmtflag.list_directed);
  release_repeat_buffer();
  release_fcb();
  return iostat;
}

}  // extern "C"
