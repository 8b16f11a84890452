// Start-up: the run-time state prepared before the decoding pass runs.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// A module registered for the traceback.
struct module_entry {
  plat::HMODULE handle;
  const void* code_start;  // where the module's code begins
};

// What start-up sets, as at process load.
struct startup_state {
  void (*exit_func)(plat::UINT code) = nullptr;  // ends the process; tests replace it
  std::uint8_t win32s_flag = 0;
  std::int32_t trap_mask = 0;  // floating-point traps asked for by the settings
  std::int32_t no_head_flag = 0;
  std::int32_t link_threads_flag = 0;
  std::int32_t conforming_flag = 0;
  std::int32_t trace = 0;                // reports end through the traceback
  std::int32_t pause_at_end = 0;         // every ending pauses with "Program completed"
  std::int32_t spare_settings[5] = {};   // settings words 11 to 15, read by nothing
  const void* stack_bottom = nullptr;    // the traceback walks no frame beyond it
  std::uint16_t fpu_control_word = 0;    // the control word loaded at start-up
  module_entry* module_table = nullptr;  // the modules registered for the traceback
  int module_count = 0;                  // entries in use
  int module_capacity = 0;               // entries allocated; grows by 16
  std::uint8_t settings_applied = 0;     // the once-flag of setup_flg2rt
};
extern startup_state startup;
// The names the run-time uses for its members.
inline constexpr auto& exit_func = startup.exit_func;
inline constexpr std::uint8_t& win32s_flag = startup.win32s_flag;
inline constexpr std::int32_t& trap_mask = startup.trap_mask;
inline constexpr std::int32_t& no_head_flag = startup.no_head_flag;
inline constexpr std::int32_t& link_threads_flag = startup.link_threads_flag;
inline constexpr std::int32_t& conforming_flag = startup.conforming_flag;
inline constexpr std::int32_t& trace = startup.trace;
inline constexpr std::int32_t& pause_at_end = startup.pause_at_end;
inline constexpr auto& spare_settings = startup.spare_settings;
inline constexpr const void*& stack_bottom = startup.stack_bottom;
inline constexpr std::uint16_t& fpu_control_word = startup.fpu_control_word;
inline constexpr module_entry*& module_table = startup.module_table;
inline constexpr int& module_count = startup.module_count;
inline constexpr int& module_capacity = startup.module_capacity;
inline constexpr std::uint8_t& settings_applied = startup.settings_applied;
// The settings and the module table as before start-up (the table is not freed); for tests that run
// the run-time again in one process.
void reset_startup();

// Applies the settings record once: the buffer size, the floating-point traps, the traceback
// and the pause; a second call changes nothing.
void setup_flg2rt(const std::int32_t* record);
// Registers a module for the traceback; the table grows by 16 entries when full, and a module
// that finds no room stays unregistered.
void newmodule(plat::HMODULE handle, const void* code_start);

// Start-up steps 1 to 6 and the interruption routine: everything before the decoding pass runs.
void start_up();
// The console entry point's work: `start_up`, then the decoding pass. Does not return.
[[noreturn]] void qz_start();
