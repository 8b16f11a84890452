// The test backend's process services: the environment, the version, the heap and its
// accounting, the end of the process, and the module and call-chain answers of the traceback.
#include <algorithm>
#include <cstring>

#include "platform/posix.h"
#include "platform/test_os_state.h"

namespace testos {

namespace ops {

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  if (enter(op::GetEnvironmentVariableA).fail) return 0;
  auto it = name == nullptr ? fake.env.end() : fake.env.find(name);
  if (it == fake.env.end()) return fail_with(ERROR_ENVVAR_NOT_FOUND);
  const std::string& value = it->second;
  // Too small a buffer gets nothing; the answer is then the size needed, NUL included.
  if (buffer == nullptr || size <= value.size()) return static_cast<DWORD>(value.size() + 1);
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return static_cast<DWORD>(value.size());
}

DWORD GetVersion() {
  if (enter(op::GetVersion).fail) return 0;
  return 0x4A65000Au;  // build 19045, version 10.0
}

HANDLE GetProcessHeap() {
  if (enter(op::GetProcessHeap).fail) return nullptr;
  return heap_token;
}

void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes) {
  if (enter(op::HeapAlloc).fail) return nullptr;
  // Only the handle GetProcessHeap gives is a heap; a null one is none.
  if (heap != heap_token) {
    fail_with(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::size_t size = std::max<std::size_t>(bytes, 1);
  void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) {
    fail_with(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  fake.blocks.live.emplace(block, bytes);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block) {
  if (enter(op::HeapFree).fail) return 0;
  if (heap != heap_token) return fail_with(ERROR_INVALID_HANDLE);
  if (block == nullptr) return 1;
  auto it = fake.blocks.live.find(block);
  if (it == fake.blocks.live.end()) return fail_with(ERROR_INVALID_PARAMETER);
  std::free(block);
  fake.blocks.live.erase(it);
  return 1;
}

void ExitProcess(UINT code) {
  // The end of the process cannot fail: a fault here is counted but the exit still happens.
  enter(op::ExitProcess);
  throw process_exit{code};
}

HMODULE GetModuleHandleA(const char* name) {
  if (enter(op::GetModuleHandleA).fail) return nullptr;
  if (name == nullptr) return main_module;
  fail_with(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// As Windows does: a name that does not fit is cut to the buffer, its NUL inside, and the
// answer is then the buffer's size.
DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size) {
  if (enter(op::GetModuleFileNameA).fail) return 0;
  const DWORD copied =
      plat::copy_name_out(fake.module_name.data(), fake.module_name.size(), buffer, size);
  if (fake.module_name.size() < size) return copied;
  fake.last_error = error_insufficient_buffer;
  return size;
}

std::uint16_t CaptureStackBackTrace(DWORD skip, DWORD count, void** frames, DWORD* hash) {
  if (enter(op::CaptureStackBackTrace).fail) return 0;
  if (!fake.frames_scripted)
    return back_trace(__builtin_return_address(0), skip, count, frames, hash);
  const std::size_t n = std::min<std::size_t>(fake.frames.size(), count);
  for (std::size_t i = 0; i < count; ++i)
    frames[i] = i < n ? fake.frames[i] : fake.beyond_frames;
  if (hash != nullptr) *hash = 0;
  return static_cast<std::uint16_t>(n);
}

const void* ModuleCodeStart(HMODULE) {
  if (enter(op::ModuleCodeStart).fail) return nullptr;
  return code_start;
}

int ModulePublicName(HMODULE, const void* address, char* name, DWORD cap, const void** start) {
  if (enter(op::ModulePublicName).fail) return public_name_unreadable;
  auto at = reinterpret_cast<std::uintptr_t>(address);
  switch (fake.symbols_mode) {
    case symbol_mode::unreadable:
      return public_name_unreadable;
    case symbol_mode::none:
      return public_name_none;
    case symbol_mode::main_only: {
      // One routine from the start of the code on.
      constexpr char main_routine[] = "_qz_main";
      plat::copy_name_out(main_routine, sizeof main_routine - 1, name, cap);
      if (start != nullptr) *start = code_start;
      return public_name_exact;
    }
    case symbol_mode::table:
      break;
  }
  const symbol* best = nullptr;
  for (const symbol& s : fake.symbols) {
    if (s.start <= at && (best == nullptr || s.start > best->start)) best = &s;
  }
  if (best == nullptr) return public_name_none;
  plat::copy_name_out(best->name.data(), best->name.size(), name, cap);
  if (start != nullptr) *start = reinterpret_cast<const void*>(best->start);
  return at - best->start < best->size ? public_name_exact : public_name_nearest;
}

}  // namespace ops

void set_env(const std::string& name, const std::string& value) {
  fake.env[name] = value;
}

void unset_env(const std::string& name) {
  fake.env.erase(name);
}

void set_symbol_mode(symbol_mode mode) {
  fake.symbols_mode = mode;
}

void set_symbols(std::vector<symbol> symbols) {
  fake.symbols = std::move(symbols);
}

void set_stack_frames(std::vector<void*> frames, void* beyond) {
  fake.frames_scripted = true;
  fake.frames = std::move(frames);
  fake.beyond_frames = beyond;
}

void set_module_file_name(const std::string& name) {
  fake.module_name = name;
}

std::size_t heap_blocks_in_use() {
  return fake.blocks.live.size();
}

std::size_t heap_bytes_in_use() {
  std::size_t total = 0;
  for (const auto& [block, bytes] : fake.blocks.live)
    total += bytes;
  return total;
}

}  // namespace testos
