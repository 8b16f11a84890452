// The built program against real faults of the system: a file-size limit, folders where its
// files should be, closed or unreadable standard streams, a second instance holding the book,
// and a long series of back-to-back runs; the Windows programs meet them too, under Wine.
// Whatever happens, the run ends with 0 or 4, never by a signal, and the decoded file holds
// what the run completed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

const std::string stale_decoded = "left by an earlier run\r\n";

bool is_folder(const temp_folder& folder, const std::string& name) {
  struct stat st {};
  return ::stat(folder.file(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class RealFaults : public ::testing::Test {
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

TEST_F(RealFaults, FoldersAndStandardInputGiveTheirReports) {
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

// With a file-size limit of 100 bytes the one write of the decoded file at statement 33 is
// cut short: the report says so, and the file holds the 100 bytes that got through.
TEST_F(RealFaults, AFileSizeLimitMakesTheCloseOfTheDecodedFileFail) {
  // Under memcheck the limit would also cut valgrind's own log file.
  if (std::getenv("BOOKDECODE_MEMCHECK") != nullptr) GTEST_SKIP() << "not under memcheck";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 100;
  // The limit passes to the program; with input through a pipe the test writes no file while
  // it is set. The POSIX program ignores SIGXFSZ itself, so that the write fails instead;
  // Windows has no such signal, so for Wine it is ignored here, and the child inherits that.
  void (*const saved_action)(int) = running_windows_build() ? ::signal(SIGXFSZ, SIG_IGN) : nullptr;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const run_result r = run_bookdecode(folder, values(400), input_via::pipe);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  if (running_windows_build()) ::signal(SIGXFSZ, saved_action);

  expect_report(r, 125, "FILE=Book of the Law Decoded.txt, UNIT=2 RECORD=20", 33);
  EXPECT_EQ(folder.read(decoded_name), records(20).substr(0, 100));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// A good run with standard output closed still completes and exits with 0.
TEST_F(RealFaults, AGoodRunWithStandardOutputClosedStillEndsWithZero) {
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

// While one instance holds the book (it waits at its first READ), a second one in the same
// folder is refused at statement 15 and changes nothing; the first then completes.
TEST_F(RealFaults, ASecondInstanceIsRefusedTheBookWhileTheFirstHoldsIt) {
  running_program first(folder, input_via::pipe);
  // The first instance has created the decoded file once it holds the book.
  for (int tries = 0; tries < 500 && !folder.exists(decoded_name); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(folder.exists(decoded_name));

  const run_result second = run_bookdecode(folder, values(400), input_via::file);
  expect_report(second, 160, "FILE=Book of the Law.txt, UNIT=1", 15);

  const run_result r = first.finish(values(400));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, pause_text);
  EXPECT_EQ(folder.read(decoded_name), records(20));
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

// 2,000 runs back to back, through files and pipes, each leaving its own decoded file. The
// soak is skipped when the first runs show it would take more than about a minute.
TEST_F(RealFaults, TwoThousandBackToBackRunsEachDecodeTheirInput) {
  constexpr int runs = 2000;
  constexpr int probe = 20;
  constexpr auto budget = std::chrono::seconds(60);
  std::mt19937 random(20240607);
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < runs; ++n) {
    if (n == probe && (std::chrono::steady_clock::now() - start) * (runs / probe) > budget) {
      GTEST_SKIP() << "the soak would take more than a minute here";
    }
    const soak_input s = random_input(random);
    const run_result r =
        run_bookdecode(folder, s.input, n % 2 == 0 ? input_via::file : input_via::pipe);
    ASSERT_EQ(r.signal, 0) << "run " << n;
    ASSERT_EQ(r.exit_code, 0) << "run " << n << "\n" << r.out << "\ninput:\n" << s.input;
    ASSERT_EQ(r.out, pause_text) << "run " << n;
    ASSERT_EQ(folder.read(decoded_name), s.decoded) << "run " << n << "\ninput:\n" << s.input;
  }
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

}  // namespace
