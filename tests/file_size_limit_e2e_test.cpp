// The built program under a file-size limit counted in bytes: the one write of the decoded
// file comes up short (or takes nothing), the run fails where it always did, and the file is
// cut back to the whole records that reached it. That holds for the write at the close of the
// decoded file and for the one the report makes when it closes every unit; the interruption
// routine's own write is tried with the signals.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

struct limit_case {
  const char* name;
  int values;     // values on standard input, then its end
  rlim_t limit;   // the largest file the program may write, in bytes
  int statement;  // where the run fails
  int shown;      // the error number the report shows
  const char* details;
};

const limit_case cases[] = {
    // The write at the close of the decoded file.
    {"close_limit_0", 400, 0, 33, 125, "FILE=Book of the Law Decoded.txt, UNIT=2 RECORD=20"},
    {"close_limit_1", 400, 1, 33, 125, "FILE=Book of the Law Decoded.txt, UNIT=2 RECORD=20"},
    {"close_limit_21_inside_a_line_end", 400, 21, 33, 125, "UNIT=2 RECORD=20"},
    {"close_limit_23", 400, 23, 33, 125, "UNIT=2 RECORD=20"},
    {"close_limit_100", 400, 100, 33, 125, "UNIT=2 RECORD=20"},
    {"close_limit_250", 400, 250, 33, 125, "UNIT=2 RECORD=20"},
    {"close_limit_439", 400, 439, 33, 125, "UNIT=2 RECORD=20"},
    // The end of input at value 251: the report closes every unit, and its failed write of
    // the 12 records is not reported over the end of input.
    {"report_limit_1", 250, 1, 23, 94, "FILE=STDIN, UNIT=*"},
    {"report_limit_21", 250, 21, 23, 94, "FILE=STDIN, UNIT=*"},
    {"report_limit_23", 250, 23, 23, 94, "FILE=STDIN, UNIT=*"},
    {"report_limit_100", 250, 100, 23, 94, "FILE=STDIN, UNIT=*"},
    {"report_limit_250", 250, 250, 23, 94, "FILE=STDIN, UNIT=*"},
    {"report_limit_439_not_reached", 250, 439, 23, 94, "FILE=STDIN, UNIT=*"},
};

void PrintTo(const limit_case& c, std::ostream* out) {
  *out << c.name;
}

class FileSizeLimitE2E : public ::testing::TestWithParam<limit_case> {};

TEST_P(FileSizeLimitE2E, LeavesOnlyTheWholeRecordsThatReachedTheFile) {
  const limit_case& c = GetParam();
  // Under memcheck the limit would also cut valgrind's own log file.
  if (std::getenv("BOOKDECODE_MEMCHECK") != nullptr) GTEST_SKIP() << "not under memcheck";
  temp_folder folder;
  folder.write(book_name, book_bytes());
  install_error_file(folder);

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = c.limit;
  // The limit passes to the program; with input through a pipe the test writes no file while
  // it is set. The POSIX program ignores SIGXFSZ itself, so that the write fails instead;
  // Windows has no such signal, so for Wine it is ignored here, and the child inherits that.
  void (*const saved_action)(int) = running_windows_build() ? ::signal(SIGXFSZ, SIG_IGN) : nullptr;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const run_result r = run_bookdecode(folder, values(c.values), input_via::pipe);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  if (running_windows_build()) ::signal(SIGXFSZ, saved_action);

  expect_report(r, c.shown, c.details, c.statement);
  EXPECT_EQ(folder.read(decoded_name),
            whole_records_within(records(c.values / 20), static_cast<long long>(c.limit)));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimitE2E, ::testing::ValuesIn(cases), named_case{});

}  // namespace
