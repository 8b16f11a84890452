// --help and --version of the built program: the answer on standard output, exit code 0, and
// no file opened or created, even where the book is missing; an unknown option is a usage
// error that touches no file either; any other word is ignored.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/e2e.h"

namespace {

// The line end of the program's own texts: CR LF from the Windows program.
std::string nl() {
  return running_windows_build() ? "\r\n" : "\n";
}

// The names in a folder, as one sorted line.
std::string listing(const temp_folder& folder) {
  std::set<std::string> sorted;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path))
    sorted.insert(entry.path().filename().string());
  std::string names;
  for (const std::string& name : sorted)
    names += name + " ";
  return names;
}

TEST(CommandLineE2E, HelpAndVersionAnswerAndTouchNoFile) {
  struct row {
    const char* arg;
    std::string starts;
  };
  const row rows[] = {
      {"--version", "bookdecode " BOOKDECODE_PROJECT_VERSION + nl()},
      {"--help", "Usage: bookdecode [--help | --version]" + nl()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arg);
    temp_folder folder;  // no book and no error-text file
    const run_result got = run_bookdecode(folder, "", input_via::pipe, {}, {r.arg});
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.out.rfind(r.starts, 0), 0u) << got.out;
    EXPECT_EQ(got.out.find("Program completed"), std::string::npos) << got.out;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(listing(folder), "");
  }
  // The version, the copyright and the licence, each line ended as the program's texts are.
  temp_folder folder;
  const std::string version = run_bookdecode(folder, "", input_via::pipe, {}, {"--version"}).out;
  EXPECT_NE(
      version.find(nl() + "Copyright (c) 2026 bookdecode developers" + nl() + "License MIT: "),
      std::string::npos)
      << version;
  EXPECT_TRUE(version.ends_with("law." + nl())) << version;
}

// A mistyped option does not start a run that would replace the user's decoded file: the
// usage goes to standard error with exit code 2, and the folder is left as it was. On
// Windows an argument that begins with '/' is an option too; elsewhere it is a word, ignored.
TEST(CommandLineE2E, AnUnknownOptionIsAUsageErrorThatLeavesTheFolderAlone) {
  const std::string usage = "Usage: bookdecode [--help | --version]" + nl() +
                            "Try 'bookdecode --help' for more information." + nl();
  struct row {
    const char* arg;
    std::string first_line;  // empty: no option here, the program runs
  };
  const row rows[] = {
      {"--hepl", "bookdecode: unrecognized option '--hepl'"},
      {"-h", "bookdecode: unrecognized option '-h'"},
      {"--help=x", "bookdecode: option '--help' doesn't allow an argument"},
      {"/h", running_windows_build() ? "bookdecode: unrecognized option '/h'" : ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arg);
    temp_folder folder;
    folder.write("Book of the Law.txt", "book\r\n");
    folder.write("Book of the Law Decoded.txt", "an old decoded file\r\n");
    const run_result got = run_bookdecode(folder, "", input_via::pipe, {}, {"word", r.arg});
    if (r.first_line.empty()) {
      EXPECT_EQ(got.exit_code, 4);  // ran, and met the end of the empty input
      EXPECT_EQ(folder.read("Book of the Law Decoded.txt"), "");
      continue;
    }
    EXPECT_EQ(got.exit_code, 2);
    EXPECT_EQ(got.err, r.first_line + nl() + usage);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(listing(folder), "Book of the Law Decoded.txt Book of the Law.txt ");
    EXPECT_EQ(folder.read("Book of the Law Decoded.txt"), "an old decoded file\r\n");
  }
}

// An answer that cannot be written is a failure: exit code 1 and the reason on standard error.
TEST(CommandLineE2E, AnAnswerThatCannotBeWrittenFailsWithTheReason) {
  struct row {
    const char* arg;
    const char* redirection;
    std::string message;
  };
  const row rows[] = {
      {"--help", ">/dev/full", "No space left on device"},
      {"--version", ">/dev/full", "No space left on device"},
      {"--help", ">&-", "Bad file descriptor"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.arg) + " " + r.redirection);
    temp_folder folder;
    std::string command;
    for (const std::string& word : program_command({r.arg}))
      command += "'" + word + "' ";
    const command_result got = run_command(folder, command + r.redirection);
    EXPECT_EQ(got.status, 1);
    EXPECT_EQ(got.err, "bookdecode: write error: " + r.message + nl());
  }
}

TEST(CommandLineE2E, SlashQuestionMarkIsHelpOnlyOnWindows) {
  temp_folder folder;
  const run_result got = run_bookdecode(folder, "", input_via::pipe, {}, {"/?"});
  if (running_windows_build()) {
    EXPECT_EQ(got.exit_code, 0);
    EXPECT_EQ(got.out.rfind("Usage: bookdecode", 0), 0u) << got.out;
  } else {
    // An ordinary word: the program runs, and without the book it reports error 151.
    EXPECT_EQ(got.exit_code, 4);
    EXPECT_NE(got.out.find("151"), std::string::npos) << got.out;
  }
}

}  // namespace
