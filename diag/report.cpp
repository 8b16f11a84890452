// Error reports: the status check, the report text and its line breaking, message output.
#include "diag/report.h"

#include <cstring>

#include "diag/stop.h"
#include "pass/statements.h"
#include "units/unit_table.h"

char message_buffer[message_buffer_size];
int message_length = 0;
char report_line[report_line_size];
int report_line_length = 0;

namespace {
char number_text[16];
}

extern "C" __attribute__((noinline)) void ioerr(std::int32_t status) {
  if (status == 0) return;
  record_error_frame(__builtin_return_address(0), __builtin_frame_address(0));
  io_emit_err(status);
}

extern "C" __attribute__((noinline)) void refbnda(std::int32_t line, const char* source) {
  line_of_error = line;
  file_of_error = source;
  record_error_frame(__builtin_return_address(0), __builtin_frame_address(0));
  emit_error(15);
}

void io_emit_err(std::int32_t status) {
  auto code = static_cast<std::int16_t>(status & 0xFFFF);
  if (code == -1) emit_error(18525);
  if (code == -2) emit_error(22620);
  emit_error(code);
}

void emit_error(std::int32_t) {
  iostat = 0;
  close_all_units();
  exitdos(4);
}

void append_text(const char*) {}
void flush_line() {}
const char* decimal_text(std::uint32_t) { return number_text; }
const char* hex_text(std::uint32_t) { return number_text; }
void emit_message_string_c(const char*) {}
void emit_message_string_f(const char*, int) {}
void finish_message() {}
void show_message(const void*, const char*, const char*, std::uint32_t) {}
void display(const char*, std::int32_t) {}
