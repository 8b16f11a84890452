// The statement status, the first-error-wins setter and the statement position.
#include "pass/status.h"

// Keeps the status, position and error frame in globals that later statements overwrite, except
// that set_iostat leaves a nonzero status alone.
std::int32_t iostat = 0;
std::int32_t line_of_error = 0;
const char* file_of_error = nullptr;
error_frame_record error_frame = {};

void reset_statement_status() {
  iostat = 0;
  line_of_error = 0;
  file_of_error = nullptr;
  error_frame = {};
}

void set_iostat(std::int32_t n) {
  if (iostat == 0) iostat = n;
}

void record_error_frame(const void* return_address, const void* frame_address) {
  error_frame.return_address = return_address;
  error_frame.frame_address = frame_address;
}

// If this were inlined, the builtins would give the caller's own frame and return address instead
// of this routine's.
__attribute__((noinline)) void intrin_stat(std::int32_t line, const char* source) {
  line_of_error = line;
  file_of_error = source;
  record_error_frame(__builtin_return_address(0), __builtin_frame_address(0));
}
