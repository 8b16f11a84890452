// Error reports: the status check and the report built from the error-text file.
#pragma once

#include <cstdint>

#include "diag/message.h"

// Reports a statement's nonzero status (end of file and end of record as their report
// numbers) and ends the program.
[[noreturn]] void io_emit_err(std::int32_t status);
// The report of an error code: every unit closed, the text from the error-text file with the
// unit details and the statement line, the traceback, the pause, exit code 4.
[[noreturn]] void emit_error(std::int32_t code);
// Appends the section list of an error record and the fragment its kind selects.
void error_supplement(const std::uint8_t* record);

// The report's own state, as at process load.
struct report_state {
  char error_number_text[decimal_area_size] = {};  // the report's error number
};
extern report_state error_report;
inline constexpr auto& error_number_text = error_report.error_number_text;
// No error number built yet; for tests that run the run-time again in one process.
void reset_report();
