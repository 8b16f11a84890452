// The traceback: the routines of the call chain named from the program's public names.
#include "diag/traceback.h"

#include <cstdint>
#include <cstring>

#include "diag/error_file.h"
#include "diag/message.h"
#include "diag/startup.h"
#include "pass/status.h"
#include "platform/platform.h"

namespace {

constexpr char main_routine_name[] = "_qz_main";
constexpr char runtime_prefix[] = "_qz";

// What the module's symbols say about one code address.
struct routine_name {
  int result = plat::public_name_unreadable;  // a plat::public_name_result
  const void* start = nullptr;                // where the named routine begins
  char name[trace_name_size] = {};
};

// The registered module whose code begins highest at or below the address.
const module_entry* module_of(const void* address) {
  const module_entry* best = nullptr;
  for (int i = 0; i < module_count; ++i) {
    const module_entry& entry = module_table[i];
    if (entry.code_start > address) continue;
    if (best == nullptr || entry.code_start > best->code_start) best = &entry;
  }
  return best;
}

void look_up(const module_entry& module, const void* address, routine_name& out) {
  out.start = nullptr;
  out.name[0] = '\0';
  out.result = plat::os->ModulePublicName(module.handle, address, out.name,
                                          static_cast<plat::DWORD>(sizeof out.name), &out.start);
  out.name[sizeof out.name - 1] = '\0';
}

bool is_named(const routine_name& routine) {
  return routine.result == plat::public_name_exact || routine.result == plat::public_name_nearest;
}

// Routines of the run-time are hidden; the main program is the one they serve.
bool is_runtime_name(const char* name) {
  return std::strncmp(name, runtime_prefix, sizeof runtime_prefix - 1) == 0 &&
         std::strcmp(name, main_routine_name) != 0;
}

// An address at the very start of a module's code is no return address of a routine.
bool passed_over(const void* address, const module_entry& module) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  auto code = reinterpret_cast<std::uintptr_t>(module.code_start);
  return at == 0 || (at >= code && at - code < 8);
}

// Eight hexadecimal digits per 32 bits; a 64-bit address with a high part shows sixteen.
void append_address(const void* address) {
  const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(address));
  if ((value >> 32) != 0) append_text(hex_text(static_cast<std::uint32_t>(value >> 32)));
  append_text(hex_text(static_cast<std::uint32_t>(value)));
}

// Without usable symbols the reader is sent to the linker's map of the module.
void append_try_locating(const module_entry& module, const void* address) {
  char file_name[module_file_name_size];
  plat::DWORD length = plat::os->GetModuleFileNameA(module.handle, file_name,
                                                    static_cast<plat::DWORD>(sizeof file_name));
  if (length >= sizeof file_name) length = sizeof file_name - 1;
  file_name[length] = '\0';
  append_text("Try locating a routine in the .MAP file for ");
  append_stored_text(file_name, static_cast<int>(length));
  append_text(" which contains address ");
  append_address(address);
}

// Where the chain captured now holds the routine the walk stands in: the frame with the same
// address, else the first frame that the symbols place in the same routine. -1 if none.
int find_in_chain(void* const* frames, int count, const void* address,
                  const routine_name& routine) {
  for (int i = 0; i < count; ++i)
    if (frames[i] == address) return i;
  if (!is_named(routine)) return -1;
  routine_name other;
  for (int i = 0; i < count; ++i) {
    const module_entry* module = module_of(frames[i]);
    if (module == nullptr) continue;
    look_up(*module, frames[i], other);
    if (is_named(other) && other.start == routine.start) return i;
  }
  return -1;
}

// Whether an address lies in the entry routine, whose callers are outside the program. When
// the entry routine has no public name of its own, an address above its start counts as in
// it while no public routine begins between the two.
bool in_entry_routine(const void* address) {
  const void* entry = reinterpret_cast<const void*>(&qz_start);
  const module_entry* module = module_of(entry);
  if (module == nullptr || module_of(address) != module) return false;
  routine_name entry_name;
  routine_name here;
  look_up(*module, entry, entry_name);
  look_up(*module, address, here);
  if (!is_named(here)) return false;
  if (entry_name.result == plat::public_name_exact && entry_name.start == entry)
    return here.start == entry;
  return address > entry && here.start <= entry;
}

// The walk goes outward only from a routine whose frame lies within the program's stack.
bool may_walk_outward() {
  if (stack_bottom == nullptr || error_frame.frame_address == nullptr) return true;
  return error_frame.frame_address < stack_bottom;
}

}  // namespace

void trace_back() {
  // The failing routine's frames are still on the stack: the report never returns to them.
  void* frames[trace_frame_capacity];
  const int captured = plat::os->CaptureStackBackTrace(
      0, static_cast<plat::DWORD>(trace_frame_capacity), frames, nullptr);
  const bool outward = may_walk_outward();
  const void* address = error_frame.return_address;
  int next = -1;  // index in frames of the next routine outward, once located
  int shown = 0;
  routine_name routine;
  for (;;) {
    const module_entry* module = module_of(address);
    if (module == nullptr) break;
    look_up(*module, address, routine);
    if (routine.result == plat::public_name_unreadable) {
      if (line_of_error == 0) {
        append_text("\r\n");
        append_try_locating(*module, address);
      }
      break;
    }
    if (!passed_over(address, *module)) {
      append_text("\r\n");
      if (!is_named(routine)) {
        if (line_of_error == 0) append_try_locating(*module, address);
        break;
      }
      if (!is_runtime_name(routine.name)) {
        append_text(fragment(shown == 0 ? fragment_routine : fragment_caller));
        if (routine.result == plat::public_name_nearest) append_text(fragment(fragment_nearest));
        append_text(routine.name);
        ++shown;
      }
      if (std::strcmp(routine.name, main_routine_name) == 0) break;
    }
    if (!outward) break;
    if (next < 0) {
      next = find_in_chain(frames, captured, address, routine);
      if (next < 0) break;
      ++next;
    }
    if (next >= captured) break;
    address = frames[next++];
    if (in_entry_routine(address)) break;
  }
  append_text(".\r\n");
  flush_line();
}
