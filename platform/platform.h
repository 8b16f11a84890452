// The operating-system layer: one table of operations shaped like the Windows calls the run-time
// makes.
//
// The run-time reaches the system only through the table that `os` points at. Each backend
// (POSIX, kernel32, and the in-memory test backend) fills one table; `use_os` swaps it at run
// time. Arguments, results and error numbers follow the Windows conventions, so a backend on
// another system translates its own calls and errors into these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os_calls.h"

namespace plat {

using BOOL = std::int32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = std::uint32_t;
using HANDLE = void*;  // 0 means "no handle"
using HMODULE = void*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});

// GetStdHandle selectors.
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// GetFileType results.
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

// CreateFileA access, sharing, disposition and attributes.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;

// SetFilePointer methods and failure values.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD HEAP_ZERO_MEMORY = 0x8;

// GetLastError codes that the run-time sorts or that backends produce.
inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_OPEN_FAILED = 110;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_NO_MORE_SEARCH_HANDLES = 113;
inline constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_DIRECTORY = 267;
inline constexpr DWORD ERROR_ENVVAR_NOT_FOUND = 203;
inline constexpr DWORD ERROR_POSSIBLE_DEADLOCK = 1131;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_CANNOT_MAKE = 82;
inline constexpr DWORD ERROR_DEVICE_REINITIALIZATION_NEEDED = 1215;

// Console control events, as SetConsoleCtrlHandler's routine receives them.
inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

// The exit code of a process ended by a console control event's own action.
inline constexpr UINT STATUS_CONTROL_C_EXIT = 0xC000013Au;

// A console control routine. It may run at any moment of the main flow (on POSIX as a signal
// handler, on Windows in a thread of its own while the main flow is held), so it may only make
// the table's file calls. It returns nonzero when it has handled the event and the program
// goes on, zero to let the event's own action end the process.
using PHANDLER_ROUTINE = BOOL (*)(DWORD event);

// Results of `ModulePublicName`.
enum public_name_result : int {
  public_name_unreadable = -1,  // the module's symbol information cannot be read
  public_name_none = 0,         // readable, but no name at or below the address
  public_name_nearest = 1,      // the name is only the nearest one below the address
  public_name_exact = 2,        // the name is that of the routine holding the address
};

// The table of operations, one slot per row of PLAT_OS_CALLS. Slots are named after the
// Windows calls they stand for and take the same arguments.
struct os_table {
  const char* backend_name;  // "posix", "kernel32" or "test"
  PLAT_OS_CALLS(PLAT_OS_SLOT)
};

// The error of CreateFileA arguments that no backend acts on (no name, an unknown disposition,
// emptying a file without writing it), or ERROR_SUCCESS, so that every backend refuses them
// alike.
DWORD create_file_argument_error(const char* name, DWORD access, DWORD disposition);

// Copies `length` bytes of text into a caller's buffer of `cap` bytes, cut to fit and
// NUL-terminated, as the module and symbol names are given back; the bytes copied.
DWORD copy_name_out(const char* text, std::size_t length, char* buffer, DWORD cap);

// The table in use, as at process load: none. Start-up installs the native backend unless a test
// installed another.
struct os_choice_state {
  const os_table* os = nullptr;
};
extern os_choice_state os_choice;
// The table in use, the name every call goes through.
inline constexpr const os_table*& os = os_choice.os;
// No table in use; for tests that install one again in one process.
void reset_os_choice();

// Installs a table and returns the previous one.
const os_table* use_os(const os_table* table);

// The native backends; each is built only on its own system.
// The POSIX table, built only for other systems.
const os_table& posix_os();
// The kernel32 table, built only for Windows.
const os_table& win32_os();
// The Windows backend's own state as at process load (the POSIX backend's: reset_posix_os, in
// platform/posix.h); the system's own state stays as it is.
void reset_win32_os();

// The backend native to the system this was built for.
const os_table& native_os();

}  // namespace plat
