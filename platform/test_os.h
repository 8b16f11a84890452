// The test backend: an in-memory file system, scripted standard input, captured output,
// counters of every call and failures on command.
//
// All state is process-wide (the table's operations take no context). `reset` empties it;
// `install` makes this backend the one the run-time uses. ExitProcess throws `process_exit`
// so that a test can run the whole program in-process and catch its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace testos {

// Every operation of the table, for counters and faults.
#define TESTOS_OP(result, name, params, comment) name,
enum class op : int {
  PLAT_OS_CALLS(TESTOS_OP)  //
  any,                      // in a fault: the n-th call of any operation
};
#undef TESTOS_OP
inline constexpr int op_count = static_cast<int>(op::any);
// The name of an operation as the table spells it, "any" for op::any.
const char* op_name(op which);

// What standard input is.
enum class stdin_kind {
  file,         // FILE_TYPE_DISK; ReadFile
  pipe,         // FILE_TYPE_PIPE; ReadFile
  console,      // FILE_TYPE_CHAR; ReadConsoleA returns one scripted line per call
  char_device,  // FILE_TYPE_CHAR but no console: ReadConsoleA and ReadFile fail
  closed,       // GetStdHandle gives the null handle
};

// A failure on command. The n-th call (1-based, counted from when the fault is armed) of
// `which` fails: it returns the operation's failure value and sets `error` for GetLastError.
// For ReadFile, ReadConsoleA and WriteFile a `short_count` of 0 or more makes the call succeed
// with at most that many bytes instead. A fault on HeapAlloc returns null; on GetStdHandle it
// returns the null handle; on ModulePublicName it reports the symbols unreadable.
struct fault {
  op which = op::any;
  int nth = 1;
  plat::DWORD error = plat::ERROR_GEN_FAILURE;
  long short_count = -1;
  bool every = false;  // fail this call and every later one of the same operation
};

// The end of the process, thrown by ExitProcess.
struct process_exit {
  unsigned code;
};

// A public name the traceback lookup can find.
struct symbol {
  std::string name;
  std::uintptr_t start;
  std::size_t size;
};

// How ModulePublicName answers.
enum class symbol_mode {
  main_only,   // every address lies in "_qz_main" (the default: as the real program)
  table,       // the names given to `set_symbols`
  none,        // readable, but no names
  unreadable,  // the module carries no symbol information
};

void reset();    // empty file system, empty file as standard input, no faults, zero counters
void install();  // make this backend the one in use
// The backend's table, to call an operation beneath a test's own replacement of it.
const plat::os_table& table();

// Files and folders, by exact name. A file put under the name of an open one stands for one
// another process put there: the open's writes fail from then on, as the system's do.
void put_file(const std::string& name, const std::string& bytes, bool read_only = false);
// Makes a folder of that name.
void put_folder(const std::string& name);
void put_device(const std::string& name);  // a character device under that name
// Whether a file or folder of that name exists.
bool has_file(const std::string& name);
// The bytes of the named file; empty when there is none.
std::string file_bytes(const std::string& name);
int open_handles();  // handles of files and folders still open

// Standard input. For file and pipe, each ReadFile returns at most the next chunk size (the
// last one repeats; none given: as much as asked). For console, `bytes` is ignored and each
// ReadConsoleA returns the next line of `console_lines` (an empty line is a zero-byte read),
// then zero-byte reads.
void set_stdin(stdin_kind kind, const std::string& bytes, std::vector<std::size_t> chunks = {});
// A file or pipe input too long to hold: `head`, then `fill_length` copies of `fill`, then
// `tail`, made up as it is read.
void set_stdin_stretched(stdin_kind kind, const std::string& head, char fill,
                         std::uint64_t fill_length, const std::string& tail = {},
                         std::vector<std::size_t> chunks = {});
// Makes standard input a console delivering these lines, one per ReadConsoleA.
void set_console_lines(std::vector<std::string> lines);
std::size_t stdin_consumed();  // bytes of the scripted input delivered so far

// Standard output and error as written; a null standard output or error handle on request.
std::string stdout_bytes();
// What was written to standard error.
std::string stderr_bytes();
// GetStdHandle gives the null handle for this standard stream.
void set_std_handle_null(plat::DWORD which);

// Environment variables for GetEnvironmentVariableA.
void set_env(const std::string& name, const std::string& value);
// Removes an environment variable.
void unset_env(const std::string& name);

// Traceback answers.
void set_symbol_mode(symbol_mode mode);
// The public names ModulePublicName finds in symbol_mode::table.
void set_symbols(std::vector<symbol> symbols);
// The chain CaptureStackBackTrace gives from now on instead of the real one; the rest of the
// caller's array is filled with `beyond`, which a caller must not read.
void set_stack_frames(std::vector<void*> frames, void* beyond = nullptr);
// The file name GetModuleFileNameA gives for the program.
void set_module_file_name(const std::string& name);

// Counters and faults.
int calls(op which);
// The calls of every operation so far.
int total_calls();
// Sets every counter to zero.
void clear_counts();
// Arms a fault; several may be armed at once, the first that takes effect on a call wins.
void arm(fault f);
// Removes every armed fault.
void disarm();
bool fault_fired();  // whether an armed fault has taken effect

// Console control events. `ctrl_routine` is the routine registered with SetConsoleCtrlHandler
// (null: none). `interrupt_at` makes an event arrive in the n-th call (1-based, counted from when
// it is armed) of `which`, before the call does anything, as a signal arrives while a call
// waits: the routine runs, and unless it handles the event the process ends as the event's own
// action ends it, with STATUS_CONTROL_C_EXIT (process_exit is thrown). `send_ctrl_event`
// delivers one at once.
plat::PHANDLER_ROUTINE ctrl_routine();
void interrupt_at(op which, int nth, plat::DWORD event = plat::CTRL_C_EVENT);
bool interruption_delivered();  // whether the event armed by interrupt_at has arrived
op interrupted_in();            // the operation whose call it arrived in
// Delivers a console control event now, as the system would.
void send_ctrl_event(plat::DWORD event);

// Heap accounting.
std::size_t heap_blocks_in_use();
// Bytes of the heap blocks handed out and not yet returned.
std::size_t heap_bytes_in_use();

}  // namespace testos
