// --help, --version and unknown options in-process: what they write, and that they touch no
// file.
#include "diag/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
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

std::string read_source_file(const std::string& name) {
  std::ifstream in(std::string(BOOKDECODE_SOURCE_DIR) + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CommandLine, TheFirstOptionDecidesAndOtherWordsAreIgnored) {
  using enum command_line_request;
  struct row {
    std::vector<const char*> args;
    command_line_request request;
  };
  const row rows[] = {
      {{}, run},
      {{"extra", "words", "-"}, run},
      {{"--help"}, help},
      {{"--version"}, version},
      {{"extra", "--version", "--help"}, version},
      {{"--help", "--version"}, help},
      {{"--help", "--hepl"}, help},
      {{"--hepl", "--help"}, usage_error},
      {{"-h"}, usage_error},
      {{"--HELP"}, usage_error},
      {{"--help=x"}, usage_error},
      {{"-version"}, usage_error},
      {{"--"}, run},
      {{"--", "--hepl"}, run},
      {{"help", "x", "--bogus"}, usage_error},
#ifdef _WIN32
      {{"/?"}, help},
      {{"/h"}, usage_error},
#else
      {{"/?", "/h"}, run},
#endif
  };
  for (const row& r : rows) {
    std::string trace;
    for (const char* arg : r.args)
      trace += std::string(arg) + " ";
    SCOPED_TRACE(trace);
    EXPECT_EQ(ask(r.args), r.request);
  }
}

// An unknown option is a usage error on standard error, with exit code 2, before any file is
// touched; it says what is wrong in the words of GNU tools.
TEST(CommandLine, AnUnknownOptionIsAUsageErrorThatTouchesNothing) {
  struct row {
    const char* arg;
    std::string first_line;
  };
  const row rows[] = {
      {"--hepl", "bookdecode: unrecognized option '--hepl'"},
      {"-h", "bookdecode: unrecognized option '-h'"},
      {"--help=x", "bookdecode: option '--help' doesn't allow an argument"},
      {"--version=", "bookdecode: option '--version' doesn't allow an argument"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.arg);
    reset_runtime();
    testos::put_file("Book of the Law Decoded.txt", "old decoded file");
    testos::clear_counts();
    const char* args[] = {"bookdecode", "words", r.arg, "--help"};
    EXPECT_EQ(answer_command_line(4, args), 2);
    EXPECT_EQ(testos::stderr_bytes(), r.first_line +
                                          "\nUsage: bookdecode [--help | --version]\n"
                                          "Try 'bookdecode --help' for more information.\n");
    EXPECT_EQ(testos::stdout_bytes(), "");
    EXPECT_EQ(testos::total_calls(),
              testos::calls(testos::op::GetStdHandle) + testos::calls(testos::op::WriteFile));
    EXPECT_EQ(testos::file_bytes("Book of the Law Decoded.txt"), "old decoded file");
  }
}

// --version in the form of GNU tools: the name and version, then the copyright that LICENSE
// holds and the licence.
TEST(CommandLine, VersionGivesTheCopyrightAndLicenceOfLicense) {
  reset_runtime();
  const char* args[] = {"bookdecode", "--version"};
  EXPECT_EQ(answer_command_line(2, args), 0);
  const std::string out = testos::stdout_bytes();
  EXPECT_EQ(out.rfind("bookdecode " BOOKDECODE_PROJECT_VERSION "\nCopyright (c) ", 0), 0u) << out;
  const std::string license = read_source_file("LICENSE");
  ASSERT_EQ(license.rfind("MIT License\n", 0), 0u);
  const std::size_t copyright = license.find("Copyright (c) ");
  ASSERT_NE(copyright, std::string::npos);
  const std::string copyright_line =
      license.substr(copyright, license.find('\n', copyright) - copyright + 1);
  EXPECT_NE(out.find("\n" + copyright_line + "License MIT: "), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with("\nThere is NO WARRANTY, to the extent permitted by law.\n")) << out;
}

// --help ends by naming where bugs go: the maintainers' address of the Debian package.
TEST(CommandLine, HelpNamesThePackagesMaintainersForBugs) {
  reset_runtime();
  const char* args[] = {"bookdecode", "--help"};
  EXPECT_EQ(answer_command_line(2, args), 0);
  const std::string control = read_source_file("debian/control");
  const std::size_t open = control.find('<', control.find("\nMaintainer: "));
  ASSERT_NE(open, std::string::npos);
  const std::string address = control.substr(open + 1, control.find('>', open) - open - 1);
  EXPECT_TRUE(testos::stdout_bytes().ends_with("\n\nReport bugs to: " + address + "\n"))
      << testos::stdout_bytes();
}

// A long usage never overruns the writer: it goes out in writes of at most 2048 bytes, whole,
// and with short writes as well.
TEST(CommandLine, ALongUsageGoesOutInWritesOfAtMost2048Bytes) {
  static std::vector<std::size_t> sizes;
  static const plat::os_table noting = [] {
    plat::os_table t = testos::table();
    t.WriteFile = [](plat::HANDLE f, const void* b, plat::DWORD n, plat::DWORD* done, void* o) {
      sizes.push_back(n);
      return testos::table().WriteFile(f, b, n, done, o);
    };
    return t;
  }();
  const std::string folder = "/opt/" + std::string(1000, 'd') + "/" + std::string(900, 'e');
  const char* help[] = {"bookdecode", "--help"};
  for (long taken : {-1L, 700L}) {
    SCOPED_TRACE(taken);
    reset_runtime();
    plat::use_os(&noting);
    sizes.clear();
    if (taken >= 0)
      testos::arm({.which = testos::op::WriteFile, .nth = 1, .short_count = taken, .every = true});
    EXPECT_EQ(answer_command_line(2, help, folder.c_str()), 0);
    const std::string out = testos::stdout_bytes();
    EXPECT_GT(out.size(), 2048u);
    EXPECT_EQ(out.rfind("Usage: bookdecode [--help | --version]\n", 0), 0u);
    EXPECT_NE(out.find("then in each folder of PATH, then in\n" + std::string(31, ' ') + folder +
                       "\n\nExit codes: 0"),
              std::string::npos);
    EXPECT_TRUE(
        out.ends_with("\nReport bugs to: maintainers@users.noreply.c-seed-56f88fea.example\n"));
    EXPECT_GE(sizes.size(), 2u);
    for (std::size_t n : sizes)
      EXPECT_LE(n, 2048u);
  }
}

TEST(CommandLine, AnswersOnStandardOutputWithoutTouchingAFile) {
  const char* help[] = {"bookdecode", "--help"};
  const char* version[] = {"bookdecode", "--version"};
  const char* none[] = {"bookdecode", "other"};

  reset_runtime();
  testos::clear_counts();
  EXPECT_EQ(answer_command_line(2, version), 0);
  EXPECT_EQ(testos::stdout_bytes().rfind("bookdecode " BOOKDECODE_PROJECT_VERSION "\n", 0), 0u);

  reset_runtime();
  testos::clear_counts();
  EXPECT_EQ(answer_command_line(2, help), 0);
  // In one write, so that a reader that stops early still finds the whole usage in the pipe.
  EXPECT_EQ(testos::calls(testos::op::WriteFile), 1);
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
  EXPECT_EQ(answer_command_line(2, none), std::nullopt);
  EXPECT_EQ(testos::total_calls(), 0);
}

// Standard output that takes only part of a write still gets the rest, a write at a time,
// however short each one comes up.
TEST(CommandLine, ShortWritesOfStandardOutputStillGetTheWholeAnswer) {
  const char* help[] = {"bookdecode", "--help"};
  reset_runtime();
  ASSERT_TRUE(answer_command_line(2, help));
  const std::string whole = testos::stdout_bytes();
  for (long taken : {1L, 7L, 40L}) {
    SCOPED_TRACE(taken);
    reset_runtime();
    testos::arm({.which = testos::op::WriteFile, .nth = 1, .short_count = taken, .every = true});
    EXPECT_EQ(answer_command_line(2, help), 0);
    EXPECT_EQ(testos::stdout_bytes(), whole);
  }
}

// A build whose data folder is long makes a usage larger than the writer gathers at once: it
// goes out whole, in pieces, and the folder's line is the folder itself.
TEST(CommandLine, AUsageLongerThanOneWriteIsWrittenWholeInPieces) {
#ifdef _WIN32
  GTEST_SKIP() << "the Windows usage names the program's own folder";
#endif
  const char* help[] = {"bookdecode", "--help"};
  std::string folder = "/opt";
  while (folder.size() < 2100)
    folder += "/a-rather-long-folder-name";
  reset_runtime();
  testos::clear_counts();
  EXPECT_EQ(answer_command_line(2, help, folder.c_str()), 0);
  const std::string out = testos::stdout_bytes();
  EXPECT_GT(out.size(), 2048u);
  EXPECT_GE(testos::calls(testos::op::WriteFile), 2);
  EXPECT_NE(out.find("\n" + std::string(31, ' ') + folder + "\n"), std::string::npos);
  reset_runtime();
  ASSERT_EQ(answer_command_line(2, help), 0);
  const std::string usual = testos::stdout_bytes();
  EXPECT_EQ(out.size(), usual.size() - std::strlen(installed_error_file_folder) + folder.size());
  EXPECT_EQ(out.substr(0, 200), usual.substr(0, 200));
  EXPECT_EQ(out.substr(out.size() - 200), usual.substr(usual.size() - 200));
}

// A failed write of the answer, one that moves nothing, or a closed standard output gives exit
// code 1 and the reason on standard error, as other console tools report it; a short write is
// followed by one for the rest.
TEST(CommandLine, AnAnswerThatCannotBeWrittenIsReportedOnStandardError) {
  using testos::op;
  struct row {
    const char* arg;
    testos::fault fault;  // on any operation: no fault
    bool stdout_closed;
    const char* reason;  // null: the whole answer is written
  };
  const row rows[] = {
      {"--help",
       {.which = op::WriteFile, .error = plat::ERROR_DISK_FULL},
       false,
       "No space left on device"},
      {"--version",
       {.which = op::WriteFile, .error = plat::ERROR_BROKEN_PIPE},
       false,
       "Broken pipe"},
      {"--help",
       {.which = op::WriteFile, .error = plat::ERROR_GEN_FAILURE},
       false,
       "Input/output error"},
      {"--version", {.which = op::WriteFile, .short_count = 0}, false, "Input/output error"},
      {"--version", {}, true, "Bad file descriptor"},
      {"--help", {.which = op::WriteFile, .short_count = 10}, false, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.arg) + " " + (r.reason ? r.reason : "short write"));
    reset_runtime();
    if (r.stdout_closed) testos::set_std_handle_null(plat::STD_OUTPUT_HANDLE);
    if (r.fault.which != op::any) testos::arm(r.fault);
    const char* args[] = {"bookdecode", r.arg};
    if (r.reason == nullptr) {
      EXPECT_EQ(answer_command_line(2, args), 0);
      EXPECT_EQ(testos::stdout_bytes().rfind("Usage: bookdecode", 0), 0u);
      EXPECT_TRUE(testos::stdout_bytes().ends_with("c-seed-56f88fea.example\n"));
      EXPECT_EQ(testos::stderr_bytes(), "");
    } else {
      EXPECT_EQ(answer_command_line(2, args), 1);
      EXPECT_EQ(testos::stderr_bytes(), std::string("bookdecode: write error: ") + r.reason + "\n");
    }
  }
}

}  // namespace
