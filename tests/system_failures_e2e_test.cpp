// The built program against failures of the system: folders where its files should be,
// closed, unreadable, non-blocking or unread standard streams, a missing /dev/null, a full
// disk, and a long series of back-to-back runs; the Windows programs meet what Wine allows.
// Whatever happens, the run ends with 0 or 4, never by a signal, and the decoded file holds
// what the run completed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

const std::string stale_decoded = "left by an earlier run\r\n";

bool is_folder(const temp_folder& folder, const std::string& name) {
  struct stat st {};
  return ::stat(folder.file(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class SystemFailuresE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write(book_name, book_bytes());
    install_error_file(folder);
  }
  temp_folder folder;
};

// A fault that needs nothing but the folder or the way standard input is given.
struct simple_fault {
  const char* name;
  const char* folder_name;  // made a folder before the run, or null
  input_via via;
  int shown;  // the error number the report shows
  std::string details;
  int statement;
};

TEST_F(SystemFailuresE2E, FoldersAndStandardInputGiveTheirReports) {
  const simple_fault faults[] = {
      {"the book is a folder", "Book of the Law.txt", input_via::file, 137,
       "FILE=Book of the Law.txt, UNIT=1", 15},
      {"the decoded file is a folder", "Book of the Law Decoded.txt", input_via::file, 137,
       "FILE=Book of the Law Decoded.txt, UNIT=2", 16},
      {"standard input closed", nullptr, input_via::closed, 137, "FILE=, UNIT=*", 23},
      {"standard input from /dev/null", nullptr, input_via::dev_null, 124,
       "FILE=STDIN, UNIT=* RECORD=1", 23},
  };
  for (const simple_fault& f : faults) {
    // Wine gives a program started with descriptor 0 closed a standard input handle whose
    // reads fail, so a missing standard input cannot be made there.
    if (f.via == input_via::closed && running_windows_build()) continue;
    SCOPED_TRACE(f.name);
    temp_folder run_folder;
    install_error_file(run_folder);
    run_folder.write(book_name, book_bytes());
    run_folder.write(decoded_name, stale_decoded);
    if (f.folder_name != nullptr) {
      std::filesystem::remove(run_folder.file(f.folder_name));
      std::filesystem::create_directory(run_folder.file(f.folder_name));
    }

    const run_result r = run_bookdecode(run_folder, values(400), f.via);

    expect_report(r, f.shown, f.details, f.statement);
    if (f.statement == 15) {
      EXPECT_TRUE(is_folder(run_folder, book_name));
      EXPECT_EQ(run_folder.read(decoded_name), stale_decoded);  // not touched
    } else {
      EXPECT_EQ(run_folder.read(book_name), book_bytes());
    }
    if (f.statement == 16) {
      EXPECT_TRUE(is_folder(run_folder, decoded_name));
    }
    if (f.statement == 23) {
      EXPECT_EQ(run_folder.read(decoded_name), "");  // no pass completed
    }
  }
}

// A good run with standard output closed still completes and exits with 0.
TEST_F(SystemFailuresE2E, AGoodRunWithStandardOutputClosedStillEndsWithZero) {
  temp_folder tools;
  const std::string wrapper = tools.file("close-stdout");
  tools.write("close-stdout", "#!/bin/sh\nexec \"$@\" >&-\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  const char* runner = std::getenv("BOOKDECODE_RUNNER");
  // Appended, not " " + std::string(runner): GCC 12 at -O3 gives a false -Wrestrict (an
  // overlapping copy that cannot happen) inside std::string for a literal prepended to a
  // temporary.
  std::string command = wrapper;
  if (runner != nullptr) command.append(" ").append(runner);
  scoped_env env("BOOKDECODE_RUNNER", command);

  const run_result r = run_bookdecode(folder, values(400), input_via::file);

  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(folder.read(decoded_name), records(20));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// Standard input that is a folder cannot be read: the first READ fails.
TEST_F(SystemFailuresE2E, StandardInputThatIsAFolderFailsTheFirstRead) {
  const run_result r = run_bookdecode(folder, "", input_via::folder);
  expect_report(r, 124, "FILE=STDIN, UNIT=*", 23);
  EXPECT_EQ(folder.read(decoded_name), "");
}

// A pipe that its writer made non-blocking, fed slowly: each read waits for the next piece.
TEST_F(SystemFailuresE2E, ANonBlockingInputPipeFedSlowlyIsWaitedFor) {
  const run_result r = run_bookdecode(folder, values(400), input_via::nonblocking_pipe);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, pause_text);
  EXPECT_EQ(folder.read(decoded_name), records(20));
}

// Standard output into a pipe whose reader is gone: the pause cannot be shown, but the program
// is not killed by SIGPIPE, and the decoded file is whole.
TEST_F(SystemFailuresE2E, StandardOutputWithItsReaderGoneIsNoDeath) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  const int in = ::open(folder.file("input").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(in, 0);
  const std::string input = values(400);
  ASSERT_EQ(::write(in, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ASSERT_EQ(::lseek(in, 0, SEEK_SET), 0);
  std::vector<std::string> words = program_command();
  std::vector<char*> argv = exec_argv(words);
  std::vector<std::string> variables = program_environment();
  std::vector<char*> envp = exec_argv(variables);
  // The test itself must not die by the signal either, and the child starts from the default.
  void (*const saved)(int) = ::signal(SIGPIPE, SIG_DFL);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(in, 0);
    ::dup2(out[1], 1);
    if (::chdir(folder.path.c_str()) != 0) _exit(126);
    environ = envp.data();
    ::execvp(argv[0], argv.data());
    _exit(127);
  }
  ::signal(SIGPIPE, saved);
  ::close(out[1]);
  ::close(in);
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(folder.read(decoded_name), records(20));
}

// Runs the program inside a mount namespace of its own, after `setup` (shell commands run in
// the run's folder, inside the namespace); `after` runs there once the program has ended. A
// `program_path` other than empty is the program's whole PATH: one the caller set would
// decide whether the program finds its texts there.
// Skips when the tests may not make a mount namespace (they need root or a user namespace).
class SystemFailuresE2EInItsOwnMounts : public SystemFailuresE2E {
 protected:
  void SetUp() override {
    if (running_through_runner()) GTEST_SKIP() << "the namespace wraps the program itself";
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no mount namespace can be made here";
    SystemFailuresE2E::SetUp();
  }
  // The run is killed, and the result carries the signal, after `timeout_seconds` (scaled).
  run_result run(const std::string& setup, const std::string& after, const std::string& input,
                 input_via via, int timeout_seconds = 60, const std::string& program_path = "") {
    const std::string path = program_path.empty() ? "" : "PATH='" + program_path + "' ";
    tools.write("wrap.sh", "set -e\n" + setup + "\nset +e\n" + path + "\"$@\"\nstatus=$?\n" +
                               after + "\nexit $status\n");
    const scoped_env runner("BOOKDECODE_RUNNER",
                            "unshare -m --propagation private sh " + tools.file("wrap.sh"));
    const bool piped = via == input_via::pipe || via == input_via::nonblocking_pipe;
    running_program program(folder, via, {}, {}, piped ? std::string{} : input);
    return program.finish(piped ? input : std::string{}, timeout_seconds);
  }
  temp_folder tools;
};

// With no /dev/null to hold the number of a standard descriptor that starts closed, the
// stream still has no handle: the first file opened takes the number and is never read or
// written as that stream.
TEST_F(SystemFailuresE2EInItsOwnMounts, AClosedStandardStreamWithoutDevNullStaysClosed) {
  const std::string hide_dev = "mount -t tmpfs none /dev";
  const run_result no_input = run(hide_dev, "", "", input_via::closed);
  expect_report(no_input, 137, "FILE=, UNIT=*", 23);
  EXPECT_EQ(folder.read(book_name), book_bytes());

  const run_result no_output = run(hide_dev + "\nexec >&-", "", values(400), input_via::file);
  EXPECT_EQ(no_output.signal, 0);
  EXPECT_EQ(no_output.exit_code, 0);
  EXPECT_EQ(no_output.out, "");
  EXPECT_EQ(folder.read(decoded_name), records(20));
}

// A full disk refuses the one write of the decoded file before any byte: the close fails, and
// the file is left empty. The disk is a small memory file system over the run's folder, too
// small for the error texts, which the program finds on PATH instead.
TEST_F(SystemFailuresE2EInItsOwnMounts, AFullDiskFailsTheCloseOfTheDecodedFile) {
  const std::string fill =
      "cp quelb.eer '" + tools.path + "/'\n" + "cp '" + book_name + "' '" + tools.path +
      "/book'\n" + "mount -t tmpfs -o size=16k none .\ncd \"$(pwd -P)\"\n" + "cp '" + tools.path +
      "/book' '" + book_name + "'\n" + "cat /dev/zero > fill 2>/dev/null || true";
  const std::string keep = "cp '" + decoded_name + "' '" + tools.path + "/decoded'";
  const run_result r = run(fill, keep, values(400), input_via::file, 60, tools.path);
  expect_report(r, 125, "FILE=Book of the Law Decoded.txt, UNIT=2", 33);
  EXPECT_EQ(tools.read("decoded"), "");
}

// On a file system mounted read-only the decoded file cannot be made: the run ends at once
// with the report of statement 16 and leaves nothing behind. The folder is bound read-only
// over itself, with only the book bound writable, since its connection asks for writing.
TEST_F(SystemFailuresE2EInItsOwnMounts, NoDecodedFileCanBeMadeOnAReadOnlyFileSystem) {
  const std::string read_only = "cp '" + book_name + "' '" + tools.path + "/book'\n" +
                                "mount --bind . .\nmount -o remount,bind,ro . .\n" +
                                "cd \"$(pwd -P)\"\nmount --bind '" + tools.path + "/book' '" +
                                book_name + "'";
  const run_result r = run(read_only, "", values(400), input_via::file, 20);
  expect_report(r, 137, "FILE=Book of the Law Decoded.txt, UNIT=2", 16);
  EXPECT_FALSE(folder.exists(decoded_name));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// One random valid input: 400 values in varied free forms, and the records they decode to.
struct soak_input {
  std::string input;
  std::string decoded;
};

soak_input random_input(std::mt19937& random) {
  static const std::string pool =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()+-.:;<=>?@[]^_{|}~";
  // %c stands for the value's character; the last two forms are null values.
  static const std::string forms[] = {"%c",    "  %c",    "\t%c, rest", "'%c'", "\"%c\"", "3*%c",
                                      "%cxyz", "\r\n %c", "1*%c/",      ",",    "/ rest"};
  soak_input s;
  std::string record;
  for (int i = 0; i < 400; ++i) {
    const char c = pool[random() % pool.size()];
    std::string form = forms[random() % std::size(forms)];
    const std::size_t at = form.find("%c");
    if (at != std::string::npos) form.replace(at, 2, 1, c);
    s.input += form + "\r\n";
    record += at != std::string::npos ? c : ' ';
    if (record.size() == 20) {
      s.decoded += record + "\r\n";
      record.clear();
    }
  }
  return s;
}

// Runs back to back, through files and pipes, each leaving its own decoded file: 2,000, or
// 100 where each run also starts Wine, valgrind or an emulator, so that the soak fits well
// within the test's time limit wherever it runs.
TEST_F(SystemFailuresE2E, BackToBackRunsEachDecodeTheirInput) {
  const int runs = runs_through_a_host() ? 100 : 2000;
  std::mt19937 random(20240607);
  for (int n = 0; n < runs; ++n) {
    const soak_input s = random_input(random);
    const run_result r =
        run_bookdecode(folder, s.input, n % 2 == 0 ? input_via::file : input_via::pipe);
    ASSERT_EQ(r.signal, 0) << "run " << n;
    ASSERT_EQ(r.exit_code, 0) << "run " << n << "\n" << r.out << r.err << "\ninput:\n" << s.input;
    ASSERT_EQ(r.out, pause_text) << "run " << n;
    ASSERT_EQ(r.err, "") << "run " << n;
    ASSERT_EQ(folder.read(decoded_name), s.decoded) << "run " << n << "\ninput:\n" << s.input;
  }
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

}  // namespace
