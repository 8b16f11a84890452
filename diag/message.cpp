// Message building: the report line broken at the message width, numbers as text, and the
// message buffer written to standard output.
#include "diag/message.h"

#include <cstring>

#include "diag/error_file.h"
#include "pass/statements.h"
#include "units/console.h"

message_state messages;

void reset_messages() {
  messages = {};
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
  exitdos(exit_after_report);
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
      put_report_text(fragment(fragment_escape_13));
    } else if (next == 0x14) {
      put_report_text(fragment(fragment_sections_0));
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
