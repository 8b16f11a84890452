// Error reports: the status check after each statement and the report text.
#include "diag/report.h"

#include <cstring>

#include "diag/error_file.h"
#include "diag/message.h"
#include "diag/startup.h"
#include "diag/traceback.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "units/unit_table.h"

report_state error_report;

void reset_report() {
  error_report = {};
}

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

// A record whose unit number the unit details leave out.
constexpr std::uint16_t unit_not_shown = 32768;

// Appends the report's unit details: the file, the unit and, when asked, record and column.
void append_unit_details(std::int32_t code) {
  append_text(",");
  append_text(" FILE=");
  append_stored_text(err_fcb->kept_name(), static_cast<int>(err_fcb->name_room()));
  if (err_fcb->unit != unit_not_shown) {
    append_text(", UNIT=");
    if (err_fcb->unit == static_cast<std::uint16_t>(STDIN_UNIT) ||
        err_fcb->unit == static_cast<std::uint16_t>(STDOUT_UNIT)) {
      append_text("*");
    } else if (err_fcb->unit == dead_unit) {
      append_text(decimal_text(err_fcb->dead_unit_number()));
    } else {
      append_text(decimal_text(err_fcb->unit));
    }
  }
  if (code & status_record_details) {
    append_text(" RECORD=");
    append_text(decimal_text(static_cast<std::uint32_t>(err_fcb->record_number)));
    append_text(fragment(fragment_column));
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
    append_text(fragment(fragment_statement));
    append_text(decimal_text(static_cast<std::uint32_t>(line_of_error)));
    append_text(fragment(fragment_source));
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
  clear_iostat();
  // Closing first puts every completed record on disk before anything is shown.
  stop_statement(nullptr, 0);
  std::strcpy(error_number_text, decimal_text(static_cast<std::uint32_t>(index + 1)));
  if (error_file_state == error_file_untried) open_error_file();
  switch (error_file_state) {
    case error_file_usable:
      if (!read_error_record(index)) {
        emit_message_string_c("Missing error text, error # ");
        emit_message_string_c(error_number_text);
      } else {
        build_report_text(code);
      }
      break;
    case error_file_missing:
      put_error_file_message("Cannot open error file ");
      break;
    default:
      put_error_file_message("Incompatible error file ");
      break;
  }
  if (trace != 0) trace_back();
  finish_message();
  exitdos(exit_after_report);
}

void error_supplement(const std::uint8_t* record) {
  const std::uint8_t* sections = record + error_sections_at;
  if (sections[0] == 0) return;
  append_text(fragment(fragment_sections));
  for (int i = 0; i < 4 && sections[i] != 0; ++i) {
    if (i > 0) append_text(".");
    append_text(decimal_text(sections[i]));
  }
  if (record[error_section_kind_at] == 0) append_text(fragment(fragment_sections_0));
  if (record[error_section_kind_at] == 1) append_text(fragment(fragment_sections_1));
}
