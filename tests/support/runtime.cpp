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

// Each object in the order its step runs: the choice of table first, which leaves the test
// backend installed for the steps after it.
const runtime_state runtime_states[] = {
    {"plat::os_choice",
     [] {
       plat::reset_os_choice();
       testos::install();
     }},
    {"statement_status", reset_statement_status},
    {"unit_table", reset_unit_table},
    {"record_reading", reset_reading},
    {"vector_scans", reset_vector_scans},
    {"process_console", reset_console},
    {"run_time_heap", reset_heap},
    {"fmtflag", reset_fmtflag},
    {"list_input", reset_list_input},
    {"list_output", reset_list_output},
    {"startup", reset_startup},
    {"messages", reset_messages},
    {"error_report", reset_report},
    {"error_file", reset_error_file},
};

const std::span<const runtime_state> runtime_state_resets = runtime_states;

const char* const runtime_objects_not_reset[] = {
    // Set at load to the storage inside error_file, and never written after.
    "error_file_fcb",
    // The POSIX backend's own, which runs against the test backend never reach; its tests put
    // it back with plat::reset_posix_os().
    "plat::posix_table",
    "plat::posix::(anonymous namespace)::console_held",
    "plat::posix::(anonymous namespace)::signals",
    // The POSIX backend's key of the hidden names, read once in a process, and its count of
    // the names made, which makes each name another whatever ran before. A '*' stands for the
    // parameter list, whose types differ between architectures.
    "plat::posix::(anonymous namespace)::name_key()::key",
    "plat::posix::(anonymous namespace)::name_key()::known",
    "plat::posix::(anonymous namespace)::private_name(*)::names_made",
};

const std::span<const char* const> runtime_state_left_alone = runtime_objects_not_reset;

void reset_runtime() {
  // The test backend frees every heap block it handed out, records and buffers included.
  testos::reset();
  // Each module's globals as before start-up.
  for (const runtime_state& state : runtime_state_resets)
    state.reset();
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
