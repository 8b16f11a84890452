// The in-memory test backend: files, standard input, captured output, counters and faults.
#include "platform/test_os.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>

#include "platform/posix.h"

namespace testos {

using namespace plat;

namespace {

constexpr DWORD error_negative_seek = 131;
constexpr DWORD error_mod_not_found = 126;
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
};

// One handle returned by CreateFileA.
struct open_file {
  std::string name;       // the file it refers to
  DWORD access = 0;       // GENERIC_READ / GENERIC_WRITE asked for
  DWORD share = 0;        // FILE_SHARE_* granted to other opens
  std::uint64_t pos = 0;  // this handle's own file position
  bool open = false;      // false once closed; slots are never reused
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

}  // namespace

// Everything the backend holds. One object, emptied by reset(); its destructor returns the
// heap blocks still live so that nothing shows as leaked at process end.
struct fake_system {
  std::map<std::string, node> files;
  std::vector<open_file> handles;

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

  std::unordered_map<void*, std::size_t> blocks;  // live heap blocks and their sizes

  void free_blocks() {
    for (auto& [block, bytes] : blocks)
      std::free(block);
    blocks.clear();
  }
  ~fake_system() { free_blocks(); }
};

fake_system fake;

namespace {

// What the fault check decided for one call.
struct verdict {
  bool fail = false;  // the call must fail
  long limit = -1;    // for a short transfer: the most bytes it may move
};

// A console control event: the registered routine runs, and unless it handles the event the
// event's own action ends the process.
void deliver(DWORD event) {
  if (fake.ctrl == nullptr || !fake.ctrl(event)) throw process_exit{STATUS_CONTROL_C_EXIT};
}

// Counts the call, delivers an interruption that arrives in it, and applies the first armed
// fault that takes effect on it.
verdict enter(op which) {
  fake.counts[static_cast<int>(which)] += 1;
  fake.total += 1;
  armed_interruption& i = fake.interruption;
  if (i.armed && (i.which == which || i.which == op::any) && ++i.seen == i.nth) {
    i.armed = false;
    fake.interrupted = true;
    fake.interrupted_in = which;
    deliver(i.event);
  }
  verdict result;
  for (armed_fault& f : fake.faults) {
    if (f.what.which != which && f.what.which != op::any) continue;
    f.seen += 1;
    bool hit = f.what.every ? f.seen >= f.what.nth : f.seen == f.what.nth;
    if (!hit || result.fail || result.limit >= 0) continue;
    fake.fired = true;
    bool transfer = which == op::ReadFile || which == op::ReadConsoleA || which == op::WriteFile;
    if (transfer && f.what.short_count >= 0) {
      result.limit = f.what.short_count;
    } else {
      result.fail = true;
      fake.last_error = f.what.error;
    }
  }
  return result;
}

BOOL fail_with(DWORD error) {
  fake.last_error = error;
  return 0;
}

DWORD clamp_count(DWORD count, long limit) {
  if (limit >= 0 && static_cast<unsigned long>(limit) < count) return static_cast<DWORD>(limit);
  return count;
}

// The open file a handle stands for, or null.
open_file* file_of(HANDLE handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value < first_file_handle || (value - first_file_handle) % 4 != 0) return nullptr;
  std::size_t index = (value - first_file_handle) / 4;
  if (index >= fake.handles.size() || !fake.handles[index].open) return nullptr;
  return &fake.handles[index];
}

bool is_stdin(HANDLE handle) {
  return handle == std_input && fake.in_kind != stdin_kind::closed;
}

// Copies text into a caller's buffer of cap bytes, truncated and NUL-terminated.
DWORD copy_out(const std::string& text, char* buffer, DWORD cap) {
  if (buffer == nullptr || cap == 0) return 0;
  std::size_t n = std::min<std::size_t>(text.size(), cap - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

// Whether a new open (access, share) may coexist with every open already made of name.
bool sharing_allows(const std::string& name, DWORD access, DWORD share) {
  for (const open_file& other : fake.handles) {
    if (!other.open || other.name != name) continue;
    if (share == 0 || other.share == 0) return false;
    if ((access & GENERIC_READ) && !(other.share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(other.share & FILE_SHARE_WRITE)) return false;
    if ((other.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((other.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

bool open_anywhere(const std::string& name) {
  return std::any_of(fake.handles.begin(), fake.handles.end(),
                     [&](const open_file& f) { return f.open && f.name == name; });
}

// Standard input deliveries.

// Bytes of scripted file or pipe input: the head, the repeated byte, the tail.
std::uint64_t stdin_size() {
  return fake.in_bytes.size() + fake.in_fill_length + fake.in_tail.size();
}

// Copies n bytes of the input from offset `at` (all within stdin_size()).
void copy_stdin(std::uint64_t at, std::size_t n, char* out) {
  const std::uint64_t head = fake.in_bytes.size();
  const std::uint64_t fill_end = head + fake.in_fill_length;
  while (n > 0) {
    std::size_t part = 0;
    if (at < head) {
      part = static_cast<std::size_t>(std::min<std::uint64_t>(n, head - at));
      std::memcpy(out, fake.in_bytes.data() + at, part);
    } else if (at < fill_end) {
      part = static_cast<std::size_t>(std::min<std::uint64_t>(n, fill_end - at));
      std::memset(out, fake.in_fill, part);
    } else {
      part = n;
      std::memcpy(out, fake.in_tail.data() + (at - fill_end), part);
    }
    at += part;
    out += part;
    n -= part;
  }
}

BOOL read_stdin_stream(void* buffer, DWORD count, DWORD* read, long limit) {
  if (fake.in_kind == stdin_kind::char_device) return fail_with(ERROR_INVALID_HANDLE);
  std::size_t n =
      static_cast<std::size_t>(std::min<std::uint64_t>(count, stdin_size() - fake.consumed));
  if (!fake.chunks.empty()) {
    n = std::min(n, fake.chunks[std::min(fake.chunk_index, fake.chunks.size() - 1)]);
    fake.chunk_index += 1;
  }
  n = clamp_count(static_cast<DWORD>(n), limit);
  if (n > 0) copy_stdin(fake.consumed, n, static_cast<char*>(buffer));
  fake.consumed += n;
  *read = static_cast<DWORD>(n);
  return 1;
}

BOOL read_file(open_file& f, void* buffer, DWORD count, DWORD* read, long limit) {
  if (!(f.access & GENERIC_READ)) return fail_with(ERROR_ACCESS_DENIED);
  const std::string& bytes = fake.files[f.name].bytes;
  std::size_t n = 0;
  if (f.pos < bytes.size()) n = std::min<std::size_t>(count, bytes.size() - f.pos);
  n = clamp_count(static_cast<DWORD>(n), limit);
  if (n > 0) std::memcpy(buffer, bytes.data() + f.pos, n);
  f.pos += n;
  *read = static_cast<DWORD>(n);
  return 1;
}

BOOL write_file(open_file& f, const void* buffer, DWORD count, DWORD* written) {
  if (!(f.access & GENERIC_WRITE)) return fail_with(ERROR_ACCESS_DENIED);
  std::string& bytes = fake.files[f.name].bytes;
  // Writing past the end fills the gap with zeros, as Windows does.
  if (bytes.size() < f.pos + count) bytes.resize(f.pos + count, '\0');
  if (count > 0) std::memcpy(bytes.data() + f.pos, buffer, count);
  f.pos += count;
  *written = count;
  return 1;
}

// The operations of the table.

HANDLE GetStdHandle(DWORD which) {
  if (enter(op::GetStdHandle).fail) return nullptr;
  switch (which) {
    case STD_INPUT_HANDLE:
      return fake.in_kind == stdin_kind::closed ? nullptr : std_input;
    case STD_OUTPUT_HANDLE:
      return fake.null_out ? nullptr : std_output;
    case STD_ERROR_HANDLE:
      return fake.null_err ? nullptr : std_error;
    default:
      fail_with(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
}

DWORD GetFileType(HANDLE file) {
  if (enter(op::GetFileType).fail) return FILE_TYPE_UNKNOWN;
  if (open_file* f = file_of(file))
    return fake.files[f->name].device ? FILE_TYPE_CHAR : FILE_TYPE_DISK;
  if (is_stdin(file)) {
    switch (fake.in_kind) {
      case stdin_kind::file:
        return FILE_TYPE_DISK;
      case stdin_kind::pipe:
        return FILE_TYPE_PIPE;
      default:
        return FILE_TYPE_CHAR;
    }
  }
  if (file == std_output || file == std_error) return FILE_TYPE_PIPE;
  fail_with(ERROR_INVALID_HANDLE);
  return FILE_TYPE_UNKNOWN;
}

BOOL ReadConsoleA(HANDLE console, void* buffer, DWORD count, DWORD* read, void*) {
  verdict v = enter(op::ReadConsoleA);
  if (read != nullptr) *read = 0;
  if (v.fail) return 0;
  if (!is_stdin(console) || fake.in_kind != stdin_kind::console) {
    return fail_with(ERROR_INVALID_HANDLE);
  }
  std::size_t n = 0;
  if (fake.console_index < fake.console.size()) {
    const std::string& line = fake.console[fake.console_index];
    n = std::min<std::size_t>(count, line.size() - fake.console_offset);
    n = clamp_count(static_cast<DWORD>(n), v.limit);
    if (n > 0) std::memcpy(buffer, line.data() + fake.console_offset, n);
    fake.console_offset += n;
    // A line longer than the request is delivered over several calls, as a console does.
    if (fake.console_offset >= line.size()) {
      fake.console_index += 1;
      fake.console_offset = 0;
    }
  }
  fake.consumed += n;
  *read = static_cast<DWORD>(n);
  return 1;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  verdict v = enter(op::ReadFile);
  if (read != nullptr) *read = 0;
  if (v.fail) return 0;
  if (open_file* f = file_of(file)) return read_file(*f, buffer, count, read, v.limit);
  if (is_stdin(file) && fake.in_kind != stdin_kind::console) {
    return read_stdin_stream(buffer, count, read, v.limit);
  }
  return fail_with(ERROR_INVALID_HANDLE);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void*) {
  verdict v = enter(op::WriteFile);
  if (written != nullptr) *written = 0;
  if (v.fail) return 0;
  count = clamp_count(count, v.limit);
  if (open_file* f = file_of(file)) return write_file(*f, buffer, count, written);
  std::string* sink = nullptr;
  if (file == std_output && !fake.null_out) sink = &fake.out;
  if (file == std_error && !fake.null_err) sink = &fake.err;
  if (sink == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  sink->append(static_cast<const char*>(buffer), count);
  *written = count;
  return 1;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void*, DWORD disposition, DWORD,
                   HANDLE) {
  if (enter(op::CreateFileA).fail) return INVALID_HANDLE_VALUE;
  if (DWORD error = create_file_argument_error(name, access, disposition)) {
    fail_with(error);
    return INVALID_HANDLE_VALUE;
  }
  auto it = fake.files.find(name);
  bool exists = it != fake.files.end();
  DWORD error = ERROR_SUCCESS;
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    error = ERROR_FILE_NOT_FOUND;
  } else if (exists && disposition == CREATE_NEW) {
    error = ERROR_FILE_EXISTS;
  } else if (exists && it->second.folder) {
    error = ERROR_ACCESS_DENIED;
  } else if (exists && it->second.read_only &&
             ((access & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
              disposition == TRUNCATE_EXISTING)) {
    error = ERROR_ACCESS_DENIED;
  } else if (exists && !sharing_allows(name, access, share)) {
    error = ERROR_SHARING_VIOLATION;
  }
  if (error != ERROR_SUCCESS) {
    fail_with(error);
    return INVALID_HANDLE_VALUE;
  }
  node& file = fake.files[name];
  if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) file.bytes.clear();
  fake.handles.push_back(open_file{name, access, share, 0, true});
  return reinterpret_cast<HANDLE>(first_file_handle + 4 * (fake.handles.size() - 1));
}

BOOL CloseHandle(HANDLE object) {
  if (enter(op::CloseHandle).fail) return 0;
  if (open_file* f = file_of(object)) {
    f->open = false;
    return 1;
  }
  if (is_stdin(object) || object == std_output || object == std_error) return 1;
  return fail_with(ERROR_INVALID_HANDLE);
}

BOOL DeleteFileA(const char* name) {
  if (enter(op::DeleteFileA).fail) return 0;
  auto it = name == nullptr ? fake.files.end() : fake.files.find(name);
  if (it == fake.files.end()) return fail_with(ERROR_FILE_NOT_FOUND);
  if (it->second.folder || it->second.read_only) return fail_with(ERROR_ACCESS_DENIED);
  // Windows refuses to delete a file that is open without delete sharing.
  if (open_anywhere(it->first)) return fail_with(ERROR_SHARING_VIOLATION);
  fake.files.erase(it);
  return 1;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  if (enter(op::GetFileSize).fail) return INVALID_FILE_SIZE;
  std::uint64_t size = 0;
  if (open_file* f = file_of(file)) {
    size = fake.files[f->name].bytes.size();
  } else if (is_stdin(file) && fake.in_kind == stdin_kind::file) {
    size = stdin_size();
  } else {
    fail_with(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  if (enter(op::SetFilePointer).fail) return INVALID_SET_FILE_POINTER;
  open_file* f = file_of(file);
  bool stdin_file = is_stdin(file) && fake.in_kind == stdin_kind::file;
  if (f == nullptr && !stdin_file) {
    fail_with(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t move = distance;
  if (high != nullptr) {
    move = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*high)) << 32) |
                                     static_cast<DWORD>(distance));
  }
  std::uint64_t current = f != nullptr ? f->pos : fake.consumed;
  std::uint64_t size = f != nullptr ? fake.files[f->name].bytes.size() : stdin_size();
  std::int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = static_cast<std::int64_t>(current);
  } else if (method == FILE_END) {
    base = static_cast<std::int64_t>(size);
  } else if (method != FILE_BEGIN) {
    fail_with(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = base + move;
  if (target < 0) {
    fail_with(error_negative_seek);
    return INVALID_SET_FILE_POINTER;
  }
  auto pos = static_cast<std::uint64_t>(target);
  if (f != nullptr) {
    f->pos = pos;
  } else {
    fake.consumed = static_cast<std::size_t>(std::min<std::uint64_t>(pos, stdin_size()));
  }
  if (high != nullptr) *high = static_cast<LONG>(pos >> 32);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  if (enter(op::SetEndOfFile).fail) return 0;
  open_file* f = file_of(file);
  if (f == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_WRITE)) return fail_with(ERROR_ACCESS_DENIED);
  fake.files[f->name].bytes.resize(f->pos, '\0');
  return 1;
}

DWORD GetLastError() {
  if (enter(op::GetLastError).fail) return fake.last_error;
  return fake.last_error;
}

BOOL AllocConsole() {
  if (enter(op::AllocConsole).fail) return 0;
  return 1;
}

// Holds one routine, as the POSIX backend does.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (enter(op::SetConsoleCtrlHandler).fail) return 0;
  if (routine == nullptr || (!add && fake.ctrl != routine))
    return fail_with(ERROR_INVALID_PARAMETER);
  fake.ctrl = add ? routine : nullptr;
  return 1;
}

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
  fake.blocks.emplace(block, bytes);
  return block;
}

BOOL HeapFree(HANDLE heap, DWORD, void* block) {
  if (enter(op::HeapFree).fail) return 0;
  if (heap != heap_token) return fail_with(ERROR_INVALID_HANDLE);
  if (block == nullptr) return 1;
  auto it = fake.blocks.find(block);
  if (it == fake.blocks.end()) return fail_with(ERROR_INVALID_PARAMETER);
  std::free(block);
  fake.blocks.erase(it);
  return 1;
}

[[noreturn]] void ExitProcess(UINT code) {
  // The end of the process cannot fail: a fault here is counted but the exit still happens.
  enter(op::ExitProcess);
  throw process_exit{code};
}

HMODULE GetModuleHandleA(const char* name) {
  if (enter(op::GetModuleHandleA).fail) return nullptr;
  if (name == nullptr) return main_module;
  fail_with(error_mod_not_found);
  return nullptr;
}

// As Windows does: a name that does not fit is cut to the buffer, its NUL inside, and the
// answer is then the buffer's size.
DWORD GetModuleFileNameA(HMODULE, char* buffer, DWORD size) {
  if (enter(op::GetModuleFileNameA).fail) return 0;
  const DWORD copied = copy_out(fake.module_name, buffer, size);
  if (fake.module_name.size() < size) return copied;
  fake.last_error = error_insufficient_buffer;
  return size;
}

std::uint16_t CaptureStackBackTrace(DWORD skip, DWORD count, void** frames, DWORD* hash) {
  if (enter(op::CaptureStackBackTrace).fail) return 0;
  if (!fake.frames_scripted) return back_trace(skip + 1, count, frames, hash);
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
    case symbol_mode::main_only:
      // One routine from the start of the code on.
      copy_out("_qz_main", name, cap);
      if (start != nullptr) *start = code_start;
      return public_name_exact;
    case symbol_mode::table:
      break;
  }
  const symbol* best = nullptr;
  for (const symbol& s : fake.symbols) {
    if (s.start <= at && (best == nullptr || s.start > best->start)) best = &s;
  }
  if (best == nullptr) return public_name_none;
  copy_out(best->name, name, cap);
  if (start != nullptr) *start = reinterpret_cast<const void*>(best->start);
  return at - best->start < best->size ? public_name_exact : public_name_nearest;
}

const os_table test_table = {.backend_name = "test", PLAT_OS_CALLS(PLAT_OS_FILL)};

#define TESTOS_OP_NAME(result, name, params, comment) #name,
constexpr const char* op_names[] = {PLAT_OS_CALLS(TESTOS_OP_NAME) "any"};
#undef TESTOS_OP_NAME
static_assert(std::size(op_names) == op_count + 1);

}  // namespace

const char* op_name(op which) {
  auto index = static_cast<std::size_t>(which);
  return index < std::size(op_names) ? op_names[index] : "?";
}

void reset() {
  fake.free_blocks();
  fake.files.clear();
  fake.handles.clear();
  fake.in_kind = stdin_kind::file;
  fake.in_bytes.clear();
  fake.in_fill = 0;
  fake.in_fill_length = 0;
  fake.in_tail.clear();
  fake.chunks.clear();
  fake.chunk_index = 0;
  fake.console.clear();
  fake.console_index = 0;
  fake.console_offset = 0;
  fake.consumed = 0;
  fake.out.clear();
  fake.err.clear();
  fake.null_out = false;
  fake.null_err = false;
  fake.env.clear();
  fake.symbols_mode = symbol_mode::main_only;
  fake.symbols.clear();
  fake.frames_scripted = false;
  fake.frames.clear();
  fake.beyond_frames = nullptr;
  fake.module_name = "bookdecode";
  clear_counts();
  fake.faults.clear();
  fake.fired = false;
  fake.last_error = ERROR_SUCCESS;
  fake.ctrl = nullptr;
  fake.interruption = {};
  fake.interrupted = false;
  fake.interrupted_in = op::any;
}

void install() {
  use_os(&test_table);
}

const os_table& table() {
  return test_table;
}

void put_file(const std::string& name, const std::string& bytes, bool read_only) {
  fake.files[name] = node{false, read_only, false, bytes};
}

void put_folder(const std::string& name) {
  fake.files[name] = node{true, false, false, {}};
}

void put_device(const std::string& name) {
  fake.files[name] = node{false, false, true, {}};
}

bool has_file(const std::string& name) {
  auto it = fake.files.find(name);
  return it != fake.files.end() && !it->second.folder;
}

std::string file_bytes(const std::string& name) {
  auto it = fake.files.find(name);
  return it == fake.files.end() ? std::string{} : it->second.bytes;
}

int open_handles() {
  return static_cast<int>(std::count_if(fake.handles.begin(), fake.handles.end(),
                                        [](const open_file& f) { return f.open; }));
}

void set_stdin(stdin_kind kind, const std::string& bytes, std::vector<std::size_t> chunks) {
  set_stdin_stretched(kind, bytes, 0, 0, {}, std::move(chunks));
}

void set_stdin_stretched(stdin_kind kind, const std::string& head, char fill,
                         std::uint64_t fill_length, const std::string& tail,
                         std::vector<std::size_t> chunks) {
  fake.in_kind = kind;
  fake.in_bytes = head;
  fake.in_fill = fill;
  fake.in_fill_length = fill_length;
  fake.in_tail = tail;
  fake.chunks = std::move(chunks);
  fake.chunk_index = 0;
  fake.consumed = 0;
}

void set_console_lines(std::vector<std::string> lines) {
  fake.console = std::move(lines);
  fake.console_index = 0;
  fake.console_offset = 0;
}

std::size_t stdin_consumed() {
  return fake.consumed;
}

std::string stdout_bytes() {
  return fake.out;
}
std::string stderr_bytes() {
  return fake.err;
}

void set_std_handle_null(DWORD which) {
  if (which == STD_INPUT_HANDLE) fake.in_kind = stdin_kind::closed;
  if (which == STD_OUTPUT_HANDLE) fake.null_out = true;
  if (which == STD_ERROR_HANDLE) fake.null_err = true;
}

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

int calls(op which) {
  if (which == op::any) return fake.total;
  return fake.counts[static_cast<int>(which)];
}

int total_calls() {
  return fake.total;
}

void clear_counts() {
  std::fill(std::begin(fake.counts), std::end(fake.counts), 0);
  fake.total = 0;
}

void arm(fault f) {
  fake.faults.push_back(armed_fault{f, 0});
  fake.fired = false;
}

void disarm() {
  fake.faults.clear();
}

bool fault_fired() {
  return fake.fired;
}

PHANDLER_ROUTINE ctrl_routine() {
  return fake.ctrl;
}

void interrupt_at(op which, int nth, DWORD event) {
  fake.interruption = {true, which, nth, event, 0};
  fake.interrupted = false;
  fake.interrupted_in = op::any;
}

bool interruption_delivered() {
  return fake.interrupted;
}

op interrupted_in() {
  return fake.interrupted_in;
}

void send_ctrl_event(DWORD event) {
  deliver(event);
}

std::size_t heap_blocks_in_use() {
  return fake.blocks.size();
}

std::size_t heap_bytes_in_use() {
  std::size_t total = 0;
  for (const auto& [block, bytes] : fake.blocks)
    total += bytes;
  return total;
}

}  // namespace testos
