// The POSIX backend against real files, pipes, terminals and child processes.
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <link.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "pass/statements.h"
#include "platform/platform.h"
#include "platform/posix.h"
#include "tests/support/e2e.h"
#include "tests/support/output_unit.h"
#include "tests/support/refused_call.h"
#include "tests/support/runtime.h"
#include "units/heap.h"
#include "units/unit_table.h"

#if defined(__SANITIZE_ADDRESS__)
#define BOOKDECODE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BOOKDECODE_ASAN 1
#endif
#endif
#if defined(BOOKDECODE_ASAN)
// The sanitizer's count of the bytes its allocator holds (GCC installs no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

using namespace plat;

namespace {

constexpr DWORD rw = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD share_rw = FILE_SHARE_READ | FILE_SHARE_WRITE;

const os_table& px() {
  return posix_os();
}

HANDLE open(const std::string& name, DWORD access, DWORD share, DWORD disposition) {
  return px().CreateFileA(name.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1);
}

// Runs body in a forked child; returns its wait status. The child reports through its exit code.
template <class Body>
int in_child(Body body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

int child_exit_code(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A standard descriptor closed when the backend is set up has no handle, and no file opened
// later takes its number; one closed through CloseHandle has no handle from then on.
TEST(PosixOs, ClosedStandardDescriptorHasNoHandle) {
  temp_folder dir;
  const std::string name = dir.file("f");
  int status = in_child([&] {
    if (px().GetStdHandle(STD_INPUT_HANDLE) != handle_of(0)) return 1;  // fd 0 is not null
    // As a parent would leave it: closed before the backend is set up.
    close(STDIN_FILENO);
    reset_posix_os();
    if (px().GetStdHandle(STD_INPUT_HANDLE) != nullptr) return 2;
    HANDLE file = open(name, rw, 0, CREATE_NEW);
    if (file == INVALID_HANDLE_VALUE || file == handle_of(0)) return 3;
    if (px().GetStdHandle(STD_OUTPUT_HANDLE) != handle_of(1)) return 4;
    if (!px().CloseHandle(px().GetStdHandle(STD_ERROR_HANDLE))) return 5;
    if (px().GetStdHandle(STD_ERROR_HANDLE) != nullptr) return 6;
    if (px().GetStdHandle(STD_OUTPUT_HANDLE) != handle_of(1)) return 7;
    return 0;
  });
  EXPECT_EQ(child_exit_code(status), 0);
}

TEST(PosixOs, UnsharedOpenLocksOutOtherOpensHereAndInOtherProcesses) {
  temp_folder dir;
  std::string book = dir.file("book");
  dir.write("book", "contents");
  HANDLE held = open(book, rw, 0, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  EXPECT_EQ(open(book, GENERIC_READ, share_rw, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(px().GetLastError(), ERROR_SHARING_VIOLATION);
  // A refused replacement must not have emptied the file first.
  EXPECT_EQ(open(book, rw, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(px().GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(dir.read("book"), "contents");
  // Nor may the file be deleted from under its open.
  EXPECT_FALSE(px().DeleteFileA(book.c_str()));
  EXPECT_EQ(px().GetLastError(), ERROR_SHARING_VIOLATION);

  int status = in_child([&] {
    if (open(book, rw, 0, OPEN_EXISTING) != INVALID_HANDLE_VALUE) return 1;
    return static_cast<int>(px().GetLastError());
  });
  EXPECT_EQ(child_exit_code(status), static_cast<int>(ERROR_SHARING_VIOLATION));

  EXPECT_TRUE(px().CloseHandle(held));
  HANDLE again = open(book, rw, 0, CREATE_ALWAYS);
  ASSERT_NE(again, INVALID_HANDLE_VALUE);
  EXPECT_EQ(px().GetFileSize(again, nullptr), 0u);  // emptied once the lock was had
  EXPECT_TRUE(px().CloseHandle(again));

  HANDLE first = open(book, GENERIC_READ, share_rw, OPEN_EXISTING);
  HANDLE second = open(book, rw, share_rw, OPEN_EXISTING);
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);  // shared opens coexist
  px().CloseHandle(first);
  px().CloseHandle(second);
}

// A file held by a handle beyond those the backend follows is found held by trying its lock;
// when no descriptor is left to try it with, the file is kept rather than deleted unseen.
TEST(PosixOs, AHeldFileWhoseLockCannotBeTriedIsNotDeleted) {
  temp_folder dir;
  const std::string book = dir.file("book");
  dir.write("book", "contents");
  int status = in_child([&] {
    // Push the next descriptors past the followed ones.
    while (::open("/dev/null", O_RDONLY) < 70) {
    }
    HANDLE held = open(book, rw, 0, OPEN_EXISTING);
    if (held == INVALID_HANDLE_VALUE) return 1;
    if (px().DeleteFileA(book.c_str())) return 2;
    if (px().GetLastError() != ERROR_SHARING_VIOLATION) return 3;
    // Every descriptor in use: the lock cannot be tried.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 4;
    limit.rlim_cur = 80;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 5;
    while (::open("/dev/null", O_RDONLY) >= 0) {
    }
    if (px().DeleteFileA(book.c_str())) return 6;
    return ::access(book.c_str(), F_OK) == 0 ? 0 : 7;
  });
  EXPECT_EQ(child_exit_code(status), 0);
}

TEST(PosixOs, OpenFailuresMapToWindowsErrors) {
  temp_folder dir;
  dir.write("plain", "x");
  mkdir(dir.file("sub").c_str(), 0777);
  struct row {
    std::string name;
    DWORD access, disposition, error;
  };
  const row rows[] = {
      {dir.file("missing"), rw, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {dir.file("plain"), rw, CREATE_NEW, ERROR_FILE_EXISTS},
      {dir.file("sub"), rw, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.file("sub"), GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {dir.file(std::string(300, 'n')), rw, OPEN_ALWAYS, ERROR_FILENAME_EXCED_RANGE},
      {dir.file("plain/inner"), rw, OPEN_ALWAYS, ERROR_PATH_NOT_FOUND},
  };
  for (const row& r : rows) {
    EXPECT_EQ(open(r.name, r.access, 0, r.disposition), INVALID_HANDLE_VALUE) << r.name;
    EXPECT_EQ(px().GetLastError(), r.error) << r.name;
  }
  EXPECT_FALSE(dir.exists("missing"));
  EXPECT_FALSE(px().DeleteFileA(dir.file("sub").c_str()));
  EXPECT_EQ(px().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(px().DeleteFileA(dir.file("missing").c_str()));
  EXPECT_EQ(px().GetLastError(), ERROR_FILE_NOT_FOUND);
}

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

// Runs body in a child as the user nobody when the tests run as root, as this user otherwise;
// the child's exit code (100: the user could not be changed), -1 when it did not exit. The
// child starts in `folder`, entered before the user is changed, so that the body reaches its
// files by their relative names even where nobody may not pass on the way to it (a TMPDIR of
// mode 0700).
template <class Body>
int as_nobody(const temp_folder& folder, Body body) {
  return child_exit_code(in_child([&] {
    if (::chdir(folder.path.c_str()) != 0) return 101;
    if (::getuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(nogroup) != 0 || ::setuid(nobody) != 0)) {
      return 100;
    }
    return body();
  }));
}

// An open asks the system for the access it is given and no more: a file the user may only
// write opens for writing, one the user may only read (root's, for nobody) opens for reading;
// asking for both is refused as access denied.
TEST(PosixOs, AnOpenAsksOnlyForTheAccessItIsGiven) {
  temp_folder dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  dir.write("write-only", "");
  dir.write("read-only", "abc");
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(dir.file("write-only").c_str(), nobody, nogroup), 0);
  }
  ASSERT_EQ(::chmod(dir.file("write-only").c_str(), 0200), 0);
  // Root's file with the usual mode is one nobody may read and not write.
  ASSERT_EQ(::chmod(dir.file("read-only").c_str(), ::getuid() == 0 ? 0644 : 0444), 0);
  struct row {
    const char* file;
    DWORD access;
    DWORD error;  // 0: the open succeeds
  };
  const row rows[] = {{"write-only", GENERIC_WRITE, 0},
                      {"write-only", rw, ERROR_ACCESS_DENIED},
                      {"read-only", GENERIC_READ, 0},
                      {"read-only", rw, ERROR_ACCESS_DENIED}};
  const int code = as_nobody(dir, [&] {
    for (int i = 0; i < static_cast<int>(std::size(rows)); ++i) {
      const row& r = rows[i];
      const HANDLE h = open(r.file, r.access, 0, OPEN_EXISTING);
      if ((h == INVALID_HANDLE_VALUE) != (r.error != 0)) return 10 + i;
      if (h == INVALID_HANDLE_VALUE && px().GetLastError() != r.error) return 20 + i;
      if (h != INVALID_HANDLE_VALUE && !px().CloseHandle(h)) return 30 + i;
    }
    return 0;
  });
  EXPECT_EQ(code, 0) << "10 + row: wrong outcome, 20 + row: wrong error";
  EXPECT_EQ(dir.read("read-only"), "abc");
}

// A device has no share mode: another process's flock on /dev/null, of either kind, refuses
// no open of it, shared or not.
TEST(PosixOs, AnotherProcesssLockOnADeviceRefusesNoOpen) {
  for (const int how : {LOCK_EX, LOCK_SH}) {
    SCOPED_TRACE(how == LOCK_EX ? "exclusive" : "shared");
    const int held = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A lock that another process holds already (a parallel case) serves as well.
    ASSERT_TRUE(::flock(held, how | LOCK_NB) == 0 || errno == EWOULDBLOCK);
    const int code = child_exit_code(in_child([&] {
      for (const DWORD share : {DWORD{0}, share_rw}) {
        HANDLE h = open("/dev/null", rw, share, OPEN_EXISTING);
        if (h == INVALID_HANDLE_VALUE) return 1;
        if (!px().CloseHandle(h)) return 2;
      }
      return 0;
    }));
    ::close(held);
    EXPECT_EQ(code, 0);
  }
}

// A folder on the way to a written file that loses its search bit shows nothing of the file's
// name: the write succeeds, and so does the closing, with every byte in the file.
TEST(PosixOs, AFolderThatCannotBeSearchedLosesNoWrite) {
  temp_folder dir;
  const std::string folder = dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  if (::getuid() == 0) {
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    ASSERT_EQ(::chown(folder.c_str(), nobody, nogroup), 0);
  }
  const int code = as_nobody(dir, [&] {
    HANDLE h = open("folder/written", rw, 0, CREATE_NEW);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    if (!px().WriteFile(h, "abc", 3, &written, nullptr)) return 2;
    if (::chmod("folder", 0600) != 0) return 3;
    const bool wrote = px().WriteFile(h, "def", 3, &written, nullptr) && written == 3;
    const bool closed = px().CloseHandle(h);
    if (::chmod("folder", 0700) != 0) return 4;
    return wrote ? closed ? 0 : 6 : 5;
  });
  EXPECT_EQ(code, 0) << "1: not made; 5: the write failed; 6: the closing failed";
  EXPECT_EQ(dir.read("folder/written"), "abcdef");
}

// Where no file can be made, every creating disposition fails at once with access denied and
// makes nothing: in a folder the user may not write, and on a file system mounted read-only
// (in a mount namespace of the test's own). A call that kept trying is stopped by an alarm.
TEST(PosixOs, CreatingWhereNoFileCanBeMadeFailsAtOnce) {
  temp_folder dir;
  ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
  const std::string fixed = dir.file("fixed");
  ASSERT_EQ(::mkdir(fixed.c_str(), 0555), 0);
  const std::string mounted = dir.file("mounted");
  ASSERT_EQ(::mkdir(mounted.c_str(), 0777), 0);
  constexpr int no_namespace = 77;
  auto try_creating = [](const std::string& folder) {
    ::alarm(static_cast<unsigned>(10 * slowdown()));
    int row = 0;
    for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
      ++row;
      const std::string name = folder + "/made" + std::to_string(disposition);
      if (open(name, rw, 0, disposition) != INVALID_HANDLE_VALUE) return 10 + row;
      if (px().GetLastError() != ERROR_ACCESS_DENIED) return 20 + row;
      if (::access(name.c_str(), F_OK) == 0) return 30 + row;
    }
    return 0;
  };
  EXPECT_EQ(as_nobody(dir, [&] { return try_creating("fixed"); }), 0)
      << "a folder the user may not write";
  const int code = child_exit_code(in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", mounted.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
      return no_namespace;
    }
    return try_creating(mounted);
  }));
  if (code == no_namespace) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(code, 0) << "a read-only file system";
}

// The bytes of the heap in use, as the allocator counts them; 0 where it cannot be told.
std::size_t heap_bytes_in_use() {
#if defined(BOOKDECODE_ASAN)
  return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
  return mallinfo2().uordblks;
#else
  return 0;
#endif
}

// Freed blocks go back to the heap: connections made and ended on a real file, one after
// another, need no more memory than the first did.
TEST(PosixOs, ConnectingAndClosingOverAndOverKeepsTheHeapBounded) {
  if (heap_bytes_in_use() == 0) GTEST_SKIP() << "the allocator does not tell its bytes in use";
  temp_folder dir;
  reset_runtime();
  use_os(&px());
  take_process_heap();
  set_default_buffer_size(8192);
  const std::string name = dir.file("loop.txt");
  auto connect_and_close = [&] {
    return connect_unit(2, name, "UNKNOWN") == 0 && close_statement(2, nullptr, 0) == 0;
  };
  ASSERT_TRUE(connect_and_close());
  const std::size_t before = heap_bytes_in_use();
  bool all = true;
  for (int i = 0; i < 2000 && all; ++i)
    all = connect_and_close();
  const std::size_t after = heap_bytes_in_use();
  reset_runtime();
  EXPECT_TRUE(all);
  EXPECT_LT(after, before + 256 * 1024);  // 2,000 records and buffers would be 17 MB
}

TEST(PosixOs, FileSizeLimitGivesShortWriteNotSignal) {
  temp_folder dir;
  std::string name = dir.file("big");
  int status = in_child([&] {
    const os_table& t = px();  // ignores SIGXFSZ before the first write
    rlimit limit{1000, 1000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
    HANDLE h = open(name, rw, 0, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return 11;
    std::string bytes(1500, 'z');
    DWORD written = 0;
    if (!t.WriteFile(h, bytes.data(), 1500, &written, nullptr)) return 12;
    if (written != 1000) return 13;
    // At the limit nothing more goes at all: that is a failure.
    if (t.WriteFile(h, bytes.data(), 10, &written, nullptr) || written != 0) return 14;
    return 0;
  });
  ASSERT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(child_exit_code(status), 0);
  EXPECT_EQ(dir.read("big").size(), 1000u);
}

TEST(PosixOs, EachKindOfDescriptorHasItsFileTypeAndOnlyATerminalAConsoleRead) {
  temp_folder dir;
  dir.write("plain", "x");
  int file = ::open(dir.file("plain").c_str(), O_RDONLY);
  int null_device = ::open("/dev/null", O_RDWR);
  int pipe_ends[2];
  int socket_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socket_ends), 0);
  struct row {
    int fd;
    DWORD type;
  };
  const row rows[] = {{file, FILE_TYPE_DISK},
                      {null_device, FILE_TYPE_CHAR},
                      {pipe_ends[0], FILE_TYPE_PIPE},
                      {socket_ends[0], FILE_TYPE_PIPE}};
  for (const row& r : rows) {
    EXPECT_EQ(px().GetFileType(handle_of(r.fd)), r.type) << r.fd;
    char buffer[8];
    DWORD got = 5;
    EXPECT_FALSE(px().ReadConsoleA(handle_of(r.fd), buffer, 8, &got, nullptr)) << r.fd;
    EXPECT_EQ(px().GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(got, 0u);
  }
  EXPECT_EQ(px().SetFilePointer(handle_of(pipe_ends[0]), 0, nullptr, FILE_BEGIN),
            INVALID_SET_FILE_POINTER);
  // A pipe no one reads any more takes no write, and ends no process (SIGPIPE is ignored).
  close(pipe_ends[0]);
  DWORD written = 5;
  EXPECT_FALSE(px().WriteFile(handle_of(pipe_ends[1]), "x", 1, &written, nullptr));
  EXPECT_EQ(px().GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(written, 0u);
  for (int fd : {file, null_device, pipe_ends[1], socket_ends[0], socket_ends[1]}) {
    close(fd);
  }
}

TEST(PosixOs, ConsoleReadOfATerminalEndsTheLineWithCrLf) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    GTEST_SKIP() << "no pseudo-terminal here";
  }
  int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(write(master, "ab\ncd\n", 6), 6);
  char buffer[8] = {};
  DWORD got = 0;
  ASSERT_TRUE(px().ReadConsoleA(handle_of(slave), buffer, 8, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "ab\r\n");  // one line per read
  ASSERT_TRUE(px().ReadConsoleA(handle_of(slave), buffer, 8, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "cd\r\n");
  EXPECT_EQ(px().GetFileType(handle_of(slave)), FILE_TYPE_CHAR);
  close(slave);
  close(master);
}

// There is one console: the bytes a terminal delivered beyond one line are kept for the
// descriptor they came from, and dropped when another descriptor is read as the console.
TEST(PosixOs, ConsoleBytesHeldForOneTerminalAreDroppedOnReadingAnother) {
  int masters[2];
  int slaves[2];
  for (int i = 0; i < 2; ++i) {
    masters[i] = posix_openpt(O_RDWR | O_NOCTTY);
    if (masters[i] < 0 || grantpt(masters[i]) != 0 || unlockpt(masters[i]) != 0) {
      GTEST_SKIP() << "no pseudo-terminal here";
    }
    slaves[i] = ::open(ptsname(masters[i]), O_RDWR | O_NOCTTY);
    ASSERT_GE(slaves[i], 0);
    // Without line editing, so that one read can deliver several lines.
    termios mode{};
    ASSERT_EQ(tcgetattr(slaves[i], &mode), 0);
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slaves[i], TCSANOW, &mode), 0);
  }
  auto console_read = [](int fd) {
    char buffer[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(px().ReadConsoleA(handle_of(fd), buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
  };
  ASSERT_EQ(write(masters[0], "ab\ncd\n", 6), 6);
  EXPECT_EQ(console_read(slaves[0]), "ab\r\n");  // "cd" is held
  ASSERT_EQ(write(masters[1], "xy\n", 3), 3);
  EXPECT_EQ(console_read(slaves[1]), "xy\r\n");
  ASSERT_EQ(write(masters[0], "ef\n", 3), 3);
  EXPECT_EQ(console_read(slaves[0]), "ef\r\n");  // the held "cd" went with the switch
  for (int i = 0; i < 2; ++i) {
    close(slaves[i]);
    close(masters[i]);
  }
}

TEST(PosixOs, AHandlePositionsReadsWritesAndCutsItsFile) {
  temp_folder dir;
  HANDLE h = open(dir.file("f"), rw, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(px().WriteFile(h, "abcdef", 6, &written, nullptr));
  EXPECT_EQ(written, 6u);
  EXPECT_EQ(px().SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  char buffer[8];
  DWORD got = 0;
  ASSERT_TRUE(px().ReadFile(h, buffer, 8, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "cdef");
  ASSERT_TRUE(px().ReadFile(h, buffer, 8, &got, nullptr));
  EXPECT_EQ(got, 0u);  // end of file is a success with no bytes
  EXPECT_EQ(px().SetFilePointer(h, -2, nullptr, FILE_END), 4u);
  EXPECT_TRUE(px().SetEndOfFile(h));
  DWORD high = 9;
  EXPECT_EQ(px().GetFileSize(h, &high), 4u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(px().SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  // The count of bytes moved may be left out.
  EXPECT_TRUE(px().WriteFile(h, "e", 1, nullptr, nullptr));
  EXPECT_EQ(px().SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  EXPECT_TRUE(px().ReadFile(h, buffer, 1, nullptr, nullptr));
  EXPECT_EQ(buffer[0], 'a');
  EXPECT_TRUE(px().CloseHandle(h));
  EXPECT_FALSE(px().CloseHandle(h));
  EXPECT_EQ(dir.read("f"), "abcde");
}

// Positions and sizes past 4 GiB carry their high word; a bad handle or move method fails
// with its error.
TEST(PosixOs, PositionsPast4GiBCarryTheirHighWordAndBadArgumentsFail) {
  temp_folder dir;
  HANDLE h = open(dir.file("sparse"), rw, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  struct row {
    LONG low, high;
    DWORD want_low;
  };
  const row rows[] = {{0, 1, 0u}, {5, 1, 5u}, {-1, 0, 0xFFFFFFFFu}};
  for (const row& r : rows) {
    LONG high = r.high;
    EXPECT_EQ(px().SetFilePointer(h, r.low, &high, FILE_BEGIN), r.want_low) << r.low;
    EXPECT_EQ(high, r.high) << r.low;
  }
  LONG high = 1;
  ASSERT_EQ(px().SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  ASSERT_TRUE(px().SetEndOfFile(h));
  DWORD size_high = 0;
  EXPECT_EQ(px().GetFileSize(h, &size_high), 5u);
  EXPECT_EQ(size_high, 1u);
  high = -1;  // with the low word: -5
  EXPECT_EQ(px().SetFilePointer(h, -5, &high, FILE_END), 0u);
  EXPECT_EQ(high, 1);

  EXPECT_EQ(px().SetFilePointer(h, 0, nullptr, 3), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(px().GetLastError(), ERROR_INVALID_PARAMETER);
  temp_folder other;
  HANDLE closed = open(other.file("gone"), rw, 0, CREATE_NEW);
  ASSERT_TRUE(px().CloseHandle(closed));
  EXPECT_EQ(px().SetFilePointer(closed, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(px().GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(px().GetFileSize(closed, nullptr), INVALID_FILE_SIZE);
  EXPECT_EQ(px().GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(px().CloseHandle(h));

  EXPECT_EQ(px().GetModuleHandleA("no such module"), nullptr);
  EXPECT_EQ(px().GetLastError(), 126u);  // ERROR_MOD_NOT_FOUND
}

// Every disposition that makes a file makes it read and write for all, less the umask.
TEST(PosixOs, ACreatedFileHasTheUsualModeLessTheUmask) {
  temp_folder dir;
  const mode_t before = ::umask(027);
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    const std::string name = dir.file("made" + std::to_string(disposition));
    HANDLE h = open(name, rw, 0, disposition);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << disposition;
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << disposition;
    EXPECT_TRUE(px().CloseHandle(h));
  }
  ::umask(before);
}

// A file held without sharing has the size it had when opened, plus what went through its
// handle: the size an OLD or APPEND connection sees.
TEST(PosixOs, AFileHeldWithoutSharingReportsItsSize) {
  temp_folder dir;
  dir.write("held", "12345");
  HANDLE h = open(dir.file("held"), rw, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(px().GetFileSize(h, nullptr), 5u);
  ASSERT_EQ(px().SetFilePointer(h, 0, nullptr, FILE_END), 5u);
  DWORD written = 0;
  ASSERT_TRUE(px().WriteFile(h, "678", 3, &written, nullptr));
  EXPECT_EQ(px().GetFileSize(h, nullptr), 8u);
  ASSERT_EQ(px().SetFilePointer(h, 2, nullptr, FILE_BEGIN), 2u);
  ASSERT_TRUE(px().SetEndOfFile(h));
  EXPECT_EQ(px().GetFileSize(h, nullptr), 2u);
  EXPECT_TRUE(px().CloseHandle(h));
}

// Held without sharing, a file changes only through its handle: its reads and writes keep
// what it wrote, and bytes another descriptor added behind its end are cut at its next write.
TEST(PosixOs, AFileHeldWithoutSharingKeepsOnlyWhatWentThroughItsHandle) {
  temp_folder dir;
  HANDLE h = open(dir.file("held"), rw, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  char buffer[8];
  ASSERT_TRUE(px().WriteFile(h, "abc", 3, &done, nullptr));
  ASSERT_EQ(px().SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(px().ReadFile(h, buffer, 3, &done, nullptr));
  ASSERT_TRUE(px().WriteFile(h, "de", 2, &done, nullptr));  // after the bytes read
  EXPECT_EQ(dir.read("held"), "abcde");
  const int other = ::open(dir.file("held").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::write(other, "zz", 2), 2);
  ::close(other);
  ASSERT_TRUE(px().WriteFile(h, "f", 1, &done, nullptr));
  EXPECT_EQ(dir.read("held"), "abcdef");
  EXPECT_EQ(px().GetFileSize(h, nullptr), 6u);
  EXPECT_TRUE(px().CloseHandle(h));
}

// A held file's offset is followed from 0, where the open leaves it: written without a seek,
// even one byte another process adds behind its end is cut at its next write.
TEST(PosixOs, AHeldFileWrittenWithoutASeekIsFollowedFromItsStart) {
  temp_folder dir;
  dir.write("held", "abc");
  HANDLE h = open(dir.file("held"), rw, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD done = 0;
  ASSERT_TRUE(px().WriteFile(h, "X", 1, &done, nullptr));
  const int other = ::open(dir.file("held").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::write(other, "z", 1), 1);
  ::close(other);
  ASSERT_TRUE(px().WriteFile(h, "Y", 1, &done, nullptr));
  EXPECT_EQ(dir.read("held"), "XYc");
  EXPECT_TRUE(px().CloseHandle(h));
}

// A device's descriptor is opened without waiting and then made to wait again; when that
// fails, the open fails with its error and the descriptor is closed.
TEST(PosixOs, ADeviceThatCannotBeMadeToWaitIsNotOpened) {
  constexpr int no_filter = 77;
  const int status = in_child([] {
    const int lowest = ::open("/dev/null", O_RDONLY);  // the number the next open takes
    ::close(lowest);
    bool refused = refuse_system_call(SYS_fcntl, 1, F_SETFL, ENOSPC);
#if defined(SYS_fcntl64)
    refused = refused && refuse_system_call(SYS_fcntl64, 1, F_SETFL, ENOSPC);
#endif
    if (!refused) return no_filter;
    if (open("/dev/null", rw, share_rw, OPEN_EXISTING) != INVALID_HANDLE_VALUE) return 1;
    if (px().GetLastError() != ERROR_DISK_FULL) return 2;
    const int next = ::open("/dev/null", O_RDONLY);
    if (next != lowest) return 3;  // the failed open's descriptor is still open
    return 0;
  });
  if (child_exit_code(status) == no_filter) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(child_exit_code(status), 0);
}

// A read that a signal interrupts goes on, also when the signal's handler was installed
// without SA_RESTART and the system hands the interruption back.
TEST(PosixOs, AReadInterruptedByASignalWithoutRestartGoesOn) {
#if defined(__i386__)
  if (*BOOKDECODE_EMULATOR != '\0')
    GTEST_SKIP() << "qemu-i386 aborts the program once one thread has signalled another";
#endif
  struct sigaction action {};
  struct sigaction before {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &before), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pthread_t reader = pthread_self();
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the read is waiting by now
    for (int i = 0; i < 5; ++i) {
      pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(::write(ends[1], "A", 1), 1);
  });
  char byte = 0;
  DWORD got = 0;
  EXPECT_TRUE(px().ReadFile(handle_of(ends[0]), &byte, 1, &got, nullptr));
  interrupter.join();
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(byte, 'A');
  ::close(ends[0]);
  ::close(ends[1]);
  ::sigaction(SIGUSR1, &before, nullptr);
}

// A name that is a link to nothing can be neither opened (the open follows the link) nor made
// (the creating open does not): an open that may do either refuses it as an existing name,
// and does not try for ever.
TEST(PosixOs, AnOpenOfALinkToNothingEndsRefused) {
  temp_folder dir;
  ASSERT_EQ(::symlink("nowhere", dir.file("link").c_str()), 0);
  for (DWORD disposition : {OPEN_ALWAYS, CREATE_ALWAYS}) {
    SCOPED_TRACE(disposition);
    int status = in_child([&] {
      ::alarm(static_cast<unsigned>(deadline_of(10).count()));
      if (open(dir.file("link"), rw, 0, disposition) != INVALID_HANDLE_VALUE) return 1;
      return px().GetLastError() == ERROR_FILE_EXISTS ? 0 : 2;
    });
    ASSERT_FALSE(WIFSIGNALED(status)) << "still trying after the deadline";
    EXPECT_EQ(child_exit_code(status), 0);
  }
  EXPECT_FALSE(dir.exists("nowhere"));
}

// Whether a traced call, stopped at its entry, is an open that creates: its flags hold
// O_CREAT and O_EXCL.
bool is_creating_open(const __ptrace_syscall_info& info) {
  constexpr std::uint64_t creating = O_CREAT | O_EXCL;
#if defined(SYS_open)
  if (info.entry.nr == SYS_open) return (info.entry.args[1] & creating) == creating;
#endif
  return info.entry.nr == SYS_openat && (info.entry.args[2] & creating) == creating;
}

// Another process makes the file between an open that finds no file and the creating open
// that follows it: the open tries again and opens that file as it stands, without emptying
// it. The child is traced call by call, and the file is made while its creating open is
// stopped at its entry.
TEST(PosixOs, AnOpenAlwaysTakesAFileMadeBetweenItsTwoOpens) {
  if (*BOOKDECODE_EMULATOR != '\0') GTEST_SKIP() << "ptrace would trace the emulator, not the open";
  temp_folder dir;
  const std::string name = dir.file("f");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    ::raise(SIGSTOP);
    // An open that never ends is ended by the alarm, which the tracer hands on.
    ::alarm(static_cast<unsigned>(deadline_of(10).count()));
    HANDLE h = open(name, GENERIC_READ, share_rw, OPEN_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) _exit(1);
    char got[8] = {};
    DWORD n = 0;
    _exit(px().ReadFile(h, got, sizeof got, &n, nullptr) && n == 4 &&
                  std::memcmp(got, "kept", 4) == 0
              ? 0
              : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  if (!WIFSTOPPED(status)) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125)
      GTEST_SKIP() << "ptrace is not permitted here";
    FAIL() << "the child did not stop";
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  bool made = false;
  int pass_on = 0;
  while (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) == 0 &&
         ::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    pass_on = WSTOPSIG(status) == (SIGTRAP | 0x80) ? 0 : WSTOPSIG(status);
    if (pass_on == SIGSTOP) pass_on = 0;
    __ptrace_syscall_info info{};
    if (pass_on != 0 || made || ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0 ||
        info.op != PTRACE_SYSCALL_INFO_ENTRY || !is_creating_open(info)) {
      continue;
    }
    dir.write("f", "kept");
    made = true;
  }
  EXPECT_TRUE(made) << "no creating open was seen";
  EXPECT_EQ(child_exit_code(status), 0) << "1: the open failed; 2: the file was not read whole";
}

// A file held without sharing is followed whatever its descriptor's number (a parent may
// leave dozens open): its size is the one measured at its open, bytes another descriptor adds
// behind it are cut after its next write, and a write after its name is taken fails.
TEST(PosixOs, EveryDescriptorNumberIsFollowed) {
  temp_folder dir;
  for (const int number : {63, 64, 65, 300}) {
    SCOPED_TRACE(number);
    const std::string name = dir.file("at" + std::to_string(number));
    dir.write("at" + std::to_string(number), "abc");
    int status = in_child([&] {
      // Descriptors 3 up to `number` taken and `number` free, whatever the parent left open.
      const int spare = ::open("/dev/null", O_RDONLY);
      if (spare < 0) return 1;
      for (int fd = 3; fd < number; ++fd)
        if (fd != spare && ::dup2(spare, fd) != fd) return 2;
      ::close(number);
      HANDLE h = open(name, rw, 0, OPEN_EXISTING);
      if (h != handle_of(number)) return 3;
      int other = ::open(name.c_str(), O_WRONLY | O_APPEND);
      if (other < 0 || ::write(other, "de", 2) != 2) return 4;
      ::close(other);
      if (px().GetFileSize(h, nullptr) != 3u) return 5;
      DWORD written = 0;
      if (px().SetFilePointer(h, 3, nullptr, FILE_BEGIN) != 3u) return 6;
      if (!px().WriteFile(h, "f", 1, &written, nullptr) || written != 1) return 7;
      if (::rename(name.c_str(), (name + ".moved").c_str()) != 0) return 8;
      if (px().WriteFile(h, "g", 1, &written, nullptr)) return 9;
      if (px().GetLastError() != ERROR_FILE_NOT_FOUND) return 10;
      if (!px().CloseHandle(h)) return 11;
      return 0;
    });
    EXPECT_EQ(child_exit_code(status), 0);
    EXPECT_EQ(dir.read("at" + std::to_string(number) + ".moved"), "abcfg");
  }
}

TEST(PosixOs, EnvironmentVariableFollowsTheWindowsContract) {
  ASSERT_EQ(setenv("BOOKDECODE_POSIX_TEST", "abc", 1), 0);
  char buffer[8] = "zzzzzzz";
  EXPECT_EQ(px().GetEnvironmentVariableA("BOOKDECODE_POSIX_TEST", buffer, 3), 4u);
  EXPECT_STREQ(buffer, "zzzzzzz");  // too small: nothing copied
  EXPECT_EQ(px().GetEnvironmentVariableA("BOOKDECODE_POSIX_TEST", buffer, 4), 3u);
  EXPECT_STREQ(buffer, "abc");
  unsetenv("BOOKDECODE_POSIX_TEST");
  EXPECT_EQ(px().GetEnvironmentVariableA("BOOKDECODE_POSIX_TEST", buffer, 8), 0u);
  EXPECT_EQ(px().GetLastError(), ERROR_ENVVAR_NOT_FOUND);
}

[[gnu::noinline]] std::uint16_t capture(DWORD skip, void** frames) {
  return px().CaptureStackBackTrace(skip, 4, frames, nullptr);
}

void not_exported() {}

// A call chain `depth` calls deep, captured at its end 64 return addresses at most.
[[gnu::noinline]] std::uint16_t capture_deep(int depth, void** frames) {
  if (depth == 0) return px().CaptureStackBackTrace(0, 64, frames, nullptr);
  const std::uint16_t n = capture_deep(depth - 1, frames);
  __asm__ volatile("" ::: "memory");  // the call is not the last step: no tail call
  return n;
}

// The first byte of the test program's image, its ELF header: no symbol lies at or below it,
// wherever the linker has put the program's code and whatever the program exports.
const void* image_start() {
  const void* start = nullptr;
  auto first_segment = [](dl_phdr_info* info, std::size_t, void* data) {
    for (int i = 0; i < info->dlpi_phnum; ++i) {
      if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
      *static_cast<const void**>(data) =
          reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
      break;
    }
    return 1;  // the first object listed is the program
  };
  dl_iterate_phdr(first_segment, &start);
  return start;
}

// A chain deeper than 63 calls gives 64 return addresses: the capture's caller, then its
// callers, every one a return into the same call of the chain.
TEST(PosixOs, ACaptureOfADeepChainGives64ReturnAddresses) {
  void* frames[65] = {};
  ASSERT_EQ(capture_deep(100, frames), 64);
  for (int i = 2; i < 64; ++i)
    EXPECT_EQ(frames[i], frames[1]) << i;
  EXPECT_EQ(frames[64], nullptr);
}

TEST(PosixOs, TracebackSupportNamesDynamicSymbols) {
  void* frames[2][4] = {};
  for (DWORD skip = 0; skip < 2; ++skip)
    ASSERT_EQ(capture(skip, frames[skip]), 4);
  // Skipping drops exactly one frame. The chains are compared past this test's own frame:
  // the compiler may unroll the loop above into two calls, which return to two addresses.
  EXPECT_EQ(frames[1][2], frames[0][3]);
  EXPECT_EQ(frames[1][1], frames[0][2]);

  HMODULE self = px().GetModuleHandleA(nullptr);
  ASSERT_NE(self, nullptr);
  auto code = reinterpret_cast<std::uintptr_t>(px().ModuleCodeStart(self));
  auto own = reinterpret_cast<std::uintptr_t>(&not_exported);
  EXPECT_NE(code, 0u);
  EXPECT_LE(code, own);

  // A libc function nothing here refers to, so its address is its own, not a stub's.
  void* entry = dlsym(RTLD_DEFAULT, "strverscmp");
  ASSERT_NE(entry, nullptr);
  auto* heap = new int(0);
  struct row {
    const void* address;
    int result;
  };
  const row rows[] = {
      {entry, public_name_exact},
      {static_cast<char*>(entry) + 1, public_name_exact},
      {image_start(), public_name_none},
      {heap, public_name_unreadable},
  };
  for (const row& r : rows) {
    char name[64] = {};
    const void* start = nullptr;
    EXPECT_EQ(px().ModulePublicName(self, r.address, name, sizeof name, &start), r.result)
        << r.address;
    if (r.result == public_name_exact) {
      EXPECT_EQ(start, entry);
      EXPECT_EQ(dlsym(RTLD_DEFAULT, name), entry) << name;
    }
  }
  delete heap;

  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  ASSERT_GT(n, 3);
  char buffer[4096];
  EXPECT_EQ(px().GetModuleFileNameA(self, buffer, sizeof buffer), static_cast<DWORD>(n));
  EXPECT_EQ(std::string(buffer), std::string(path, static_cast<std::size_t>(n)));
  EXPECT_EQ(px().GetModuleFileNameA(self, buffer, 4), 3u);
  EXPECT_EQ(std::string(buffer), std::string(path, 3));
}

// A loaded object made up in memory: one segment holding its dynamic section, a hash table,
// four symbols and their names. The symbols that hold the address looked up are one without a
// name and one whose name lies just past the names, both passed over, and "held" beneath them.
TEST(PosixOs, ASymbolWithoutAUsableNameIsPassedOver) {
  struct object {
    ElfW(Phdr) headers[2];
    ElfW(Dyn) dynamic[5];
    std::uint32_t hash[2 + 1 + 4];  // buckets, symbols, one bucket, the chain
    ElfW(Sym) symbols[4];
    char names[8];
    unsigned char code[0x100];
  };
  static object o{};
  const auto base = reinterpret_cast<std::uintptr_t>(&o);
  const auto at = [base](const void* p) {
    return static_cast<ElfW(Addr)>(reinterpret_cast<std::uintptr_t>(p) - base);
  };
  o.headers[0].p_type = PT_LOAD;
  o.headers[0].p_memsz = sizeof o;
  o.headers[1].p_type = PT_DYNAMIC;
  o.headers[1].p_vaddr = at(o.dynamic);
  o.headers[1].p_memsz = sizeof o.dynamic;
  std::memcpy(o.names, "\0held\0", 7);
  constexpr std::size_t names_size = 7;
  o.dynamic[0] = {DT_SYMTAB, {reinterpret_cast<ElfW(Addr)>(o.symbols)}};
  o.dynamic[1] = {DT_STRTAB, {reinterpret_cast<ElfW(Addr)>(o.names)}};
  o.dynamic[2] = {DT_STRSZ, {names_size}};
  o.dynamic[3] = {DT_HASH, {reinterpret_cast<ElfW(Addr)>(o.hash)}};
  o.hash[0] = 1;
  o.hash[1] = 4;
  const ElfW(Addr) code = at(o.code);
  const auto symbol = [](ElfW(Word) name, ElfW(Addr) value) {
    ElfW(Sym) s{};
    s.st_name = name;
    s.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
    s.st_shndx = 1;
    s.st_value = value;
    s.st_size = 0x40;
    return s;
  };
  o.symbols[1] = symbol(0, code + 0x20);           // no name
  o.symbols[2] = symbol(names_size, code + 0x20);  // its name past the names
  o.symbols[3] = symbol(1, code + 0x10);           // "held"
  dl_phdr_info info{};
  info.dlpi_addr = base;
  info.dlpi_phdr = o.headers;
  info.dlpi_phnum = 2;
  char name[16] = "?";
  const void* start = nullptr;
  EXPECT_EQ(public_name_in_object(info, o.code + 0x30, name, sizeof name, &start),
            public_name_exact);
  EXPECT_STREQ(name, "held");
  EXPECT_EQ(start, o.code + 0x10);
}

}  // namespace
