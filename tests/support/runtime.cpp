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
#include "units/vector_scans.h"

void reset_runtime() {
  // The test backend frees every heap block it handed out, records and buffers included.
  testos::reset();
  plat::reset_os_choice();
  testos::install();

  // Each module's globals as before start-up.
  reset_statement_status();
  reset_unit_table();
  reset_reading();
  reset_vector_scans();
  reset_console();
  reset_heap();
  reset_fmtflag();
  reset_list_input();
  reset_list_output();
  reset_startup();
  reset_messages();
  reset_report();
  reset_error_file();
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
