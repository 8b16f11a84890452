// What the files of the test backend share: the state of the in-memory system, the fault
// engine that every operation enters first, the helpers more than one of them uses, and the
// table's operations, declared once from the table's list.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/test_os.h"

namespace testos {

using namespace plat;

constexpr DWORD error_negative_seek = 131;
constexpr DWORD error_insufficient_buffer = 122;
// Fixed values of the standard handles and of the other tokens this backend hands out.
const HANDLE std_input = reinterpret_cast<HANDLE>(std::uintptr_t{0x10});
const HANDLE std_output = reinterpret_cast<HANDLE>(std::uintptr_t{0x14});
const HANDLE std_error = reinterpret_cast<HANDLE>(std::uintptr_t{0x18});
const HANDLE heap_token = reinterpret_cast<HANDLE>(std::uintptr_t{0x20});
const HMODULE main_module = reinterpret_cast<HMODULE>(std::uintptr_t{0x400000});
const std::uintptr_t first_file_handle = 0x1000;  // file handles count up from here by 4
const void* const code_start = reinterpret_cast<const void*>(std::uintptr_t{0x1000});
// A file or folder of the in-memory file system.
struct node {
  bool folder = false;
  bool read_only = false;
  bool device = false;  // a character device (FILE_TYPE_CHAR), read and written as a file
  std::string bytes;
  std::uint64_t serial = 0;  // tells this file from another put under the same name since
};

// One handle returned by CreateFileA.
struct open_file {
  std::string name;          // the file it refers to
  DWORD access = 0;          // GENERIC_READ / GENERIC_WRITE asked for
  DWORD share = 0;           // FILE_SHARE_* granted to other opens
  std::uint64_t pos = 0;     // this handle's own file position
  bool open = false;         // false once closed; slots are never reused
  std::uint64_t serial = 0;  // the file opened, which its name must still lead to
};

// An interruption waiting for the call it arrives in.
struct armed_interruption {
  bool armed = false;
  op which = op::any;
  int nth = 1;  // the call, counted from when it was armed
  DWORD event = CTRL_C_EVENT;
  int seen = 0;  // calls of its operation since it was armed
};

// An armed fault and the calls it has seen since it was armed.
struct armed_fault {
  fault what;    // the fault as armed
  int seen = 0;  // calls of its operation since it was armed
};

// The heap blocks handed out and still live, with their sizes. They are returned when the set
// is replaced (a reset) and at process end, so that nothing shows as leaked.
struct heap_blocks {
  std::unordered_map<void*, std::size_t> live;

  heap_blocks() = default;
  heap_blocks(heap_blocks&& other) noexcept { live.swap(other.live); }
  heap_blocks& operator=(heap_blocks&& other) noexcept {
    free_all();
    live.swap(other.live);
    return *this;
  }
  ~heap_blocks() { free_all(); }
  void free_all() {
    for (auto& [block, bytes] : live)
      std::free(block);
    live.clear();
  }
};

// Everything the backend holds, as at process load: one object, which reset() replaces with a
// fresh one.
struct fake_system {
  std::map<std::string, node> files;
  std::vector<open_file> handles;
  std::uint64_t serials = 0;  // the last serial given to a file

  stdin_kind in_kind = stdin_kind::file;
  std::string in_bytes;              // scripted file or pipe input, or its head when stretched
  char in_fill = 0;                  // a stretched input: the byte repeated after the head
  std::uint64_t in_fill_length = 0;  // how many times it is repeated
  std::string in_tail;               // what follows the repeated byte
  std::vector<std::size_t> chunks;   // largest delivery of each ReadFile in turn
  std::size_t chunk_index = 0;       // next entry of chunks
  std::vector<std::string> console;  // scripted console lines
  std::size_t console_index = 0;     // next console line
  std::size_t console_offset = 0;    // characters of that line already delivered
  std::size_t consumed = 0;          // bytes of standard input delivered

  std::string out;  // what was written to standard output
  std::string err;  // what was written to standard error
  bool null_out = false;
  bool null_err = false;

  std::map<std::string, std::string> env;

  symbol_mode symbols_mode = symbol_mode::main_only;
  std::vector<symbol> symbols;
  bool frames_scripted = false;   // CaptureStackBackTrace answers with `frames`
  std::vector<void*> frames;      // the scripted chain
  void* beyond_frames = nullptr;  // written after the chain, where no caller may read
  std::string module_name = "bookdecode";

  int counts[op_count] = {};
  int total = 0;
  std::vector<armed_fault> faults;
  bool fired = false;
  DWORD last_error = ERROR_SUCCESS;

  PHANDLER_ROUTINE ctrl = nullptr;  // the routine registered for console control events
  armed_interruption interruption;
  bool interrupted = false;     // an armed interruption has been delivered
  op interrupted_in = op::any;  // the call it arrived in

  heap_blocks blocks;
};

// What the fault check decided for one call.
struct verdict {
  bool fail = false;  // the call must fail
  long limit = -1;    // for a short transfer: the most bytes it may move
};

extern fake_system fake;

// Counts the call, delivers an interruption that arrives in it, and applies the first armed
// fault that takes effect on it.
verdict enter(op which);
// Fails the call: GetLastError gives `error`; returns 0 (FALSE).
BOOL fail_with(DWORD error);
// The count a transfer may move: all of it, or at most `limit` bytes of a short transfer.
DWORD clamp_count(DWORD count, long limit);
// The open file a handle stands for, or null.
open_file* file_of(HANDLE handle);
// Whether the handle is standard input's.
bool is_stdin(HANDLE handle);
// Bytes of scripted file or pipe input: the head, the repeated byte, the tail.
std::uint64_t stdin_size();
// Reads from an open file at its handle's position, at most `limit` bytes when limited.
BOOL read_file(open_file& f, void* buffer, DWORD count, DWORD* read, long limit);
// Writes to an open file at its handle's position, filling a gap past its end with zeros.
BOOL write_file(open_file& f, const void* buffer, DWORD count, DWORD* written);

// Every operation of the table; each file of the backend defines those of its concern.
namespace ops {
#define TESTOS_DECLARE(result, name, params, comment) result name params;
PLAT_OS_CALLS(TESTOS_DECLARE)
#undef TESTOS_DECLARE
}  // namespace ops

}  // namespace testos
