// Hostile files in-process: a decoded file that cannot be deleted, the exclusive creation
// that follows a deletion, an error-text file that is not a file, and the POSIX backend
// against real links, FIFOs, sockets, removed files and terminals without line editing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diag/error_file.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/e2e.h"
#include "tests/support/eer_file.h"
#include "tests/support/output_unit.h"
#include "tests/support/runtime.h"
#include "units/unit_table.h"

namespace {

using namespace plat;
using testos::op;

const std::string decoded = "Book of the Law Decoded.txt";
const std::string old_records = "old records\r\n";

std::int32_t replace_unit_2() {
  return open_unit(2, decoded, "REPLACE");
}

// The test backend with the dispositions CreateFileA was asked for noted.
std::vector<DWORD> dispositions;
const os_table& noting_table() {
  static const os_table table = [] {
    os_table t = testos::table();
    t.CreateFileA = [](const char* name, DWORD access, DWORD share, void* security,
                       DWORD disposition, DWORD attributes, HANDLE templ) {
      dispositions.push_back(disposition);
      return testos::table().CreateFileA(name, access, share, security, disposition, attributes,
                                         templ);
    };
    return t;
  }();
  return table;
}

TEST(HostileFiles, ADeletionThatFailsKeepsTheOldFileAndFailsTheConnection) {
  struct row {
    const char* what;
    DWORD error;  // of the failed deletion; 0: the deletion is not made to fail
    bool read_only;
    std::int32_t status;
  };
  const row rows[] = {
      {"access denied", ERROR_ACCESS_DENIED, false, status_open_failed},
      {"held elsewhere", ERROR_SHARING_VIOLATION, false, status_sharing},
      {"any other reason", ERROR_GEN_FAILURE, false, status_open_failed},
      {"a read-only file", 0, true, status_open_failed},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    use_os(&noting_table());
    dispositions.clear();
    testos::put_file(decoded, old_records, r.read_only);
    if (r.error != 0) testos::arm({op::DeleteFileA, 1, r.error});

    EXPECT_EQ(replace_unit_2(), r.status);
    EXPECT_EQ(testos::file_bytes(decoded), old_records);
    EXPECT_TRUE(dispositions.empty());  // nothing was opened
    ASSERT_NE(err_fcb, nullptr);
    EXPECT_EQ(std::string(err_fcb->name()), decoded);  // for the report
    EXPECT_EQ(testos::open_handles(), 0);
  }
}

TEST(HostileFiles, TheNewFileIsMadeExclusively) {
  // Deleted, or never there: the file is made new, and a name that is taken again in between
  // (here: a deletion that claims there was no file) is not opened in place.
  struct row {
    const char* what;
    bool old_file;
    bool claim_not_found;
    std::int32_t status;
    std::string left;
  };
  const row rows[] = {
      {"deleted", true, false, 0, ""},
      {"never there", false, false, 0, ""},
      {"taken again in between", true, true, status_exists, old_records},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    use_os(&noting_table());
    dispositions.clear();
    if (r.old_file) testos::put_file(decoded, old_records);
    if (r.claim_not_found) testos::arm({op::DeleteFileA, 1, ERROR_FILE_NOT_FOUND});

    EXPECT_EQ(replace_unit_2(), r.status);
    EXPECT_EQ(dispositions, std::vector<DWORD>{CREATE_NEW});
    EXPECT_EQ(testos::file_bytes(decoded), r.left);
  }
}

// The test backend where the name "quelb.eer" (in the current folder) is a device.
HANDLE device_handle = nullptr;
const os_table& device_in_current_folder() {
  static const os_table table = [] {
    os_table t = testos::table();
    t.CreateFileA = [](const char* name, DWORD access, DWORD share, void* security,
                       DWORD disposition, DWORD attributes, HANDLE templ) {
      HANDLE h = testos::table().CreateFileA(name, access, share, security, disposition, attributes,
                                             templ);
      if (std::strcmp(name, "quelb.eer") == 0) device_handle = h;
      return h;
    };
    t.GetFileType = [](HANDLE h) {
      return h == device_handle ? FILE_TYPE_CHAR : testos::table().GetFileType(h);
    };
    return t;
  }();
  return table;
}

TEST(HostileFiles, OnlyAFileOnDiskIsTheErrorFile) {
  for (bool on_path : {true, false}) {
    SCOPED_TRACE(on_path ? "a real one on PATH" : "none on PATH");
    start_runtime();
    use_os(&device_in_current_folder());
    device_handle = nullptr;
    testos::put_file("quelb.eer", "not read");
    if (on_path) {
      testos::put_file("/texts/quelb.eer", eer_file().fragments().bytes);
      testos::set_env("PATH", "/texts");
    }

    EXPECT_EQ(open_error_file(), on_path ? 1 : 2);
    EXPECT_NE(device_handle, nullptr);
    // Without one on PATH, the last place tried is the installed data folder.
    EXPECT_EQ(
        std::string(error_file_fcb->name()),
        on_path ? "/texts/quelb.eer" : std::string(installed_error_file_folder) + "/quelb.eer");
    // The device was closed again; only the file found on PATH stays open.
    EXPECT_EQ(testos::open_handles(), on_path ? 1 : 0);
  }
}

// The POSIX backend.

const os_table& px() {
  return posix_os();
}

HANDLE open(const std::string& name, DWORD access, DWORD disposition) {
  return px().CreateFileA(name.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
}

constexpr DWORD rw = GENERIC_READ | GENERIC_WRITE;

TEST(HostileFiles, NoSpecialFileIsOpenedAndNoOpenWaits) {
  temp_folder dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_name = dir.file("socket");
  std::memcpy(address.sun_path, socket_name.c_str(), socket_name.size() + 1);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(s);
  struct row {
    std::string name;
    DWORD access;
  };
  const row rows[] = {
      {dir.file("fifo"), GENERIC_READ}, {dir.file("fifo"), rw}, {socket_name, GENERIC_READ}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name + (r.access == rw ? " for reading and writing" : " for reading"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(open(r.name, r.access, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_NE(px().GetLastError(), ERROR_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - start, deadline_of(5));
  }
  EXPECT_EQ(open(dir.file("fifo"), GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(px().GetLastError(), ERROR_ACCESS_DENIED);

  // A character device still opens, and blocks no later read: its handle is left blocking.
  HANDLE null_device = open("/dev/null", rw, OPEN_EXISTING);
  ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(px().GetFileType(null_device), FILE_TYPE_CHAR);
  char byte = 0;
  DWORD got = 1;
  EXPECT_TRUE(px().ReadFile(null_device, &byte, 1, &got, nullptr));
  EXPECT_EQ(got, 0u);
  EXPECT_TRUE(px().CloseHandle(null_device));
}

TEST(HostileFiles, DeletionTakesTheNameItselfAndKeepsReadOnlyFiles) {
  temp_folder dir;
  dir.write("target", "held");
  dir.write("read-only", "kept");
  ASSERT_EQ(::chmod(dir.file("read-only").c_str(), 0444), 0);
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  HANDLE held = open(dir.file("target"), rw, OPEN_EXISTING);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);

  // No write permission bits: read-only, whoever asks (root included).
  EXPECT_FALSE(px().DeleteFileA(dir.file("read-only").c_str()));
  EXPECT_EQ(px().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(dir.read("read-only"), "kept");
  // A link goes as a name, even when its target is held: the target is not looked at.
  EXPECT_TRUE(px().DeleteFileA(dir.file("link").c_str()));
  struct stat st {};
  EXPECT_NE(::lstat(dir.file("link").c_str(), &st), 0);
  EXPECT_EQ(dir.read("target"), "held");
  EXPECT_TRUE(px().CloseHandle(held));
}

TEST(HostileFiles, MakingANewFileNeverGoesThroughALink) {
  temp_folder dir;
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("dangling").c_str()), 0);
  dir.write("file", "x");
  ASSERT_EQ(::symlink(dir.file("file").c_str(), dir.file("to-file").c_str()), 0);
  for (const char* name : {"dangling", "to-file"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(open(dir.file(name), rw, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(px().GetLastError(), ERROR_FILE_EXISTS);
  }
  EXPECT_FALSE(dir.exists("target"));
  EXPECT_EQ(dir.read("file"), "x");
}

TEST(HostileFiles, AWriteToAFileWithNoNameLeftFails) {
  temp_folder dir;
  HANDLE h = open(dir.file("gone"), rw, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(px().WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  ASSERT_EQ(::unlink(dir.file("gone").c_str()), 0);
  EXPECT_FALSE(px().WriteFile(h, "abc", 3, &written, nullptr));
  EXPECT_TRUE(px().CloseHandle(h));
}

// A pseudo-terminal without line editing, its slave end as the console.
class HostileFilesRawTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      GTEST_SKIP() << "no pseudo-terminal here";
    }
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios mode{};
    ASSERT_EQ(::tcgetattr(slave, &mode), 0);
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
  }
  void TearDown() override {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // One console read of at most `count` characters.
  std::string read_console(DWORD count) {
    char buffer[64] = {};
    DWORD got = 99;
    EXPECT_TRUE(px().ReadConsoleA(console(), buffer, count, &got, nullptr));
    return std::string(buffer, got);
  }
  HANDLE console() const {
    return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(slave) + 1);
  }
  void type(const std::string& bytes) const {
    int before = 0;
    ASSERT_EQ(::ioctl(slave, FIONREAD, &before), 0);
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // The terminal hands what was typed to the slave in its own time, later on a loaded
    // machine: wait until all of it can be read, so that one read can take it.
    const auto deadline = std::chrono::steady_clock::now() + deadline_of(10);
    const int typed = before + static_cast<int>(bytes.size());
    for (int ready = 0; ::ioctl(slave, FIONREAD, &ready) == 0 && ready < typed;) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the terminal kept what was typed";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  int master = -1;
  int slave = -1;
};

TEST_F(HostileFilesRawTerminal, EachConsoleReadDeliversOneLine) {
  type("ab\ncd\n\nlast");
  EXPECT_EQ(read_console(32), "ab\r\n");
  EXPECT_EQ(read_console(32), "cd\r\n");
  EXPECT_EQ(read_console(32), "\r\n");
  EXPECT_EQ(read_console(32), "last");  // no line end yet: what there is
  type("er\n");
  EXPECT_EQ(read_console(32), "er\r\n");
}

TEST_F(HostileFilesRawTerminal, AShortRequestTakesALineInPieces) {
  type("abc\nd\n");
  EXPECT_EQ(read_console(2), "ab");
  EXPECT_EQ(read_console(2), "c\r");  // the CR fits, its LF comes next
  EXPECT_EQ(read_console(2), "\n");
  EXPECT_EQ(read_console(1), "d");
  EXPECT_EQ(read_console(1), "\r");
  EXPECT_EQ(read_console(1), "\n");
}

}  // namespace
