// Start-up: the console entry point's work before the decoding pass, and its state.
#include "diag/startup.h"

#include <cstring>

#include "pass/settings.h"
#include "pass/statements.h"
#include "units/console.h"
#include "units/heap.h"
#include "units/interruption.h"
#include "units/unit_table.h"

startup_state startup;

void reset_startup() {
  startup = {};
}

namespace {

// All six exceptions masked, 64-bit precision, rounding to nearest.
constexpr std::uint16_t fpu_start_word = 0x03FF;
constexpr int module_growth = 16;
// The traceback stops this far above the entry's own frame.
constexpr int stack_bottom_margin = 256;

void set_win32s_flag(plat::DWORD version) {
  bool win32s_bit = (version & 0x80000000u) != 0;
  unsigned major = version & 0xFFu;
  win32s_flag = win32s_bit && major < 4 ? 1 : 0;
}

void load_fpu_control_word() {
  fpu_control_word = static_cast<std::uint16_t>(fpu_start_word ^ trap_mask);
#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(fpu_control_word));
#else
  // Only the x87 unit has this control word; other processors keep their own defaults,
  // which do no harm since the decoding pass does no floating-point arithmetic.
#endif
}

}  // namespace

void setup_flg2rt(const std::int32_t* record) {
  if (settings_applied) return;
  settings_applied = 1;
  no_head_flag = record[0];
  set_default_buffer_size(record[1]);
  trap_mask = record[2] | record[3] | record[4] | record[5];
  link_threads_flag = record[7];
  conforming_flag = record[8];
  trace = record[9];
  pause_at_end = record[10];
  for (int i = 0; i < 5; ++i)
    spare_settings[i] = record[11 + i];
}

void newmodule(plat::HMODULE handle, const void* code_start) {
  if (module_count == module_capacity) {
    int capacity = module_capacity + module_growth;
    auto* grown = static_cast<module_entry*>(
        heap_alloc(sizeof(module_entry) * static_cast<std::size_t>(capacity)));
    // Without room the module simply stays unregistered; start-up checks nothing.
    if (grown == nullptr) return;
    if (module_count > 0) {
      std::memcpy(grown, module_table,
                  sizeof(module_entry) * static_cast<std::size_t>(module_count));
    }
    heap_free(module_table);
    module_table = grown;
    module_capacity = capacity;
  }
  module_table[module_count++] = module_entry{handle, code_start};
}

__attribute__((noinline)) void start_up() {
  exit_func = plat::os->ExitProcess;

  set_win32s_flag(plat::os->GetVersion());
  take_process_heap();

  // The frame on the machine's stack, not the address of a local: an instrumented build may
  // keep locals elsewhere (AddressSanitizer, catching use after return, in frames on the
  // heap), where the frames the traceback walks would not lie below them.
  stack_bottom = reinterpret_cast<const void*>(
      reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) + stack_bottom_margin);
  load_fpu_control_word();

  setup_flg2rt(FLG2RT_ARRAY);

  plat::HMODULE self = plat::os->GetModuleHandleA(nullptr);
  newmodule(self, plat::os->ModuleCodeStart(self));

  take_console();

  // An interruption (Ctrl-C, the console closed) keeps the records completed so far; like
  // every other start-up step its outcome is not checked.
  plat::os->SetConsoleCtrlHandler(keep_completed_records, 1);
}

void qz_start() {
  start_up();
  _qz_main();
}
