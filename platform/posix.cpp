// The POSIX backend: the Windows-shaped table over file descriptors, flock and the C library.
//
// A handle is the file descriptor plus one, so descriptor 0 never comes out as the null handle.
#include "platform/posix.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/coverage.h"

#if defined(__linux__)
#include <elf.h>
#include <link.h>
#else
#include <dlfcn.h>
#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif
#endif

namespace plat {

DWORD posix_last_error = ERROR_SUCCESS;
bool posix_signals_ready = false;
bool posix_std_closed[3] = {};

namespace {

constexpr DWORD error_mod_not_found = 126;

// Stands for the main program wherever a module handle is asked for.
const char main_module_token = 0;
// The one process heap; HeapAlloc and HeapFree accept it (and anything else) unchanged.
const char process_heap_token = 0;

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1);
}

// The descriptor behind a handle, or -1 for the null and the invalid handle.
int fd_of(HANDLE handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == 0 || handle == INVALID_HANDLE_VALUE || value - 1 > INT_MAX) return -1;
  return static_cast<int>(value - 1);
}

BOOL fail(DWORD error) {
  posix_last_error = error;
  return 0;
}

// What the backend already knows of a descriptor whose life it follows: the standard ones,
// and those CreateFileA opened until CloseHandle closes them. A descriptor's kind of file
// never changes while it is open, so it is asked of the system once.
struct descriptor_facts {
  mode_t kind = 0;          // the S_IFMT bits; 0 while not yet known
  bool opened = false;      // opened by CreateFileA
  bool locked = false;      // holds the lock that stands for its share mode
  bool size_known = false;  // `size` is the file's size: it is held without sharing, and
                            // nothing was written or cut through it since it was measured
  std::uint64_t size = 0;
  dev_t device = 0;  // the file, for DeleteFileA, when opened
  ino_t inode = 0;
};
constexpr int followed_descriptors = 64;
descriptor_facts descriptors[followed_descriptors];
// CreateFileA opened a descriptor beyond those followed: its lock is not known here.
bool unfollowed_opens = false;

// The facts of a descriptor whose life the backend follows, or null.
descriptor_facts* facts_of(int fd) {
  if (fd < 0 || fd >= followed_descriptors) return nullptr;
  if (fd > STDERR_FILENO && !descriptors[fd].opened) return nullptr;
  return &descriptors[fd];
}

// The descriptor's kind of file, asked of the system only when not known; 0 when it fails.
mode_t kind_of(int fd) {
  descriptor_facts* facts = facts_of(fd);
  if (facts != nullptr && facts->kind != 0) return facts->kind;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  if (facts != nullptr) facts->kind = st.st_mode & S_IFMT;
  return st.st_mode & S_IFMT;
}

// Bytes written or the end moved: the size must be asked again.
void size_changed(int fd) {
  if (descriptor_facts* facts = facts_of(fd)) facts->size_known = false;
}

BOOL fail_errno() {
  return fail(windows_error(errno));
}

// Waits until a non-blocking descriptor is ready, so a read or write can be retried.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// One read(), retried when interrupted or when the descriptor is non-blocking.
ssize_t read_some(int fd, void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN)) continue;
    return -1;
  }
}

// Copies text into a caller's buffer of cap bytes, truncated and NUL-terminated.
DWORD copy_out(const char* text, std::size_t length, char* buffer, DWORD cap) {
  if (buffer == nullptr || cap == 0) return 0;
  std::size_t n = std::min<std::size_t>(length, cap - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<DWORD>(n);
}

void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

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
    // The lower descriptors are all open by now, so the new one gets this number.
    int held = ::open("/dev/null", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (held == fd) {
      posix_std_closed[fd] = true;
    } else if (held >= 0) {
      ::close(held);
    }
  }
}

// A file-size limit must show as a short write and a closed output pipe as a failed write,
// as on Windows, never as a killed process.
void ready_signals() {
  if (posix_signals_ready) return;
  ignore_signal(SIGXFSZ);
  ignore_signal(SIGPIPE);
  hold_closed_std_descriptors();
  posix_signals_ready = true;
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

DWORD GetFileType(HANDLE file) {
  const mode_t kind = kind_of(fd_of(file));
  if (kind == 0) {
    fail(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  if (S_ISCHR(kind)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(kind) || S_ISSOCK(kind)) return FILE_TYPE_PIPE;
  if (S_ISREG(kind) || S_ISBLK(kind)) return FILE_TYPE_DISK;
  return FILE_TYPE_UNKNOWN;
}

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

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  if (read != nullptr) *read = 0;
  int fd = fd_of(file);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  ssize_t n = read_some(fd, buffer, count);
  if (n < 0) return fail_errno();
  *read = static_cast<DWORD>(n);
  return 1;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void*) {
  if (written != nullptr) *written = 0;
  int fd = fd_of(file);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  size_changed(fd);
  const char* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT)) continue;
    // Nothing more goes: a partial write is a success with the count, as on Windows.
    if (done > 0) break;
    return n < 0 ? fail_errno() : fail(ERROR_GEN_FAILURE);
  }
  *written = done;
  // A file whose last name is gone (its folder removed under the run) keeps taking bytes that
  // no one can ever read: that write has failed. Only a regular file is asked.
  descriptor_facts* facts = facts_of(fd);
  if (facts != nullptr && facts->kind != 0 && !S_ISREG(facts->kind)) return 1;
  struct stat st;
  if (::fstat(fd, &st) != 0) return 1;
  if (facts != nullptr) facts->kind = st.st_mode & S_IFMT;
  if (S_ISREG(st.st_mode) && st.st_nlink == 0) return fail(ERROR_FILE_NOT_FOUND);
  return 1;
}

// Opens name with the given flags, reporting whether this call created the file. A file is
// made only with O_EXCL, so a name that exists by then (a link included) is never written
// through by the creating open.
int open_file(const char* name, int flags, DWORD disposition, bool* created) {
  constexpr int make = O_CREAT | O_EXCL | O_NOFOLLOW;
  *created = false;
  if (disposition == CREATE_NEW) {
    int fd = ::open(name, flags | make, 0666);
    *created = fd >= 0;
    return fd;
  }
  if (disposition != OPEN_ALWAYS && disposition != CREATE_ALWAYS) return ::open(name, flags);
  // Try the existing file first, so that a file made here can be told from one found here.
  for (;;) {
    int fd = ::open(name, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(name, flags | make, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
}

// Undoes an open that cannot be completed: closes it and removes a file it made itself.
HANDLE abandon_open(int fd, const char* name, bool created, DWORD error) {
  ::close(fd);
  if (created) ::unlink(name);
  fail(error);
  return INVALID_HANDLE_VALUE;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void*, DWORD disposition, DWORD,
                   HANDLE) {
  if (DWORD error = create_file_argument_error(name, access, disposition)) {
    fail(error);
    return INVALID_HANDLE_VALUE;
  }
  bool reading = access & GENERIC_READ;
  bool writing = access & GENERIC_WRITE;
  int flags = writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  // The open itself must never wait (for a FIFO's other end, a serial line's carrier); what
  // it found is checked below before anything else is done with it.
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

  bool created = false;
  int fd = open_file(name, flags, disposition, &created);
  if (fd < 0) {
    fail_errno();
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) return abandon_open(fd, name, created, windows_error(errno));
  // A name in a folder is a file or a device to Windows: a folder, FIFO, socket or block
  // device opens as nothing the program can use, and is refused as access denied.
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    return abandon_open(fd, name, created, ERROR_ACCESS_DENIED);
  }
  // Reads and writes of a regular file never wait, whatever the flag says; a device's must
  // be able to. The status flags are those the open was given.
  if (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return abandon_open(fd, name, created, windows_error(errno));
  }

  // The lock stands for the share mode and lasts as long as the descriptor. A file system
  // without locks still opens; only a lock held by another open is a sharing violation.
  int lock = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) ? LOCK_SH : LOCK_EX;
  int r;
  do {
    r = ::flock(fd, lock | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EWOULDBLOCK) {
    return abandon_open(fd, name, created, ERROR_SHARING_VIOLATION);
  }

  // Emptying waits for the lock, so a refused open never damages a file in use.
  bool empty_it = !created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (empty_it && S_ISREG(st.st_mode)) {
    int t = writing ? ::ftruncate(fd, 0) : ::truncate(name, 0);
    if (t != 0) return abandon_open(fd, name, false, windows_error(errno));
    st.st_size = 0;
  }

  if (fd >= followed_descriptors) {
    unfollowed_opens = true;
  } else {
    descriptor_facts& facts = descriptors[fd];
    facts = descriptor_facts{};
    facts.kind = st.st_mode & S_IFMT;
    facts.opened = true;
    facts.locked = r == 0;
    // Held without sharing, the file changes size only through this handle.
    facts.size_known = r == 0 && lock == LOCK_EX && S_ISREG(st.st_mode);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
  }
  return handle_of(fd);
}

BOOL CloseHandle(HANDLE object) {
  int fd = fd_of(object);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  // The descriptor is gone whatever close says (after EINTR too, so it is never closed again:
  // that could hit another one), and what was known of it with it.
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  const int close_error = errno;
  if (fd < followed_descriptors) descriptors[fd] = descriptor_facts{};
  if (!closed) return fail(windows_error(close_error));
  // A standard descriptor closed here has no handle any more: a file opened later may take
  // its number.
  if (fd <= STDERR_FILENO) posix_std_closed[fd] = true;
  return 1;
}

// Whether a handle this process opened holds a lock on the file: the lock a deletion would
// otherwise be refused by.
bool held_here(const struct stat& st) {
  for (const descriptor_facts& facts : descriptors) {
    if (facts.opened && facts.locked && facts.device == st.st_dev && facts.inode == st.st_ino)
      return true;
  }
  return false;
}

BOOL DeleteFileA(const char* name) {
  if (name == nullptr || *name == '\0') return fail(ERROR_PATH_NOT_FOUND);
  struct stat st;
  if (::lstat(name, &st) != 0) return fail_errno();
  // A file that grants no one writing stands for one with the read-only attribute, which
  // Windows refuses to delete; this holds for root too. A link has no attribute of its own.
  if (!S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0) {
    return fail(ERROR_ACCESS_DENIED);
  }
  // A file held open through CreateFileA carries a lock; like Windows, refuse to delete it
  // then, rather than pull the file from under the other open. Only the name itself is
  // looked at (never a link's target). The handles of this process say whether one holds
  // the file; only when one of them is not followed is the file opened to try its lock.
  if (S_ISREG(st.st_mode) && held_here(st)) return fail(ERROR_SHARING_VIOLATION);
  int fd = -1;
  if (S_ISREG(st.st_mode) && unfollowed_opens) {
    fd = ::open(name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    // A file whose lock cannot be tried may be held: it is kept.
    if (fd < 0) return fail_errno();
    struct stat held;
    bool regular = fd >= 0 && ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    if (regular && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
      ::close(fd);
      return fail(ERROR_SHARING_VIOLATION);
    }
  }
  int r = ::unlink(name);
  int unlink_error = errno;
  if (fd >= 0) ::close(fd);
  if (r != 0) return fail(windows_error(unlink_error));
  return 1;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  const int fd = fd_of(file);
  descriptor_facts* facts = facts_of(fd);
  std::uint64_t size = 0;
  if (facts != nullptr && facts->size_known) {
    size = facts->size;
  } else {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      fail(ERROR_INVALID_HANDLE);
      return INVALID_FILE_SIZE;
    }
    size = static_cast<std::uint64_t>(st.st_size);
  }
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  int fd = fd_of(file);
  const mode_t kind = kind_of(fd);
  if (kind == 0) {
    fail(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Pipes and terminals have no position (some systems would let lseek pretend otherwise).
  if (S_ISFIFO(kind) || S_ISSOCK(kind) || (S_ISCHR(kind) && ::isatty(fd))) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  if (method > FILE_END) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value.
  std::int64_t move = distance;
  if (high != nullptr) {
    move = static_cast<std::int64_t>((std::uint64_t{static_cast<DWORD>(*high)} << 32) |
                                     static_cast<DWORD>(distance));
  }
  off_t pos = ::lseek(fd, static_cast<off_t>(move), whence);
  if (pos < 0) {
    fail_errno();
    return INVALID_SET_FILE_POINTER;
  }
  auto at = static_cast<std::uint64_t>(pos);
  if (high != nullptr) *high = static_cast<LONG>(at >> 32);
  return static_cast<DWORD>(at);
}

BOOL SetEndOfFile(HANDLE file) {
  int fd = fd_of(file);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  size_changed(fd);
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) return fail_errno();
  return 1;
}

DWORD GetLastError() {
  return posix_last_error;
}

// A console program always has its console.
BOOL AllocConsole() {
  return 1;
}

// The signals that stand for the console control events: Ctrl-C, the terminal's hang-up (the
// console window closed) and a request to end (the system shutting down).
struct interruption {
  int number;
  DWORD event;
};
constexpr interruption interruptions[] = {
    {SIGINT, CTRL_C_EVENT},
    {SIGHUP, CTRL_CLOSE_EVENT},
    {SIGTERM, CTRL_SHUTDOWN_EVENT},
};

std::atomic<PHANDLER_ROUTINE> ctrl_routine{nullptr};
static_assert(std::atomic<PHANDLER_ROUTINE>::is_always_lock_free);

// Runs the control routine for an interruption signal. Unless the routine handled the event,
// the signal then takes its own action, so that whoever waits for the process sees it end by
// that signal. Only async-signal-safe calls are made here.
void on_interruption(int number) {
  const int saved_errno = errno;
  DWORD event = CTRL_C_EVENT;
  for (const interruption& i : interruptions) {
    if (i.number == number) event = i.event;
  }
  PHANDLER_ROUTINE routine = ctrl_routine.load();
  if (routine != nullptr && routine(event)) {
    errno = saved_errno;
    return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  flush_coverage();
  ::raise(number);
  errno = saved_errno;
}

// One routine at a time: adding replaces the one held. A signal the process was started with
// ignored (nohup, a background job) stays ignored, as it would without the routine.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (routine == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (!add) {
    if (ctrl_routine.load() != routine) return fail(ERROR_INVALID_PARAMETER);
    ctrl_routine.store(nullptr);
    return 1;
  }
  PHANDLER_ROUTINE const previous = ctrl_routine.load();
  ctrl_routine.store(routine);
  struct sigaction action {};
  action.sa_handler = on_interruption;
  // One interruption is handled at a time; interrupted calls go on if the routine returns.
  sigemptyset(&action.sa_mask);
  for (const interruption& i : interruptions)
    sigaddset(&action.sa_mask, i.number);
  action.sa_flags = SA_RESTART;
  // A registration that fails leaves every signal and the routine as they were.
  struct sigaction before[std::size(interruptions)] = {};
  std::size_t installed = 0;
  for (; installed < std::size(interruptions); ++installed) {
    const int number = interruptions[installed].number;
    if (::sigaction(number, nullptr, &before[installed]) != 0) break;
    if (before[installed].sa_handler == SIG_IGN) continue;
    if (::sigaction(number, &action, nullptr) != 0) break;
  }
  if (installed == std::size(interruptions)) return 1;
  const int error = errno;
  for (std::size_t i = 0; i < installed; ++i)
    ::sigaction(interruptions[i].number, &before[i], nullptr);
  ctrl_routine.store(previous);
  return fail(windows_error(error));
}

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
[[noreturn]] void ExitProcess(UINT code) {
  flush_coverage();
  std::_Exit(static_cast<int>(code));
}

HMODULE GetModuleHandleA(const char* name) {
  if (name == nullptr) return const_cast<void*>(static_cast<const void*>(&main_module_token));
  fail(error_mod_not_found);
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
  return copy_out(path, length, buffer, size);
}

std::uint16_t CaptureStackBackTrace(DWORD skip, DWORD count, void** frames, DWORD* hash) {
  return back_trace(skip + 1, count, frames, hash);
}

#if defined(__linux__)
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
  copy_out(info.dli_sname, std::strlen(info.dli_sname), name, cap);
  if (start != nullptr) *start = info.dli_saddr;
  // No size is known: the symbol below is taken as the holder.
  return public_name_exact;
}
#endif

}  // namespace

DWORD windows_error(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

const os_table& posix_os() {
  static const os_table table = {.backend_name = "posix", PLAT_OS_CALLS(PLAT_OS_FILL)};
  ready_signals();
  return table;
}

}  // namespace plat
