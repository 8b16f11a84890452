// Start-up (stub).
#include "diag/startup.h"

#include "pass/statements.h"

std::uint8_t console_app_flag = 0;
std::uint8_t console_open_flag = 0;
plat::HANDLE stdin_handle = nullptr;
plat::HANDLE stdout_handle = nullptr;
plat::HANDLE stderr_handle = nullptr;
void (*exit_func)(plat::UINT code) = nullptr;
std::uint8_t win32s_flag = 0;
plat::HANDLE process_heap = nullptr;
std::int32_t trap_mask = 0;
std::int32_t no_head_flag = 0;
std::int32_t link_threads_flag = 0;
std::int32_t conforming_flag = 0;
std::int32_t trace = 0;
std::int32_t pause_at_end = 0;
std::int32_t message_width = 79;
const void* stack_bottom = nullptr;
std::uint16_t fpu_control_word = 0;
module_entry* module_table = nullptr;
int module_count = 0;
int module_capacity = 0;
std::uint8_t settings_applied = 0;

void setup_flg2rt(const std::int32_t*) {}
void newmodule(plat::HMODULE, const void*) {}
void start_up() {}
void qz_start() { _qz_main(); }
