// The in-memory test backend: its table, its one state object and how a test empties it.
// Each other test_os_*.cpp file holds one concern: the fault engine and the console control
// events, the in-memory files, the standard streams with the made-up long inputs, and the
// process services.
#include <iterator>

#include "platform/test_os.h"
#include "platform/test_os_state.h"

namespace testos {

fake_system fake;

namespace {

using namespace ops;
const os_table test_table = {.backend_name = "test", PLAT_OS_CALLS(PLAT_OS_FILL)};

#define TESTOS_OP_NAME(result, name, params, comment) #name,
constexpr const char* op_names[] = {PLAT_OS_CALLS(TESTOS_OP_NAME) "any"};
#undef TESTOS_OP_NAME
static_assert(std::size(op_names) == op_count + 1);

}  // namespace

const char* op_name(op which) {
  auto index = static_cast<std::size_t>(which);
  return index < std::size(op_names) ? op_names[index] : "?";
}

void reset() {
  fake.free_blocks();
  fake.files.clear();
  fake.handles.clear();
  fake.in_kind = stdin_kind::file;
  fake.in_bytes.clear();
  fake.in_fill = 0;
  fake.in_fill_length = 0;
  fake.in_tail.clear();
  fake.chunks.clear();
  fake.chunk_index = 0;
  fake.console.clear();
  fake.console_index = 0;
  fake.console_offset = 0;
  fake.consumed = 0;
  fake.out.clear();
  fake.err.clear();
  fake.null_out = false;
  fake.null_err = false;
  fake.env.clear();
  fake.symbols_mode = symbol_mode::main_only;
  fake.symbols.clear();
  fake.frames_scripted = false;
  fake.frames.clear();
  fake.beyond_frames = nullptr;
  fake.module_name = "bookdecode";
  clear_counts();
  fake.faults.clear();
  fake.fired = false;
  fake.last_error = ERROR_SUCCESS;
  fake.ctrl = nullptr;
  fake.interruption = {};
  fake.interrupted = false;
  fake.interrupted_in = op::any;
}

void install() {
  use_os(&test_table);
}

const os_table& table() {
  return test_table;
}

}  // namespace testos
