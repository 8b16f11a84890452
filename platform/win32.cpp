// The kernel32 backend: the table of operations made directly on the Windows calls.
//
// Most operations pass their arguments straight through and leave GetLastError as the system
// set it. The Windows integer types differ from the table's (DWORD is unsigned long here), so
// results that come back through pointers go through a local of the Windows type.
//
// The traceback operations read the program's own image in memory: the PE headers for where
// the code begins, the export directory for public names, and the unwind tables for the
// extent of the routine holding an address.
// clang-format off
// The table's header comes first: <windows.h> defines macros with the names of its constants.
#include "platform/platform.h"

#include <windows.h>
// clang-format on
// The slot of this name is filled by the routine below, which calls the system under its own name.
#undef CaptureStackBackTrace

#include <cstring>

#include "platform/atomic_field.h"

#if !defined(_WIN64)
// The lookup of the compiler's unwinder (libgcc) in the frame tables of 32-bit code.
struct frame_bases {
  void* text_base;
  void* data_base;
  void* routine;  // start of the routine the frame description covers
};
extern "C" const void* _Unwind_Find_FDE(void* pc, frame_bases* bases);
#endif

namespace plat {
namespace {

// What the console control handler's thread shares with the main flow, as at process load; the
// first three always through atomic accesses (shared_with_handler).
struct win32_state {
  int file_calls = 0;                       // the main flow's file calls running now
  PHANDLER_ROUTINE ctrl_routine = nullptr;  // the routine registered for console events
  bool ctrl_running = false;                // an event is being handled
  ::HANDLE main_thread = nullptr;           // the thread that registered the routine
};
win32_state backend;

template <typename T>
atomic_field<T> shared_with_handler(T& field) {
  static_assert(atomic_field<T>::is_always_lock_free, "the handler needs lock-free access");
  return atomic_field<T>(field);
}

// Standard handles, files and the console.

HANDLE GetStdHandle(DWORD which) {
  return ::GetStdHandle(which);
}

DWORD GetFileType(HANDLE file) {
  return ::GetFileType(file);
}

BOOL ReadConsoleA(HANDLE console, void* buffer, DWORD count, DWORD* read, void* reserved) {
  ::DWORD got = 0;
  const BOOL ok = ::ReadConsoleA(console, buffer, count, &got, reserved);
  if (read) *read = got;
  return ok;
}

// A pipe whose writer has gone reports ERROR_BROKEN_PIPE; that is its end of data, so it is
// delivered as the zero-byte read that means end of file, as for a file or a console.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped) {
  ::DWORD got = 0;
  BOOL ok = ::ReadFile(file, buffer, count, &got, static_cast<LPOVERLAPPED>(overlapped));
  if (!ok && ::GetLastError() == ERROR_BROKEN_PIPE) {
    ok = TRUE;
    got = 0;
  }
  if (read) *read = got;
  return ok;
}

// The main flow's calls that write or position a file, while they run. The system may hold a
// file's lock in a thread stopped inside one, and the console control handler writes the same
// files, so it stops the main flow outside them.
struct file_call {
  file_call() { shared_with_handler(backend.file_calls).fetch_add(1); }
  ~file_call() { shared_with_handler(backend.file_calls).fetch_sub(1); }
  file_call(const file_call&) = delete;
  file_call& operator=(const file_call&) = delete;
};

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void* overlapped) {
  const file_call in_call;
  ::DWORD put = 0;
  const BOOL ok = ::WriteFile(file, buffer, count, &put, static_cast<LPOVERLAPPED>(overlapped));
  if (written) *written = put;
  return ok;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD attributes, HANDLE template_file) {
  return ::CreateFileA(name, access, share, static_cast<LPSECURITY_ATTRIBUTES>(security),
                       disposition, attributes, template_file);
}

BOOL CloseHandle(HANDLE object) {
  return ::CloseHandle(object);
}

BOOL DeleteFileA(const char* name) {
  return ::DeleteFileA(name);
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  ::DWORD upper = 0;
  const DWORD size = ::GetFileSize(file, high ? &upper : nullptr);
  if (high) *high = upper;
  return size;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  const file_call in_call;
  ::LONG upper = high ? *high : 0;
  const DWORD position = ::SetFilePointer(file, distance, high ? &upper : nullptr, method);
  if (high) *high = upper;
  return position;
}

BOOL SetEndOfFile(HANDLE file) {
  const file_call in_call;
  return ::SetEndOfFile(file);
}

DWORD GetLastError() {
  return ::GetLastError();
}

BOOL AllocConsole() {
  return ::AllocConsole();
}

// Console control events. The system runs the handler in a thread of its own while the main
// flow goes on; the handler first holds the thread that registered the routine, so the routine
// finds the run-time's state as a POSIX signal handler does: stopped between two instructions.

// Holds the thread that registered the routine, outside its file calls; one still inside a
// call after two seconds (a write to a pipe nobody reads) is held where it is.
bool hold_main_thread() {
  if (backend.main_thread == nullptr) return false;
  const ::DWORD start = ::GetTickCount();
  for (;;) {
    if (::SuspendThread(backend.main_thread) == static_cast<::DWORD>(-1)) return false;
    // Returns only once the thread has really stopped.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    ::GetThreadContext(backend.main_thread, &context);
    if (shared_with_handler(backend.file_calls).load() == 0 || ::GetTickCount() - start >= 2000)
      return true;
    ::ResumeThread(backend.main_thread);
    ::Sleep(1);
  }
}

::BOOL WINAPI on_console_event(::DWORD event) {
  const PHANDLER_ROUTINE routine = shared_with_handler(backend.ctrl_routine).load();
  if (routine == nullptr) return FALSE;
  // One event at a time: a later one waits while the first ends the process.
  while (shared_with_handler(backend.ctrl_running).exchange(true))
    ::Sleep(10);
  const bool held = hold_main_thread();
  if (routine(event)) {
    if (held) ::ResumeThread(backend.main_thread);
    shared_with_handler(backend.ctrl_running).store(false);
    return TRUE;
  }
  // Not handled: the process ends as the system's own handler ends it on Windows, here, so that
  // the exit code is the same wherever the program runs (Wine's own handler exits with 0).
  ::ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  // No routine: the system's own meaning (Ctrl-C ignored, or no longer ignored).
  if (routine == nullptr) return ::SetConsoleCtrlHandler(nullptr, add);
  if (!add) {
    shared_with_handler(backend.ctrl_routine).store(nullptr);
    return ::SetConsoleCtrlHandler(on_console_event, FALSE);
  }
  if (backend.main_thread == nullptr) {
    backend.main_thread =
        ::OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, ::GetCurrentThreadId());
  }
  shared_with_handler(backend.ctrl_routine).store(routine);
  return ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  return ::GetEnvironmentVariableA(name, buffer, size);
}

// The process.

DWORD GetVersion() {
  return ::GetVersion();
}

HANDLE GetProcessHeap() {
  return ::GetProcessHeap();
}

void* HeapAlloc(HANDLE heap, DWORD flags, std::size_t bytes) {
  return ::HeapAlloc(heap, flags, bytes);
}

BOOL HeapFree(HANDLE heap, DWORD flags, void* block) {
  return ::HeapFree(heap, flags, block);
}

void ExitProcess(UINT code) {
  ::ExitProcess(code);
}

HMODULE GetModuleHandleA(const char* name) {
  return ::GetModuleHandleA(name);
}

DWORD GetModuleFileNameA(HMODULE module, char* buffer, DWORD size) {
  return ::GetModuleFileNameA(static_cast<::HMODULE>(module), buffer, size);
}

// The call chain.

// Most frames the system walks in one capture (its own limit is below 63).
constexpr DWORD max_captured_frames = 62;

// Frames come back starting with the caller of this operation. Where the system's first frame
// lies differs (Windows starts in the routine that called it, Wine one routine further out), so
// the chain is cut at this operation's own return address wherever it appears.
__attribute__((noinline)) std::uint16_t CaptureStackBackTrace(DWORD skip, DWORD count,
                                                              void** frames, DWORD* hash) {
  void* const caller = __builtin_return_address(0);
  void* chain[max_captured_frames];
  const DWORD found = ::RtlCaptureStackBackTrace(0, max_captured_frames, chain, nullptr);
  DWORD first = found;
  for (DWORD i = 0; i < found; ++i) {
    if (chain[i] == caller) {
      first = i;
      break;
    }
  }
  if (first == found) first = found > 0 ? 1 : 0;  // not seen: assume Windows' own order

  DWORD taken = 0;
  DWORD sum = 0;
  for (DWORD i = first + skip; i < found && taken < count; ++i, ++taken) {
    frames[taken] = chain[i];
    sum += static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(chain[i]));
  }
  if (hash) *hash = sum;
  return static_cast<std::uint16_t>(taken);
}

// The module image in memory.

// Reads a T at a relative virtual address of the image; the loader maps the headers and
// sections, and copying keeps the reads free of alignment and aliasing concerns.
template <typename T>
T image_read(const unsigned char* base, std::uintptr_t rva) {
  T value;
  std::memcpy(&value, base + rva, sizeof value);
  return value;
}

// The parts of a module's headers the traceback needs.
struct image_view {
  const unsigned char* base;     // where the module is loaded
  std::uint32_t size;            // SizeOfImage
  std::uint32_t code_rva;        // BaseOfCode
  IMAGE_DATA_DIRECTORY exports;  // the export directory
};

// Checks the DOS and PE signatures and the optional header's kind (this build's own).
bool read_image(HMODULE module, image_view& view) {
  if (!module) return false;
  const auto* base = static_cast<const unsigned char*>(module);
  const auto dos = image_read<IMAGE_DOS_HEADER>(base, 0);
  if (dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew <= 0) return false;
  const auto nt = image_read<IMAGE_NT_HEADERS>(base, static_cast<std::uintptr_t>(dos.e_lfanew));
  if (nt.Signature != IMAGE_NT_SIGNATURE) return false;
  if (nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR_MAGIC) return false;
  view.base = base;
  view.size = nt.OptionalHeader.SizeOfImage;
  view.code_rva = nt.OptionalHeader.BaseOfCode;
  view.exports = nt.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT
                     ? nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT]
                     : IMAGE_DATA_DIRECTORY{0, 0};
  return true;
}

const void* ModuleCodeStart(HMODULE module) {
  image_view view{};
  if (!read_image(module, view)) return nullptr;
  return view.base + view.code_rva;
}

// Where the routine holding `address` begins, from the unwind tables the compiler emits for
// every routine; null when no table covers the address.
#if defined(_WIN64)
const void* routine_start(const void* address) {
  DWORD64 image_base = 0;
  const PRUNTIME_FUNCTION entry =
      ::RtlLookupFunctionEntry(reinterpret_cast<DWORD64>(address), &image_base, nullptr);
  if (!entry) return nullptr;
  return reinterpret_cast<const void*>(image_base + entry->BeginAddress);
}
#else
// The DWARF frame tables that 32-bit MinGW code unwinds with; the unwinder's own lookup gives
// the start of the routine whose frame description covers the address.
const void* routine_start(const void* address) {
  frame_bases bases{};
  if (!_Unwind_Find_FDE(const_cast<void*>(address), &bases)) return nullptr;
  return bases.routine;
}
#endif

// Copies a NUL-terminated name of the image into `name` (cap bytes), never reading past the
// image's end.
void copy_image_name(const image_view& view, std::uint32_t rva, char* name, DWORD cap) {
  if (cap == 0) return;
  DWORD length = 0;
  while (length + 1 < cap && rva + length < view.size && view.base[rva + length] != 0) {
    name[length] = static_cast<char>(view.base[rva + length]);
    ++length;
  }
  name[length] = '\0';
}

// The public name of an address: the named export at or nearest below it. Exports carry no
// sizes, so the hit is exact only when the unwind tables show that the routine holding the
// address begins at that export; otherwise (another routine, or no table entry) it is only
// the nearest name below.
int ModulePublicName(HMODULE module, const void* address, char* name, DWORD cap,
                     const void** start) {
  image_view view{};
  if (!read_image(module, view)) return public_name_unreadable;
  const std::uint32_t dir_rva = view.exports.VirtualAddress;
  const std::uint32_t dir_size = view.exports.Size;
  if (dir_rva == 0 || dir_size < sizeof(IMAGE_EXPORT_DIRECTORY) || dir_rva >= view.size) {
    return public_name_unreadable;
  }
  const auto where = reinterpret_cast<std::uintptr_t>(address);
  const auto base = reinterpret_cast<std::uintptr_t>(view.base);
  if (where < base || where - base >= view.size) return public_name_none;
  const auto target = static_cast<std::uint32_t>(where - base);

  const auto dir = image_read<IMAGE_EXPORT_DIRECTORY>(view.base, dir_rva);
  std::uint32_t best_rva = 0;
  std::uint32_t best_name = 0;
  for (DWORD i = 0; i < dir.NumberOfNames; ++i) {
    const auto ordinal = image_read<WORD>(view.base, dir.AddressOfNameOrdinals + i * sizeof(WORD));
    if (ordinal >= dir.NumberOfFunctions) continue;
    const auto rva = image_read<DWORD>(view.base, dir.AddressOfFunctions + ordinal * sizeof(DWORD));
    // A forwarded export points into the directory itself and names no code here.
    if (rva == 0 || (rva >= dir_rva && rva < dir_rva + dir_size)) continue;
    if (rva <= target && rva >= best_rva) {
      best_rva = rva;
      best_name = image_read<DWORD>(view.base, dir.AddressOfNames + i * sizeof(DWORD));
    }
  }
  if (best_name == 0) return public_name_none;

  copy_image_name(view, best_name, name, cap);
  const void* export_address = view.base + best_rva;
  if (start) *start = export_address;
  return routine_start(address) == export_address ? public_name_exact : public_name_nearest;
}

const os_table win32_table = {.backend_name = "kernel32", PLAT_OS_CALLS(PLAT_OS_FILL)};

}  // namespace

const os_table& win32_os() {
  return win32_table;
}

void reset_win32_os() {
  backend = {};
}

}  // namespace plat
