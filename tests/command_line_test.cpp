// --help and --version in-process: what they write, and that they touch no file.
#include "diag/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/error_file.h"
#include "platform/test_os.h"
#include "tests/support/runtime.h"

namespace {

command_line_request ask(std::vector<const char*> args) {
  args.insert(args.begin(), "bookdecode");
  return requested(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, TheFirstQuestionDecidesAndOtherWordsAreIgnored) {
  struct row {
    std::vector<const char*> args;
    command_line_request request;
  };
  const row rows[] = {
      {{}, command_line_request::run},
      {{"--help"}, command_line_request::help},
      {{"--version"}, command_line_request::version},
      {{"extra", "--version", "--help"}, command_line_request::version},
      {{"--help", "--version"}, command_line_request::help},
      {{"-h", "help", "--HELP", "--help=x", "-version", "/h"}, command_line_request::run},
#ifdef _WIN32
      {{"/?"}, command_line_request::help},
#else
      {{"/?"}, command_line_request::run},
#endif
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.args.empty() ? "(none)" : r.args[0]);
    EXPECT_EQ(ask(r.args), r.request);
  }
}

TEST(CommandLine, AnswersOnStandardOutputWithoutTouchingAFile) {
  const char* help[] = {"bookdecode", "--help"};
  const char* version[] = {"bookdecode", "--version"};
  const char* none[] = {"bookdecode", "other"};

  reset_runtime();
  testos::clear_counts();
  EXPECT_TRUE(answer_command_line(2, version));
  EXPECT_EQ(testos::stdout_bytes(), "bookdecode " BOOKDECODE_PROJECT_VERSION "\n");

  reset_runtime();
  testos::clear_counts();
  EXPECT_TRUE(answer_command_line(2, help));
  const std::string out = testos::stdout_bytes();
  EXPECT_EQ(out.rfind("Usage: bookdecode [--help | --version]\n", 0), 0u) << out;
  for (const char* part : {"Book of the Law.txt", "Book of the Law Decoded.txt", "quelb.eer",
                           "Exit codes: 0", "man bookdecode"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
  // The data folder stands under the heading it belongs to, at the same indent as its line.
  const std::string heading = "  quelb.eer                    the error texts: first in the";
  const std::string indent(31, ' ');
  EXPECT_NE(out.find(heading), std::string::npos) << out;
  EXPECT_NE(out.find("\n" + indent + "then in each folder of PATH, then in\n" + indent +
                     installed_error_file_folder + "\n"),
            std::string::npos)
      << out;
  // Lines fit a console of 80 columns; only the data folder, on a line of its own, may not.
  std::size_t line_start = 0;
  for (std::size_t end = out.find('\n'); end != std::string::npos; end = out.find('\n', end + 1)) {
    const std::string line = out.substr(line_start, end - line_start);
    if (!line.ends_with(installed_error_file_folder)) {
      EXPECT_LE(line.size(), 79u) << line;
    }
    line_start = end + 1;
  }
  EXPECT_EQ(line_start, out.size());  // ends with a line end

  for (testos::op touched : {testos::op::CreateFileA, testos::op::DeleteFileA, testos::op::ReadFile,
                             testos::op::ReadConsoleA})
    EXPECT_EQ(testos::calls(touched), 0);
  EXPECT_EQ(testos::stderr_bytes(), "");

  reset_runtime();
  testos::clear_counts();
  EXPECT_FALSE(answer_command_line(2, none));
  EXPECT_EQ(testos::total_calls(), 0);
}

// Standard output that takes only part of a write still gets the rest, a write at a time,
// however short each one comes up; an output that takes nothing at all ends the answer.
TEST(CommandLine, ShortWritesOfStandardOutputStillGetTheWholeAnswer) {
  const char* help[] = {"bookdecode", "--help"};
  reset_runtime();
  ASSERT_TRUE(answer_command_line(2, help));
  const std::string whole = testos::stdout_bytes();
  for (long taken : {1L, 7L, 40L}) {
    SCOPED_TRACE(taken);
    reset_runtime();
    testos::arm({.which = testos::op::WriteFile, .nth = 1, .short_count = taken, .every = true});
    EXPECT_TRUE(answer_command_line(2, help));
    EXPECT_EQ(testos::stdout_bytes(), whole);
  }
  reset_runtime();
  testos::arm({.which = testos::op::WriteFile, .nth = 3, .short_count = 0, .every = true});
  EXPECT_TRUE(answer_command_line(2, help));
  EXPECT_EQ(testos::stdout_bytes(), whole.substr(0, whole.find('\n') + 1));
}

}  // namespace
