// The list of operations in the table, written once. Each row is
// X(result type, name, parameter list, comment) and names a Windows call that the run-time
// makes, with its arguments; the last three rows serve the traceback, which on Windows reads
// the module image itself. The table type, the backends' tables, the test backend's operation
// names and the fault taps are all made from this list.
#pragma once

// clang-format off
#define PLAT_OS_CALLS(X)                                                                        \
  X(HANDLE, GetStdHandle, (DWORD which), "a standard handle, null when that stream is closed") \
  X(DWORD, GetFileType, (HANDLE file), "FILE_TYPE_DISK, _CHAR, _PIPE or _UNKNOWN")             \
  X(BOOL, ReadConsoleA, (HANDLE console, void* buffer, DWORD count, DWORD* read,               \
                         void* reserved), "one typed line, ending in CR LF")                   \
  X(BOOL, ReadFile, (HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped),   \
    "what the file or pipe delivers, up to count bytes")                                       \
  X(BOOL, WriteFile, (HANDLE file, const void* buffer, DWORD count, DWORD* written,            \
                      void* overlapped), "a short count only when nothing more goes; fails"    \
    " when the file opened no longer has its name")                                            \
  X(HANDLE, CreateFileA, (const char* name, DWORD access, DWORD share, void* security,         \
                          DWORD disposition, DWORD attributes, HANDLE template_file),          \
    "INVALID_HANDLE_VALUE on failure; the share mode is enforced")                             \
  X(BOOL, CloseHandle, (HANDLE object), "ends a handle")                                       \
  X(BOOL, DeleteFileA, (const char* name), "refused while another open or lock holds the"      \
    " file; removes only the file it found")                                                   \
  X(DWORD, GetFileSize, (HANDLE file, DWORD* high), "low 32 bits; the high ones in *high")     \
  X(DWORD, SetFilePointer, (HANDLE file, LONG distance, LONG* high, DWORD method),             \
    "the new position, INVALID_SET_FILE_POINTER on failure")                                   \
  X(BOOL, SetEndOfFile, (HANDLE file), "cuts the file at the handle's position")               \
  X(DWORD, GetLastError, (), "the error of the last failing call")                             \
  X(BOOL, AllocConsole, (), "gives the process a console")                                     \
  X(BOOL, SetConsoleCtrlHandler, (PHANDLER_ROUTINE routine, BOOL add),                         \
    "adds or removes the routine run on Ctrl-C, Ctrl-Break and the console's closing")        \
  X(DWORD, GetEnvironmentVariableA, (const char* name, char* buffer, DWORD size),              \
    "the value's length, or the size needed when the buffer is too small")                     \
  X(DWORD, GetVersion, (), "the system version; bit 31 set under Win32s")                      \
  X(HANDLE, GetProcessHeap, (), "the heap that records and buffers come from")                 \
  X(void*, HeapAlloc, (HANDLE heap, DWORD flags, std::size_t bytes), "null on failure")        \
  X(BOOL, HeapFree, (HANDLE heap, DWORD flags, void* block), "returns a heap block")           \
  X(void, ExitProcess, (UINT code), "ends the process; does not return")                       \
  X(HMODULE, GetModuleHandleA, (const char* name), "null name: the main program")              \
  X(DWORD, GetModuleFileNameA, (HMODULE module, char* buffer, DWORD size),                     \
    "the module's file name, truncated and NUL-terminated")                                    \
  X(std::uint16_t, CaptureStackBackTrace, (DWORD skip, DWORD count, void** frames,             \
                                           DWORD* hash), "return addresses of the call chain") \
  X(const void*, ModuleCodeStart, (HMODULE module), "where the module's code begins")          \
  X(int, ModulePublicName, (HMODULE module, const void* address, char* name, DWORD cap,        \
                            const void** start),                                               \
    "the public name for a code address, copied into name (cap bytes) with its own address in" \
    " *start; a public_name_result")
// clang-format on

// A slot of the table.
#define PLAT_OS_SLOT(result, name, params, comment) result(*name) params;
// A designated initializer that fills a slot with the backend's function of the same name.
#define PLAT_OS_FILL(result, name, params, comment) .name = name,
