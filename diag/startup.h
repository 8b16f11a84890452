// Start-up: the run-time state prepared before the decoding pass runs.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern void (*exit_func)(plat::UINT code);  // ends the process; tests replace it
extern std::uint8_t win32s_flag;
extern std::int32_t trap_mask;  // floating-point traps asked for by the settings
extern std::int32_t no_head_flag;
extern std::int32_t link_threads_flag;
extern std::int32_t conforming_flag;
extern std::int32_t trace;              // reports end through the traceback
extern std::int32_t pause_at_end;       // every ending pauses with "Program completed"
extern std::int32_t spare_settings[5];  // settings words 11 to 15, read by nothing
extern const void* stack_bottom;        // the traceback walks no frame beyond it
extern std::uint16_t fpu_control_word;  // the control word loaded at start-up

// A module registered for the traceback.
struct module_entry {
  plat::HMODULE handle;
  const void* code_start;  // where the module's code begins
};
extern module_entry* module_table;
extern int module_count;     // entries in use
extern int module_capacity;  // entries allocated; grows by 16

extern std::uint8_t settings_applied;  // the once-flag of setup_flg2rt
// The settings and the module table as before start-up (the table is not freed); for tests that run
// the run-time again in one process.
void reset_startup();

void setup_flg2rt(const std::int32_t* record);
void newmodule(plat::HMODULE handle, const void* code_start);

// Start-up steps 1 to 6 and the interruption routine: everything before the decoding pass runs.
void start_up();
// The console entry point's work: `start_up`, then the decoding pass. Does not return.
[[noreturn]] void qz_start();
