// The statement status, the first-error-wins setter and the statement position.
#include "pass/status.h"

// Keeps the status and position that statements share: intrin_stat marks the place, and set_iostat
// then holds the first nonzero result.
statement_state statement_status;

void reset_statement_status() {
  statement_status = {};
}

void set_iostat(std::int32_t n) {
  // With -1 standing, a later 22637 is dropped; passing 0 clears nothing.
  if (iostat == 0) iostat = n;
}

void record_error_frame(const void* return_address, const void* frame_address) {
  error_frame.return_address = return_address;
  error_frame.frame_address = frame_address;
}

// Must stay out of line: inlined, level 0 would yield the caller's own return address, not one
// inside the caller.
__attribute__((noinline)) void intrin_stat(std::int32_t line, const char* source) {
  line_of_error = line;
  file_of_error = source;
  record_error_frame(__builtin_return_address(0), __builtin_frame_address(0));
}
