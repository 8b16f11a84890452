// The built program among hostile files on a POSIX system: a decoded name it may not delete
// (a link planted in a shared sticky folder, a folder it may not write, a read-only file),
// special files where it looks for its error texts or its book, its folder removed while it
// runs, and a terminal without line editing. Where permissions matter and the tests run as
// root, the program runs as the user nobody.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "diag/error_file.h"
#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

constexpr uid_t nobody = 65534;
const std::string stale_decoded = "left by an earlier run\r\n";
const std::string target_text = "must never be written through a link\r\n";

const std::string decoded_unit = "FILE=Book of the Law Decoded.txt, UNIT=2";

// A folder everyone may enter, holding the book and the error texts, owned by `owner`.
void prepare_folder(const temp_folder& folder, uid_t owner) {
  folder.write(book_name, book_bytes());
  install_error_file(folder);
  ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
  if (::getuid() == 0) {
    for (const std::string& name : {std::string(), book_name, std::string("quelb.eer")}) {
      const std::string path = name.empty() ? folder.path : folder.file(name);
      ASSERT_EQ(::chown(path.c_str(), owner, owner), 0) << path;
    }
  }
}

class HostileFilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows has no counterpart of these settings, and Wine gives the program none.
    if (running_windows_build())
      GTEST_SKIP() << "POSIX settings: file owners and modes, FIFOs and sockets, a folder "
                      "removed under an open file, a pseudo-terminal";
  }
};

// The outermost folder on the way to `path` that other users may not pass through (a checkout
// in a folder of mode 0700, as mktemp -d makes), or "" when each of them lets them through.
std::string first_closed_folder(const std::string& path) {
  std::filesystem::path at = "/";
  for (const auto& part : std::filesystem::path(path).relative_path()) {
    at /= part;
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return "";
    if ((st.st_mode & S_IXOTH) == 0) return at.string();
  }
  return "";
}

// Runs the program as nobody when the tests run as root, otherwise as this user. The program,
// and a runner given by its path with the files beside it (valgrind's wrapper and its
// suppressions), are copied to a folder nobody may reach: the checkout might not be. That
// folder lies in the caller's TMPDIR, or in /tmp, which root may write, when nobody may not
// pass through TMPDIR (a private folder of mode 0700). The case's own folders, and the files
// the runner makes for a moment (valgrind's), go to a folder in it that everyone may write.
class HostileFilesE2EAsNobody : public HostileFilesE2E {
 protected:
  void SetUp() override {
    HostileFilesE2E::SetUp();
    if (IsSkipped()) return;
    if (::getuid() == 0) {
      const char* tmpdir = std::getenv("TMPDIR");
      if (tmpdir != nullptr && *tmpdir != '\0' && !first_closed_folder(tmpdir).empty())
        tmpdir_.emplace("TMPDIR", "/tmp");
      if (!first_closed_folder("/tmp").empty())
        GTEST_SKIP() << "nobody may not pass through " << first_closed_folder("/tmp");
    }
    tools.emplace();
    if (::getuid() != 0) return;
    if (::system("command -v setpriv >/dev/null 2>&1") != 0) GTEST_SKIP() << "no setpriv";
    ASSERT_EQ(::chmod(tools->path.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tools->file("tmp").c_str(), 0700), 0);
    ASSERT_EQ(::chmod(tools->file("tmp").c_str(), 01777), 0);
    case_tmpdir_.emplace("TMPDIR", tools->file("tmp"));
    const char* program = std::getenv("BOOKDECODE_PROGRAM");
    std::filesystem::copy_file(program != nullptr && *program != '\0' ? program : BOOKDECODE_BINARY,
                               tools->file("bookdecode"));
    ASSERT_EQ(::chmod(tools->file("bookdecode").c_str(), 0755), 0);
    const char* given = std::getenv("BOOKDECODE_RUNNER");
    std::string runner = given != nullptr ? given : "";
    const std::string first = runner.substr(0, runner.find(' '));
    if (first.find('/') != std::string::npos) {
      const std::filesystem::path beside = std::filesystem::path(first).parent_path();
      ASSERT_EQ(::mkdir(tools->file("runner").c_str(), 0700), 0);
      ASSERT_EQ(::chmod(tools->file("runner").c_str(), 0755), 0);
      for (const auto& entry : std::filesystem::directory_iterator(beside)) {
        if (!entry.is_regular_file()) continue;
        const std::string copy = tools->file("runner/" + entry.path().filename().string());
        std::filesystem::copy_file(entry.path(), copy);
        ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
      }
      runner.replace(0, first.size(),
                     tools->file("runner/" + std::filesystem::path(first).filename().string()));
    }
    runner_.emplace("BOOKDECODE_RUNNER", "setpriv --reuid=65534 --regid=65534 --clear-groups" +
                                             (runner.empty() ? "" : " " + runner));
    program_.emplace("BOOKDECODE_PROGRAM", tools->file("bookdecode"));
  }
  // The user the program runs as.
  static uid_t user() { return ::getuid() == 0 ? nobody : ::getuid(); }

  std::optional<scoped_env> tmpdir_;
  std::optional<temp_folder> tools;  // made in SetUp, under the TMPDIR it chose
  std::optional<scoped_env> case_tmpdir_;
  std::optional<scoped_env> runner_;
  std::optional<scoped_env> program_;
};

// A link planted under the decoded name by another user in a sticky shared folder: the
// program may not delete it, so it fails at statement 16 and its target stays untouched.
TEST_F(HostileFilesE2EAsNobody, ALinkPlantedInAStickyFolderIsNeitherDeletedNorWrittenThrough) {
  if (::getuid() != 0) GTEST_SKIP() << "needs another user to own the link";
  temp_folder shared;
  prepare_folder(shared, nobody);
  ASSERT_EQ(::chown(shared.path.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(shared.path.c_str(), 01777), 0);
  // The target is one the program's user could write, so only the rule protects it.
  temp_folder elsewhere;
  ASSERT_EQ(::chmod(elsewhere.path.c_str(), 0755), 0);
  elsewhere.write("target", target_text);
  ASSERT_EQ(::chown(elsewhere.file("target").c_str(), nobody, nobody), 0);
  ASSERT_EQ(::symlink(elsewhere.file("target").c_str(), shared.file(decoded_name).c_str()), 0);

  const run_result r = run_bookdecode(shared, values(400), input_via::file);

  expect_report(r, 137, decoded_unit, 16);
  EXPECT_EQ(elsewhere.read("target"), target_text);
  struct stat st {};
  ASSERT_EQ(::lstat(shared.file(decoded_name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));  // the link is still there, owned by root
  EXPECT_EQ(shared.read(book_name), book_bytes());
}

// An old decoded file that cannot be deleted is kept whole, and nothing is written: in a
// folder the program may not change, and when the file grants no one writing.
TEST_F(HostileFilesE2EAsNobody, AnOldDecodedFileThatCannotBeDeletedIsKeptWhole) {
  struct row {
    const char* name;
    mode_t folder_mode;
    mode_t file_mode;
  };
  const row rows[] = {
      {"a folder the user may not write", 0555, 0666},
      {"a read-only decoded file", 0755, 0444},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.name);
    temp_folder folder;
    prepare_folder(folder, user());
    folder.write(decoded_name, stale_decoded);
    ASSERT_EQ(::chown(folder.file(decoded_name).c_str(), user(), user()), 0);
    ASSERT_EQ(::chmod(folder.file(decoded_name).c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(folder.path.c_str(), c.folder_mode), 0);

    const run_result r = run_bookdecode(folder, values(400), input_via::file);

    ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
    expect_report(r, 137, decoded_unit, 16);
    EXPECT_EQ(folder.read(decoded_name), stale_decoded);
    EXPECT_EQ(folder.read(book_name), book_bytes());
  }
}

// An old decoded file its user may write but not read (modes 0200, 0220, 0222), in a folder
// the user may write, is replaced as any other: it is neither read-only nor held.
TEST_F(HostileFilesE2EAsNobody, AWriteOnlyOldDecodedFileIsReplaced) {
  for (const mode_t mode : {0200, 0220, 0222}) {
    SCOPED_TRACE(mode);
    temp_folder folder;
    prepare_folder(folder, user());
    folder.write(decoded_name, stale_decoded);
    ASSERT_EQ(::chown(folder.file(decoded_name).c_str(), user(), user()), 0);
    ASSERT_EQ(::chmod(folder.file(decoded_name).c_str(), mode), 0);

    const run_result r = run_bookdecode(folder, values(400), input_via::file);

    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, pause_text);
    EXPECT_EQ(folder.read(decoded_name), records(20));
  }
}

// Read-only goes by the permission bits, so root, who may delete anything, keeps it too. On
// Windows (and under Wine, which shows missing write bits as the read-only attribute) the
// deletion of a read-only file fails the same way.
TEST(HostileFilesE2EAnywhere, AReadOnlyDecodedFileIsKeptWhateverTheUser) {
  temp_folder folder;
  prepare_folder(folder, ::getuid());
  folder.write(decoded_name, stale_decoded);
  ASSERT_EQ(::chmod(folder.file(decoded_name).c_str(), 0444), 0);

  const run_result r = run_bookdecode(folder, values(400), input_via::file);

  expect_report(r, 137, decoded_unit, 16);
  EXPECT_EQ(folder.read(decoded_name), stale_decoded);
}

// A book that grants no one writing stands for a read-only file, which may not be opened for
// writing: root is refused it too, at statement 15, and the old decoded file stays.
TEST(HostileFilesE2EAnywhere, AReadOnlyBookIsRefusedWhateverTheUser) {
  // Windows refuses the open itself; Wine leaves that to the system, which lets root open it.
  if (running_windows_build() && ::getuid() == 0)
    GTEST_SKIP() << "Wine run as root opens a read-only file for writing";
  temp_folder folder;
  prepare_folder(folder, ::getuid());
  folder.write(decoded_name, stale_decoded);
  ASSERT_EQ(::chmod(folder.file(book_name).c_str(), 0444), 0);

  const run_result r = run_bookdecode(folder, values(400), input_via::file);

  expect_report(r, 137, "FILE=Book of the Law.txt, UNIT=1", 15);
  EXPECT_EQ(folder.read(decoded_name), stale_decoded);
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

TEST_F(HostileFilesE2EAsNobody, AReadOnlyBookIsRefused) {
  temp_folder folder;
  prepare_folder(folder, user());
  folder.write(decoded_name, stale_decoded);
  ASSERT_EQ(::chmod(folder.file(book_name).c_str(), 0444), 0);

  const run_result r = run_bookdecode(folder, values(400), input_via::file);

  expect_report(r, 137, "FILE=Book of the Law.txt, UNIT=1", 15);
  EXPECT_EQ(folder.read(decoded_name), stale_decoded);
}

// A folder of its own holding the error texts as installed: root's, with the usual modes, so
// that nobody may read them and not write them (this user's and read-only when not root).
void prepare_texts(const temp_folder& texts) {
  install_error_file(texts);
  ASSERT_EQ(::chmod(texts.path.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(texts.file("quelb.eer").c_str(), ::getuid() == 0 ? 0644 : 0444), 0);
}

// A book the user may only read, in a folder without error texts: the connection asks for
// writing, so it is refused at statement 15, and nothing else is touched.
void prepare_read_only_book(const temp_folder& folder, uid_t user) {
  prepare_folder(folder, user);
  std::filesystem::remove(folder.file("quelb.eer"));
  folder.write(decoded_name, stale_decoded);
  if (::getuid() == 0) {
    ASSERT_EQ(::chown(folder.file(book_name).c_str(), 0, 0), 0);
  }
  ASSERT_EQ(::chmod(folder.file(book_name).c_str(), ::getuid() == 0 ? 0644 : 0444), 0);
}

const std::string book_unit = "FILE=Book of the Law.txt, UNIT=1";

// An open for reading asks for nothing more: the report of the refused book takes its texts
// from an error-text file the user may only read, found on PATH.
TEST_F(HostileFilesE2EAsNobody, AReadOnlyErrorFileOnPathGivesTheReportItsTexts) {
  temp_folder folder;
  prepare_read_only_book(folder, user());
  temp_folder texts;
  prepare_texts(texts);

  // The folder of texts comes first, then the system's, where the runner's tools are: the
  // caller's PATH could be too long for the program to search.
  const run_result r = run_bookdecode(folder, values(400), input_via::file,
                                      {{"PATH", texts.path + ":" + system_path}});

  expect_report(r, 137, book_unit, 15);
  EXPECT_EQ(folder.read(decoded_name), stale_decoded);
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// The same with the error-text file installed: in the program's data folder, which a mount
// namespace of the run's own fills with the folder of texts.
TEST_F(HostileFilesE2EAsNobody, AnInstalledReadOnlyErrorFileGivesTheReportItsTexts) {
  const std::string data = installed_error_file_folder;
  if (data.rfind(std::string(BOOKDECODE_BUILD_DIR) + "/", 0) != 0)
    GTEST_SKIP() << "the data folder " << data << " lies outside the build";
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace can be made here";
  temp_folder folder;
  prepare_read_only_book(folder, user());
  temp_folder texts;
  prepare_texts(texts);
  std::filesystem::create_directories(data);
  // Where nobody may not pass on the way to the data folder, the namespace lays an open folder
  // over it, so that the program finds its installed texts as it would under /usr.
  const std::string closed = first_closed_folder(data);
  for (const std::string& ours : {folder.path, texts.path, tools->path}) {
    if (!closed.empty() && ours.rfind(closed + "/", 0) == 0)
      GTEST_SKIP() << "the temporary folders lie in " << closed << ", which nobody may not enter";
  }
  const std::string open_the_way = closed.empty() ? ""
                                                  : "mount -t tmpfs -o mode=0755 bookdecode-way '" +
                                                        closed + "'\nmkdir -p '" + data + "'\n";
  tools->write("install.sh", "set -e\n" + open_the_way + "mount --bind '" + texts.path + "' '" +
                                 data + "'\nexec \"$@\"\n");
  const char* runner = std::getenv("BOOKDECODE_RUNNER");
  const scoped_env in_namespace(
      "BOOKDECODE_RUNNER", "unshare -m --propagation private sh " + tools->file("install.sh") +
                               (runner != nullptr ? " " + std::string(runner) : std::string()));

  const run_result r = run_bookdecode(folder, values(400), input_via::file);

  expect_report(r, 137, book_unit, 15);
  EXPECT_EQ(folder.read(decoded_name), stale_decoded);
}

// With no old decoded file and a folder the user may not write, the decoded file cannot be
// made: the run ends at once with the report of statement 16, and the folder is as it was.
TEST_F(HostileFilesE2EAsNobody, NoDecodedFileCanBeMadeInAFolderTheUserMayNotWrite) {
  temp_folder folder;
  prepare_folder(folder, user());
  ASSERT_EQ(::chmod(folder.path.c_str(), 0555), 0);

  running_program p(folder, input_via::file, {}, {}, values(400));
  const run_result r = p.finish({}, 20);

  ASSERT_EQ(::chmod(folder.path.c_str(), 0755), 0);
  expect_report(r, 137, decoded_unit, 16);
  EXPECT_FALSE(folder.exists(decoded_name));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// Special files: made under a name, of a kind.
enum class special { fifo, folder, socket, char_device };

void make_special(const std::string& path, special kind) {
  switch (kind) {
    case special::fifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
      break;
    case special::folder:
      ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
      break;
    case special::socket: {
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof address.sun_path) << path;
      std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
      const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(s, 0);
      EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(s);  // the socket file stays
      break;
    }
    case special::char_device:
      // A link to a device that delivers bytes without end: read, it would look like an
      // error file with a wrong header.
      ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << path;
      break;
  }
}

// A special file named "quelb.eer", in the current folder or in a folder on PATH ahead of
// the real one, is passed over: the report takes its texts from the real one, and nothing
// waits on the FIFO.
// The decoded file is made as any file a program creates: read and write for all, less the
// umask. Checked by its mode, since root is refused nothing a mode forbids.
TEST_F(HostileFilesE2E, TheDecodedFileGetsTheUsualModeLessTheUmask) {
  for (const auto& [mask, mode] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {0, 0666}}) {
    SCOPED_TRACE(mask);
    temp_folder folder;
    prepare_folder(folder, ::getuid());
    const mode_t before = ::umask(mask);  // the program inherits it
    const run_result r = run_bookdecode(folder, values(400), input_via::file);
    ::umask(before);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    struct stat st {};
    ASSERT_EQ(::stat(folder.file(decoded_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
}

TEST_F(HostileFilesE2E, ASpecialFileNamedAsTheErrorFileIsPassedOver) {
  const struct {
    const char* name;
    special kind;
  } kinds[] = {{"FIFO", special::fifo},
               {"folder", special::folder},
               {"socket", special::socket},
               {"device", special::char_device}};
  temp_folder texts;
  install_error_file(texts);
  for (bool in_current_folder : {true, false}) {
    for (const auto& k : kinds) {
      SCOPED_TRACE(std::string(k.name) +
                   (in_current_folder ? " in the current folder" : " on PATH"));
      temp_folder folder;
      temp_folder ahead;
      folder.write(book_name, book_bytes());
      make_special((in_current_folder ? folder : ahead).file("quelb.eer"), k.kind);

      running_program p(folder, input_via::file, {{"PATH", ahead.path + ":" + texts.path}});
      const run_result r = p.finish({}, 20);

      // The end of input at the first READ, with its text.
      expect_report(r, 94, "FILE=STDIN, UNIT=* RECORD=1", 23);
    }
  }
}

// An entry under the book's or the decoded file's name that the program cannot use stays
// where it was, of its kind, when the open fails: a folder, a FIFO or a socket as the book
// (refused like a folder at statement 15, without waiting for a FIFO's writer), a folder as
// the decoded file (which "REPLACE" cannot delete), and a book whose lock another open holds.
TEST_F(HostileFilesE2E, AFailedOpenLeavesTheEntryItCouldNotUse) {
  enum class entry { folder, fifo, socket, locked_file };
  struct row {
    const char* what;
    const std::string& name;
    entry kind;
    int shown;
    int statement;
  };
  const row rows[] = {
      {"the book a folder", book_name, entry::folder, 137, 15},
      {"the book a FIFO", book_name, entry::fifo, 137, 15},
      {"the book a socket", book_name, entry::socket, 137, 15},
      {"the book locked by another open", book_name, entry::locked_file, 160, 15},
      {"the decoded file a folder", decoded_name, entry::folder, 137, 16},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    temp_folder folder;
    install_error_file(folder);
    folder.write(book_name, book_bytes());
    folder.write(decoded_name, stale_decoded);
    int held = -1;
    if (r.kind == entry::locked_file) {
      held = ::open(folder.file(r.name).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(held, 0);
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    } else {
      std::filesystem::remove(folder.file(r.name));
      make_special(folder.file(r.name), r.kind == entry::folder ? special::folder
                                        : r.kind == entry::fifo ? special::fifo
                                                                : special::socket);
    }

    running_program p(folder, input_via::file, {}, {}, values(400));
    const run_result r_run = p.finish({}, 20);
    if (held >= 0) ::close(held);

    expect_report(r_run, r.shown, "FILE=" + r.name + ", UNIT=" + (r.name == book_name ? "1" : "2"),
                  r.statement);
    struct stat st {};
    ASSERT_EQ(::lstat(folder.file(r.name).c_str(), &st), 0) << "the entry is gone";
    switch (r.kind) {
      case entry::folder:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
      case entry::fifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
      case entry::socket:
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        break;
      case entry::locked_file:
        EXPECT_EQ(folder.read(r.name), book_bytes());
        break;
    }
    if (r.statement == 15) {
      EXPECT_EQ(folder.read(decoded_name), stale_decoded);
    }
  }
}

// The folder removed while the program waits for input: the decoded file has no name left
// when its unit is closed, so the close fails as a failed write (18556 at statement 33).
TEST_F(HostileFilesE2E, AFolderRemovedUnderTheRunFailsTheCloseOfTheDecodedFile) {
  temp_folder texts;
  install_error_file(texts);
  temp_folder folder;
  folder.write(book_name, book_bytes());
  running_program p(folder, input_via::pipe, {{"PATH", texts.path}});
  ASSERT_TRUE(wait_for_file(folder, decoded_name));
  std::filesystem::remove_all(folder.path);

  const run_result r = p.finish(values(400), 30);

  expect_report(r, 125, decoded_unit + " RECORD=20", 33);
}

// A run with standard input on a pseudo-terminal; `bursts` are written to the terminal in
// turn, each in one write, and the run's standard output is gathered.
run_result run_on_terminal(const temp_folder& folder, bool canonical,
                           const std::vector<std::string>& bursts) {
  run_result result;
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return result;
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) return result;
  termios mode{};
  ::tcgetattr(slave, &mode);
  mode.c_lflag &= static_cast<tcflag_t>(~ECHO);
  if (!canonical) {
    mode.c_lflag &= static_cast<tcflag_t>(~ICANON);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
  }
  ::tcsetattr(slave, TCSANOW, &mode);
  int out[2];
  if (::pipe(out) != 0) return result;

  // The program itself, or through the emulator of a cross build.
  std::vector<std::string> words = program_command();
  std::vector<char*> argv = exec_argv(words);
  std::vector<std::string> variables = program_environment();
  std::vector<char*> envp = exec_argv(variables);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(slave, 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(master);
    if (::chdir(folder.path.c_str()) != 0) _exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  ::close(slave);
  ::close(out[1]);
  for (const std::string& burst : bursts) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::write(master, burst.data(), burst.size()) != static_cast<ssize_t>(burst.size())) break;
  }
  const auto deadline = std::chrono::steady_clock::now() + deadline_of(20);
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      char bytes[4096];
      const ssize_t n = ::read(out[0], bytes, sizeof bytes);
      if (n <= 0) break;
      result.out.append(bytes, static_cast<std::size_t>(n));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  ::close(master);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

// Several lines arriving in one read of a terminal, with or without line editing, are still
// one record each: the run completes, and the line after the last value ends the pause.
TEST_F(HostileFilesE2E, LinesArrivingTogetherAtATerminalAreOneRecordEach) {
  if (running_through_runner() && !running_under_emulator())
    GTEST_SKIP() << "runs the program on a pseudo-terminal";
  if (!pseudo_terminals_here()) GTEST_SKIP() << "no pseudo-terminal here";
  const std::string typed = values(401, "\n");
  for (bool canonical : {false, true}) {
    SCOPED_TRACE(canonical ? "line editing" : "no line editing");
    temp_folder folder;
    folder.write(book_name, book_bytes());
    install_error_file(folder);
    // Bursts of 1, 7, 150 and 243 lines, each line two bytes.
    const run_result r = run_on_terminal(
        folder, canonical,
        {typed.substr(0, 2), typed.substr(2, 14), typed.substr(16, 300), typed.substr(316)});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, pause_text);
    EXPECT_EQ(folder.read(decoded_name), records(20));
  }
}

// Ctrl-D at the start of a line ends the input at a terminal: the completed pass is kept,
// and a second Ctrl-D ends the pause.
TEST_F(HostileFilesE2E, CtrlDAtATerminalEndsTheInput) {
  if (running_through_runner() && !running_under_emulator())
    GTEST_SKIP() << "runs the program on a pseudo-terminal";
  if (!pseudo_terminals_here()) GTEST_SKIP() << "no pseudo-terminal here";
  temp_folder folder;
  folder.write(book_name, book_bytes());
  install_error_file(folder);

  const run_result r = run_on_terminal(folder, true, {values(25, "\n"), "\x04", "\x04"});

  expect_report(r, 94, "FILE=STDIN, UNIT=* RECORD=26", 23);
  EXPECT_EQ(folder.read(decoded_name), records(1));
}

}  // namespace
