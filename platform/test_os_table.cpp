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
  fake = {};
}

void install() {
  use_os(&test_table);
}

const os_table& table() {
  return test_table;
}

}  // namespace testos
