// Error reports: the status check, the report text and its line breaking, message output.
#include "diag/report.h"

#include <cstring>

#include "diag/error_file.h"
#include "diag/startup.h"
#include "diag/traceback.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "units/unit_table.h"

char message_buffer[message_buffer_size];
int message_length = 0;
char report_line[report_line_size];
int report_line_length = 0;
char decimal_area[decimal_area_size];
char hex_area[hex_area_size];
char error_number_text[decimal_area_size];

// The status check after each statement. noinline so that its return address lies in the
// routine that holds the statement.
extern "C" __attribute__((noinline)) void ioerr(std::int32_t status) {
  if (status == 0) return;
  record_error_frame(__builtin_return_address(0), __builtin_frame_address(0));
  io_emit_err(status);
}

extern "C" __attribute__((noinline)) void refbnda(std::int32_t line, const char* source) {
  line_of_error = line;
  file_of_error = source;
  record_error_frame(__builtin_return_address(0), __builtin_frame_address(0));
  emit_error(status_subscript);
}

void io_emit_err(std::int32_t status) {
  auto code = static_cast<std::int16_t>(status & 0xFFFF);
  if (code == status_end_of_file) emit_error(status_eof_report);
  if (code == status_end_of_record) emit_error(status_eor_report);
  emit_error(code);
}

namespace {

// Appends the report's unit details: the file, the unit and, when asked, record and column.
void append_unit_details(std::int32_t code) {
  append_text(",");
  append_text(" FILE=");
  append_stored_text(err_fcb->name(), static_cast<int>(err_fcb->name_room()));
  if (err_fcb->unit != 32768) {
    append_text(", UNIT=");
    if (err_fcb->unit == static_cast<std::uint16_t>(STDIN_UNIT) ||
        err_fcb->unit == static_cast<std::uint16_t>(STDOUT_UNIT)) {
      append_text("*");
    } else if (err_fcb->unit == dead_unit) {
      append_text(decimal_text(err_fcb->seq_recl));
    } else {
      append_text(decimal_text(err_fcb->unit));
    }
  }
  if (code & status_record_details) {
    append_text(" RECORD=");
    append_text(decimal_text(static_cast<std::uint32_t>(err_fcb->record_number)));
    append_text(fragment(260));
    append_text(decimal_text(static_cast<std::uint32_t>(err_position)));
  }
}

// The report built from the error's record: its text, sections, unit details, statement line.
void build_report_text(std::int32_t code) {
  // A text that lacks its zero byte ends where the text bytes of the record end.
  append_stored_text(reinterpret_cast<const char*>(error_record), error_text_bytes);
  error_supplement(error_record);
  if (err_fcb != nullptr && (code & status_unit_details)) append_unit_details(code);
  flush_line();
  if (line_of_error != 0) {
    append_text(".\r\n");
    append_text(fragment(257));
    append_text(decimal_text(static_cast<std::uint32_t>(line_of_error)));
    append_text(fragment(256));
    append_text(file_of_error != nullptr ? file_of_error : "");
  }
  if (trace == 0) append_text(".\r\n");
  flush_line();
}

// The message shown when the error-text file cannot be used.
void put_error_file_message(const char* opening) {
  emit_message_string_c(opening);
  emit_message_string_c("\"QUELB.EER\", error # ");
  emit_message_string_c(error_number_text);
}

}  // namespace

void emit_error(std::int32_t code) {
  const int index = code & status_index_mask;
  iostat = 0;
  // Closing first puts every completed record on disk before anything is shown.
  stop_statement(nullptr, 0);
  std::strcpy(error_number_text, decimal_text(static_cast<std::uint32_t>(index + 1)));
  if (error_file_state == 0) open_error_file();
  switch (error_file_state) {
    case 1:
      if (!read_error_record(index)) {
        emit_message_string_c("Missing error text, error # ");
        emit_message_string_c(error_number_text);
      } else {
        build_report_text(code);
      }
      break;
    case 2:
      put_error_file_message("Cannot open error file ");
      break;
    default:
      put_error_file_message("Incompatible error file ");
      break;
  }
  release_fcb();
  if (trace != 0) trace_back();
  finish_message();
  exitdos(4);
}

void error_supplement(const std::uint8_t* record) {
  const std::uint8_t* sections = record + error_sections_at;
  if (sections[0] == 0) return;
  append_text(fragment(262));
  for (int i = 0; i < 4 && sections[i] != 0; ++i) {
    if (i > 0) append_text(".");
    append_text(decimal_text(sections[i]));
  }
  if (record[error_section_kind_at] == 0) append_text(fragment(264));
  if (record[error_section_kind_at] == 1) append_text(fragment(265));
}

namespace {

// The width reports are broken at; kept within what report_line can hold.
int line_width() {
  if (message_width < 1) return 1;
  if (message_width > report_line_size - 2) return report_line_size - 2;
  return message_width;
}

// Moves one line of report_line to message_buffer. The break goes before the highest blank at
// positions 1 to 79 that the line holds, or after 79 characters; the blank stays in the line.
void break_report_line() {
  const int width = line_width();
  int last = width < report_line_length - 1 ? width : report_line_length - 1;
  int cut = width;
  for (int i = last; i >= 1; --i) {
    if (report_line[i] == ' ') {
      cut = i;
      break;
    }
  }
  emit_message_string_f(report_line, cut);
  emit_message_string_c("\r\n");
  report_line_length -= cut;
  std::memmove(report_line, report_line + cut, static_cast<std::size_t>(report_line_length));
}

// Adds one character. Once a character past the width is held, every position a break may
// use is known, so the line is broken there and report_line never outgrows width + 1.
void put_report_char(char c) {
  report_line[report_line_length++] = c;
  if (report_line_length > line_width()) break_report_line();
}

void put_report_text(const char* text) {
  while (*text != '\0')
    put_report_char(*text++);
}

// An escape the report cannot expand: the report is abandoned without being shown.
[[noreturn]] void unknown_escape() {
  emit_message_string_c("Error # ");
  exitdos(4);
}

// Appends at most count characters of text (fewer at a NUL), expanding the % escapes.
void append_escaped(const char* text, int count) {
  for (int i = 0; i < count && text[i] != '\0'; ++i) {
    if (text[i] != '%') {
      put_report_char(text[i]);
      continue;
    }
    const char next = i + 1 < count ? text[i + 1] : '\0';
    if (next == 0x13) {
      put_report_text(fragment(267));
    } else if (next == 0x14) {
      put_report_text(fragment(264));
    } else if (next == '&') {
      put_report_char('%');
    } else {
      unknown_escape();
    }
    ++i;
  }
  while (report_line_length >= line_width())
    break_report_line();
}

}  // namespace

void append_text(const char* text) {
  if (text != nullptr) append_escaped(text, INT32_MAX);
}

void append_stored_text(const char* text, int room) {
  append_escaped(text, room);
}

void flush_line() {
  if (report_line_length == 0) return;
  emit_message_string_f(report_line, report_line_length);
  report_line_length = 0;
}

const char* decimal_text(std::uint32_t n) {
  char digits[decimal_area_size];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  for (int i = 0; i < count; ++i)
    decimal_area[i] = digits[count - 1 - i];
  decimal_area[count] = '\0';
  return decimal_area;
}

const char* hex_text(std::uint32_t n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 7; i >= 0; --i) {
    hex_area[i] = digits[n & 0xF];
    n >>= 4;
  }
  hex_area[8] = '\0';
  return hex_area;
}

void emit_message_string_c(const char* text) {
  emit_message_string_f(text, static_cast<int>(std::strlen(text)));
}

void emit_message_string_f(const char* text, int count) {
  const int room = (message_buffer_size - 1) - message_length;
  if (count > room) count = room;
  if (count <= 0) return;
  std::memcpy(message_buffer + message_length, text, static_cast<std::size_t>(count));
  message_length += count;
  message_buffer[message_length] = '\0';
}

void finish_message() {
  plat::DWORD written = 0;
  plat::os->WriteFile(stdout_handle, message_buffer, static_cast<plat::DWORD>(message_length),
                      &written, nullptr);
  message_length = 0;
  message_buffer[0] = '\0';
}

void show_message(const void*, const char* text, const char*, std::uint32_t) {
  if (text == nullptr) return;
  plat::DWORD written = 0;
  plat::os->WriteFile(stdout_handle, text, static_cast<plat::DWORD>(std::strlen(text)), &written,
                      nullptr);
}

void display(const char* text, std::int32_t length) {
  char line[80];
  const int limit = length < 0 ? 0 : (length > 79 ? 79 : length);
  int count = 0;
  while (count < limit && text[count] != '\0') {
    line[count] = text[count];
    ++count;
  }
  line[count] = '\0';
  show_message(nullptr, line, nullptr, 0);
}
