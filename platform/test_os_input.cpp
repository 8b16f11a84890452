// The test backend's standard streams: scripted standard input (with inputs too long to hold,
// made up as they are read), console lines, and captured standard output and error.
#include <algorithm>
#include <cstring>

#include "platform/test_os_state.h"

namespace testos {

namespace {

// Copies n bytes of the input from offset `at` (all within stdin_size()).
void copy_stdin(std::uint64_t at, std::size_t n, char* out) {
  // Offsets run through head, fill and tail as one sequence, and only the requested part is
  // produced. With a head of 3, a fill of 5 and a longer tail, 7 bytes from offset 2 are copied as
  // 1, 5 and 1.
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
      // The last region takes all that remains, so the caller must have kept the request within
      // stdin_size().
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
    // Each call uses up one entry, and the last one repeats once the list runs out: chunks of 4
    // and 1 give at most 4, then 1, 1 and so on. An entry of 0 makes a zero-byte read, which looks
    // like end of file.
    n = std::min(n, fake.chunks[std::min(fake.chunk_index, fake.chunks.size() - 1)]);
    fake.chunk_index += 1;
  }
  // The limit of an armed short transfer applies after the chunk size, so the smaller of the two
  // wins.
  n = clamp_count(static_cast<DWORD>(n), limit);
  if (n > 0) copy_stdin(fake.consumed, n, static_cast<char*>(buffer));
  fake.consumed += n;
  *read = static_cast<DWORD>(n);
  return 1;
}

}  // namespace

bool is_stdin(HANDLE handle) {
  // Once the input is closed, even the right handle value is refused by the operations that ask
  // here.
  return handle == std_input && fake.in_kind != stdin_kind::closed;
}

// Standard input deliveries.

// Bytes of scripted file or pipe input: the head, the repeated byte, the tail.
std::uint64_t stdin_size() {
  // Console lines are not included; they are kept and delivered separately.
  return fake.in_bytes.size() + fake.in_fill_length + fake.in_tail.size();
}

namespace ops {

// The operations of the table.

HANDLE GetStdHandle(DWORD which) {
  // An injected failure and a missing stream both answer null, but only the failure sets the last
  // error.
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
      // Covers the console and the character device; a closed input was already ruled out by
      // is_stdin.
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
  // Cleared before the fault is looked at, so a failed call reports zero bytes.
  if (read != nullptr) *read = 0;
  if (v.fail) return 0;
  if (!is_stdin(console) || fake.in_kind != stdin_kind::console) {
    return fail_with(ERROR_INVALID_HANDLE);
  }
  // After the last scripted line n stays 0 and the call succeeds, which means end of input.
  std::size_t n = 0;
  if (fake.console_index < fake.console.size()) {
    const std::string& line = fake.console[fake.console_index];
    // One call does not cross into the next line: a 10-byte line read 4 at a time arrives as 4, 4
    // and 2. An empty scripted line gives a zero-byte read and is then passed.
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
  // Console input is served by ReadConsoleA only; here it falls through to the invalid handle
  // error.
  if (is_stdin(file) && fake.in_kind != stdin_kind::console) {
    return read_stdin_stream(buffer, count, read, v.limit);
  }
  return fail_with(ERROR_INVALID_HANDLE);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void*) {
  verdict v = enter(op::WriteFile);
  if (written != nullptr) *written = 0;
  if (v.fail) return 0;
  // A short write succeeds and reports the smaller count: 10 bytes under a limit of 3 store 3, and
  // the caller has to notice.
  count = clamp_count(count, v.limit);
  if (open_file* f = file_of(file)) return write_file(*f, buffer, count, written);
  std::string* sink = nullptr;
  // A stream set to null leaves no sink, so a write to its fixed handle value fails as well.
  if (file == std_output && !fake.null_out) sink = &fake.out;
  if (file == std_error && !fake.null_err) sink = &fake.err;
  if (sink == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  sink->append(static_cast<const char*>(buffer), count);
  *written = count;
  return 1;
}

BOOL AllocConsole() {
  // No state changes; the call exists to be counted and to fail on command.
  if (enter(op::AllocConsole).fail) return 0;
  return 1;
}

}  // namespace ops

void set_stdin(stdin_kind kind, const std::string& bytes, std::vector<std::size_t> chunks) {
  // With a fill length of 0 and no tail, the head is the whole input.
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
  // Both positions restart, so new input is delivered from its first byte and first chunk.
  fake.chunk_index = 0;
  fake.consumed = 0;
}

// Does not select the console as input or restart the consumed count; set_stdin does both.
void set_console_lines(std::vector<std::string> lines) {
  fake.console = std::move(lines);
  fake.console_index = 0;
  fake.console_offset = 0;
}

std::size_t stdin_consumed() {
  // For file input this follows seeks too, so it is the current position and not a running total
  // of bytes read.
  return fake.consumed;
}

std::string stdout_bytes() {
  return fake.out;
}

std::string stderr_bytes() {
  return fake.err;
}

void set_std_handle_null(DWORD which) {
  // Closing replaces the kind of input, so a later set_stdin opens it again, while the two output
  // flags stay set until reset().
  if (which == STD_INPUT_HANDLE) fake.in_kind = stdin_kind::closed;
  if (which == STD_OUTPUT_HANDLE) fake.null_out = true;
  if (which == STD_ERROR_HANDLE) fake.null_err = true;
}

}  // namespace testos
