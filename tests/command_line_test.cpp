// --help and --version in-process: what they write, and that they touch no file.
#include "diag/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/error_file.h"
#include "platform/test_os.h"
#include "tests/support/runtime.h"

namespace {

// Checks the command-line words inside the test process, first as a plain decision and then as
// written output. The helper puts a program name in front of the given words and passes count and
// array to requested, the way main receives them. The answers go through answer_command_line
// against a simulated system, whose recorded bytes and call counts are then compared.
// reset_runtime and clear_counts come before an answer, so that its output and counts stand alone.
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
    // The first row has no words, so args[0] would read past the end of an empty vector.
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
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(out.rfind("Usage: bookdecode [--help | --version]\n", 0), 0u) << out;
  for (const char* part : {"Book of the Law.txt", "Book of the Law Decoded.txt", "quelb.eer",
                           "Exit codes: 0", "man bookdecode"})
    EXPECT_NE(out.find(part), std::string::npos) << part;
  EXPECT_NE(out.find(installed_error_file_folder), std::string::npos) << out;
  // Lines fit a console of 80 columns; only the data folder, on a line of its own, may not.
  std::size_t line_start = 0;
  // Each pass measures the text between two line ends, then moves line_start just past the one
  // found.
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
  // A word that asks nothing gives false, and not even a write reaches the system.
  EXPECT_FALSE(answer_command_line(2, none));
  EXPECT_EQ(testos::total_calls(), 0);
}

}  // namespace
