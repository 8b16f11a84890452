// Running the run-time in-process against the test backend.
#include "tests/support/runtime.h"

#include <cstring>

#include "diag/error_file.h"
#include "diag/message.h"
#include "diag/report.h"
#include "diag/startup.h"
#include "listio/fmtflag.h"
#include "listio/input.h"
#include "listio/output.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "units/console.h"
#include "units/heap.h"
#include "units/reading.h"
#include "units/unit_table.h"

void reset_runtime() {
  // The test backend frees every heap block it handed out, records and buffers included.
  testos::reset();
  testos::install();

  iostat = 0;
  line_of_error = 0;
  file_of_error = nullptr;
  error_frame = {};

  fcb_list = nullptr;
  curfcb = nullptr;
  err_fcb = nullptr;
  err_position = 0;
  default_buffer_size = 0;
  open_buffer_size = 0;

  crrnt_char = 0;
  output_append_reset_by_input = 0;
  byte_at_a_time_reading = false;
  bytes_passed_in_runs = 0;

  fmtflag = {};
  rep_cnt = 0;
  repeat_buffer = nullptr;
  repeat_size = 0;
  repeat_stored = 0;
  repeat_kind = 0;
  output_fmt = {};
  output_advance = 0;

  console_app_flag = 0;
  console_open_flag = 0;
  stdin_handle = nullptr;
  stdout_handle = nullptr;
  stderr_handle = nullptr;
  exit_func = nullptr;
  win32s_flag = 0;
  process_heap = nullptr;
  trap_mask = 0;
  no_head_flag = 0;
  link_threads_flag = 0;
  conforming_flag = 0;
  trace = 0;
  pause_at_end = 0;
  message_width = 79;
  for (std::int32_t& word : spare_settings)
    word = 0;
  stack_bottom = nullptr;
  fpu_control_word = 0;
  module_table = nullptr;
  module_count = 0;
  module_capacity = 0;
  settings_applied = 0;

  message_length = 0;
  message_buffer[0] = '\0';
  report_line_length = 0;
  decimal_area[0] = '\0';
  hex_area[0] = '\0';
  error_number_text[0] = '\0';
  error_file_state = 0;
  std::memset(error_record, 0, sizeof error_record);
  std::memset(error_file_storage, 0, sizeof error_file_storage);
  path_value[0] = '\0';
  reset_fragments();
}

void start_runtime() {
  reset_runtime();
  start_up();
}

int run_program() {
  try {
    qz_start();
  } catch (const testos::process_exit& end) {
    return static_cast<int>(end.code);
  }
}

int until_exit(const std::function<void()>& body) {
  try {
    body();
  } catch (const testos::process_exit& end) {
    return static_cast<int>(end.code);
  }
  return -1;  // the process did not end
}
