// The statement status and the statement position that error reports print.
#pragma once

#include <cstdint>

#include "pass/status_list.h"  // the bits of an error status

// Status values with a meaning of their own; every other nonzero value is an error status.
inline constexpr std::int32_t status_end_of_file = -1;
inline constexpr std::int32_t status_end_of_record = -2;

// Where the traceback starts: the routine that recorded the statement or raised the error.
struct error_frame_record {
  const void* return_address;  // an address inside the calling routine
  const void* frame_address;   // the recording routine's own frame, below the caller's
};

// The statement status and position, as at process load.
struct statement_state {
  // Status of the statement in progress: 0, -1, -2 or an error status.
  std::int32_t iostat = 0;
  // Number of the last statement recorded; 0 until the first is recorded.
  std::int32_t line_of_error = 0;
  // Source name handed with that number.
  const char* file_of_error = nullptr;
  error_frame_record error_frame = {};
};
extern statement_state statement_status;
// The names every statement and the report use for its members.
inline constexpr std::int32_t& iostat = statement_status.iostat;
inline constexpr std::int32_t& line_of_error = statement_status.line_of_error;
inline constexpr const char*& file_of_error = statement_status.file_of_error;
inline constexpr error_frame_record& error_frame = statement_status.error_frame;
// The statement status and position as before the first statement; for tests that run the
// run-time again in one process.
void reset_statement_status();

// The other ways the status changes, each named for its rule: the status is written only by
// these steps and set_iostat.
// No status: a statement begins, or the status has been dealt with.
inline void clear_iostat() {
  iostat = 0;
}
// `n` takes the place of whatever status stands: the exact reason for a failure.
inline void replace_iostat(std::int32_t n) {
  iostat = n;
}
// The status `saved` before a step whose own status does not count is the status again.
inline void restore_iostat(std::int32_t saved) {
  iostat = saved;
}

extern "C" {
// Stores n unless a status is already set: the first error of a statement wins.
void set_iostat(std::int32_t n);
// Records the statement position and the caller as the error frame.
void intrin_stat(std::int32_t line, const char* source);
}

// Records the routine that called `recorder` as the error frame. `recorder` must be called
// directly by that routine; it passes its own return and frame addresses.
void record_error_frame(const void* return_address, const void* frame_address);
