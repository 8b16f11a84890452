// The POSIX backend's standard streams and console: the standard handles, the standard
// descriptors that start closed, and the console read of one typed line at a time.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/posix_internal.h"

namespace plat::posix {

// A standard descriptor the parent left closed must stay without a handle: otherwise the
// first file the program opens takes its number and is read or written as that stream. One
// poll tells which of the three are closed.
void hold_closed_std_descriptors() {
  pollfd standard[3] = {{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}};
  int r;
  do {
    r = ::poll(standard, 3, 0);
  } while (r < 0 && errno == EINTR);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    const bool closed =
        r >= 0 ? (standard[fd].revents & POLLNVAL) != 0 : ::fcntl(fd, F_GETFD) == -1;
    if (!closed) continue;
    // The stream has no handle, whether or not its number can be held: a file opened later
    // that takes the number is never read or written as that stream.
    posix_std_closed[fd] = true;
    // The lower descriptors are all open by now, so the new one gets this number. Without
    // /dev/null (a bare chroot or mount namespace) the root folder holds it.
    int held = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (held >= 0 && held != fd) ::close(held);
  }
}

HANDLE GetStdHandle(DWORD which) {
  int fd;
  switch (which) {
    case STD_INPUT_HANDLE:
      fd = STDIN_FILENO;
      break;
    case STD_OUTPUT_HANDLE:
      fd = STDOUT_FILENO;
      break;
    case STD_ERROR_HANDLE:
      fd = STDERR_FILENO;
      break;
    default:
      fail(ERROR_INVALID_HANDLE);
      return INVALID_HANDLE_VALUE;
  }
  // A standard descriptor the parent left closed, or one closed since, has no handle.
  if (posix_std_closed[fd]) return nullptr;
  return handle_of(fd);
}

namespace {

// Bytes a terminal delivered beyond the line a console read returned, for the next console
// read. A terminal without line editing (or a program driving a pseudo-terminal) can deliver
// several lines at once; a console read still returns one. There is one console, so the bytes
// are kept for one descriptor; a read of another drops them.
struct console_input {
  int fd = -1;
  std::size_t start = 0;  // next byte to deliver
  std::size_t end = 0;    // end of the bytes held
  bool owe_lf = false;    // a line's CR went out; its LF is still owed
  char bytes[4096];
};
console_input console_held;

}  // namespace

void reset_posix_console() {
  console_held = {};
}

BOOL ReadConsoleA(HANDLE console, void* buffer, DWORD count, DWORD* read, void*) {
  if (read != nullptr) *read = 0;
  int fd = fd_of(console);
  // Only a character device can be a terminal; the others need not be asked.
  const descriptor_facts* facts = facts_of(fd);
  const bool not_device = facts != nullptr && facts->kind != 0 && !S_ISCHR(facts->kind);
  if (fd < 0 || not_device || !::isatty(fd)) return fail(ERROR_INVALID_HANDLE);
  if (count == 0) return 1;
  console_input& in = console_held;
  char* out = static_cast<char*>(buffer);
  if (in.fd != fd) {
    in.fd = fd;
    in.start = in.end = 0;
    in.owe_lf = false;
  }
  if (in.owe_lf) {
    in.owe_lf = false;
    out[0] = '\n';
    *read = 1;
    return 1;
  }
  if (in.start == in.end) {
    ssize_t n = read_some(fd, in.bytes, sizeof in.bytes);
    if (n < 0) return fail_errno();
    in.start = 0;
    in.end = static_cast<std::size_t>(n);
    if (n == 0) return 1;  // end of input (Ctrl-D at the start of a line)
  }
  // One line, its LF delivered as CR LF; or, without an LF among the bytes held (a line
  // longer than they are, or one ended by Ctrl-D), what there is.
  const char* from = in.bytes + in.start;
  std::size_t held = in.end - in.start;
  const void* lf = std::memchr(from, '\n', held);
  std::size_t text =
      lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - from) : held;
  std::size_t n = std::min<std::size_t>(text, count);
  std::memcpy(out, from, n);
  in.start += n;
  if (lf != nullptr && n == text && n < count) {
    out[n++] = '\r';
    in.start += 1;  // the LF
    if (n < count) {
      out[n++] = '\n';
    } else {
      in.owe_lf = true;
    }
  }
  *read = static_cast<DWORD>(n);
  return 1;
}

// A console program always has its console.
BOOL AllocConsole() {
  return 1;
}

}  // namespace plat::posix
