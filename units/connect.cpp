// Connection and disconnection: open_statement and close_statement on the unit table, and the
// default units connected on their first use.
#include "units/connect.h"

#include <cstdint>
#include <cstring>

#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "units/buffer.h"
#include "units/closing.h"
#include "units/console.h"
#include "units/unit_table.h"

namespace {

// The flags of the connection being made, cleared when the statement begins.
struct open_flags {
  bool old_file, new_file, unknown, scratch, append, replace, same_connection, callback;
};

constexpr std::uint16_t device_buffer_size = 256;

// A keyword argument: its text and length (0: not given).
struct keyword {
  const char* text;
  std::int32_t length;
  bool given() const { return length > 0 && text != nullptr; }
  bool is(const char* word) const {
    return strcmpr(word, static_cast<std::int32_t>(std::strlen(word)), text, length);
  }
};

// Creation disposition of the connection being made, from its status flags. A replaced file
// was deleted first, so it is made anew and never opened in place: whatever took the name in
// between (a link planted in a shared folder) is refused as an existing file.
plat::DWORD disposition(const open_flags& flags) {
  if (flags.old_file) return plat::OPEN_EXISTING;
  if (flags.new_file || flags.replace) return plat::CREATE_NEW;
  return plat::OPEN_ALWAYS;
}

// Sorts the reason of a failed open into the connection's status.
void open_failed(fcb& f, plat::DWORD error) {
  switch (error) {
    case plat::ERROR_FILE_NOT_FOUND:
      replace_iostat(status_not_found);
      f.give_up_name();
      break;
    case plat::ERROR_SHARING_VIOLATION:
    case plat::ERROR_DEVICE_REINITIALIZATION_NEEDED:
      replace_iostat(status_sharing);
      break;
    case plat::ERROR_FILE_EXISTS:
    case plat::ERROR_ALREADY_EXISTS:
      replace_iostat(status_exists);
      break;
    case plat::ERROR_NO_MORE_SEARCH_HANDLES:
      replace_iostat(status_no_identifiers);
      break;
    default:
      replace_iostat(status_open_failed);
      break;
  }
}

void status_keyword(fcb& f, keyword status, open_flags& flags) {
  if (iostat != 0) return;
  if (!status.given() || status.is("UNKNOWN")) {
    flags.unknown = true;
  } else if (status.is("OLD")) {
    flags.old_file = true;
  } else if (status.is("NEW")) {
    flags.new_file = true;
  } else if (status.is("REPLACE")) {
    flags.replace = true;
    // The old file goes at once. Only its absence lets the connection go on: a file that
    // cannot be deleted (read-only, held, in a folder the user may not change) is kept, and
    // the connection fails with the reason of the deletion, before anything is opened.
    if (os_unlink(f) != 0) {
      plat::DWORD error = plat::os->GetLastError();
      if (error != plat::ERROR_FILE_NOT_FOUND) open_failed(f, error);
    }
  } else {
    // "SCRATCH" and "3RDPARTY" are known but not supported: this program makes neither
    // scratch files nor callback units.
    set_iostat(status_bad_status);
  }
}

// Form and access keywords; only formatted sequential connections are supported.
void form_and_access(fcb& f, keyword form, keyword access, open_flags& flags) {
  if (form.given() && iostat == 0) {
    if (form.is("FORMATTED")) {
      if (flags.same_connection && (f.unformatted || !(f.formatted & formatted_on))) {
        set_iostat(status_contradicts);
      }
    } else if (form.is("UNFORMATTED") && flags.same_connection) {
      if (f.formatted & formatted_on) set_iostat(status_contradicts);
    } else {
      set_iostat(status_bad_form);
    }
  }
  if (access.given() && iostat == 0) {
    bool sequential = access.is("SEQUENTIAL") || access.is("APPEND");
    if (sequential) {
      if (flags.same_connection && !f.sequential) set_iostat(status_contradicts);
      if (access.is("APPEND") && !flags.same_connection) flags.append = true;
    } else if (access.is("DIRECT") && flags.same_connection) {
      if (!f.direct) set_iostat(status_contradicts);
    } else {
      set_iostat(status_bad_access);
    }
  }
  if (iostat != 0 || flags.same_connection) return;
  f.sequential = 1;
  if (!f.unformatted) f.formatted |= formatted_on;
}

void pad_keyword(fcb& f, keyword pad) {
  if (!pad.given() || iostat != 0) return;
  if (pad.is("YES")) {
    f.formatted &= static_cast<std::uint8_t>(~formatted_pad_no);
  } else if (pad.is("NO")) {
    f.formatted |= formatted_pad_no;
  } else {
    set_iostat(status_bad_pad);
  }
}

void delimiter_keyword(fcb& f, keyword delimiter) {
  if (!delimiter.given() || iostat != 0) return;
  constexpr auto delimiter_bits =
      static_cast<std::uint8_t>(formatted_delim_apostrophe | formatted_delim_quote);
  std::uint8_t bits;
  if (delimiter.is("APOSTROPHE")) {
    bits = formatted_delim_apostrophe;
  } else if (delimiter.is("QUOTE")) {
    bits = formatted_delim_quote;
  } else if (delimiter.is("NONE")) {
    bits = 0;
  } else {
    set_iostat(status_bad_delimiter);
    return;
  }
  f.formatted = static_cast<std::uint8_t>((f.formatted & ~delimiter_bits) | bits);
}

void position_keyword(keyword position, open_flags& flags) {
  if (!position.given() || iostat != 0) return;
  if (position.is("APPEND")) {
    flags.append = true;
  } else if (!position.is("REWIND") && !position.is("ASIS")) {
    set_iostat(status_bad_position);
  }
}

// The action keyword: parts separated by commas. The sharing parts ("DENY...") are known but
// not supported: every file is held without sharing.
void action_keyword(fcb& f, keyword action) {
  if (iostat != 0) return;
  if (!action.given()) {
    f.action = action_read | action_write;
    return;
  }
  std::uint8_t bits = 0;
  std::int32_t start = 0;
  while (start <= action.length) {
    std::int32_t end = start;
    while (end < action.length && action.text[end] != ',')
      ++end;
    keyword part{action.text + start, end - start};
    if (part.is("READ")) {
      bits |= action_read;
    } else if (part.is("WRITE")) {
      bits |= action_write;
    } else if (part.is("READWRITE")) {
      bits |= action_read | action_write;
    } else {
      set_iostat(status_bad_action);
      return;
    }
    start = end + 1;
  }
  f.action = bits;
}

void blank_keyword(fcb& f, keyword blank) {
  if (!blank.given() || iostat != 0) return;
  if (blank.is("NULL")) {
    f.blank_zero = 0;
  } else if (blank.is("ZERO")) {
    f.blank_zero = 1;
  } else {
    set_iostat(status_bad_blank);
  }
}

void carriage_control_keyword(fcb& f, keyword carriage_control) {
  if (!carriage_control.given() || iostat != 0) return;
  if (carriage_control.is("FORTRAN")) {
    f.print_control = 1;
  } else if (carriage_control.is("LIST")) {
    f.print_control = 0;
  } else {
    set_iostat(status_bad_carriage_control);
  }
}

// A record length given again for a unit that stays connected.
void same_connection_record_length(fcb& f, const std::int32_t* record_length) {
  if (record_length == nullptr || iostat != 0) return;
  if (f.sequential && (f.formatted & formatted_on)) {
    f.seq_recl = static_cast<std::uint16_t>(*record_length & 0xFFFF);
  } else if (!f.direct || f.seq_recl != static_cast<std::uint16_t>(*record_length & 0xFFFF)) {
    set_iostat(status_bad_record_length);
  }
}

// Connecting a default unit by a negative number is not supported: any setting it would carry
// is refused with the number of its kind, and one that carries none has nothing to do.
void default_unit_settings(const std::int32_t* record_length, keyword blank,
                           keyword carriage_control, keyword pad, keyword delimiter) {
  if (blank.given()) set_iostat(status_bad_blank);
  if (carriage_control.given()) set_iostat(status_bad_carriage_control);
  if (pad.given()) set_iostat(status_bad_pad);
  if (delimiter.given()) set_iostat(status_bad_delimiter);
  if (record_length != nullptr) set_iostat(status_bad_record_length);
}

// Trailing end-of-file marks (ctrl_z) are dropped from a file connected for appending, and
// output starts at the new end.
void position_for_append(fcb& f) {
  std::int32_t end = f.file_size;
  while (end > 0 && iostat == 0) {
    std::uint8_t last = 0;
    plat::DWORD got = 0;
    if (plat::os->SetFilePointer(f.handle, end - 1, nullptr, plat::FILE_BEGIN) ==
            plat::INVALID_SET_FILE_POINTER ||
        !plat::os->ReadFile(f.handle, &last, 1, &got, nullptr) || got != 1) {
      set_iostat(status_open_failed);
      return;
    }
    if (last != ctrl_z) break;
    --end;
  }
  if (iostat != 0) return;
  if (end != f.file_size) {
    chopfil(f, end);
    f.file_size = end;
  }
  start_window_at(f, end);
}

// Opens the record's file as the connection's flags ask; a failure sets the connection's status.
void sure_the_file(fcb& f, const open_flags& flags);
// Takes the file's size and makes the buffer once the file is open.
void finish_open(fcb& f, const std::int32_t* record_length, const open_flags& flags);
// A name of a character device (CON, PRN, COM1, ...) asks for print control.
void check_device_names(fcb& f);

// Keeps, replaces or makes the record of a unit being connected: a unit connected to the
// same file (or given no name) stays as it is; one connected elsewhere is disconnected first.
// The record found or made is the statement's, curfcb.
void take_record(std::int32_t unit, keyword name, open_flags& flags) {
  if (iostat != 0) return;
  if (curfcb != nullptr) {
    fcb& found = *curfcb;
    if (!name.given() || cmp_name(found, name.text, name.length)) {
      flags.same_connection = true;
      return;
    }
    close_connection(found);
    if (iostat != 0) {
      err_fcb = &found;
      tag_fcb(found);
      return;
    }
    delfcb(found);
  }
  if (fcb* made = alocfcb(unit, name.length)) set_name(*made, name.text, name.length);
}

// The keywords of an OPEN statement that the connection of a record takes.
struct open_keywords {
  const std::int32_t* record_length;  // null: not given
  keyword status, access, form, blank, carriage_control, position, pad, delimiter, action;
};

// A failed connection leaves no connection: the record is kept dead for the report. It has
// no name any more (name_length 0), so no later statement takes it for a connection to that
// file; the name's characters stay in the block, and the report prints them from there.
void keep_failed_connection(fcb& f) {
  close_connection(f);
  err_fcb = &f;
  tag_fcb(f);
  f.give_up_name();
}

// The heart of open_statement once the unit has a record.
void connect_record(fcb& f, const open_flags& given_flags, const open_keywords& k) {
  open_flags flags = given_flags;
  form_and_access(f, k.form, k.access, flags);
  if (!flags.same_connection) {
    status_keyword(f, k.status, flags);
    pad_keyword(f, k.pad);
    delimiter_keyword(f, k.delimiter);
    position_keyword(k.position, flags);
    action_keyword(f, k.action);
    sure_the_file(f, flags);
    finish_open(f, k.record_length, flags);
  } else {
    same_connection_record_length(f, k.record_length);
  }
  blank_keyword(f, k.blank);
  carriage_control_keyword(f, k.carriage_control);
  pad_keyword(f, k.pad);
  delimiter_keyword(f, k.delimiter);
  if (iostat != 0) keep_failed_connection(f);
  release_fcb();
}

void sure_the_file(fcb& f, const open_flags& flags) {
  if (iostat != 0) return;
  if (f.name_length == 0 && !flags.old_file) {
    // A connection without a name would be a scratch file, which this run-time does not make.
    replace_iostat(status_open_failed);
    return;
  }
  check_device_names(f);
  plat::DWORD access = plat::GENERIC_READ | plat::GENERIC_WRITE;
  if (f.action == action_read) access = plat::GENERIC_READ;
  plat::DWORD attributes = plat::FILE_ATTRIBUTE_NORMAL;
  if (f.delete_on_close) attributes |= plat::FILE_ATTRIBUTE_TEMPORARY;
  plat::HANDLE h =
      plat::os->CreateFileA(f.name(), access, 0, nullptr, disposition(flags), attributes, nullptr);
  if (h == plat::INVALID_HANDLE_VALUE || h == nullptr) {
    f.handle = nullptr;
    open_failed(f, plat::os->GetLastError());
    return;
  }
  f.handle = h;
  if (plat::os->GetFileType(h) == plat::FILE_TYPE_CHAR) f.device = device_char;
}

void finish_open(fcb& f, const std::int32_t* record_length, const open_flags& flags) {
  if (iostat != 0) return;
  f.file_size = flags.replace ? 0 : os_size(f);
  f.buffer_size = (f.device & device_char) ? device_buffer_size
                                           : static_cast<std::uint16_t>(open_buffer_size & 0xFFFF);
  f.seq_recl = static_cast<std::uint16_t>(
      (record_length != nullptr ? *record_length : default_record_limit) & 0xFFFF);
  alloc_buffer(f);
  if (flags.append && f.file_size > 0 && iostat == 0) position_for_append(f);
}

void check_device_names(fcb& f) {
  const char* name = f.name();
  std::int32_t length = f.name_length;
  if (length >= 2 && name[1] == ':') {
    name += 2;
    length -= 2;
  }
  if (length > 0 && name[length - 1] == ':') --length;
  static constexpr const char* devices[] = {"CON",  "PRN",  "COM1", "COM2",
                                            "LPT1", "LPT2", "LPT3", "AUX"};
  for (const char* device : devices) {
    if (strcmpr(device, static_cast<std::int32_t>(std::strlen(device)), name, length)) {
      f.print_control = 1;
      return;
    }
  }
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
  f->seq_recl = default_record_limit;
  f->buffer_size = static_cast<std::uint16_t>(open_buffer_size);
  alloc_buffer(*f);
}

}  // namespace

extern "C" {

std::int32_t open_statement(std::int32_t unit, const char* file, std::int32_t file_length,
                            const char* status, std::int32_t status_length, const char* access,
                            std::int32_t access_length, const char* form, std::int32_t form_length,
                            const std::int32_t* record_length, const char* blank,
                            std::int32_t blank_length, const char* carriage_control,
                            std::int32_t carriage_control_length, const char* position,
                            std::int32_t position_length, const char* pad, std::int32_t pad_length,
                            const char* delimiter, std::int32_t delimiter_length,
                            const char* action, std::int32_t action_length,
                            const std::int32_t* block_size) {
  open_flags flags{};
  set_iostat(check_for_io());
  unit_check(unit);
  fndunit(unit);

  if (block_size != nullptr) {
    if (*block_size >= 1 && *block_size <= 65535) {
      open_buffer_size = *block_size;
    } else {
      set_iostat(status_bad_block_size);
    }
  } else if (open_buffer_size < 0 || open_buffer_size > 65535) {
    set_iostat(status_bad_block_size);
  }

  if (unit < 0) {
    if (iostat == 0) {
      default_unit_settings(record_length, {blank, blank_length},
                            {carriage_control, carriage_control_length}, {pad, pad_length},
                            {delimiter, delimiter_length});
    }
    if (curfcb != nullptr) release_fcb();
  } else {
    take_record(unit, {file, file_length}, flags);
    // Also a record found before the statement failed (a bad block size): a failed
    // connection leaves the unit unconnected.
    if (curfcb != nullptr) {
      const open_keywords keywords = {record_length,
                                      {status, status_length},
                                      {access, access_length},
                                      {form, form_length},
                                      {blank, blank_length},
                                      {carriage_control, carriage_control_length},
                                      {position, position_length},
                                      {pad, pad_length},
                                      {delimiter, delimiter_length},
                                      {action, action_length}};
      connect_record(*curfcb, flags, keywords);
    }
  }
  open_buffer_size = default_buffer_size;
  return iostat;
}

std::int32_t close_statement(std::int32_t unit, const char* status, std::int32_t status_length) {
  set_iostat(check_for_io());
  unit_check(unit);
  if (fndunit(unit) == nullptr || iostat != 0) return iostat;
  fcb& f = *curfcb;
  keyword keep_or_delete{status, status_length};
  if (keep_or_delete.given()) {
    if (keep_or_delete.is("KEEP")) {
      if (f.delete_on_close) set_iostat(status_bad_status);
    } else if (keep_or_delete.is("DELETE")) {
      f.delete_on_close = 1;
    } else {
      set_iostat(status_bad_status);
    }
  }
  // The connection ends even when the keyword was refused, so that buffered output reaches
  // the file and the handle is not left open behind a dead record.
  close_connection(f);
  if (iostat == 0) {
    delfcb(f);
  } else {
    tag_fcb(f);
  }
  release_fcb();
  return iostat;
}
}

void ensure_tty(std::int32_t unit) {
  if (curfcb != nullptr || iostat != 0) return;
  if (unit == standard_input_unit || unit == stdin_alias) {
    if (fndunit(STDIN_UNIT) != nullptr) return;
    connect_default_unit(STDIN_UNIT, plat::STD_INPUT_HANDLE, "STDIN", 5);
  } else if (unit == standard_output_unit || unit == stdout_alias) {
    if (fndunit(STDOUT_UNIT) != nullptr) return;
    connect_default_unit(STDOUT_UNIT, plat::STD_OUTPUT_HANDLE, "STDOUT", 6);
  }
}
