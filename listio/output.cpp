// List-directed record output: laying character items out in output records.
#include "listio/output.h"

#include <algorithm>
#include <iterator>
#include <limits>

#include "listio/fmtflag.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "units/connect.h"
#include "units/reading.h"
#include "units/unit_table.h"
#include "units/writing.h"

list_output_state list_output;

void reset_list_output() {
  list_output = {};
}

namespace {

constexpr std::uint8_t edit_character = 1;
constexpr std::uint8_t advance_nonadvancing = 2;
constexpr std::uint8_t advance_advancing = 1;

// The width an item takes: the edit width, or the item's own length when that is 0.
std::int32_t item_width(std::int32_t length) {
  return output_fmt.width != 0 ? output_fmt.width : length;
}

// Whether `count` elements of `length` bytes each go into the record being written as one run
// of bytes: list-directed character editing (at the elements' own width) without delimiters, on
// a sequential unit whose record has room for all of them, so that no margin check would start
// a new record. (A control byte the first element stands for only lowers the columns.)
bool elements_fit_record(const fcb& f, std::int32_t length, std::int32_t count) {
  if (fmtflag.list_directed == 0 || output_fmt.kind != edit_character || iostat != 0) return false;
  if (f.sequential == 0 || f.direct != 0 || length <= 0) return false;
  if ((f.formatted & (formatted_delim_apostrophe | formatted_delim_quote)) != 0) return false;
  // Column 1 of a print-control record holds the control character.
  const std::int64_t limit = std::int64_t{f.seq_recl} + (f.print_control != 0 ? 1 : 0);
  return std::int64_t{f.column} + std::int64_t{length} * count <= limit;
}

}  // namespace

void margin_check(fcb& f, std::int32_t width) {
  if (f.column <= 1) return;  // an item at the start of a record stays there, however long

  const std::int64_t end = static_cast<std::int64_t>(width) + f.column;
  if (f.sequential != 0 && f.print_control == 0) {
    if (end <= f.seq_recl) return;
    next_output_record(f);
  } else if (f.sequential != 0) {
    // Column 1 holds the control character.
    if (end <= static_cast<std::int64_t>(f.seq_recl) + 1) return;
    next_output_record(f);
    put_fmt_byte(f, ' ');
  } else {
    if (end <= f.record_length) return;
    end_output_record(f);
  }
}

void output_item(fcb& f, const char* item, std::int32_t length) {
  // Only character editing occurs in list-directed character runs.
  if (output_fmt.kind == edit_character) a_fmt_output(f, item, length);
}

void a_fmt_output(fcb& f, const char* item, std::int32_t length) {
  if (iostat != 0) return;
  const std::int32_t n = std::max<std::int32_t>(length, 0);
  const std::int32_t w = item_width(n);
  for (std::int32_t blanks = w - n; blanks > 0 && iostat == 0; --blanks)
    put_fmt_byte(f, ' ');

  const std::uint8_t delimiters =
      f.formatted & (formatted_delim_apostrophe | formatted_delim_quote);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(item);
  if (fmtflag.list_directed != 0 && delimiters != 0) {
    const std::uint8_t delimiter = (delimiters & formatted_delim_quote) != 0 ? '"' : '\'';
    put_fmt_byte(f, delimiter);
    for (std::int32_t i = 0; i < n; ++i) {
      put_fmt_byte(f, bytes[i]);
      if (bytes[i] == delimiter) put_fmt_byte(f, delimiter);  // a delimiter inside is doubled
    }
    put_fmt_byte(f, delimiter);
    return;
  }
  put_n_fmt_bytes(f, bytes, std::min(w, n));
}

extern "C" {

std::int32_t ontzf(std::int32_t unit, const char* format, std::int32_t format_length,
                   const std::int32_t* record_number, std::int32_t, std::int32_t) {
  // Format-directed output is not used by this program; only the length is consulted.
  (void)format;
  fmtflag = {};
  set_iostat(check_for_io());
  unit_check(unit);
  fndunit(unit);
  ensure_tty(unit);
  if (iostat != 0) return iostat;
  if (curfcb == nullptr) {
    set_iostat(status_not_connected);
    return iostat;
  }
  fcb& f = *curfcb;

  if (f.unformatted != 0) {
    set_iostat(status_unformatted_unit);
  } else if (f.direct != 0) {
    // Positioning to a numbered record is direct access, not used by this program.
  } else if (record_number != nullptr) {
    set_iostat(status_record_on_sequential);
  } else {
    if (!begin_output_record(f, output_advance == advance_nonadvancing)) return iostat;
  }

  if (iostat == 0 && format_length == 0) fmtflag.list_directed = 1;
  start_output_record(f, fmtflag.list_directed != 0);
  if (fmtflag.list_directed != 0 && f.direct != 0) set_iostat(status_list_on_direct);
  clear_record_end(f);
  return iostat;
}

std::int32_t otchr(const char* item, std::int32_t item_length, std::int32_t count) {
  std::fill(std::begin(fmtflag.item_type), std::end(fmtflag.item_type), std::uint8_t{0});
  fmtflag.item_type[item_type_character] = 1;
  if (fmtflag.list_directed != 0) {
    // An element too long for the 16-bit width gets width 0, which means its own length.
    const bool fits = item_length <= std::numeric_limits<std::int16_t>::max();
    output_fmt = {edit_character, static_cast<std::int16_t>(fits ? item_length : 0)};
  }
  if (curfcb == nullptr || item_length < 0) return iostat;
  fcb& f = *curfcb;

  if (count > 0 && elements_fit_record(f, item_length, count)) {
    // The elements lie one after another: stored in one step, as one at a time would store them.
    put_n_fmt_bytes(f, reinterpret_cast<const std::uint8_t*>(item), item_length * count);
    return iostat;
  }
  const char* element = item;
  for (std::int32_t i = 0; i < count && iostat == 0; ++i) {
    if (fmtflag.list_directed != 0) margin_check(f, item_width(item_length));
    output_item(f, element, item_length);
    element += item_length;
  }
  return iostat;
}

std::int32_t otdnf() {
  if (curfcb == nullptr) return iostat;
  fcb& f = *curfcb;
  fmtflag.ending = 1;
  // The record end leaves the record open under a status that does not complete it.
  end_statement_record(f);
  output_advance = advance_advancing;
  release_fcb();
  return iostat;
}
}
