// The in-memory test backend of the operating-system table.
#include "platform/test_os.h"

namespace testos {

const char* op_name(op) { return ""; }
void reset() {}
void install() { plat::use_os(&table()); }
const plat::os_table& table() {
  static const plat::os_table t = [] {
    plat::os_table v{};
    v.backend_name = "test";
    return v;
  }();
  return t;
}
void put_file(const std::string&, const std::string&, bool) {}
void put_folder(const std::string&) {}
bool has_file(const std::string&) { return false; }
std::string file_bytes(const std::string&) { return {}; }
int open_handles() { return 0; }
void set_stdin(stdin_kind, const std::string&, std::vector<std::size_t>) {}
void set_console_lines(std::vector<std::string>) {}
std::size_t stdin_consumed() { return 0; }
std::string stdout_bytes() { return {}; }
std::string stderr_bytes() { return {}; }
void set_std_handle_null(plat::DWORD) {}
void set_env(const std::string&, const std::string&) {}
void unset_env(const std::string&) {}
void set_symbol_mode(symbol_mode) {}
void set_symbols(std::vector<symbol>) {}
void set_module_file_name(const std::string&) {}
int calls(op) { return 0; }
int total_calls() { return 0; }
void clear_counts() {}
void arm(fault) {}
void disarm() {}
bool fault_fired() { return false; }
std::size_t heap_blocks_in_use() { return 0; }
std::size_t heap_bytes_in_use() { return 0; }

}  // namespace testos
