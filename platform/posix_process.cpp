// The POSIX backend's process services: the environment, the version, the heap, the end of
// the process, and the module and call-chain answers the traceback needs.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <elf.h>
#include <link.h>
#else
#include <dlfcn.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#endif

#include <algorithm>

#include "platform/coverage.h"
#include "platform/posix_internal.h"

namespace plat::posix {

namespace {

// Stands for the main program wherever a module handle is asked for.
const char main_module_token = 0;
// The one process heap; HeapAlloc and HeapFree accept it (and anything else) unchanged.
const char process_heap_token = 0;

}  // namespace

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  const char* value = name == nullptr ? nullptr : std::getenv(name);
  if (value == nullptr) return fail(ERROR_ENVVAR_NOT_FOUND);
  std::size_t length = std::strlen(value);
  // Too small a buffer gets nothing; the answer is then the size needed, NUL included, and
  // a value beyond what a DWORD counts is answered with the largest count, never a wrapped one.
  if (buffer == nullptr || size <= length)
    return static_cast<DWORD>(std::min<std::size_t>(length + 1, 0xFFFFFFFFu));
  std::memcpy(buffer, value, length + 1);
  return static_cast<DWORD>(length);
}

// Version 10.0 with bit 31 clear: not Win32s.
DWORD GetVersion() {
  return 0x0000000Au;
}

HANDLE GetProcessHeap() {
  return const_cast<void*>(static_cast<const void*>(&process_heap_token));
}

void* HeapAlloc(HANDLE, DWORD flags, std::size_t bytes) {
  std::size_t size = std::max<std::size_t>(bytes, 1);
  void* block = (flags & HEAP_ZERO_MEMORY) ? std::calloc(1, size) : std::malloc(size);
  if (block == nullptr) fail(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}

BOOL HeapFree(HANDLE, DWORD, void* block) {
  std::free(block);
  return 1;
}

// The run-time buffers nothing of its own, so nothing needs flushing on the way out (but the
// coverage data of a coverage build).
void ExitProcess(UINT code) {
  flush_coverage();
  std::_Exit(static_cast<int>(code));
}

HMODULE GetModuleHandleA(const char* name) {
  if (name == nullptr) return const_cast<void*>(static_cast<const void*>(&main_module_token));
  fail(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size) {
  char path[PATH_MAX];
  std::size_t length = 0;
#if defined(__linux__)
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
  if (n < 0) return fail_errno();
  length = static_cast<std::size_t>(n);
#elif defined(__APPLE__)
  std::uint32_t cap = sizeof path;
  if (_NSGetExecutablePath(path, &cap) != 0) return fail(ERROR_GEN_FAILURE);
  length = std::strlen(path);
#else
  return fail(ERROR_GEN_FAILURE);
#endif
  return copy_name_out(path, length, buffer, size);
}

std::uint16_t CaptureStackBackTrace(DWORD skip, DWORD count, void** frames, DWORD* hash) {
  return back_trace(__builtin_return_address(0), skip, count, frames, hash);
}

#if defined(__linux__)
namespace {

// Finds the first executable segment of the first object listed, the main program.
int find_code_start(dl_phdr_info* info, std::size_t, void* data) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
      *static_cast<const void**>(data) =
          reinterpret_cast<const void*>(info->dlpi_addr + segment.p_vaddr);
      break;
    }
  }
  return 1;  // only the main program matters
}

}  // namespace
#endif

const void* ModuleCodeStart(HMODULE) {
#if defined(__linux__)
  const void* start = nullptr;
  ::dl_iterate_phdr(find_code_start, &start);
  return start;
#elif defined(__APPLE__)
  // The text segment begins with the image header.
  return _dyld_get_image_header(0);
#else
  return nullptr;
#endif
}

#if defined(__linux__)
namespace {

// Looks up the object that holds the address, among those loaded, in its own symbols.
struct name_search {
  const void* address;
  char* name;
  DWORD cap;
  const void** start;
  int result;
};

int search_object(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<name_search*>(data);
  const auto at = reinterpret_cast<std::uintptr_t>(search.address);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    const std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    if (segment.p_type == PT_LOAD && at >= begin && at - begin < segment.p_memsz) {
      search.result =
          public_name_in_object(*info, search.address, search.name, search.cap, search.start);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int ModulePublicName(HMODULE, const void* address, char* name, DWORD cap, const void** start) {
  // An address in no loaded object has no symbols to read.
  name_search search{address, name, cap, start, public_name_unreadable};
  ::dl_iterate_phdr(search_object, &search);
  return search.result;
}
#else
int ModulePublicName(HMODULE, const void* address, char* name, DWORD cap, const void** start) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0) return public_name_unreadable;
  if (info.dli_sname == nullptr) return public_name_none;
  copy_name_out(info.dli_sname, std::strlen(info.dli_sname), name, cap);
  if (start != nullptr) *start = info.dli_saddr;
  // No size is known: the symbol below is taken as the holder.
  return public_name_exact;
}
#endif

}  // namespace plat::posix
